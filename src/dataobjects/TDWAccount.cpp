/*
 * Stores account records and their per-service settings, and adds, updates and looks up accounts
 * by user name. Per-service state goes through settingForService, which finds the matching setting
 * or inserts a disabled, unsaved one. Enabling, disabling and iteration bookkeeping therefore
 * create any missing settings along the way. The static add and update entry points hand the
 * password to a per-engine cache hook, change the account in the given context and save, rolling
 * back when the save fails. Updates hold a process-wide mutex from lookup to save. Folder names
 * come from dirPathForUsername and are made unique by unusedDirPath.
 */
#include "dataobjects/TDWAccount.h"

#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "common/BKSErrorUtils.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWEntityFetch.h"
#include "platform/foundation/TDWLog.h"

#include <mutex>

namespace {

// The entity name that every account fetch and insert uses; the three keys below live in the
// extensible property store, not as model attributes.
const QString EntityName = QStringLiteral("Account");
const QString ReaderReinstatedKey = QStringLiteral("depReaderItemsReinstatedDate");
const QString LimitGoogleDocsKey = QStringLiteral("limitGoogleDocsAttr");
const QString LockedDownKeychainKey = QStringLiteral("lockedDownKeychainAttr");

// The context's hook: the part of it this layer keeps.
struct PasswordCacheHook
{
    // The mutex is held while the callback runs too, so setPasswordCache waits for a call in
    // progress to finish before it swaps the callback.
    std::mutex mutex; // guards cache
    TDWAccount::PasswordCache cache;
};

// Only a null password is skipped; an empty but non-null one is still passed on. With no cache
// installed yet, the password is dropped.
void cachePassword(const TDWEngineContext &engine, const QString &password, const QString &username)
{
    if (password.isNull())
        return;
    PasswordCacheHook &hook = engine.part<PasswordCacheHook>();
    std::lock_guard lock(hook.mutex);
    if (hook.cache)
        hook.cache(password, username);
}

// Updates of accounts from several threads must not interleave.
std::mutex &updateMutex()
{
    // A function-local static, so one mutex is shared by every engine context in the process,
    // created on first use.
    static std::mutex mutex;
    return mutex;
}

// Returns ids in service-table order; with countDisabled false, services marked disabled are left
// out.
QStringList serviceIds(const TDWServiceTable &services, bool countDisabled)
{
    QStringList ids;
    for (const TDWServiceConfig &service : services.serviceConfigs()) {
        if (countDisabled || !service.disabled)
            ids.append(service.id);
    }
    return ids;
}

void enableServices(const TDWServiceTable &services, TDWAccount &account, const QStringList &enabledServices)
{
    // Walks every service, disabled ones included, so any service not named in enabledServices is
    // switched off and a setting is created for each service that lacks one. Names in
    // enabledServices that are not in the table are ignored.
    for (const QString &service : serviceIds(services, true))
        account.setEnabled(enabledServices.contains(service), service);
}

// The error's description followed by what else it carries (e.g. the SQLite code).
QString detailedDescription(const TDWError &error)
{
    // Collects every userInfo entry except the localized description. For example, description "X"
    // with one extra entry code=5 gives "X -- code=5"; with no extra entries the result ends in "
    // -- ".
    QStringList details;
    for (auto it = error.userInfo().constBegin(); it != error.userInfo().constEnd(); ++it)
        if (it.key() != TDWError::LocalizedDescriptionKey)
            details.append(QStringLiteral("%1=%2").arg(it.key(), it.value().toString()));
    return QStringLiteral("%1 -- %2").arg(error.description(), details.join(QStringLiteral(", ")));
}

} // namespace

QList<std::shared_ptr<TDWAccountServiceSetting>> TDWAccount::serviceSettings() const
{
    return TDWEntityFetch::cast<TDWAccountServiceSetting>(objectsValue(QStringLiteral("serviceSettings")));
}

