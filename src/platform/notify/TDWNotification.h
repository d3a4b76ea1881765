#pragma once

#include "platform/notify/TDWNotificationString.h"

#include <QObject>

// One named notification: who sent it (or null) and what it carries. The
// sender is kept as a plain pointer because observers mostly compare it with
// an object they know; one that dereferences it relies on the poster keeping
// the sender alive until delivery.
class TDWNotification
{
public:
    TDWNotification() = default;
    explicit TDWNotification(TDWNotificationName name, QObject *object = nullptr, TDWNotificationInfo userInfo = {});

    TDWNotificationName name() const { return m_name; }
    QObject *object() const { return m_object; }
    const TDWNotificationInfo &userInfo() const { return m_userInfo; }

private:
    TDWNotificationName m_name;
    QObject *m_object = nullptr;
    TDWNotificationInfo m_userInfo;
};
