#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// Whether the desktop has a tray host to show the status icon in. Some
// desktops have none, and a host may start or go away while the program
// runs, so it is looked at again every few seconds.
class TDWTrayWatch : public QObject
{
    Q_OBJECT

public:
    explicit TDWTrayWatch(QObject *parent = nullptr);

    bool isAvailable() const { return m_available; }

    // Whether a tray host is there now; tests may answer in its place.
    static bool trayAvailable();
    static void setAvailabilityProbe(std::function<bool()> probe);

signals:
    void availabilityChanged(bool available);

private:
    void check();

    QTimer m_timer;
    bool m_available;
};
