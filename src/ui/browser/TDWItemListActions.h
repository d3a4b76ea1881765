#pragma once

#include "browser/TDWDataSet.h"
#include "restore/TDWGmailRestoreRequest.h"
#include "restore/TDWStagedRestore.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>

class QFileDialog;
class QMimeData;
class QWidget;
class TDWDocRev;
class TDWEngineContext;
class TDWManagedObjectContext;

// The commands of the item list's rows: restoring the selection into a
// folder or as a mailbox folder, copying names and links, revealing a
// backed-up file, including an item in or excluding it from the backup
// status, and the item diagnostics. Restores leave here as top-level records
// and a snapshot date; the restore operation expands folders itself, off the
// main thread, and its result takes the chosen path only once it has ended
// well (TDWStagedRestore).
class TDWItemListActions : public QObject
{
    Q_OBJECT

public:
    explicit TDWItemListActions(const TDWEngineContext &engine, QObject *parent = nullptr);

    // The application's restore queue; until it is set no restore starts.
    void setEnqueue(TDWStagedRestore::Enqueue enqueue) { m_enqueue = std::move(enqueue); }
    // What the commands act on: the account, the snapshot shown (invalid: the
    // current state), the selected rows in ascending order and the window for
    // dialogs and sheets.
    void setContext(const QString &username, const QDateTime &snapshotDate) { m_username = username, m_snapshotDate = snapshotDate; }
    void setWindow(QWidget *window) { m_window = window; }

    // Asks for a destination with a save dialog, then restores the rows.
    void restoreSelection(const QList<TDWItemRow> &rows, bool asMailbox);
    // Restores the rows at `path` (a folder for several rows, a single
    // group or a mailbox; the file itself for one row). Null when no restore
    // can start (no queue, or the one row's revision is gone). A path refused
    // or that cannot be prepared ends the restore: the error is shown on the window.
    TDWStagedRestore *restoreSelectionToDest(const QList<TDWItemRow> &rows, const QString &path, bool asMailbox,
                                             TDWMailboxFormat format = TDWMailboxFormat::MailboxFolder);
    // "Restore to Gmail…": the rows' messages, once the user has confirmed
    // them and chosen the account they go to.
    void restoreToGmail(const QList<TDWItemRow> &rows);
    // Restores one revision, as the history offers it, at `path`.
    TDWStagedRestore *restoreRevision(const TDWItemRow &row, const QString &path);

    // A window-modal save dialog (the non-native one: a name there may be
    // replaced, which the restore does safely itself); `chosen` runs with the local path on OK.
    void askForPath(const QString &proposedName, const QString &fileType, std::function<void(const QString &)> chosen);
    // The same for a mailbox of `title`, its format chosen in the dialog.
    void askForMailbox(const QString &title, std::function<void(const QString &, TDWMailboxFormat)> chosen);

    // What dragging the rows out carries: their restored copies as file URLs
    // (made when a drop target asks) and `text`. Null while no restore can start.
    QMimeData *dragData(const QList<TDWItemRow> &rows, const QString &text) const;
    // The rows' names, one a line, as plain text on the clipboard.
    void copyNames(const QList<TDWItemRow> &rows);
    // The addresses of subscriptions and bookmarks, one a line.
    void copyLinks(const QList<TDWItemRow> &rows);
    void revealSelection(const QList<TDWItemRow> &rows);
    // Opens each row's retrieval candidate as the desktop opens it (a copy of
    // its backed-up file, or its web address).
    void openSelection(const QList<TDWItemRow> &rows);
    // Opens a copy of each row's retrieval candidate with the Open With
    // entry's application (its desktop id).
    void openSelectionWithApp(const QList<TDWItemRow> &rows, const QString &desktopId);
    void toggleIncludeInStatus(const QList<TDWItemRow> &rows);
    void performDiagnostic(const QList<TDWItemRow> &rows);

    // The revision whose backed-up file stands for the row: its own when it
    // is backed up, else the nearest backed-up one of its item; null for none.
    static std::shared_ptr<TDWDocRev> retrievalCandidate(const TDWItemRow &row, TDWManagedObjectContext &moc);
    // The full path of a revision's backed-up file.
    static QString backedUpPath(const TDWDocRev &revision);

signals:
    // A confirmed restore into a mail account, for the application to start.
    void gmailRestoreRequested(const TDWGmailRestoreRequest &request);
    // The item diagnostics window for one item is wanted.
    void diagnosticRequested(const QString &accountUsername, const QString &docId, const QString &service);
    // A restore this list started has ended (placed: its result took the
    // path), also one whose path was refused or could not be prepared.
    void restoreEnded(const QString &path, bool placed);

private:
    void restoreItem(const TDWItemRow &row, bool asMailbox);
    // Runs `act` on each row's retrieval candidate; a row without one gets
    // the error `notBackedUp` (a format filled with the row's name).
    void forEachCandidate(const QList<TDWItemRow> &rows, const char *notBackedUp, const std::function<void(const TDWDocRev &)> &act);
    TDWStagedRestore *start(const TDWStagedRestore::Request &request);
    QFileDialog *makeSaveDialog() const;
    // Runs `chosen` with the local path the dialog was accepted with.
    void whenAccepted(QFileDialog *dialog, std::function<void(const QString &)> chosen);
    void showError(const QString &message) const;

    const TDWEngineContext &m_engine;
    TDWStagedRestore::Enqueue m_enqueue;
    QString m_username;
    QDateTime m_snapshotDate;
    QWidget *m_window = nullptr;
};
