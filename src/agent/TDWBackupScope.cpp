/*
 * Narrows a run by account and by service. Account names are lower-cased once when the scope is
 * made, so lookups compare without regard to case. An empty set on either side admits everything,
 * and covers() joins both tests with the service table and the account's own switches.
 */
#include "agent/TDWBackupScope.h"

#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"

#include <algorithm>

TDWBackupScope::TDWBackupScope(const QSet<QString> &accounts, const QSet<QString> &services)
    : m_services(services)
{
    // Lowercasing here and again in includesAccount() puts both sides in one case, so a stored
    // "User" becomes "user" and a later lookup of "USER" matches it.
    for (const QString &account : accounts)
        m_accounts.insert(account.toLower());
}

bool TDWBackupScope::includesAccount(const QString &username) const
{
    return m_accounts.isEmpty() || m_accounts.contains(username.toLower());
}

bool TDWBackupScope::includesService(const QString &service) const
{
    return m_services.isEmpty() || m_services.contains(service);
}

bool TDWBackupScope::covers(const TDWServiceTable &services, TDWAccount &account) const
{
    if (!includesAccount(account.username()))
        return false;
    const QList<TDWServiceConfig> configs = services.serviceConfigs();
    // One service is enough: the table must not disable it, the scope must include it, and the
    // account must have it switched on.
    return std::any_of(configs.cbegin(), configs.cend(), [&](const TDWServiceConfig &service) {
        return !service.disabled && includesService(service.id) && account.enabledForService(service.id);
    });
}
