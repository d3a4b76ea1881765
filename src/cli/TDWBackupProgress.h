#pragma once

#include <QByteArray>
#include <QTimer>

class TDWActivityMonitor;
class TDWServiceTable;

// A backup's progress on a terminal: a line with a bar for each account and
// service at work (and for the work that belongs to none), as the Activity
// window shows them, redrawn in place on standard error a few times a second.
// Draws nothing when standard error is no terminal (a pipe, a file, the
// journal), so scripts and the service manager see only the results. Lives
// on the main thread; what it drew is gone when it goes.
class TDWBackupProgress
{
public:
    TDWBackupProgress(const TDWServiceTable &services, const TDWActivityMonitor &monitor);
    ~TDWBackupProgress();
    TDWBackupProgress(const TDWBackupProgress &) = delete;
    TDWBackupProgress &operator=(const TDWBackupProgress &) = delete;

    static constexpr int BarWidth = 20;

private:
    void draw();
    void erase();

    const TDWServiceTable &m_services;
    const TDWActivityMonitor &m_monitor;
    QTimer m_timer;
    QByteArray m_lastFrame;
    int m_drawnLines = 0;
    int m_ticks = 0;
};
