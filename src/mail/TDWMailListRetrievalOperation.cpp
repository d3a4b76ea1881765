/*
 * Runs one account's mail listing as a chain of stages in main(), each started only when the one
 * before returned true and the operation is not cancelled: the one-time repair of empty message
 * files, the folder list update, the All Mail update, recording the last list iteration, and
 * expiry. The folder list and All Mail stages are separate operations that runStage() runs on
 * m_opQueue. Both share m_allMailHeadStart: the folder list update sends requests through it, the
 * All Mail update consumes them, and processAllMail() cancels what is left. The activity monitor
 * hears of the start, with whether the account was ever listed, and of the outcome.
 */
#include "mail/TDWMailListRetrievalOperation.h"

#include "common/BKSNotUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMailItem.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "mail/TDWAllMailUpdateOperation.h"
#include "mail/TDWDeletedMessages.h"
#include "mail/TDWMailFolderListUpdateOperation.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWFileLock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "status/TDWActivityMonitor.h"

#include <QDir>
#include <QFile>

namespace {


// The byte-count line of a message file holding no message.
const QByteArray EmptyMessageCountLine = QByteArrayLiteral("0         \n");

// The numbers the activity monitor receives as the listing's outcome.
enum Outcome : qint32 { Done = 0, Cancelled = 1, Failed = 2 };

} // namespace

TDWMailListRetrievalOperation::TDWMailListRetrievalOperation(const TDWEngineContext &engine, const QString &accountUsername,
                                                             const TDWManagedObjectID &backupIterationObjectID)
    : TDWListRetrievalOperation(accountUsername, backupIterationObjectID, TDWServiceIds::Mail)
    , m_engine(engine)
{
    // One at a time, so the stages run strictly one after the other.
    m_opQueue.setMaxConcurrentOperationCount(1);
}

TDWMailListRetrievalOperation::~TDWMailListRetrievalOperation() = default;

void TDWMailListRetrievalOperation::cancel()
{
    // The flag first: a stage is not run once it is set (runStage()).
    TDWListRetrievalOperation::cancel();
    // Stops the stage that is running or queued; the head start's pending requests are dropped
    // too.
    m_opQueue.cancelAllOperations();
    m_allMailHeadStart.cancel();
}

bool TDWMailListRetrievalOperation::messageFileLooksEmpty(const QByteArray &firstBytes)
{
    // The caller reads EmptyMessageCountLine.size() bytes, 11. A read of 10 bytes or fewer means a
    // shorter file and counts as empty. "0" followed by nine spaces and a newline counts as empty,
    // while "1234      \n" does not.
    return firstBytes.size() <= 10 || firstBytes.startsWith(EmptyMessageCountLine);
}

void TDWMailListRetrievalOperation::main()
{
    const auto storeMgr = m_engine.masterStore().storeMgr();
    m_accountServiceStore = storeMgr ? storeMgr->storeForAccountUsername(accountUsername(), TDWServiceIds::Mail) : nullptr;
    if (!m_accountServiceStore) {
        tdwLog(QStringLiteral("ERROR: Unable to find account/service store."));
        return;
    }
    // Stays true when the account is not found; otherwise true only when no mail list iteration
    // was recorded yet.
    bool initial = true;
    {
        const auto moc = m_engine.masterStore().newMoc();
        const TDWContextReset resetOnExit{moc.get()};
        if (const TDWAccount::Ptr account = TDWAccount::byUsername(accountUsername(), *moc, nullptr))
            initial = !account->lastListIterationForService(TDWServiceIds::Mail);
    }
    TDWActivityMonitor *monitor = m_engine.activityMonitor();
    if (monitor)
        monitor->startedRetrievingMailListForAccountUsername(accountUsername(), initial);

    // Starts as Cancelled and becomes Done only if every stage succeeds. A stage that returns
    // false while the flag is unset turns it into Failed: a failed folder list update gives 2, a
    // cancel during All Mail gives 1.
    qint32 outcome = Cancelled;
    // The last two stages go together: the iteration recorded, expiry follows.
    if (!isCancelled() && fixNullMessageBug() && !isCancelled() && updateFolderList() && !isCancelled() && processAllMail()
        && !isCancelled() && updateLastListIteration() && deleteExpiredMailItemsAndFolders())
        outcome = Done;
    if (outcome == Cancelled && !isCancelled())
        outcome = Failed;
    if (monitor)
        monitor->doneRetrievingListForAccountUsername(accountUsername(), service(), outcome);
}

