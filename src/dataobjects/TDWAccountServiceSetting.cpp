/*
 * Implements the per-service setting's relationship accessors, its two extensible flags, the
 * begunBy test and the lookup by account user name and service. The two relationships are stored
 * as generic object values and cast back to their types on read. The flags live in the extensible
 * property store under the keys below and read false until they are set.
 */
#include "dataobjects/TDWAccountServiceSetting.h"

#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWEntityFetch.h"
#include "platform/foundation/TDWLog.h"

namespace {

const QString AllQueuedExportsBackedUpKey = QStringLiteral("allQueuedExportsBackedUp");
const QString FixedMailDataKey = QStringLiteral("fixedMailDataBlankMessage");

} // namespace

std::shared_ptr<TDWAccount> TDWAccountServiceSetting::account() const
{
    return std::static_pointer_cast<TDWAccount>(objectValue(QStringLiteral("account")));
}

void TDWAccountServiceSetting::setAccount(const std::shared_ptr<TDWAccount> &account)
{
    setObjectValue(QStringLiteral("account"), account);
}

std::shared_ptr<TDWBackupIteration> TDWAccountServiceSetting::lastListIteration() const
{
    return std::static_pointer_cast<TDWBackupIteration>(objectValue(QStringLiteral("lastListIteration")));
}

void TDWAccountServiceSetting::setLastListIteration(const std::shared_ptr<TDWBackupIteration> &iteration)
{
    setObjectValue(QStringLiteral("lastListIteration"), iteration);
}

bool TDWAccountServiceSetting::begunBy(const QDateTime &date) const
{
    const QDateTime first = firstIterationStartTime();
    // With the first start at time 100, a date of 50 gives false and one of 100 or later gives
    // true. An invalid date gives true whenever a first start is recorded; with no first start the
    // result is always false.
    return first.isValid() && (!date.isValid() || first <= date);
}

bool TDWAccountServiceSetting::allQueuedExportsBackedUpLast() const
{
    return extensiblePropertyForKey(AllQueuedExportsBackedUpKey).toBool();
}

void TDWAccountServiceSetting::setAllQueuedExportsBackedUpLast(bool backedUp)
{
    setExtensibleProperty(backedUp, AllQueuedExportsBackedUpKey);
}

bool TDWAccountServiceSetting::fixedMailData211BugFix() const
{
    return extensiblePropertyForKey(FixedMailDataKey).toBool();
}

void TDWAccountServiceSetting::setFixedMailData211BugFix(bool fixed)
{
    setExtensibleProperty(fixed, FixedMailDataKey);
}

bool TDWAccountServiceSetting::usesExtensiblePropertiesForUndefinedKey(const QString &key) const
{
    // Answers true only for the two flag keys above.
    return key == AllQueuedExportsBackedUpKey || key == FixedMailDataKey;
}

TDWAccountServiceSetting::Ptr TDWAccountServiceSetting::newWithMoc(TDWManagedObjectContext &moc)
{
    // Inserted unlinked and unsaved; settingForService on the account then sets its account and
    // service.
    return moc.insertNew<TDWAccountServiceSetting>(QStringLiteral("AccountServiceSetting"));
}

TDWAccountServiceSetting::Ptr TDWAccountServiceSetting::byAccountUsername(const QString &username, const QString &service,
                                                                          TDWManagedObjectContext &moc)
{
    TDWError error;
    // Matches on the related account's user name and on this service in one fetch across the
    // relationship.
    const auto found = TDWEntityFetch(moc, QStringLiteral("AccountServiceSetting"))
                           .where(QStringLiteral("account.username = %@ and service = %@"), {username, service})
                           .objects<TDWAccountServiceSetting>(&error);
    if (!found) {
        tdwLog(QStringLiteral("ERROR: Unable to find accountservicesetting: %1").arg(error.description()));
        return nullptr;
    }
    // Duplicates are logged and return null, like a missing setting, so callers cannot tell the
    // two cases apart.
    if (found->size() > 1) {
        tdwLog(QStringLiteral("ERROR: Multiple accountservice records for the same username/service combination."));
        return nullptr;
    }
    return found->isEmpty() ? nullptr : found->first();
}
