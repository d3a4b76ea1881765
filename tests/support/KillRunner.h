#pragma once

// The kill tests' one way to run a child process (a helper program, or this
// test program again filtered to one test) that the kill point
// (TDW_TEST_KILL_AT_WRITE) stops with SIGKILL just before a chosen durable
// write, and to hand back how it ended, so the test can check what a fresh
// process finds it left.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace tdwtest {

// How one child run ended, with what it printed.
struct ChildRun
{
    // Ended by SIGKILL (the kill point's, or KillRunner's own kill()); a
    // child that crashed any other way is not taken for a killed one.
    bool killed = false;
    // Still running at the runner's limit (then killed, but not counted so).
    bool timedOut = false;
    // The exit code of a child that exited.
    int exitCode = -1;
    // The durable writes it reported (reportWrites()); -1 when it reported none.
    int writes = -1;
    QByteArray output;
    // Its standard error, unless the runner forwards it.
    QByteArray errors;

    // The rest of its first output line that starts with `tag` and a space,
    // trimmed; null when it printed no such line.
    QByteArray after(const QByteArray &tag) const;
};

// A child started and handed back, for a test that stops it itself.
class RunningChild
{
public:
    explicit RunningChild(std::unique_ptr<QProcess> process, std::chrono::milliseconds limit);
    RunningChild(RunningChild &&) = default;
    ~RunningChild();

    // The next line of its output (without the newline), waiting for it up
    // to the runner's limit; false when it ended or went quiet first.
    bool nextLine(QByteArray *line);
    // SIGKILL now; answers how it ended, with the output not yet read.
    ChildRun kill();
    // Waits for its end, up to the runner's limit (then killed); answers how it ended.
    ChildRun finish();

private:
    ChildRun ended();

    std::unique_ptr<QProcess> m_process;
    std::chrono::milliseconds m_limit;
    QByteArray m_output;
    qsizetype m_read = 0;
    bool m_timedOut = false;
};

class KillRunner
{
public:
    // `program` with `arguments`, in childEnvironment().
    explicit KillRunner(const QString &program, const QStringList &arguments = {});
    // This test program again, running only `test` ("Suite.Name").
    static KillRunner thisProgram(const QString &test);

    // One more variable in the child's environment.
    KillRunner &set(const QString &variable, const QString &value);
    // The child's standard error goes to this program's, as it is written.
    KillRunner &forwardErrors();
    // The longest a child may take, a guard against hangs and not a timing
    // check: generous, since a loaded machine slows a child's start-up many times.
    KillRunner &limit(std::chrono::milliseconds limit);

    // Starts the child, to be stopped just before its write `killAt` (0:
    // never, its writes only counted), with `arguments` after the runner's.
    RunningChild start(int killAt, const QStringList &arguments = {}) const;
    // The same, run to its end.
    ChildRun run(int killAt, const QStringList &arguments = {}) const;

private:
    QString m_program;
    QStringList m_arguments;
    QProcessEnvironment m_environment;
    bool m_forwardErrors = false;
    std::chrono::milliseconds m_limit = std::chrono::minutes(10);
};

// The child's side: prints "WRITES n", the durable writes made so far, on a
// line of its own, for the parent's ChildRun::writes.
void reportWrites();

} // namespace tdwtest
