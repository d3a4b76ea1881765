/*
 * Hands notifications to the main thread and posts them there to the default centre, one at a time
 * or as a batch in a single hand-over; both paths end in doSendNot().
 */
#include "common/BKSNotUtils.h"

#include "platform/foundation/TDWMainThread.h"
#include "platform/notify/TDWNotificationCenter.h"

void BKSNotUtils::postNotificationName(TDWNotificationName name, QObject *object, const TDWNotificationInfo &userInfo, bool wait)
{
    const TDWNotification notification(name, object, userInfo);
    // Capturing the local by reference holds only because invokeAndWait returns after the call has
    // run; the queued branch captures a copy, as the local is gone by then.
    if (wait)
        TDWMainThread::invokeAndWait([&notification] { doSendNot(notification); });
    else
        TDWMainThread::post([notification] { doSendNot(notification); });
}

void BKSNotUtils::postNotifications(QList<TDWNotification> notifications)
{
    // An empty list queues nothing on the main thread.
    if (notifications.isEmpty())
        return;
    TDWMainThread::post([notifications = std::move(notifications)] {
        for (const TDWNotification &notification : notifications)
            doSendNot(notification);
    });
}

void BKSNotUtils::doSendNot(const TDWNotification &notification)
{
    TDWNotificationCenter::defaultCenter().post(notification);
}
