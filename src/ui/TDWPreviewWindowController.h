#pragma once

#include "browser/TDWPreviewItem.h"

#include <QObject>

#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QWidget;
class TDWPreviewBrowser;

// The preview window: one non-modal window that shows a preview item, a page
// or a text in a view that loads nothing and runs nothing, a picture decoded
// within a memory limit, and for anything else its name and an Open button
// that hands the item's read-only copy to the desktop's default application.
// Links clicked in a page go out only through the browser's link allow-list.
class TDWPreviewWindowController : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Nothing, Page, Text, Image, Other };

    explicit TDWPreviewWindowController(QObject *parent = nullptr);
    ~TDWPreviewWindowController() override;

    // Shows the item, replacing the one shown, and brings the window to the front.
    void showPreviewItem(const TDWPreviewItem &item);
    void close();
    bool isVisible() const;

    QWidget *window() const { return m_window.get(); }
    const TDWPreviewItem &previewItem() const { return m_item; }
    Kind kind() const { return m_kind; }
    TDWPreviewBrowser *browser() const { return m_browser; }
    QLabel *imageLabel() const { return m_image; }
    QPushButton *openButton() const { return m_openButton; }

    // Pictures larger than this many megabytes decoded are not shown.
    static constexpr int ImageAllocationLimitMB = 256;
    // Texts are shown up to this many bytes.
    static constexpr qint64 TextLimit = 4 * 1024 * 1024;

private:
    Kind load(const QString &path);

    std::unique_ptr<QWidget> m_window;
    QStackedWidget *m_stack;
    TDWPreviewBrowser *m_browser;
    QLabel *m_image;
    QScrollArea *m_imageScroll;
    QWidget *m_otherPage;
    QLabel *m_otherIcon;
    QLabel *m_otherName;
    QPushButton *m_openButton;
    TDWPreviewItem m_item;
    Kind m_kind = Kind::Nothing;
};
