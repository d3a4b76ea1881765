/*
 * Tests the launch URL scheme handler that is written into the user's mimeapps.list.
 * withDefaultHandler is checked as a pure text transform on a range of list contents.
 * registerAsDefault is checked end to end: first with no desktop entry installed, where it returns
 * false, logs once and prints nothing; then with the entry copied into the applications folder,
 * where it writes the list. terminalOutputOf redirects the process's standard error descriptor to
 * a file so that a call's output to it can be compared.
 */
#include "app/TDWLaunchUrlHandler.h"

#include "TestEngineContext.h"
#include "TestSupport.h"
#include "common/TDWEngineContext.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

// The one line the handler sets, the scheme key mapped to the desktop entry's file name; every
// expected text below is built from it.
const QByteArray Entry = "x-scheme-handler/org.tidewell.Tidewell.launch=org.tidewell.Tidewell.launch.desktop";

TEST(TDWLaunchUrlHandler, TheDefaultIsSetAndEveryOtherLineKept)
{
    // before is the content of a mimeapps.list, after the exact text withDefaultHandler must
    // return for it, and name labels a failing case.
    struct Case
    {
        const char *name;
        QByteArray before;
        QByteArray after;
    };
    // Empty input gets a new group; a group is appended after other groups with a blank line; the
    // line is added at the end of an existing group before the next header; a line for the same
    // key is replaced in place; a key that only starts like ours stays; an already set line leaves
    // the text unchanged.
    const Case cases[] = {
        {"no list yet", "", "[Default Applications]\n" + Entry + "\n"},
        {"other groups only", "[Added Associations]\ntext/plain=gedit.desktop\n",
         "[Added Associations]\ntext/plain=gedit.desktop\n\n[Default Applications]\n" + Entry + "\n"},
        {"appended to the group, before the next one",
         "[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nimage/png=eog.desktop\n",
         "[Default Applications]\ntext/html=firefox.desktop\n" + Entry + "\n\n[Added Associations]\nimage/png=eog.desktop\n"},
        {"another handler replaced",
         "[Default Applications]\nx-scheme-handler/org.tidewell.Tidewell.launch=old.desktop\ntext/html=firefox.desktop\n",
         "[Default Applications]\n" + Entry + "\ntext/html=firefox.desktop\n"},
        {"a longer scheme of the same start is not ours",
         "[Default Applications]\nx-scheme-handler/org.tidewell.Tidewell.launcher=x.desktop\n",
         "[Default Applications]\nx-scheme-handler/org.tidewell.Tidewell.launcher=x.desktop\n" + Entry + "\n"},
        {"already set", "[Default Applications]\n" + Entry + "\n", "[Default Applications]\n" + Entry + "\n"},
    };
    // Compared as std::string so gtest prints both whole texts on a mismatch, with the case name
    // after them.
    for (const Case &c : cases)
        EXPECT_EQ(TDWLaunchUrlHandler::withDefaultHandler(c.before).toStdString(), c.after.toStdString()) << c.name;
}

// What the calling thread writes to the terminal (standard error) while `work` runs.
QByteArray terminalOutputOf(const std::function<void()> &work)
{
    // A fresh folder per call, so the file holds only this call's output.
    const QString path = QDir(tdwtest::freshDir()).filePath(QStringLiteral("stderr"));
    // Flushed first so output still buffered from before does not land in the capture file.
    std::fflush(stderr);
    // The real standard error is kept in saved; dup2 then points descriptor 2 at the file, which
    // also catches writes that bypass stdio, and the extra descriptor is closed since 2 now refers
    // to the file.
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    work();
    // Flushed again so what work left in the stdio buffer reaches the file before descriptor 2 is
    // restored.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QFile written(path);
    // "unreadable" is not empty, so a failed read cannot pass a check that expects no output.
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray("unreadable");
}

// A program run where it was built has no desktop entry: that is noted in the
// log once for that program, as information, and never on the terminal.
TEST(TDWLaunchUrlHandler, RegistersOnlyAnInstalledHandler)
{
    // The list this test expects the handler line in, under the generic config folder.
    const QString list = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("mimeapps.list"));
    const QString applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    const QString installed = QDir(applications).filePath(TDWLaunchUrlHandler::DesktopEntry);
    // What the program's earlier starts in this process (other tests, or this
    // one repeated) left in the shared folders.
    QFile::remove(list);
    // Removing the installed entry makes the first half run as an uninstalled program.
    QFile::remove(installed);
    // LogCapture is made after the context, so its lines are only those of the two calls below.
    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
    tdwtest::LogCapture log;
    const QByteArray terminal = terminalOutputOf([&engine] {
        // Two calls, to show that the log line is written once for both and not once per call.
        EXPECT_FALSE(TDWLaunchUrlHandler::registerAsDefault(*engine));
        EXPECT_FALSE(TDWLaunchUrlHandler::registerAsDefault(*engine));
    });
    // Exactly one line, and at the information level it is not echoed to standard error, which the
    // empty terminal output confirms.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Unable to set self as default launch protocol handler.")});
    EXPECT_EQ(terminal.toStdString(), "");
    // A failed registration creates no list.
    EXPECT_FALSE(QFile::exists(list));

    ASSERT_TRUE(QDir().mkpath(applications));
    // Copying the desktop entry from the source tree into the applications folder is what lets
    // registration succeed.
    ASSERT_TRUE(QFile::copy(tdwtest::sourcePath(QStringLiteral("src/app/desktop/org.tidewell.Tidewell.launch.desktop")), installed));

    // The same context as the failing calls; the result now depends only on the entry being
    // installed.
    EXPECT_TRUE(TDWLaunchUrlHandler::registerAsDefault(*engine));
    QFile written(list);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The list was removed above, so this is the "no list yet" case: just the new group with the
    // one line.
    EXPECT_EQ(written.readAll().toStdString(), ("[Default Applications]\n" + Entry + "\n").toStdString());
    // Later starts in this process run, as built, with no installed entry.
    QFile::remove(installed);
}

} // namespace
