#pragma once

#include "platform/notify/TDWNotificationCenter.h"
#include "platform/store/TDWManagedObjectID.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QPushButton;
class QMimeData;
class TDWEngineContext;
class TDWRevisionTableView;
class QWidget;
class TDWDocRev;
class TDWItemListActions;

// The revision history of one backed-up item, in a tool window of its own
// beside the browser (a popup would close as soon as a dialog or a drag
// starts): every revision the backup holds, newest first, with its date,
// backup status and icon. A revision is restored through a save dialog,
// its backed-up file shown in its folder, previewed as in the list (Space
// and the Preview button open and close the preview, Escape closes it, an
// open preview follows the selected revision). Follows downloads and list
// refreshes while it is open; closes itself when the item is gone.
class TDWHistoryViewController : public QObject
{
    Q_OBJECT

public:
    // One row: a revision of the item.
    struct Row
    {
        TDWManagedObjectID docRevId;
        QString title;
        QDateTime sortOrder;
        QString label;
        QString status;
        bool red = false;
        QString filePath;
        qint64 exportStatus = 0;
    };

    TDWHistoryViewController(const TDWEngineContext &engine, const TDWManagedObjectID &docObjectId, TDWItemListActions *actions,
                             QWidget *parent);
    ~TDWHistoryViewController() override;

    QWidget *window() const { return m_window; }
    QString title() const;
    const QList<Row> &rows() const { return m_rows; }
    int selectedRow() const;
    void selectRow(int row);

    // Restores the selected revision at `path` (the save dialog's answer).
    void restoreSelectionTo(const QString &path);
    // Asks for a path with a save dialog, then restores the selected revision.
    void restoreSelection();
    void revealSelection();
    // Space and the Preview button: the selected revision's preview opens, or closes when open.
    void togglePreview();
    // Opens the selected revision as the desktop opens it (a copy of its file).
    void openSelection();
    // Opens a copy of the selected revision's file with the Open With entry's application.
    void openSelectionWithApp(const QString &desktopId);
    // The menu of the selected revision: Restore…, Show in Folder, Open, and
    // Open With when an application can open its file. The caller owns it.
    QMenu *contextMenu();
    // What dragging the selected revision out carries: its restored copy and
    // one line "title (date): status".
    QMimeData *dragData() const;

signals:
    // The window was closed, by the user or because the item is gone.
    void closed();
    // The preview of the revision is to open, or to close when it is open.
    void previewToggled(const TDWManagedObjectID &docRevId);
    // Another revision is selected: an open preview shows it, or closes for
    // a null one (a revision not backed up).
    void previewFollowed(const TDWManagedObjectID &docRevId);
    // Escape: an open preview closes.
    void previewClosed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    bool loadRows();
    void showRows();
    void selectionChanged();
    // The selected revision when it is backed up, else null.
    TDWManagedObjectID previewableRevision() const;
    // Runs `act` on the selected revision when it is backed up; else an error.
    void withSelectedRevision(const std::function<void(const TDWDocRev &)> &act);
    void retrievalStatusChanged(const TDWNotification &notification);
    void docListRefresh(const TDWNotification &notification);

    const TDWEngineContext &m_engine;
    TDWManagedObjectID m_docObjectId;
    QPointer<TDWItemListActions> m_actions;
    QString m_docId;
    QString m_accountUsername;
    QString m_service;
    QList<Row> m_rows;
    // A child of the browser window, which may go first.
    QPointer<QWidget> m_window;
    QLabel *m_titleField = nullptr;
    TDWRevisionTableView *m_table = nullptr;
    QPushButton *m_restoreButton = nullptr;
    QPushButton *m_revealButton = nullptr;
    QPushButton *m_previewButton = nullptr;
    // The revision selected for the preview last (previewableRevision).
    TDWManagedObjectID m_selectedRevision;
    QList<TDWNotificationCenter::Token> m_observers;
};
