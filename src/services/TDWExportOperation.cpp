/*
 * Records the outcome of downloading one document revision and builds the request for its content.
 * Each handler opens its own managed object context from the master store and finds the revision
 * again by its object ID, so no store object is held between calls. A success locks the file as
 * the settings say, stores the backed-up status, and moves the item folder after the title once
 * that status is saved. A failure keeps its cause under a mutex for failureCause() and stores a
 * failed status, which becomes excluded when the user's do-not-back-up rule matches the revision.
 * The activity monitor is told only once the status is stored.
 */
#include "services/TDWExportOperation.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWGoogleEndpoints.h"
#include "accounts/TDWKeychainMgr.h"
#include "agent/TDWDocDirRenameHandler.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWFileLock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/predicate/TDWPredicate.h"
#include "platform/store/TDWContextReset.h"
#include "status/TDWActivityMonitor.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {


// The status to store for `given`: a failure of a revision that the user's
// do-not-back-up rule matches becomes "excluded"; a success stays a success.
// Nullopt (with the reason) when the rule cannot be read.
std::optional<qint64> statusToStore(const TDWEngineContext &engine, qint64 given, const TDWDocRev &rev, QString *reason)
{
    // The rule is read from the defaults on each call; a success, or an empty or blank rule, skips
    // parsing altogether.
    const QString rule = engine.defaults().stringForKey(TDWSettingsKeys::DontBackupPredicate);
    if (given == TDWDocRev::BackedUp || rule.trimmed().isEmpty())
        return given;
    TDWError error;
    // A rule that will not parse yields nullopt, and storeRetrievalStatus() then logs the reason
    // and saves nothing.
    const TDWPredicate predicate = TDWPredicate::parse(rule, {}, &error);
    if (!error.isNull()) {
        *reason = error.description();
        return std::nullopt;
    }
    // The predicate is evaluated against the revision itself; an evaluation error is handled like
    // a parse error.
    const bool excluded = predicate.evaluate(rev, &error);
    if (!error.isNull()) {
        *reason = error.description();
        return std::nullopt;
    }
    return excluded ? qint64(TDWDocRev::ExcludedByRule) : given;
}

} // namespace

TDWExportOperation::TDWExportOperation(TDWEngineContext &engine, const TDWManagedObjectID &docRevObjectID, const QString &accountUsername)
    : m_engine(engine)
    , m_docRevObjectID(docRevObjectID)
    , m_accountUsername(accountUsername)
{
}

std::unique_ptr<TDWManagedObjectContext> TDWExportOperation::newMoc() const
{
    // Each call gives a fresh context; its callers check it for null before looking up the
    // revision.
    return m_engine.masterStore().newMoc();
}

TDWHttpRequest TDWExportOperation::contentRequest(const QString &url) const
{
    TDWHttpRequest request{QUrl(url)};
    request.setHeader("GData-Version", "3");
    // Without a credential for the account the request has no token; with one, the token is set
    // only for the hosts that TDWGoogleEndpoints lists for bearer tokens.
    if (const std::shared_ptr<TDWCredential> credential = m_engine.keychain().credentialForUsername(m_accountUsername))
        request.setBearerToken(credential->accessToken().toUtf8(), TDWGoogleEndpoints::bearerHosts(m_engine));
    return request;
}

std::shared_ptr<TDWDocRev> TDWExportOperation::fetchDocRev(TDWManagedObjectContext &moc, QString *failure) const
{
    TDWError error;
    // The object is looked up and then cast, so an ID naming some other kind of object also gives
    // null.
    auto rev = std::dynamic_pointer_cast<TDWDocRev>(moc.existingObjectWithID(m_docRevObjectID, &error));
    // An object of another type leaves no store error, hence the fixed text for that case.
    if (!rev)
        *failure = error.isNull() ? QStringLiteral("not a document revision") : error.description();
    return rev;
}

QString TDWExportOperation::fullPathOfDocRev(const TDWDocRev &rev)
{
    const std::shared_ptr<TDWDoc> doc = rev.doc();
    // A revision without a document falls back to the folder for an empty service name; the
    // revision's file path is taken relative to that folder.
    const QString items = TDWFileMgr::backedUpItemsPathForService(doc ? doc->service() : QString());
    return QDir(items).filePath(rev.filePath());
}

bool TDWExportOperation::makeFolderForFile(const QString &path, QString *failure)
{
    // The folder made is the parent of the file's path; its name goes into the failure text when
    // it cannot be made.
    const QString folder = QFileInfo(path).absolutePath();
    if (TDWPrivateFiles::makeFolder(folder))
        return true;
    *failure = QStringLiteral("Unable to create the folder “%1”").arg(folder);
    return false;
}

