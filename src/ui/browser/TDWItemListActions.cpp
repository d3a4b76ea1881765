/*
 * Carries out the item list's actions on lists of TDWItemRow: restoring to a file, folder or
 * mailbox, restoring to Gmail, dragging out, copying names or links, revealing and opening
 * backed-up files, toggling whether an item counts in the status totals, and requesting
 * diagnostics. A restore runs in two steps. restoreSelection or restoreItem opens a save dialog
 * through askForPath or askForMailbox, and the accepted path goes to restoreSelectionToDest or
 * restoreRevision, which build a request for start. start and dragData need m_enqueue and return
 * null without it. Each read of the store opens its own managed object context, and errors go
 * through showError.
 */
#include "ui/browser/TDWItemListActions.h"

#include "common/BKSNotUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/desktop/TDWFileManager.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "restore/TDWRecoveryError.h"
#include "restore/TDWRestorePaths.h"
#include "ui/common/BKSErrorAlerts.h"
#include "ui/common/TDWMailboxFormatChooser.h"
#include "ui/browser/TDWGmailRestoreDialog.h"
#include "ui/browser/TDWRestoreMimeData.h"
#include "ui/browser/TDWViewControllerUtilities.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QUuid>

namespace {

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWItemListActions", text);
}

// Returns null when the row's revision id no longer resolves or does not name a TDWDocRev.
TDWDocRev::Ptr revisionOf(const TDWItemRow &row, TDWManagedObjectContext &moc)
{
    return std::dynamic_pointer_cast<TDWDocRev>(moc.existingObjectWithID(row.docRevId, nullptr));
}

// Returns null when the row's document object id no longer resolves or does not name a TDWDoc.
TDWDoc::Ptr itemOf(const TDWItemRow &row, TDWManagedObjectContext &moc)
{
    return std::dynamic_pointer_cast<TDWDoc>(moc.existingObjectWithID(row.docObjectId, nullptr));
}

// Keeps the rows' order; duplicate ids are not removed.
QList<TDWManagedObjectID> revisionIds(const QList<TDWItemRow> &rows)
{
    QList<TDWManagedObjectID> ids;
    ids.reserve(rows.size());
    for (const TDWItemRow &row : rows)
        ids.append(row.docRevId);
    return ids;
}

} // namespace

TDWItemListActions::TDWItemListActions(const TDWEngineContext &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

// Used by restoreItem for non-grouping rows and by forEachCandidate; callers report a null result
// as not backed up.
TDWDocRev::Ptr TDWItemListActions::retrievalCandidate(const TDWItemRow &row, TDWManagedObjectContext &moc)
{
    return TDWDocRev::bestRetrievalCandidateForDocRevId(row.docRevId, moc, nullptr);
}

// Returns an empty string when the revision has no document.
QString TDWItemListActions::backedUpPath(const TDWDocRev &revision)
{
    const TDWDoc::Ptr doc = revision.doc();
    return doc ? TDWRestorePaths::join(TDWFileMgr::backedUpItemsPathForService(doc->service()), TDWRestorePaths::safeComponents(revision.filePath()))
               : QString();
}

// Chooses the dialog by case. A single row restored as a file goes through restoreItem, which
// proposes the item's own name and extension; a mailbox restore asks for a mailbox format; several
// rows ask for a path with a default name and no file type. An empty list does nothing.
void TDWItemListActions::restoreSelection(const QList<TDWItemRow> &rows, bool asMailbox)
{
    if (rows.isEmpty())
        return;
    if (rows.size() == 1 && !asMailbox) {
        restoreItem(rows.first(), false);
        return;
    }
    if (asMailbox) {
        // These lambdas capture this directly; whenAccepted's QPointer check keeps them from
        // running once this object is gone.
        askForMailbox(localized("Restored via Tidewell"), [this, rows](const QString &path, TDWMailboxFormat format) {
            restoreSelectionToDest(rows, path, true, format);
        });
        return;
    }
    askForPath(localized("Restored via Tidewell"), QString(), [this, rows](const QString &path) { restoreSelectionToDest(rows, path, false); });
}

// A grouping restores its own row revision, and any other row restores the best retrieval
// candidate, so the dialog proposes that candidate's title and extension. The restore itself is
// still requested for the row's own revision id.
void TDWItemListActions::restoreItem(const TDWItemRow &row, bool asMailbox)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const TDWContextReset reset(moc.get());
    const TDWDocRev::Ptr revision = row.isGrouping ? revisionOf(row, *moc) : retrievalCandidate(row, *moc);
    if (!revision) {
        BKSErrorAlerts::showError(localized("This item is not backed up."));
        return;
    }
    if (asMailbox) {
        askForMailbox(revision->title(), [this, row](const QString &path, TDWMailboxFormat format) { restoreSelectionToDest({row}, path, true, format); });
        return;
    }
    const QString extension = TDWRestorePaths::extensionOf(revision->filePath());
    // Example: a file path ending in ".pdf" gives the extension "pdf", a proposed name built from
    // the title with that extension, and a "*.pdf" filter.
    askForPath(TDWFileUtils::generateFilenameFromString(revision->title(), extension), extension,
               [this, row](const QString &path) { restoreSelectionToDest({row}, path, false); });
}

