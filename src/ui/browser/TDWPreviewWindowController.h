#pragma once

#include "browser/TDWPreviewItem.h"
#include "platform/store/TDWManagedObjectID.h"

#include <QObject>

#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QWidget;
class TDWEngineContext;
class TDWPreviewBrowser;

// The preview window: one non-modal window that shows a preview item, a page
// or a text in a view that loads nothing and runs nothing, a picture decoded
// within a memory limit, and for anything else its name and an Open button
// that hands the item's read-only copy to the desktop's default application.
// Links clicked in a page go out only through the browser's link allow-list.
// It opens beside the list or history it previews without taking the keyboard
// from it, so that Space closes it again and the arrow keys move on to the
// next item; Space and Escape in the window itself close it too.
class TDWPreviewWindowController : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Nothing, Page, Text, Image, Other };

    explicit TDWPreviewWindowController(const TDWEngineContext &engine, QObject *parent = nullptr);
    ~TDWPreviewWindowController() override;

    // Shows the item, replacing the one shown, and brings the window to the front.
    void showPreviewItem(const TDWPreviewItem &item);
    // Shows the stored revision (TDWPreviewItem::previewItemForDocRev); a
    // revision that is gone shows that it is not backed up.
    void showRevision(const TDWManagedObjectID &docRevId);
    // The preview command of a list: closes the window when it is open, else shows the revision.
    void toggleRevision(const TDWManagedObjectID &docRevId);
    // Another revision selected in the list: an open window shows it, or
    // closes for a null one (a selection that cannot be previewed).
    void followRevision(const TDWManagedObjectID &docRevId);
    void close();
    bool isVisible() const;
    // The revision shown by showRevision; null after showPreviewItem.
    const TDWManagedObjectID &revisionId() const { return m_revisionId; }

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

signals:
    // The window was shown or hidden (by its owner, a key or the window manager).
    void shownChanged(bool shown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Kind load(const QString &path);

    const TDWEngineContext &m_engine;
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
    TDWManagedObjectID m_revisionId;
    Kind m_kind = Kind::Nothing;
};