QDateTime TDWAccount::deprecatedReaderItemsReinstatedDate() const
{
    return extensiblePropertyForKey(ReaderReinstatedKey).toDateTime();
}

void TDWAccount::setDeprecatedReaderItemsReinstatedDate(const QDateTime &date)
{
    // An invalid date stores an empty value, so the key reads as absent again and
    // setLastListIteration can stamp it later.
    setExtensibleProperty(date.isValid() ? QVariant(date) : QVariant(), ReaderReinstatedKey);
}

bool TDWAccount::limitGoogleDocs() const
{
    return extensiblePropertyForKey(LimitGoogleDocsKey).toBool();
}

void TDWAccount::setLimitGoogleDocs(bool limit)
{
    setExtensibleProperty(limit, LimitGoogleDocsKey);
}

bool TDWAccount::lockedDownKeychain() const
{
    return extensiblePropertyForKey(LockedDownKeychainKey).toBool();
}

void TDWAccount::setLockedDownKeychain(bool lockedDown)
{
    setExtensibleProperty(lockedDown, LockedDownKeychainKey);
}

bool TDWAccount::usesExtensiblePropertiesForUndefinedKey(const QString &key) const
{
    // Answers true only for the three keys above.
    return key == ReaderReinstatedKey || key == LimitGoogleDocsKey || key == LockedDownKeychainKey;
}

std::shared_ptr<TDWAccountServiceSetting> TDWAccount::settingForService(const QString &service)
{
    TDWManagedObjectContext *moc = managedObjectContext();
    // A linear scan of the account's settings; if a service has more than one setting, the first
    // one found is returned.
    for (const auto &setting : serviceSettings()) {
        if (setting->service() != service)
            continue;
        // An account that is not in a context skips the refresh and, below, gets null instead of a
        // new setting.
        if (moc)
            moc->refreshObject(setting, true);
        return setting;
    }
    if (!moc)
        return nullptr;
    // The new setting is inserted into the account's own context and linked back to this account.
    // It stays unsaved until that context is saved, and a rollback removes it.
    auto setting = TDWAccountServiceSetting::newWithMoc(*moc);
    setting->setAccount(std::static_pointer_cast<TDWAccount>(shared_from_this()));
    setting->setService(service);
    setting->setEnabled(false);
    return setting;
}

bool TDWAccount::enabledForService(const QString &service)
{
    const auto setting = settingForService(service);
    return setting && setting->enabled();
}

void TDWAccount::setEnabled(bool enabled, const QString &service)
{
    if (const auto setting = settingForService(service))
        setting->setEnabled(enabled);
}

void TDWAccount::disable(const TDWServiceTable &services)
{
    // The status is set first; enableServices with an empty list then disables each service of the
    // table.
    setLastStatus(NoServiceEnabledStatus);
    enableServices(services, *this, {});
}

bool TDWAccount::enabledForAnyService(const TDWServiceTable &services)
{
    // Services marked disabled in the table never count, even when their setting is enabled; each
    // check may insert a missing setting.
    for (const QString &service : serviceIds(services, false))
        if (enabledForService(service))
            return true;
    return false;
}

std::shared_ptr<TDWBackupIteration> TDWAccount::lastListIterationForService(const QString &service)
{
    const auto setting = settingForService(service);
    return setting ? setting->lastListIteration() : nullptr;
}

void TDWAccount::setLastListIteration(const std::shared_ptr<TDWBackupIteration> &iteration, const QString &service)
{
    const auto setting = settingForService(service);
    if (!setting)
        return;
    setting->setLastListIteration(iteration);
    // A null iteration gives an invalid start time.
    const QDateTime start = iteration ? iteration->iterationStartTime() : QDateTime();
    // The first start time is written only while it is unset, so later iterations leave it alone;
    // a null iteration leaves it unset.
    if (!setting->firstIterationStartTime().isValid())
        setting->setFirstIterationStartTime(start);
    // The Reader date is stamped only while its key is absent; stamping with an invalid start
    // keeps the key absent.
    if (service == TDWServiceIds::Reader && extensiblePropertyForKey(ReaderReinstatedKey).isNull())
        setDeprecatedReaderItemsReinstatedDate(start);
}