// Builds one staged-restore request from all rows and hands it to start. Returns null for an empty
// list, for a single row whose revision is gone, or when start cannot run.
TDWStagedRestore *TDWItemListActions::restoreSelectionToDest(const QList<TDWItemRow> &rows, const QString &path, bool asMailbox,
                                                             TDWMailboxFormat format)
{
    if (rows.isEmpty())
        return nullptr;
    // The rows are top-level ones: a folder's selected children come with it.
    // The request reads the rows' revisions, and the trees below folders, on its own queue.
    TDWStagedRestore::Request request;
    request.records = TDWQueuedRecovery::topLevel(revisionIds(rows));
    request.path = path;
    request.snapshotDate = m_snapshotDate;
    request.asMailbox = asMailbox;
    request.multipleTopLevel = rows.size() > 1;
    // Only a single row gives the request a title; with several rows it stays unset.
    if (rows.size() == 1) {
        // The title the restore's window names it by.
        const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
        const TDWContextReset reset(moc.get());
        const TDWDocRev::Ptr revision = revisionOf(rows.first(), *moc);
        if (!revision) {
            showError(localized("This item is not backed up."));
            return nullptr;
        }
        request.title = revision->title();
    }
    if (asMailbox) {
        // A mailbox restore always counts as multiple top-level, even for one row, and each one
        // gets a fresh upper-case UUID without braces.
        request.kind = TDWRestoreTarget::kindOfMailbox(format);
        request.mailboxFormat = format;
        request.mailboxUUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        request.multipleTopLevel = true;
    } else if (request.multipleTopLevel) {
        request.kind = TDWRestoreTarget::Kind::Folder;
    } else if (rows.first().isGrouping) {
        // A single group restores its contents into the chosen folder; the
        // restore operation expands it and makes the folder itself.
        request.kind = TDWRestoreTarget::Kind::File;
    }
    // A single non-grouping row that is not restored as a mailbox arrives here with no kind set,
    // so the Request's default kind applies.
    return start(request);
}

// Sends only rows of the Mail service that are not groupings; when none remain, no dialog opens.
void TDWItemListActions::restoreToGmail(const QList<TDWItemRow> &rows)
{
    QList<TDWManagedObjectID> ids;
    for (const TDWItemRow &row : rows)
        if (row.service == TDWServiceIds::Mail && !row.isGrouping)
            ids << row.docRevId;
    if (ids.isEmpty())
        return;
    TDWGmailRestoreRequest request;
    request.docRevIds = ids;
    request.snapshotDate = m_snapshotDate;
    request.sourceUsername = m_username;
    // The request is copied into the lambda, which is mutable so it can set the chosen account
    // before emitting.
    TDWGmailRestoreDialog::ask(m_engine, m_window, ids.size(), m_username, [this, request](const QString &account) mutable {
        request.accountName = account;
        emit gmailRestoreRequested(request);
    });
}

// Fills in only the records, path and title; the snapshot date and kind keep the Request defaults,
// unlike in restoreSelectionToDest.
TDWStagedRestore *TDWItemListActions::restoreRevision(const TDWItemRow &row, const QString &path)
{
    TDWStagedRestore::Request request;
    request.records = TDWQueuedRecovery::topLevel({row.docRevId});
    request.path = path;
    request.title = row.name;
    return start(request);
}

// Returns null and starts nothing when m_enqueue is unset.
TDWStagedRestore *TDWItemListActions::start(const TDWStagedRestore::Request &request)
{
    if (!m_enqueue)
        return nullptr;
    TDWStagedRestore *restore = TDWStagedRestore::start(m_engine, request, m_enqueue);
    // Copied into the handler, which reports the path through restoreEnded.
    const QString path = request.path;
    connect(restore, &TDWStagedRestore::ended, this, [this, path, restore](bool placed, const TDWError &failure) {
        // A request that ran has told its own failures in its window; a path
        // refused or not prepared, and a result that could not take its path, are told here.
        const bool ran = restore->operation() != nullptr;
        // Example: a restore whose operation ran and failed with a TDWRecoveryError shows nothing
        // here. One refused before an operation existed, or one failing in another domain, shows
        // an alert. A failure with an empty domain never shows one.
        if (!placed && !failure.domain().isEmpty() && (!ran || failure.domain() != TDWRecoveryError::Domain))
            showError(failure.localizedDescription());
        // restoreEnded fires at every end, whether the result was placed or not.
        emit restoreEnded(path, placed);
    });
    return restore;
}

