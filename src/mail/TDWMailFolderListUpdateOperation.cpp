/*
 * Reads the account's IMAP folder list and records it in the store for one backup run. main() ties
 * the stall watch to the operation and keeps update()'s result for success(). update() finds the
 * account's mail store and an IMAP session, then fetches the folder list under the watch while the
 * optional head start sends All Mail's requests behind it. handleFolders() updates the account
 * from the folders' flags, records each folder's backup setting and the unlabeled setting dated at
 * the iteration's start, saves, and posts the change notification. Every failure is logged and
 * leaves success() false.
 */
#include "mail/TDWMailFolderListUpdateOperation.h"

#include "common/BKSNotUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWBackupSettingHistory.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "mail/TDWAllMailHeadStart.h"
#include "mail/TDWImapConnectionMgr.h"
#include "mail/TDWMailUtils.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWFetchAhead.h"
#include "platform/foundation/TDWLog.h"
#include "platform/imap/TDWImapSession.h"
#include "platform/store/TDWContextReset.h"

using namespace std::chrono_literals;

// The watch gets the 300 s limit and the message logged when a request waits longer; cancel()
// cancels it together with the operation.
TDWMailFolderListUpdateOperation::TDWMailFolderListUpdateOperation(const TDWEngineContext &engine, const QString &accountUsername,
                                                                   const TDWManagedObjectID &backupIterationObjectID)
    : m_engine(engine)
    , m_accountUsername(accountUsername)
    , m_backupIterationObjectID(backupIterationObjectID)
    , m_watch(std::make_shared<TDWStallWatch>(TDWClock::duration(300s), QStringLiteral("ERROR: Timeout when retrieving the list of folders.")))
{
}

TDWMailFolderListUpdateOperation::~TDWMailFolderListUpdateOperation() = default;

bool TDWMailFolderListUpdateOperation::mustNotBlockMainThread() const
{
    return true;
}

void TDWMailFolderListUpdateOperation::cancel()
{
    // Both are needed: the flag is what update() checks once the fetch returns, while the watch is
    // what the running IMAP requests were started with.
    TDWOperation::cancel();
    m_watch->cancel();
}

bool TDWMailFolderListUpdateOperation::success() const
{
    return m_success;
}

void TDWMailFolderListUpdateOperation::main()
{
    // weak_from_this() is empty until a shared_ptr owns the object, which the constructor cannot
    // rely on, so the owner is set here; the watch holds it only weakly.
    m_watch->setOwner(weak_from_this());
    // Written once here; success() reads it after the operation has finished.
    m_success = update();
}

bool TDWMailFolderListUpdateOperation::update()
{
    const auto storeMgr = m_engine.masterStore().storeMgr();
    // A missing store manager and a missing mail store for the username both end the update before
    // any network work.
    m_accountServiceStore = storeMgr ? storeMgr->storeForAccountUsername(m_accountUsername, TDWServiceIds::Mail) : nullptr;
    if (!m_accountServiceStore) {
        tdwLog(QStringLiteral("ERROR: Unable to find account/service store."));
        return false;
    }
    const std::shared_ptr<TDWImapSession> session = TDWImapConnectionMgr::imapSessionForUsername(m_engine, m_accountUsername);
    // A null session means no access token was found for the username.
    if (!session) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve foldersWithFlags in TDWMailFolderListUpdateOperation: no access token for %1")
                   .arg(m_accountUsername));
        return false;
    }
    QList<TDWImapFolder> folders;
    TDWError error;
    {
        // The watch covers only this block, so the store work below runs outside it.
        const TDWStallWatch::Installed watching = m_watch->install();
        // All Mail's requests go behind the LIST, and the changes are asked
        // for before the list is recorded: the server answers them meanwhile.
        TDWFetchAhead<QList<TDWImapFolder>> listed;
        listed.start(session->fetchAllFoldersOperation(), m_watch);
        if (m_headStart)
            m_headStart->examine(m_engine, m_accountUsername, *session, m_watch);
        // Waits for the LIST answer; a failure lands in `error`, checked once the block has ended.
        folders = listed.take(&error);
        // Changes are asked for only after a successful, uncancelled LIST.
        if (m_headStart && error.isNull() && !isCancelled())
            m_headStart->askForChanges(*session, m_watch);
    }
    // Checked before the error, so a cancelled update returns false without logging a failure even
    // if the fetch failed too.
    if (isCancelled())
        return false;
    if (!error.isNull()) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve foldersWithFlags in TDWMailFolderListUpdateOperation: %1").arg(error.localizedDescription()));
        return false;
    }
    return handleFolders(folders);
}

bool TDWMailFolderListUpdateOperation::handleFolders(const QList<TDWImapFolder> &folders)
{
    const auto moc = m_engine.masterStore().newMoc();
    // The context is reset on every return path, the early failures included.
    const TDWContextReset resetOnExit{moc.get()};
    const auto iteration = std::dynamic_pointer_cast<TDWBackupIteration>(moc->existingObjectWithID(m_backupIterationObjectID, nullptr));
    if (!iteration) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve backup iteration in TDWMailFolderListUpdateOperation."));
        return false;
    }
    const TDWAccount::Ptr account = TDWAccount::byUsername(m_accountUsername, *moc, nullptr);
    if (!account) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve account in TDWMailFolderListUpdateOperation."));
        return false;
    }
    // Every record below carries the iteration's start time, so all records of one run share one
    // date.
    const QDateTime date = iteration->iterationStartTime();
    // A missing required folder is logged there; the records still follow the list.
    TDWMailUtils::updateAccount(m_engine, *account, TDWMailUtils::foldersWithFlagsFrom(folders), std::nullopt, date);

    TDWError error;
    const auto current = TDWMailFolder::byStore(m_accountServiceStore, QDateTime(), *moc, &error);
    if (!current) {
        tdwLog(QStringLiteral("Unable to retrieve list of mail folders in updateFolderPathsByAccount"));
        return false;
    }
    // Each folder's backup flag is recorded under its path: the folder "Work/Invoices" gives the
    // key "backupmailfolder:Work/Invoices".
    for (const TDWMailFolder::Ptr &folder : *current)
        TDWBackupSettingHistory::recordSetting(m_accountServiceStore, QStringLiteral("backupmailfolder:") + folder->folderPath(),
                                               folder->backup(), date, *moc);
    TDWBackupSettingHistory::recordSetting(m_accountServiceStore, QStringLiteral("backupunlabeled"), account->backupUnlabeled(), date, *moc);

    // One save holds the account update and every setting record; when it fails, nothing is
    // posted.
    if (!moc->save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save in TDWMailFolderListUpdateOperation: %1").arg(error.localizedDescription()));
        return false;
    }
    BKSNotUtils::postNotificationName(TDWNotifications::MailFolderListChanged, this, {{TDWNotifications::AccountUsernameKey, m_accountUsername}},
                                      false);
    return true;
}