TDWAccount::Ptr TDWAccount::newWithMoc(TDWManagedObjectContext &moc)
{
    Ptr account = moc.insertNew<TDWAccount>(EntityName);
    // Only accounts made here get the flag; older accounts that lack the key read false.
    if (account)
        account->setLockedDownKeychain(true);
    return account;
}

TDWAccount::Ptr TDWAccount::byUsername(const QString &username, TDWManagedObjectContext &moc, TDWError *error)
{
    TDWError failure;
    // The user name comparison is exact; %K takes the key path and %@ the value.
    const auto found = TDWEntityFetch(moc, EntityName).where(QStringLiteral("%K = %@"), {QStringLiteral("username"), username}).objects<TDWAccount>(&failure);
    if (!found) {
        // Logged only when the caller passes no error out-parameter; otherwise the failure is
        // handed back through it.
        if (!error)
            tdwLog(QStringLiteral("ERROR: [TDWAccount byUsername...] -- NSError error: %1").arg(failure.description()));
        tdwSetError(error, failure);
        return nullptr;
    }
    // Two or more matches are an error, not a pick: the caller gets null and an error. No match
    // gives null with no error.
    if (found->size() > 1) {
        tdwSetError(error, BKSErrorUtils::simpleError(QStringLiteral("Multiple account results for username \u201c%1\u201d").arg(username)));
        return nullptr;
    }
    return found->isEmpty() ? nullptr : found->first();
}

std::optional<QList<TDWAccount::Ptr>> TDWAccount::all(TDWManagedObjectContext &moc, TDWError *error)
{
    TDWError failure;
    // Ascending by user name; no value on failure, an empty list when there are no accounts.
    auto found = TDWEntityFetch(moc, EntityName).sortedBy({TDWSortDescriptor(QStringLiteral("username"))}).objects<TDWAccount>(&failure);
    if (!found) {
        if (!error)
            tdwLog(QStringLiteral("ERROR: [TDWAccount all...] -- NSError error: %1").arg(failure.description()));
        tdwSetError(error, failure);
    }
    return found;
}

qint64 TDWAccount::count(TDWManagedObjectContext &moc, TDWError *error)
{
    return TDWEntityFetch(moc, EntityName).count(error);
}

bool TDWAccount::addAccountWithUsername(const TDWEngineContext &engine, const QString &username, const QString &password, qint32 status,
                                       const QStringList &enabledServices, bool limitGoogleDocs, TDWManagedObjectContext &moc)
{
    const TDWServiceTable &services = engine.serviceTable();
    // The password is cached before the duplicate check, so a rejected add still passes its
    // password on.
    cachePassword(engine, password, username);
    TDWError error;
    if (byUsername(username, moc, &error))
        return false;
    // byUsername returns null both when no account exists and when the fetch fails; only a set
    // error tells the two apart.
    if (!error.isNull()) {
        tdwLog(QStringLiteral("ERROR: Unable to validate unique username: %1").arg(error.description()));
        return false;
    }
    Ptr account = newWithMoc(moc);
    if (!account) {
        tdwLog(QStringLiteral("ERROR: in addAccount -- newAccount was nil"));
        return false;
    }
    account->setUsername(username);
    account->setAutoAddNewLabels(true);
    account->setBackupUnlabeled(true);
    enableServices(services, *account, enabledServices);
    // The status is kept only if some service not marked disabled ended up enabled; otherwise it
    // becomes NoServiceEnabledStatus (-2).
    account->setLastStatus(account->enabledForAnyService(services) ? status : NoServiceEnabledStatus);
    // Builds the folder name from the user name, with a suffix added when another account already
    // uses it, ignoring case.
    const std::optional<QString> dirPath = unusedDirPath(dirPathForUsername(username), moc, &error);
    if (!dirPath) {
        // Rolls back the context, discarding the new account and any settings that enableServices
        // inserted for it.
        moc.rollback();
        tdwLog(QStringLiteral("ERROR: Unable to validate unique username: %1").arg(error.description()));
        return false;
    }
    account->setDirPath(*dirPath);
    account->setLimitGoogleDocs(limitGoogleDocs);
    // Everything is saved at once; on failure all of it is rolled back and the error is logged
    // with its extra details.
    if (!moc.save(&error)) {
        moc.rollback();
        tdwLog(QStringLiteral("ERROR: Unable to save: %1").arg(detailedDescription(error)));
        return false;
    }
    return true;
}