// Installs the format chooser into the same dialog, and reads its choice only when the dialog is
// accepted. m_engine is captured by reference, so the engine must outlive the dialog.
void TDWItemListActions::askForMailbox(const QString &title, std::function<void(const QString &, TDWMailboxFormat)> chosen)
{
    QFileDialog *dialog = makeSaveDialog();
    dialog->setObjectName(QStringLiteral("restoreAsMailboxFolderDialog"));
    TDWMailboxFormatChooser::install(m_engine, dialog, title);
    whenAccepted(dialog, [&engine = m_engine, chosen, dialog](const QString &path) { chosen(path, TDWMailboxFormatChooser::chosen(engine, dialog)); });
}

// An empty fileType leaves the dialog without a filter or default suffix. With "pdf" the filter is
// "*.pdf", and a name typed without a suffix gets ".pdf" added.
void TDWItemListActions::askForPath(const QString &proposedName, const QString &fileType, std::function<void(const QString &)> chosen)
{
    QFileDialog *dialog = makeSaveDialog();
    if (!fileType.isEmpty()) {
        dialog->setNameFilter(QStringLiteral("*.%1").arg(fileType));
        dialog->setDefaultSuffix(fileType);
    }
    dialog->selectFile(proposedName);
    whenAccepted(dialog, std::move(chosen));
}

QFileDialog *TDWItemListActions::makeSaveDialog() const
{
    // In the home folder, not wherever the program was started from.
    auto *dialog = new QFileDialog(m_window, QString(), QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setLabelText(QFileDialog::FileName, localized("Restore to:"));
    // The chosen name may become a folder: the replacement is ours to do safely.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    return dialog;
}

void TDWItemListActions::whenAccepted(QFileDialog *dialog, std::function<void(const QString &)> chosen)
{
    QPointer<TDWItemListActions> self(this);
    // Accepted, not urlSelected: Qt's own dialog never emits the latter.
    connect(dialog, &QDialog::accepted, this, [self, chosen, dialog] {
        // Only the first selected URL is used. An empty selection gives an invalid URL, which
        // fails isLocalFile and shows the error.
        const QUrl url = dialog->selectedUrls().value(0);
        // If this object was destroyed while the dialog was open, the answer is dropped.
        if (!self)
            return;
        if (!url.isLocalFile()) {
            self->showError(localized("Unable to restore to non-file URL."));
            return;
        }
        chosen(url.toLocalFile());
    });
    // open() returns at once; the answer arrives through the accepted connection.
    dialog->open();
}

// Returns null when m_enqueue is unset or there are no rows; otherwise the mime data carries a
// request for the rows' top-level revisions at m_snapshotDate.
QMimeData *TDWItemListActions::dragData(const QList<TDWItemRow> &rows, const QString &text) const
{
    if (!m_enqueue || rows.isEmpty())
        return nullptr;
    return new TDWRestoreMimeData(TDWRestoreMimeData::itemsRequest(m_engine, TDWQueuedRecovery::topLevel(revisionIds(rows)), m_snapshotDate), text, m_enqueue);
}

// Copies one name per line, in row order; an empty list leaves the clipboard as it was.
void TDWItemListActions::copyNames(const QList<TDWItemRow> &rows)
{
    if (rows.isEmpty())
        return;
    QStringList names;
    for (const TDWItemRow &row : rows)
        names << row.name;
    QGuiApplication::clipboard()->setText(names.join(QLatin1Char('\n')));
}

// Skips rows without a revision or document, and skips empty links; if no link remains, the
// clipboard is left as it was. Subscription documents use their docId without its first five
// characters, and all others use the revision's content URL.
void TDWItemListActions::copyLinks(const QList<TDWItemRow> &rows)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const TDWContextReset reset(moc.get());
    QStringList links;
    for (const TDWItemRow &row : rows) {
        const TDWDocRev::Ptr revision = revisionOf(row, *moc);
        const TDWDoc::Ptr doc = revision ? revision->doc() : nullptr;
        if (!doc)
            continue;
        const QString link = doc->docType() == QLatin1String("subscription") ? doc->docId().mid(5) : revision->contentUrl();
        if (!link.isEmpty())
            links << link;
    }
    if (!links.isEmpty())
        QGuiApplication::clipboard()->setText(links.join(QLatin1Char('\n')));
}

