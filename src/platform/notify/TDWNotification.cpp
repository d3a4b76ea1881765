/*
 * Holds one notification's name, sender pointer and moved-in user info.
 */
#include "platform/notify/TDWNotification.h"

TDWNotification::TDWNotification(TDWNotificationName name, QObject *object, TDWNotificationInfo userInfo)
    : m_name(name), m_object(object), m_userInfo(std::move(userInfo))
{
}