template <class Operation>
bool TDWMailListRetrievalOperation::runStage(const std::function<void(Operation &)> &setUp)
{
    // A fresh operation for each stage, with this listing's engine, account and iteration; setUp
    // runs before queueing, so its setters take effect before the stage's main().
    auto operation = std::make_shared<Operation>(m_engine, accountUsername(), backupIterationObjectID());
    if (setUp)
        setUp(*operation);
    // Returns once the stage has finished or was skipped; a skipped folder list update keeps its
    // initial success, false.
    m_opQueue.runOperation(operation, [this] { return !isCancelled(); });
    return operation->success();
}

bool TDWMailListRetrievalOperation::updateFolderList()
{
    // Lets the folder list update send All Mail's requests behind its LIST.
    return runStage<TDWMailFolderListUpdateOperation>([this](TDWMailFolderListUpdateOperation &operation) { operation.setHeadStart(&m_allMailHeadStart); });
}

bool TDWMailListRetrievalOperation::processAllMail()
{
    const bool synchronised = runStage<TDWAllMailUpdateOperation>([this](TDWAllMailUpdateOperation &operation) {
        // Passed on as is; it stays empty if setBatchStored() was never called.
        operation.setBatchStored(m_batchStored);
        operation.setHeadStart(&m_allMailHeadStart);
    });
    // Answers the pass did not take are let go of.
    m_allMailHeadStart.cancel();
    return synchronised;
}

bool TDWMailListRetrievalOperation::updateLastListIteration()
{
    const auto moc = m_engine.masterStore().newMoc();
    const TDWContextReset resetOnExit{moc.get()};
    const auto iteration = std::dynamic_pointer_cast<TDWBackupIteration>(moc->existingObjectWithID(backupIterationObjectID(), nullptr));
    if (!iteration) {
        tdwLog(QStringLiteral("ERROR: Unable to find backup iteration in TDWMailListRetrievalOperation"));
        return false;
    }
    const TDWAccount::Ptr account = TDWAccount::byUsername(accountUsername(), *moc, nullptr);
    if (!account) {
        tdwLog(QStringLiteral("ERROR: TDWMailListRetrievalOperation - unable to get account to save last list iteration"));
        return false;
    }
    // The next run's main() then finds an iteration and reports the listing as not initial.
    account->setLastListIteration(iteration, TDWServiceIds::Mail);
    account->setLastStatus(1);
    TDWError error;
    if (!moc->save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save moc: %1").arg(error.localizedDescription()));
        return false;
    }
    return true;
}

bool TDWMailListRetrievalOperation::deleteExpiredMailItemsAndFolders()
{
    const std::optional<qint64> keeping = TDWDeletedMessages::keepingSeconds(m_engine);
    // Without a keeping period nothing expires, and the stage succeeds.
    if (!keeping)
        return true;
    // A keeping of 86400 s puts the cutoff one day before now.
    const QDateTime cutoff = TDWClock::now().addSecs(-*keeping);
    const auto moc = m_engine.masterStore().newMoc();
    const TDWContextReset resetOnExit{moc.get()};
    // value_or turns a failed query into an empty list: nothing is deleted, and the stage does not
    // fail for it.
    for (const TDWMailFolder::Ptr &folder : TDWMailFolder::obsoletedSinceBefore(cutoff, m_accountServiceStore, *moc).value_or(QList<TDWMailFolder::Ptr>()))
        moc->deleteObject(folder);
    for (const TDWMailItem::Ptr &item : TDWMailItem::obsoletedSinceBefore(cutoff, *moc).value_or(QList<TDWMailItem::Ptr>()))
        moc->deleteObject(item);
    // The iterations this query returns are marked outdated, not deleted.
    for (const TDWBackupIteration::Ptr &iteration :
         TDWBackupIteration::backupIterationsNotOutdatedBefore(cutoff, *moc).value_or(QList<TDWBackupIteration::Ptr>()))
        iteration->setOutdated(true);
    // One save covers the deletions and the outdated marks.
    TDWError error;
    if (!moc->save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save in deleteExpiredMailItemsAndFolders: %1 -- %2").arg(error.localizedDescription(), error.description()));
        return false;
    }
    return true;
}

