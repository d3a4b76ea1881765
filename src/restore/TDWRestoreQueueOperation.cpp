#include "restore/TDWRestoreQueueOperation.h"

TDWRestoreQueueOperation::TDWRestoreQueueOperation(const QString &accountUsername, const QString &service, const QString &topLevelDirPath,
                                                   const QDateTime &snapshotDate)
    : m_accountUsername(accountUsername)
    , m_service(service)
    , m_topLevelDirPath(topLevelDirPath)
    , m_snapshotDate(snapshotDate)
{
}
