/*
 * Polls for a tray host every five seconds and emits availabilityChanged only when the answer
 * differs from the last one. A static probe, once set, replaces the system query for every
 * instance.
 */
#include "app/TDWTrayWatch.h"

#include <QSystemTrayIcon>

namespace {

// How often the tray host is looked for.
constexpr int CheckIntervalMs = 5000;

std::function<bool()> &probe()
{
    // Empty until setAvailabilityProbe is called. While empty, trayAvailable asks QSystemTrayIcon.
    static std::function<bool()> answer;
    return answer;
}

} // namespace

TDWTrayWatch::TDWTrayWatch(QObject *parent)
    : QObject(parent)
    , m_available(trayAvailable())
{
    connect(&m_timer, &QTimer::timeout, this, &TDWTrayWatch::check);
    m_timer.start(CheckIntervalMs);
}

void TDWTrayWatch::check()
{
    const bool available = trayAvailable();
    if (available == m_available)
        return;
    m_available = available;
    emit availabilityChanged(available);
}

bool TDWTrayWatch::trayAvailable()
{
    return probe() ? probe()() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TDWTrayWatch::setAvailabilityProbe(std::function<bool()> answer)
{
    probe() = std::move(answer);
}
