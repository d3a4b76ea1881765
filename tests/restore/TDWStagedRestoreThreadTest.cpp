// A browser's restore does its target's disk work off the main thread: the
// look at the destination and the staging folder made when it is prepared, the
// look at the staged result when it is placed, the staging folder's removal
// when it is cancelled. This program's lstat(), mkdir() and rmdir() note on
// which thread each was called for a path in the test's output folder; that is
// why this test is a program of its own.
#include "RestoreFixture.h"
#include "TestSupport.h"

#include "platform/foundation/TDWOperationQueue.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "restore/TDWStagedRestore.h"

#include <QDir>
#include <QSignalSpy>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Call
{
    QByteArray function;
    QByteArray path;
    bool onMainThread;
};

std::mutex g_mutex;
// The folder whose paths are noted; empty: none.
QByteArray g_watched;
QList<Call> g_calls;

void note(const char *function, const char *path)
{
    std::lock_guard lock(g_mutex);
    if (!g_watched.isEmpty() && QByteArray(path).startsWith(g_watched))
        g_calls.append({function, path, ::gettid() == ::getpid()});
}

} // namespace

extern "C" int lstat(const char *path, struct stat *info)
{
    note("lstat", path);
    return ::fstatat(AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW);
}

extern "C" int mkdir(const char *path, mode_t mode)
{
    note("mkdir", path);
    return ::mkdirat(AT_FDCWD, path, mode);
}

extern "C" int rmdir(const char *path)
{
    note("rmdir", path);
    return ::unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

namespace {

class TDWStagedRestoreThreadTest : public RestoreFixture
{
protected:
    void TearDown() override
    {
        std::lock_guard lock(g_mutex);
        g_watched.clear();
        g_calls.clear();
    }

    // Restores the file into the folder `name` of the output folder; the
    // enqueue may cancel the request first. Answers the calls noted.
    QList<Call> restore(const QString &name, bool cancel, bool *placed)
    {
        {
            std::lock_guard lock(g_mutex);
            g_watched = QFile::encodeName(m_dest);
            g_calls.clear();
        }
        TDWStagedRestore::Request request;
        request.records = {queued(m_file)};
        request.path = QDir(m_dest).filePath(name);
        request.kind = TDWRestoreTarget::Kind::Folder;
        request.multipleTopLevel = true;
        TDWOperationQueue queue;
        TDWStagedRestore *restore = TDWStagedRestore::start(*m_stack.engine, request, [&](const std::shared_ptr<TDWRecoveryUserOperation> &operation) {
            if (cancel)
                operation->cancel();
            queue.addOperation(operation);
        });
        QSignalSpy ended(restore, &TDWStagedRestore::ended);
        EXPECT_TRUE(ended.wait(120000));
        *placed = !ended.isEmpty() && ended.first().first().toBool();
        std::lock_guard lock(g_mutex);
        g_watched.clear();
        return g_calls;
    }

    static QStringList functions(const QList<Call> &calls, bool onMainThread)
    {
        QStringList seen;
        for (const Call &call : calls)
            if (call.onMainThread == onMainThread && !seen.contains(QString::fromLatin1(call.function)))
                seen << QString::fromLatin1(call.function);
        seen.sort();
        return seen;
    }

    void SetUp() override
    {
        RestoreFixture::SetUp();
        m_file = addFile(QStringLiteral("notes"), "the notes");
    }

    TDWManagedObjectID m_file;
};

TEST_F(TDWStagedRestoreThreadTest, ThePrepareAndThePlacingRunOffTheMainThread)
{
    bool placed = false;
    const QList<Call> calls = restore(QStringLiteral("Chosen"), false, &placed);
    EXPECT_TRUE(placed);
    EXPECT_EQ(contentsOf(QDir(m_dest).filePath(QStringLiteral("Chosen/notes.txt"))), "the notes");
    // The destination looked at and the staging folder made; the staged
    // result looked at before it moves, the staging folder removed after.
    EXPECT_EQ(functions(calls, false), (QStringList{QStringLiteral("lstat"), QStringLiteral("mkdir"), QStringLiteral("rmdir")}));
    EXPECT_EQ(functions(calls, true), QStringList());
}

TEST_F(TDWStagedRestoreThreadTest, ACancelledRestoresStagingFolderGoesOffTheMainThread)
{
    bool placed = true;
    const QList<Call> calls = restore(QStringLiteral("Cancelled"), true, &placed);
    EXPECT_FALSE(placed);
    EXPECT_EQ(QDir(m_dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_TRUE(functions(calls, false).contains(QStringLiteral("rmdir")));
    EXPECT_EQ(functions(calls, true), QStringList());
}

} // namespace
