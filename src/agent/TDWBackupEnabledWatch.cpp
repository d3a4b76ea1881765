/*
 * Calls the cancel callback when a notification about its account shows the service no longer
 * enabled. Each of the two handlers holds the shared Observing block, not the watch, and forwards
 * to checkDisabled under its mutex only while the watch pointer is set. The destructor removes the
 * handlers, then clears that pointer under the same mutex.
 */
#include "agent/TDWBackupEnabledWatch.h"

#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/store/TDWContextReset.h"

#include <QList>

#include <mutex>

// Owned jointly by the watch and its handlers, so a handler still running after the watch is gone
// reads valid memory.
struct TDWBackupEnabledWatch::Observing
{
    std::mutex mutex;
    TDWBackupEnabledWatch *watch = nullptr;
    std::function<void()> cancel;
    QList<TDWNotificationCenter::Token> tokens;
};

TDWBackupEnabledWatch::TDWBackupEnabledWatch(const TDWEngineContext &engine, QString username, QString service, std::function<void()> cancel)
    : m_engine(engine)
    , m_username(std::move(username))
    , m_service(std::move(service))
    , m_observing(std::make_shared<Observing>())
{
    m_observing->watch = this;
    m_observing->cancel = std::move(cancel);
    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    for (const TDWNotificationName name : {TDWNotifications::AccountUpdate, TDWNotifications::DeletedAccount}) {
        m_observing->tokens.append(center.addObserver(name, [observing = m_observing](const TDWNotification &notification) {
            // Held through the whole check, so the destructor's lock waits until any running check
            // and cancel call return.
            std::lock_guard lock(observing->mutex);
            if (observing->watch)
                observing->watch->checkDisabled(notification);
        }));
    }
}

TDWBackupEnabledWatch::~TDWBackupEnabledWatch()
{
    for (TDWNotificationCenter::Token token : m_observing->tokens)
        TDWNotificationCenter::defaultCenter().removeObserver(token);
    // Taken after the registrations end, so no new handler can start while a running one finishes
    // first.
    std::lock_guard lock(m_observing->mutex);
    m_observing->watch = nullptr;
}

void TDWBackupEnabledWatch::checkDisabled(const TDWNotification &notification)
{
    if (notification.userInfo().value(TDWNotifications::AccountUsernameKey).toString() == m_username)
        checkBackupEnabled();
}

void TDWBackupEnabledWatch::checkBackupEnabled()
{
    // Without the stores there is no account to back up either.
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const TDWContextReset resetOnExit{moc.get()};
    TDWError error;
    // With no context the account stays null, so the backup is cancelled.
    const TDWAccount::Ptr account = moc ? TDWAccount::byUsername(m_username, *moc, &error) : nullptr;
    if (!account || !account->enabledForService(m_service))
        m_observing->cancel();
}