bool TDWMailListRetrievalOperation::fixNullMessageBug()
{
    const auto moc = m_engine.masterStore().newMoc();
    const TDWContextReset resetOnExit{moc.get()};
    const TDWAccount::Ptr account = TDWAccount::byUsername(accountUsername(), *moc, nullptr);
    const auto setting = account ? account->settingForService(TDWServiceIds::Mail) : nullptr;
    // No account or no mail setting fails the stage, so the chain stops here.
    if (!setting)
        return false;
    // Once the flag is saved the repair is skipped, so it runs at most once per account.
    if (setting->fixedMailData211BugFix())
        return true;

    tdwLog(QStringLiteral("Looking for messages to fix for the 2.1.1 bug fix update for %1").arg(accountUsername()));
    TDWError error;
    // Every revision in this account's mail store whose status is BackedUp.
    const auto backedUp = TDWDocRev::withPredicate(TDWPredicate::parse(QStringLiteral("exportStatus = %@"), {qint64(TDWDocRev::BackedUp)}),
                                                   {m_accountServiceStore}, *moc, &error);
    if (!backedUp) {
        tdwLog(QStringLiteral("ERROR: Unable to complete fixNullMessageBug because allDocs returned null."));
        return false;
    }
    const QDir mailFolder(TDWFileMgr::backedUpItemsPathForService(TDWServiceIds::Mail));
    QStringList emptyFiles;
    for (const TDWDocRev::Ptr &revision : *backedUp) {
        const TDWDoc::Ptr doc = revision->doc();
        // Revisions without a doc are neither checked nor marked.
        if (!doc)
            continue;
        const QString fullPath = mailFolder.filePath(revision->filePath());
        QFile file(fullPath);
        const bool readable = file.open(QIODevice::ReadOnly);
        // A file that reads as non-empty is left alone; an unreadable one is marked like an empty
        // one.
        if (readable && !messageFileLooksEmpty(file.read(EmptyMessageCountLine.size())))
            continue;
        tdwLog(QStringLiteral("Marking previously backed up message as failed -- subject: %1, from: %2, to: %3, date: %4")
                   .arg(revision->title(), revision->from(), revision->to(), revision->lastModifiedDate().toString(Qt::ISODate)));
        revision->setExportStatus(TDWDocRev::DownloadFailed);
        // Only a file read and found empty goes; one that could not be read
        // is downloaded again over itself.
        if (readable)
            emptyFiles.append(fullPath);
        BKSNotUtils::postNotificationName(TDWNotifications::RetrievalAttempted, this,
                                          {{TDWNotifications::DocRevStatusKey, revision->exportStatus()},
                                           {TDWNotifications::DocIdKey, doc->docId()},
                                           {TDWNotifications::AccountUsernameKey, accountUsername()},
                                           {TDWNotifications::DocRevObjectIdKey, QVariant::fromValue(revision->objectID())},
                                           {TDWNotifications::ServiceKey, doc->service()}},
                                          false);
    }
    // The flag is saved with the new statuses, so a failed save leaves both unchanged and the
    // repair runs again next time.
    setting->setFixedMailData211BugFix(true);
    if (!moc->save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save in fixNullMessageBug: %1").arg(error.localizedDescription()));
        return false;
    }
    // Files are removed only after the save succeeded, so a failed save leaves every file in
    // place.
    for (const QString &path : std::as_const(emptyFiles)) {
        // The lock is cleared before removal; a failed removal is only logged and does not fail
        // the stage.
        TDWFileLock::setLocked(path, false);
        if (!QFile::remove(path))
            tdwLog(QStringLiteral("ERROR: Unable to delete %1 in fixNullMessageBug").arg(path));
    }
    tdwLog(QStringLiteral("Finished looking for messages to fix for the 2.1.1 bug fix update for %1").arg(accountUsername()));
    return true;
}
