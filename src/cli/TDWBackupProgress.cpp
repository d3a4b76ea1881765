#include "cli/TDWBackupProgress.h"

#include "status/TDWActivityDescription.h"
#include "status/TDWActivityMonitor.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int RedrawMs = 250;

int terminalColumns()
{
    winsize size{};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

// "[#########-----------]  45%" where the stage knows how far it is, else a
// block that moves to show it is busy.
QString bar(const std::optional<double> &fraction, int tick)
{
    const int width = TDWBackupProgress::BarWidth;
    QString cells;
    QString percent = QStringLiteral("    ");
    if (fraction) {
        const double done = std::clamp(*fraction, 0.0, 1.0);
        const int filled = int(std::lround(done * width));
        cells = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-'));
        percent = QStringLiteral("%1%").arg(int(std::floor(done * 100)), 3);
    } else {
        cells = QString(width, QLatin1Char('-'));
        cells.replace(tick % (width - 2), 3, QStringLiteral("==="));
    }
    return QLatin1Char('[') + cells + QStringLiteral("] ") + percent;
}

void write(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

TDWBackupProgress::TDWBackupProgress(const TDWServiceTable &services, const TDWActivityMonitor &monitor)
    : m_services(services)
    , m_monitor(monitor)
{
    if (!::isatty(STDERR_FILENO))
        return;
    m_timer.setInterval(RedrawMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { draw(); });
    m_timer.start();
}

TDWBackupProgress::~TDWBackupProgress()
{
    m_timer.stop();
    erase();
}

void TDWBackupProgress::erase()
{
    if (m_drawnLines > 0)
        write(QByteArray("\x1b[") + QByteArray::number(m_drawnLines) + "F\x1b[J");
    m_drawnLines = 0;
}

void TDWBackupProgress::draw()
{
    ++m_ticks;
    // A line longer than the terminal would wrap, and the next redraw would
    // then start too low.
    const int columns = terminalColumns() - 1;
    QByteArray frame;
    int lines = 0;
    for (const TDWActivityMonitorBackupStatus &record : m_monitor.currentStatusValues()) {
        const TDWActivityDescription description = TDWActivityDescription::of(m_services, record);
        QString line = bar(description.fraction, m_ticks) + QStringLiteral("  ") + description.text;
        if (!description.secondLine.isEmpty())
            line += QStringLiteral(" (") + description.secondLine + QLatin1Char(')');
        frame += line.left(columns).toUtf8() + '\n';
        ++lines;
    }
    // The busy blocks move each time; a frame of bars alone may stand as it is.
    if (frame == m_lastFrame)
        return;
    erase();
    write(frame);
    m_drawnLines = lines;
    m_lastFrame = frame;
}