bool TDWAccount::updateAccountWithUsername(const TDWEngineContext &engine, const QString &username, const QString &password, qint32 status,
                                           const QStringList &enabledServices, bool limitGoogleDocs, TDWManagedObjectContext &moc)
{
    const TDWServiceTable &services = engine.serviceTable();
    cachePassword(engine, password, username);
    // Held from lookup through save; the password has already been cached before this point.
    std::lock_guard lock(updateMutex());
    Ptr account = byUsername(username, moc, nullptr);
    if (!account) {
        tdwLog(QStringLiteral("ERROR: in updateAccount -- getAccountByUseranme returned nil"));
        return false;
    }
    // Refreshing first picks up changes that other contexts saved, before this call overwrites
    // services, status and the Docs limit.
    moc.refreshObject(account, true);
    enableServices(services, *account, enabledServices);
    // Here the status depends only on whether the list is empty, not on which services it names.
    account->setLastStatus(enabledServices.isEmpty() ? NoServiceEnabledStatus : status);
    account->setLimitGoogleDocs(limitGoogleDocs);
    TDWError error;
    if (!moc.save(&error)) {
        moc.rollback();
        tdwLog(QStringLiteral("ERROR: Unable to save: %1").arg(error.description()));
        return false;
    }
    return true;
}

void TDWAccount::setPasswordCache(const TDWEngineContext &engine, PasswordCache cache)
{
    PasswordCacheHook &hook = engine.part<PasswordCacheHook>();
    std::lock_guard lock(hook.mutex);
    // Replaces any earlier cache for this engine; moving in an empty function stops passwords from
    // being passed on.
    hook.cache = std::move(cache);
}

std::optional<QString> TDWAccount::unusedDirPath(const QString &base, TDWManagedObjectContext &moc, TDWError *error)
{
    // If the read fails, the error set by all is left in place and no value is returned.
    const auto accounts = all(moc, error);
    if (!accounts)
        return std::nullopt;
    QStringList taken;
    for (const Ptr &account : *accounts)
        taken.append(account->dirPath());
    // Case is ignored: the backup folder may be on a file system that ignores it.
    QString candidate = base;
    // For example, base "john" with folders "John" and "john 2" taken tries "john", then "john 2",
    // then returns "john 3". An empty base becomes "2" after trimming.
    for (int suffix = 2; candidate.isEmpty() || taken.contains(candidate, Qt::CaseInsensitive); ++suffix)
        candidate = QStringLiteral("%1 %2").arg(base).arg(suffix).trimmed();
    return candidate;
}

QString TDWAccount::dirPathForUsername(const QString &username)
{
    QString spelled = username;
    spelled.replace(QLatin1Char('@'), QStringLiteral(" at ")).replace(QLatin1Char('.'), QStringLiteral(" dot "));
    QString path;
    // By code point, so a letter outside the basic plane stays one letter.
    for (const char32_t c : spelled.toUcs4()) {
        // Anything else becomes "_", so "a+b" gives "a_b".
        if (QChar::isLetterOrNumber(c) || c == U' ' || c == U'-' || c == U'_')
            path.append(QString::fromUcs4(&c, 1));
        else
            path.append(QLatin1Char('_'));
    }
    return path;
}
