/*
 * Works out the backup state of one account and service as a status code, by checks taken in a
 * fixed order where the first that applies wins. It also works out the overall state of every
 * enabled account across the enabled services. The inputs are the store, the keyring, the user
 * defaults and an optional in-progress check supplied from outside. labelForStatus() turns a code
 * into translated text, and codes without a fixed label are described by how many items are not
 * yet backed up.
 */
#include "status/TDWStatusMgr.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QCoreApplication>
#include <QLocale>

namespace {

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWStatusMgr", text);
}

} // namespace

TDWStatusMgr::TDWStatusMgr(const TDWEngineContext &engine)
    : m_engine(engine)
{
}

// A keyring that cannot answer tells nothing about the account, so it is not
// taken for a missing credential.
bool TDWStatusMgr::loginRequired(const QString &username) const
{
    // If no credential comes back and the outcome is still Found, the credential counts as missing
    // and a login is required.
    TDWKeychainLookup outcome = TDWKeychainLookup::Found;
    const std::shared_ptr<TDWCredential> credential = m_engine.keychain().credentialForUsername(username, &outcome);
    if (credential)
        return credential->refreshTokenInvalid();
    return outcome != TDWKeychainLookup::Unavailable;
}

TDWStatusMgr::~TDWStatusMgr() = default;

void TDWStatusMgr::setBackupInProgressCheck(std::function<bool()> check)
{
    std::lock_guard lock(m_checkMutex);
    // An empty function means no backup is reported as in progress.
    m_backupInProgress = std::move(check);
}

bool TDWStatusMgr::backupInProgress() const
{
    // Held across the call, so that removing the check waits for the calls
    // under way and none reaches a scheduler that is gone.
    std::lock_guard lock(m_checkMutex);
    return m_backupInProgress && m_backupInProgress();
}

qint32 TDWStatusMgr::statusForAccount(const std::shared_ptr<TDWAccount> &account, const QString &service, TDWManagedObjectContext &moc) const
{
    // A null account is treated as disabled.
    if (!account)
        return ServiceDisabled;
    const TDWAccountServiceSetting::Ptr setting = TDWAccountServiceSetting::byAccountUsername(account->username(), service, moc);
    if (!account->enabledForService(service))
        return ServiceDisabled;
    const TDWUserDefaults &defaults = m_engine.defaults();
    // A missing backup directory outranks the login and list checks that follow.
    if (defaults.boolForKey(TDWSettingsKeys::BackupDirIsMissing))
        return BackupDirMissing;
    if (loginRequired(account->username()))
        return LoginRequired;
    if (backupInProgress())
        return BackupInProgress;

    const std::shared_ptr<TDWBackupIteration> latest = TDWBackupIteration::latestBackupIteration(defaults, moc, nullptr);
    const std::shared_ptr<TDWBackupIteration> lastList = account->lastListIterationForService(service);
    // The account's last list retrieval must belong to the latest backup iteration. If it does
    // not, the LastCancelled default decides between cancelled and failed.
    if (!lastList || !latest || lastList->objectID() != latest->objectID())
        return defaults.boolForKey(TDWSettingsKeys::LastCancelled) ? ListRetrievalCancelled : ListRetrievalFailed;
    // Counts are trusted only once marked up to date; without a setting they also count as stale.
    if (!setting || !setting->downloadCountsUpToDate())
        return DownloadCountsStale;

    const qint64 pending = setting->numDownloadsPending();
    const qint64 notYet = pending + setting->numDownloadsFailed() + setting->numDownloadsMissing();
    // Mail waits on quota when every item not backed up is still pending. Example: pending 3,
    // failed 0, missing 0 gives 3 == 3. With one failed item the total is 4, so the status is
    // ItemsNotBackedUp.
    if (notYet != 0 && notYet == pending && service == TDWServiceIds::Mail && account->settingForService(TDWServiceIds::Mail)->allQueuedExportsBackedUpLast())
        return MailAwaitingQuota;
    return notYet != 0 ? ItemsNotBackedUp : BackedUp;
}

qint32 TDWStatusMgr::globalStatus() const
{
    std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    // No open store, or a failed fetch of the accounts, reads as needing attention.
    const auto accounts = moc ? TDWAccount::all(*moc, nullptr) : std::nullopt;
    if (!accounts)
        return NeedsAttention;
    bool someEnabled = false;
    bool mailAwaitingQuota = false;
    for (const TDWServiceConfig &config : m_engine.serviceTable().serviceConfigs()) {
        if (config.disabled)
            continue;
        // Returns at the first pair that is not backed up; a pair waiting only on mail quota is
        // noted and the loop goes on.
        for (const TDWAccount::Ptr &account : *accounts) {
            if (!account->enabledForService(config.id))
                continue;
            someEnabled = true;
            const qint32 status = statusForAccount(account, config.id, *moc);
            if (status == MailAwaitingQuota)
                mailAwaitingQuota = true;
            else if (status != BackedUp)
                return NeedsAttention;
        }
    }
    // Reached only when no account is enabled for any enabled service.
    if (!someEnabled)
        return NothingEnabled;
    return mailAwaitingQuota ? BackedUpMailAwaitingQuota : AllBackedUp;
}

QString TDWStatusMgr::labelForStatus(qint32 status, const std::shared_ptr<TDWAccount> &account, const TDWServiceConfig &serviceConfig) const
{
    switch (status) {
    case BackupDirMissing:
        return localized("Backup directory not found.");
    case ServiceDisabled:
        return localized("Disabled.");
    case LoginRequired:
        return localized("Login required.");
    case BackupInProgress:
        return localized("Backup in progress\u2026");
    case BackedUp:
        return localized("Backed up.");
    case ListRetrievalCancelled:
        return localized("Last backup cancelled before %1 list retrieval.").arg(serviceConfig.itemName);
    case ListRetrievalFailed:
        return localized("Last %1 list retrieval failed.").arg(serviceConfig.itemName);
    case DownloadCountsStale:
        return localized("Last backup did not complete");
    default:
        // MailAwaitingQuota, ItemsNotBackedUp and any other code are described by their counts.
        return notYetBackedUpText(account, serviceConfig.id);
    }
}

QString TDWStatusMgr::notYetBackedUpText(const std::shared_ptr<TDWAccount> &account, const QString &serviceId) const
{
    const TDWServiceConfig config = m_engine.serviceTable().serviceConfig(serviceId);
    const TDWAccountServiceSetting::Ptr setting = account ? account->settingForService(config.id) : nullptr;
    const qint64 pending = setting ? setting->numDownloadsPending() : 0;
    const qint64 failed = setting ? setting->numDownloadsFailed() : 0;
    const qint64 missing = setting ? setting->numDownloadsMissing() : 0;
    const qint64 done = setting ? setting->numDownloadsDone() : 0;
    // Example: pending 2, failed 1, missing 0 and done 7 give "3 of 10". A null account or setting
    // gives "0 of 0".
    const qint32 notYet = qint32(pending + failed + missing);
    const qint32 total = qint32(notYet + done);
    // Only a count of exactly one uses the singular item name; every other count, zero included,
    // uses the plural.
    if (notYet == 1)
        return localized("1 %1 is not yet backed up.").arg(config.itemName);
    const QLocale locale;
    return localized("%1 of %2 %3 are not yet backed up.").arg(locale.toString(notYet), locale.toString(total), config.itemNamePlural);
}
