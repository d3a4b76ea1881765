// The main() of every test program: a QCoreApplication for the event loop (a
// QApplication in programs built with tdw_gtest's GUI option) and
// a private sandbox for the XDG folders, so no test reads or writes the user's
// real configuration, data or caches; each test has a config folder of its
// own there, so none starts on the settings an earlier one left.
#include "TestSupport.h"

#include <QCoreApplication>
#ifdef TDW_TEST_GUI_APP
#include <QApplication>
#endif
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Applies the "NAME=value" lines that the build writes beside the program
// (<program>.env); a variable already set in the environment wins.
void applyBuildEnvironment()
{
    QFile file(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")) + QStringLiteral(".env"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray name = line.left(eq);
        if (qgetenv(name.constData()).isEmpty())
            qputenv(name.constData(), line.mid(eq + 1));
    }
}

// A program killed (a time-out, a stopped run) or crashed never returns from
// main(), where its sandbox is removed: a small process of its own removes it
// once this one has ended, however it ended. It waits for the end of a pipe
// that only this process holds open (not inherited by the programs a test
// starts), in a session of its own, so that what ends this process's group
// leaves it to clean up. Called before any thread starts.
void removeWhenThisProgramEnds(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::dup2(ends[0], STDIN_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl("/bin/sh", "sh", "-c", "cat; rm -rf -- \"$1\"", "sh", path.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(ends[0]);
    if (pid < 0)
        ::close(ends[1]);
    // Otherwise the writing end stays open, unwritten, until this process ends.
}

// Points XDG_CONFIG_HOME at a fresh folder as each test starts, before its
// fixture is made. Within a test, every engine context (each start of the
// program) reads and writes the same settings file, as a user's do.
class ConfigFolderPerTest : public ::testing::EmptyTestEventListener
{
public:
    explicit ConfigFolderPerTest(QString root)
        : m_root(std::move(root))
    {
    }

    void OnTestStart(const ::testing::TestInfo &) override
    {
        const QString folder = QDir(m_root).filePath(QString::number(++m_started));
        QDir().mkpath(folder);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    }

private:
    const QString m_root;
    int m_started = 0;
};
} // namespace

int main(int argc, char **argv)
{
    applyBuildEnvironment();
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/tidewell-test-XXXXXX"));
    tdwtest::setSandboxRoot(sandbox.path());
    removeWhenThisProgramEnds(sandbox.path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = sandbox.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(dir);
        qputenv(name, QFile::encodeName(dir));
    }
    // The runtime folder must be the user's alone; the program's instance socket lives there.
    QFile::setPermissions(sandbox.filePath(QStringLiteral("xdg_runtime_dir")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#ifdef TDW_TEST_GUI_APP
    // Test discovery runs the program without CTest's environment, and no
    // test may need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    using DefaultApplication = QApplication;
#else
    using DefaultApplication = QCoreApplication;
#endif
    const std::unique_ptr<QCoreApplication> app =
        tdwtest::makeApplication ? tdwtest::makeApplication(argc, argv) : std::make_unique<DefaultApplication>(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ConfigFolderPerTest(qEnvironmentVariable("XDG_CONFIG_HOME")));
    const int rc = RUN_ALL_TESTS();
    tdwtest::setSandboxRoot(QString());
    return rc;
}
