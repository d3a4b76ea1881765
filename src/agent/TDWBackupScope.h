#pragma once

#include <QSet>
#include <QString>

class TDWAccount;
class TDWServiceTable;

// Which accounts and services one backup run covers: every enabled service of
// every account unless narrowed (the command line's `backup --account
// --service`). An empty set narrows nothing. Account names match in any case,
// as addresses do.
class TDWBackupScope
{
public:
    TDWBackupScope() = default;
    TDWBackupScope(const QSet<QString> &accounts, const QSet<QString> &services);

    bool includesAccount(const QString &username) const;
    bool includesService(const QString &service) const;
    bool includes(const QString &username, const QString &service) const
    {
        return includesAccount(username) && includesService(service);
    }
    bool isEverything() const { return m_accounts.isEmpty() && m_services.isEmpty(); }
    // Whether the account has a service switched on that the scope backs up.
    bool covers(const TDWServiceTable &services, TDWAccount &account) const;

private:
    QSet<QString> m_accounts; // lower case
    QSet<QString> m_services;
};
