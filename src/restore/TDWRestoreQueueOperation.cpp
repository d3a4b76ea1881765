#include "restore/TDWRestoreQueueOperation.h"

TDWRestoreQueueOperation::TDWRestoreQueueOperation(TDWEngineContext &engine, const QString &accountUsername, const QString &service,
                                                   const QString &topLevelDirPath, const QDateTime &snapshotDate)
    : m_engine(engine)
    , m_accountUsername(accountUsername)
    , m_service(service)
    , m_topLevelDirPath(topLevelDirPath)
    , m_snapshotDate(snapshotDate)
{
}
