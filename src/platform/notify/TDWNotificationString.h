#pragma once

#include <QLatin1StringView>
#include <QMap>
#include <QString>
#include <QVariant>

struct TDWNotifications;

// A notification's name or one of its user-info keys. Only TDWNotifications
// (common/TDWNotifications.h) makes them from text, so every name and key the
// program uses is spelt once and a misspelt one does not compile. The tag
// keeps names and keys apart.
template <typename Tag>
class TDWNotificationString
{
public:
    // The empty string; an observer of the empty name sees every notification.
    constexpr TDWNotificationString() = default;

    bool isEmpty() const { return m_text.isEmpty(); }
    QString toString() const { return m_text; }

    friend bool operator==(TDWNotificationString a, TDWNotificationString b) { return a.m_text == b.m_text; }
    friend bool operator<(TDWNotificationString a, TDWNotificationString b) { return a.m_text < b.m_text; }

private:
    friend struct TDWNotifications;
    template <std::size_t N>
    constexpr explicit TDWNotificationString(const char (&text)[N])
        : m_text(text, N - 1)
    {
    }

    // Always a literal of TDWNotifications, so the view never dangles.
    QLatin1StringView m_text;
};

using TDWNotificationName = TDWNotificationString<struct TDWNotificationNameTag>;
using TDWNotificationKey = TDWNotificationString<struct TDWNotificationKeyTag>;

// What a notification carries, by key.
using TDWNotificationInfo = QMap<TDWNotificationKey, QVariant>;
