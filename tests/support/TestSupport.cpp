/*
 * Keeps the sandbox root that main() sets and builds test folders and child environments inside
 * it. Runs helper processes with bounded waits: the dynamic linker's listing, the Python manifest
 * reader and the application itself, whose start is detected by counting lines in its log.
 * waitUntil polls a condition while pumping the event loop, and LogCapture copies every TDWLog
 * line into a locked list for as long as it lives.
 */
#include "TestSupport.h"

#include "platform/foundation/TDWLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>

namespace tdwtest {

namespace {
// A plain global with no lock: main() sets it before RUN_ALL_TESTS and clears it afterwards, so
// tests only read it.
QString g_sandboxRoot;
} // namespace

QString sandboxRoot()
{
    return g_sandboxRoot;
}

void setSandboxRoot(const QString &path)
{
    g_sandboxRoot = path;
}

void expectOpenSslLeftStandingAtExit(const std::function<void()> &firstUse)
{
    // A fresh process: in a forked one, an earlier test may have started OpenSSL already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process; the test passes only if that child exits with code 0 and
    // its stderr lacks the marker. The handler is registered after firstUse, and the sandbox is
    // removed by hand because std::exit never returns to main(), where the sandbox would otherwise
    // go.
    EXPECT_EXIT(
        {
            firstUse();
            OPENSSL_atexit([] { std::fputs("OpenSSL cleaned up\n", stderr); });
            QDir(sandboxRoot()).removeRecursively();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("OpenSSL cleaned up")));
}

QString freshDir(const QString &hint)
{
    // The UUID keeps two calls with the same hint apart, e.g. "<root>/tmp/killed-<uuid>"; mkpath
    // also creates "tmp".
    const QString path = QDir(sandboxRoot()).filePath(QStringLiteral("tmp/%1-%2").arg(hint, QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QDir().mkpath(path);
    return path;
}

QProcessEnvironment childEnvironment()
{
    // A short name: the child's own sandbox, with its sockets, goes below it.
    const QString folder = QDir(sandboxRoot()).filePath(QStringLiteral("c"));
    QDir().mkpath(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child's QDir::tempPath() follows TMPDIR, so its own "tidewell-test-XXXXXX" sandbox is
    // made under <root>/c.
    environment.insert(QStringLiteral("TMPDIR"), folder);
    return environment;
}

QString librariesAtStart()
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With this variable set, the glibc dynamic linker prints the libraries it loads and exits
    // without running main().
    environment.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), {});
    EXPECT_TRUE(process.waitForFinished(30000));
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString sourcePath(const QString &relative)
{
    return QDir(qEnvironmentVariable("TDW_SOURCE_ROOT", QStringLiteral(TDW_SOURCE_ROOT_FALLBACK))).filePath(relative);
}

std::string folderManifest(const QString &folder)
{
    QProcess reader;
    reader.start(QStringLiteral("python3"), {sourcePath(QStringLiteral("tests/support/folder_manifest.py")), folder});
    // Waits at most 600000 ms (10 minutes); a time-out, crash or non-zero exit adds a failure that
    // carries the script's stderr.
    const bool finished = reader.waitForFinished(600000);
    const QByteArray output = reader.readAllStandardOutput();
    if (!finished || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        ADD_FAILURE() << "folder_manifest.py " << folder.toStdString() << ": " << reader.readAllStandardError().toStdString();
        return {};
    }
    return output.toStdString();
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // done() is checked before the limit, so a condition that already holds returns true at
        // once; each round processes events for up to 20 ms, then sleeps 1 ms.
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

qsizetype startsLogged()
{
    // GenericDataLocation follows XDG_DATA_HOME, which is this test's sandbox folder; a log that
    // is missing or unreadable counts as 0 starts.
    QFile log(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("Tidewell/Logs/Tidewell.log")));
    return log.open(QIODevice::ReadOnly) ? log.readAll().count("Tidewell starting") : 0;
}

bool startLoggedAgain(QProcess &app, qsizetype before)
{
    // Up to 600 waits of 50 ms, about 30 s in all; the loop stops as soon as the process is no
    // longer running.
    for (int i = 0; i < 600 && app.state() == QProcess::Running; ++i) {
        if (startsLogged() > before)
            return true;
        // Waiting on the process, not sleeping, lets QProcess notice an early end.
        app.waitForFinished(50);
    }
    return false;
}

bool startProgramAndEnd(const QString &program)
{
    // The count is taken before the start, so starts already logged earlier in the same test are
    // not counted again.
    const qsizetype startsBefore = startsLogged();
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(program, {});
    if (!app.waitForStarted(30000))
        return false;
    const bool started = startLoggedAgain(app, startsBefore);
    // The program is killed whether or not it logged its start; the wait afterwards reaps it.
    app.kill();
    app.waitForFinished(30000);
    return started;
}

LogCapture::LogCapture()
{
    // The lambda captures this, and the destructor clears the observer; the mutex guards lines
    // that may arrive from other threads.
    TDWLog::setObserver([this](const QString &line) {
        std::lock_guard lock(m_mutex);
        m_lines << line;
    });
}

LogCapture::~LogCapture()
{
    TDWLog::setObserver({});
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool LogCapture::contains(const QString &fragment) const
{
    std::lock_guard lock(m_mutex);
    for (const QString &line : m_lines)
        if (line.contains(fragment))
            return true;
    return false;
}

} // namespace tdwtest
