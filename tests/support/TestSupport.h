#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QCoreApplication;
class QProcess;

namespace tdwtest {

// The application object main() makes, when a test program defines this: the
// application's tests run under the program's own class. Without it, a
// QCoreApplication (a QApplication in programs with widgets).
[[gnu::weak]] std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv);

// The private folder that this test program's XDG_* variables point into;
// main() makes it and sets it for the run.
QString sandboxRoot();
void setSandboxRoot(const QString &path);

// Runs `firstUse`, the first use of OpenSSL, in a process of its own that then
// ends through exit() with its exit handlers run (its sandbox, which main()
// removes on returning, removed first), and fails the test when OpenSSL
// cleans itself up as that process exits.
void expectOpenSslLeftStandingAtExit(const std::function<void()> &firstUse);

// A fresh, empty folder inside the sandbox, removed at the end of the program.
QString freshDir(const QString &hint = QStringLiteral("dir"));

// The environment for a test's child process (this program run again): this
// one's, with the temporary folder inside this program's sandbox, so that the
// sandbox of a child killed on purpose is removed with it.
QProcessEnvironment childEnvironment();

// The libraries this test program maps as it starts, as the dynamic linker
// lists them without running the program.
QString librariesAtStart();

// Path of a file in the source tree, relative to its root ("tests/fixtures/x").
QString sourcePath(const QString &relative);

// What the folder tree at `folder` holds, a line per entry (path, kind,
// permission bits, size, SHA-256, user.* attributes, link target), as the
// independent reader tests/support/folder_manifest.py sees it; links are not
// followed. Empty with a failure added when the reader fails.
std::string folderManifest(const QString &folder);

// Runs the event loop until `done` holds or `limit` has passed (a guard
// against hangs, not a timing check); answers whether `done` held.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// How often the program has logged its start so far, in this test's data folder.
qsizetype startsLogged();
// Whether the running program logs its start once more than `before`.
bool startLoggedAgain(QProcess &app, qsizetype before);
// Starts `program` (the application, as a user starts it, in this test's XDG
// folders) and ends it once it has logged its start; answers whether it did.
bool startProgramAndEnd(const QString &program);

// Collects the log lines written while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &fragment) const;

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace tdwtest
