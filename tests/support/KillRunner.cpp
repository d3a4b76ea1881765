/*
 * Runs a test program as a child process with a kill point passed through TDW_TEST_KILL_AT_WRITE,
 * and collects its exit, output and reported write count. KillRunner holds the program, arguments
 * and environment, and starts children. RunningChild reads a child's stdout line by line, then
 * kills it or waits for it, and ended() packs the outcome into a ChildRun. reportWrites prints the
 * WRITES line that ChildRun::after reads back.
 */
#include "KillRunner.h"

#include "TestSupport.h"

#include "platform/foundation/TDWTestKillPoint.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace tdwtest {

QByteArray ChildRun::after(const QByteArray &tag) const
{
    // A line matches only when the tag is followed by a space, so "WRITES 12" gives "12"; with no
    // match the answer is a null array.
    const QByteArray prefix = tag + ' ';
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    return {};
}

RunningChild::RunningChild(std::unique_ptr<QProcess> process, std::chrono::milliseconds limit)
    : m_process(std::move(process))
    , m_limit(limit)
{
}

RunningChild::~RunningChild()
{
    // A child still running when its handle goes away is killed and reaped.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(-1);
    }
}

// Buffers stdout in m_output and returns one line at a time from m_read. False means the child
// ended or stayed silent for the limit with no full line left; a final line without a newline
// stays for ended().
bool RunningChild::nextLine(QByteArray *line)
{
    for (;;) {
        const qsizetype newline = m_output.indexOf('\n', m_read);
        if (newline >= 0) {
            *line = m_output.mid(m_read, newline - m_read);
            m_read = newline + 1;
            return true;
        }
        // After the child ends or the wait times out, reads what remains once more, because that
        // last chunk may complete a line.
        if (m_process->state() == QProcess::NotRunning || !m_process->waitForReadyRead(int(m_limit.count()))) {
            m_output += m_process->readAllStandardOutput();
            if (m_output.indexOf('\n', m_read) >= 0)
                continue;
            return false;
        }
        m_output += m_process->readAllStandardOutput();
    }
}

ChildRun RunningChild::kill()
{
    m_process->kill();
    m_process->waitForFinished(-1);
    return ended();
}

ChildRun RunningChild::finish()
{
    // (A child already seen to end has nothing left to wait for.)
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(int(m_limit.count()))) {
        m_timedOut = true;
        ADD_FAILURE() << m_process->program().toStdString() << " " << m_process->arguments().join(u' ').toStdString()
                      << " still ran after " << m_limit.count() << " ms";
        m_process->kill();
        m_process->waitForFinished(-1);
    }
    return ended();
}

ChildRun RunningChild::ended()
{
    ChildRun run;
    run.timedOut = m_timedOut;
    // A crash leaves the signal as the exit code.
    const bool signalled = m_process->exitStatus() == QProcess::CrashExit;
    // Only a SIGKILL that finish() did not send for a timeout counts as killed.
    run.killed = signalled && !m_timedOut && m_process->exitCode() == SIGKILL;
    run.exitCode = signalled ? -1 : m_process->exitCode();
    // Output that nextLine has not consumed yet, plus anything still unread.
    run.output = m_output.mid(m_read) + m_process->readAllStandardOutput();
    run.errors = m_process->readAllStandardError();
    const QByteArray writes = run.after("WRITES");
    // -1 when the child printed no WRITES line.
    run.writes = writes.isNull() ? -1 : writes.toInt();
    // Any other signal is a crash, and it fails the test with the child's stderr attached.
    if (signalled && !run.killed && !m_timedOut)
        ADD_FAILURE() << m_process->program().toStdString() << " crashed with signal " << m_process->exitCode() << "\n"
                      << run.errors.toStdString();
    return run;
}

KillRunner::KillRunner(const QString &program, const QStringList &arguments)
    : m_program(program)
    , m_arguments(arguments)
    , m_environment(childEnvironment())
{
}

KillRunner KillRunner::thisProgram(const QString &test)
{
    // Runs this same test binary, filtered to one test.
    return KillRunner(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
}

KillRunner &KillRunner::set(const QString &variable, const QString &value)
{
    m_environment.insert(variable, value);
    return *this;
}

KillRunner &KillRunner::forwardErrors()
{
    m_forwardErrors = true;
    return *this;
}

KillRunner &KillRunner::limit(std::chrono::milliseconds limit)
{
    m_limit = limit;
    return *this;
}

RunningChild KillRunner::start(int killAt, const QStringList &arguments) const
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("TDW_TEST_KILL_AT_WRITE"), QString::number(killAt));
    process->setProcessEnvironment(environment);
    // Forwarded errors go to this process's stderr, so run.errors stays empty in that mode.
    process->setProcessChannelMode(m_forwardErrors ? QProcess::ForwardedErrorChannel : QProcess::SeparateChannels);
    process->start(m_program, m_arguments + arguments);
    EXPECT_TRUE(process->waitForStarted(int(m_limit.count()))) << m_program.toStdString() << ": " << process->errorString().toStdString();
    return RunningChild(std::move(process), m_limit);
}

ChildRun KillRunner::run(int killAt, const QStringList &arguments) const
{
    return start(killAt, arguments).finish();
}

void reportWrites()
{
    // Flushed at once, so the parent sees the line even if the child is killed right after.
    std::printf("WRITES %d\n", TDWTestKillPoint::writesSoFar());
    std::fflush(stdout);
}

} // namespace tdwtest
