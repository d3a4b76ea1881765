// Compiled (not built) by the notification-name checks of CMakeLists.txt: CASE
// 0 is sound use and must compile; every other case must fail to compile.
#include "common/TDWNotifications.h"
#include "platform/notify/TDWNotificationCenter.h"

void use(TDWNotificationCenter &center, const TDWNotification &notification)
{
#if CASE == 0
    center.post(TDWNotifications::NewAccount, nullptr, {{TDWNotifications::AccountUsernameKey, QString()}});
    center.addObserver(TDWNotifications::NewAccount, [](const TDWNotification &) {});
    (void)notification.userInfo().value(TDWNotifications::AccountUsernameKey);
#elif CASE == 1 // a misspelt name
    center.post(TDWNotifications::NewAcount);
#elif CASE == 2 // a name as text
    center.post("newAccount");
#elif CASE == 3
    center.addObserver(QStringLiteral("newAccount"), [](const TDWNotification &) {});
#elif CASE == 4 // a name made outside TDWNotifications
    center.post(TDWNotificationName("newAccount"));
#elif CASE == 5 // a key as text
    (void)notification.userInfo().value(QStringLiteral("accountUsername"));
#elif CASE == 6 // a key where a name belongs
    center.post(TDWNotifications::AccountUsernameKey);
#endif
}