void TDWExportOperation::handleSuccessfulRetrieval()
{
    {
        // The context lives only in this block, so it is gone before saveRetrievalStatus() opens
        // its own.
        const std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
        TDWContextReset reset(moc.get());
        QString failure;
        // No context or no revision only skips the lock; the status is still saved below.
        const std::shared_ptr<TDWDocRev> rev = moc ? fetchDocRev(*moc, &failure) : nullptr;
        // A lock that cannot be set does not make the download a failure.
        if (rev)
            TDWFileLock::setLocked(fullPathOfDocRev(*rev), m_engine.defaults().boolForKey(TDWSettingsKeys::LockBackupFiles));
    }
    saveRetrievalStatus(TDWDocRev::BackedUp, QString());
}

void TDWExportOperation::handleUnableToRetrieveDoc(const QString &failure, const TDWError &cause)
{
    {
        // failureCause() takes the same mutex, so it reads either the earlier cause or this whole
        // one.
        std::lock_guard lock(m_failureMutex);
        m_failureCause = cause;
    }
    {
        const std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
        TDWContextReset reset(moc.get());
        QString missing;
        const std::shared_ptr<TDWDocRev> rev = moc ? fetchDocRev(*moc, &missing) : nullptr;
        // The URL and path are left empty in the log when the revision cannot be found; the
        // failure is still saved below.
        tdwLog(QStringLiteral("ERROR: Unable to download “%1” to “%2”: %3")
                   .arg(rev ? rev->contentUrl() : QString(), rev ? fullPathOfDocRev(*rev) : QString(), failure));
    }
    saveRetrievalStatus(TDWDocRev::DownloadFailed, failure);
}

TDWError TDWExportOperation::failureCause() const
{
    std::lock_guard lock(m_failureMutex);
    return m_failureCause;
}

void TDWExportOperation::saveRetrievalStatus(qint64 status, const QString &errorString)
{
    // When the status could not be stored, the monitor is not told at all.
    if (!storeRetrievalStatus(status, errorString))
        return;
    // The reason follows the outcome asked for, not the status stored.
    const StopReason why = status == TDWDocRev::BackedUp ? Succeeded : (isCancelled() ? Cancelled : Failed);
    // With no activity monitor, the stored status is the only record of the outcome.
    if (TDWActivityMonitor *monitor = m_engine.activityMonitor())
        monitor->downloadStoppedForDocRevObjectId(m_docRevObjectID, why, false);
}

bool TDWExportOperation::storeRetrievalStatus(qint64 status, const QString &errorString)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
    TDWContextReset reset(moc.get());
    // The reason when no context could be made; fetchDocRev() overwrites it when it cannot find
    // the revision.
    QString failure = QStringLiteral("no store");
    const std::shared_ptr<TDWDocRev> rev = moc ? fetchDocRev(*moc, &failure) : nullptr;
    if (!rev) {
        tdwLog(QStringLiteral("ERROR: Unable to find docRev in TDWExportOperation: %1").arg(failure));
        return false;
    }
    QString reason;
    // The status asked for becomes the one to store: DownloadFailed on a revision the rule matches
    // becomes ExcludedByRule, while BackedUp is always kept as it is.
    const std::optional<qint64> stored = statusToStore(m_engine, status, *rev, &reason);
    if (!stored) {
        tdwLog(QStringLiteral("ERROR: Error in ExportOperation main: %1").arg(reason));
        return false;
    }
    rev->setExportStatus(*stored);
    // With the status, what the backup's verification compares the new file with.
    if (*stored == TDWDocRev::BackedUp)
        rev->recordFileAt(fullPathOfDocRev(*rev));
    // The attempt date and the error string are set on every outcome, so a success with an empty
    // string replaces an earlier failure's text.
    rev->setLastExportAttemptDate(TDWClock::now());
    rev->setLastExportFailureError(errorString);
    // The item folder follows a backed-up revision's title; its new paths are
    // saved with the status, so that no stop leaves the revision backed up
    // under a folder name the next run would not correct.
    std::optional<TDWDocDirRename> rename;
    if (*stored == TDWDocRev::BackedUp)
        rename = TDWDocDirRenameHandler::planForDocRev(m_engine, *moc, rev);
    TDWError error;
    // On a failed save the changes are rolled back and the rename is not carried out, so the
    // folder on disk stays under the paths still stored.
    if (!moc->save(&error)) {
        moc->rollback();
        tdwLog(QStringLiteral("ERROR: Error saving handleUnableToRetrieveDoc: %1").arg(error.description()));
        return false;
    }
    // The folder is moved on disk only after its new paths are saved.
    if (rename)
        rename->carryOut();
    return true;
}

