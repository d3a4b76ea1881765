#include "agent/TDWBackupScope.h"

TDWBackupScope::TDWBackupScope(const QSet<QString> &accounts, const QSet<QString> &services)
    : m_services(services)
{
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