void TDWItemListActions::revealSelection(const QList<TDWItemRow> &rows)
{
    forEachCandidate(rows, "Unable to reveal “%1” because it is not backed up.",
                     [](const TDWDocRev &candidate) { TDWFileManager::revealItem(backedUpPath(candidate)); });
}

void TDWItemListActions::openSelection(const QList<TDWItemRow> &rows)
{
    forEachCandidate(rows, "Unable to open “%1” because it is not backed up.",
                     [](const TDWDocRev &candidate) { TDWViewControllerUtilities::openDocRev(candidate); });
}

void TDWItemListActions::openSelectionWithApp(const QList<TDWItemRow> &rows, const QString &desktopId)
{
    forEachCandidate(rows, "Unable to open “%1” because it is not backed up.", [&desktopId](const TDWDocRev &candidate) {
        TDWViewControllerUtilities::openDocRevWithApplication(candidate, desktopId);
    });
}

// Handles each row on its own: a row without a candidate shows its own alert, and the remaining
// rows still run. notBackedUp is a source string, translated here and given the row's name as %1.
void TDWItemListActions::forEachCandidate(const QList<TDWItemRow> &rows, const char *notBackedUp, const std::function<void(const TDWDocRev &)> &act)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const TDWContextReset reset(moc.get());
    for (const TDWItemRow &row : rows) {
        if (const TDWDocRev::Ptr candidate = retrievalCandidate(row, *moc))
            act(*candidate);
        else
            showError(localized(notBackedUp).arg(row.name));
    }
}

// Flips each item's includeInStatus and moves the matching account-service counter by one, chosen
// by the latest revision's status. Example: when an included item whose latest revision is
// DownloadFailed is excluded, numDownloadsFailed drops by 1, and toggling it back adds 1.
void TDWItemListActions::toggleIncludeInStatus(const QList<TDWItemRow> &rows)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const TDWContextReset reset(moc.get());
    for (const TDWItemRow &row : rows) {
        const TDWDoc::Ptr doc = itemOf(row, *moc);
        const TDWDocRev::Ptr current = doc ? TDWDocRev::latestForDoc(doc, {}, *moc, nullptr) : nullptr;
        // Items that are gone or have no latest revision are skipped unchanged.
        if (!current)
            continue;
        const bool include = !doc->includeInStatus();
        doc->setIncludeInStatus(include);
        const qint64 delta = include ? 1 : -1;
        if (const auto setting = TDWAccountServiceSetting::byAccountUsername(doc->accountUsername(), doc->service(), *moc)) {
            // Any status outside the five listed changes only the flag, not a counter.
            switch (current->exportStatus()) {
            case TDWDocRev::DownloadPending: setting->setNumDownloadsPending(setting->numDownloadsPending() + delta); break;
            case TDWDocRev::DownloadFailed: setting->setNumDownloadsFailed(setting->numDownloadsFailed() + delta); break;
            case TDWDocRev::BackedUp: setting->setNumDownloadsDone(setting->numDownloadsDone() + delta); break;
            case TDWDocRev::FileMissing: setting->setNumDownloadsMissing(setting->numDownloadsMissing() + delta); break;
            case TDWDocRev::ExcludedByRule: setting->setNumDownloadsNoBackup(setting->numDownloadsNoBackup() + delta); break;
            default: break;
            }
        }
        TDWError error;
        // Saves once per row: a failure shows an alert and posts no notification for that row, and
        // the next rows are still tried.
        if (!moc->save(&error)) {
            showError(error.localizedDescription());
            continue;
        }
        // Listeners get the document id, the account and the latest revision's object id.
        BKSNotUtils::postNotificationName(TDWNotifications::ToggleIncludeInStatus, nullptr,
                                          {{TDWNotifications::DocIdKey, doc->docId()},
                                           {TDWNotifications::AccountUsernameKey, doc->accountUsername()},
                                           {TDWNotifications::DocRevObjectIdKey, QVariant::fromValue(current->objectID())}});
    }
}

// Emits one diagnosticRequested per row, each with this object's m_username rather than an account
// taken from the row.
void TDWItemListActions::performDiagnostic(const QList<TDWItemRow> &rows)
{
    for (const TDWItemRow &row : rows)
        emit diagnosticRequested(m_username, row.docId, row.service);
}

// The alert's parent is m_window while that window exists; otherwise the alert is shown without a
// parent.
void TDWItemListActions::showError(const QString &message) const
{
    if (m_window)
        BKSErrorAlerts::showError(message, m_window);
    else
        BKSErrorAlerts::showError(message);
}
