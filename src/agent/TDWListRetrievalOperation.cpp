/*
 * Holds the account, backup iteration and service that identify one list retrieval, and posts its
 * started and failed notifications tagged with the account and service. A mutex guards the failure
 * cause, so a retrieval thread can set it while another thread reads it. failureCause returns a
 * copy taken under the lock.
 */
#include "agent/TDWListRetrievalOperation.h"

#include "common/BKSNotUtils.h"
#include "common/TDWNotifications.h"
#include "platform/foundation/TDWLog.h"

TDWListRetrievalOperation::TDWListRetrievalOperation(const QString &accountUsername, const TDWManagedObjectID &backupIterationObjectID,
                                                     const QString &service)
    : m_accountUsername(accountUsername)
    , m_backupIterationObjectID(backupIterationObjectID)
    , m_service(service)
{
}

TDWError TDWListRetrievalOperation::failureCause() const
{
    std::lock_guard lock(m_failureMutex);
    return m_failureCause;
}

void TDWListRetrievalOperation::setFailureCause(const TDWError &error)
{
    std::lock_guard lock(m_failureMutex);
    m_failureCause = error;
}

void TDWListRetrievalOperation::postFailureNotification(const QString &message)
{
    tdwLog(QStringLiteral("ERROR: Unable to back up %1 for %2: %3").arg(m_service, m_accountUsername, message));
    // Account and service are always included; the message is added only when it is not null.
    TDWNotificationInfo userInfo{{TDWNotifications::AccountUsernameKey, m_accountUsername}, {TDWNotifications::ServiceKey, m_service}};
    if (!message.isNull())
        userInfo.insert(TDWNotifications::ErrorMessageKey, message);
    BKSNotUtils::postNotificationName(TDWNotifications::IndexRetrievalFailed, this, userInfo, false);
}

void TDWListRetrievalOperation::postListRetrievalStartedWithNumObjectsRetrieved(qint64 numObjectsRetrieved)
{
    // Both overloads go through postStarted, and only this second one adds the percentage.
    postStarted({}, numObjectsRetrieved);
}

void TDWListRetrievalOperation::postListRetrievalStartedWithNumObjectsRetrieved(qint64 numObjectsRetrieved, double pctComplete)
{
    postStarted({{TDWNotifications::PctCompleteKey, pctComplete}}, numObjectsRetrieved);
}

// Empty here, so nothing is posted unless a subclass overrides it.
void TDWListRetrievalOperation::postAccountUpdate()
{
}

void TDWListRetrievalOperation::postStarted(TDWNotificationInfo userInfo, qint64 numObjectsRetrieved)
{
    // insert replaces existing keys, so these three values win over any same-named entries the
    // caller passed.
    userInfo.insert(TDWNotifications::AccountUsernameKey, m_accountUsername);
    userInfo.insert(TDWNotifications::NumObjectsRetrievedKey, numObjectsRetrieved);
    userInfo.insert(TDWNotifications::ServiceKey, m_service);
    BKSNotUtils::postNotificationName(TDWNotifications::IndexRetrievalStarted, this, userInfo, false);
}
