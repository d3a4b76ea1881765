// A child process for tests that need a fresh process or one to kill:
//   rewrite <file> <first version>  rewrites one file through TDWSafeFile with
//                                   successive versions, printing each version
//                                   once its write returned;
//   create <file>                   writes one file create-only, for a kill
//                                   at its commit (TDW_TEST_KILL_AT_WRITE);
//   stage <folder> <files>          fills a staging folder beside
//                                   <folder>/Result with that many files
//                                   (Target::Staged, a few at a time), syncs
//                                   it and places it, for a kill at any of
//                                   those steps; prints "writes N";
//   duration <milliseconds>         prints TDWClock::duration() of it, as the
//                                   environment configured it;
//   mainthread                      without an application object, prints
//                                   what TDWMainThread answers on this thread
//                                   and another: "<isCurrent> <post ran in
//                                   the caller> <invokeAndWait ran in the caller>".
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWParallelWrites.h"
#include "platform/foundation/TDWSafeFile.h"
#include "platform/foundation/TDWTestKillPoint.h"

#include "SafeFileVersions.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

int rewrite(const char *file, const char *first)
{
    const QString path = QString::fromLocal8Bit(file);
    std::printf("ready\n");
    std::fflush(stdout);
    for (qint64 version = std::atoll(first);; ++version) {
        TDWError error;
        if (!TDWSafeFile::write(path, safefiletest::versionContent(version), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error.description()));
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(version));
        std::fflush(stdout);
    }
}

int create(const char *file)
{
    TDWError error;
    if (!TDWSafeFile::write(QString::fromLocal8Bit(file), safefiletest::versionContent(1), &error, 0600, TDWSafeFile::Target::CreateOnly)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        return 1;
    }
    return 0;
}

int stage(const char *folder, int files)
{
    const QString result = QString::fromLocal8Bit(folder) + QStringLiteral("/Result");
    const QString record = QString::fromLocal8Bit(folder) + QStringLiteral("/staging.list");
    TDWError error;
    const QString staging = TDWSafeFile::createStagingFolder(result, record, &error);
    const QString staged = staging + QStringLiteral("/Result");
    bool done = !staging.isEmpty() && QDir().mkdir(staged);
    if (done) {
        TDWParallelWrites writes;
        for (int n = 0; n < files && done; ++n) {
            const QString path = QStringLiteral("%1/%2.bin").arg(staged).arg(n);
            done = writes.add([path, n](TDWError *writeError) {
                return TDWSafeFile::write(path, safefiletest::versionContent(n), writeError, 0600, TDWSafeFile::Target::Staged);
            });
        }
        done = writes.finish(&error) && done;
    }
    done = done && TDWSafeFile::syncStaged(staging, &error) && TDWSafeFile::commitStaged(staged, result, TDWSafeFile::Placing::NoReplace, record, &error);
    if (!done)
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
    std::printf("writes %d\n", TDWTestKillPoint::writesSoFar());
    return done ? 0 : 1;
}

void printMainThreadAnswers()
{
    const auto here = std::this_thread::get_id();
    bool posted = false;
    bool waited = false;
    TDWMainThread::post([&] { posted = std::this_thread::get_id() == here; });
    TDWMainThread::invokeAndWait([&] { waited = std::this_thread::get_id() == here; });
    std::printf("%d %d %d\n", int(TDWMainThread::isCurrent()), int(posted), int(waited));
}

int mainThread()
{
    printMainThreadAnswers();
    std::thread other(printMainThreadAnswers);
    other.join();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "rewrite") == 0)
        return rewrite(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "create") == 0)
        return create(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "duration") == 0) {
        std::printf("%lld\n", static_cast<long long>(TDWClock::duration(std::chrono::milliseconds(std::atoll(argv[2]))).count()));
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "mainthread") == 0)
        return mainThread();
    if (argc == 4 && std::strcmp(argv[1], "stage") == 0)
        return stage(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: %s rewrite <file> <first version> | create <file> | stage <folder> <files> | duration <ms> | mainthread\n", argv[0]);
    return 2;
}
