// A restore killed at every durable write: what was in the destination stays
// as it was, and every restored name holds a whole copy or nothing.
#include "RestoreFixture.h"

#include "TestSupport.h"

#include "platform/foundation/TDWSafeFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

struct ChildRun
{
    bool killed = false;
    int exitCode = -1;
    int writes = -1;
};

class RestoreKill : public RestoreFixture
{
protected:
    ChildRun runRestore(const QString &dest, const QStringList &revisionUris, int killAt, const QStringList &options = {})
    {
        QProcess runner;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TDW_TEST_KILL_AT_WRITE"), QString::number(killAt));
        runner.setProcessEnvironment(environment);
        runner.start(QStringLiteral(TDW_RESTORE_KILL_RUNNER), options + QStringList{m_stack.folder, m_backupFolder, dest} + revisionUris);
        EXPECT_TRUE(runner.waitForFinished(120000));
        ChildRun child;
        child.killed = runner.exitStatus() == QProcess::CrashExit;
        child.exitCode = runner.exitCode();
        const QByteArray out = runner.readAllStandardOutput();
        if (out.startsWith("writes "))
            child.writes = out.mid(7).trimmed().toInt();
        if (!child.killed && child.exitCode != 0)
            ADD_FAILURE() << runner.readAllStandardError().toStdString();
        return child;
    }

    // A destination that already holds the user's own file.
    static QString destinationWithUserFile()
    {
        const QString dest = tdwtest::freshDir(QStringLiteral("dest"));
        QFile own(dest + QStringLiteral("/keep.txt"));
        EXPECT_TRUE(own.open(QIODevice::WriteOnly));
        own.write("the user's own file");
        return dest;
    }
};

TEST_F(RestoreKill, AKillAtEveryDurableWriteLeavesTheDestinationWhole)
{
    const QMap<QString, QByteArray> files = {
        {QStringLiteral("Plan.txt"), "the plan"},
        {QStringLiteral("Picture.txt"), QByteArray(300 * 1024, 'p')},
        {QStringLiteral("Budget.txt"), "the budget"},
    };
    QStringList uris;
    for (auto it = files.begin(); it != files.end(); ++it)
        uris << addFile(it.key().chopped(4), it.value()).uriRepresentation().toString();

    const ChildRun reference = runRestore(destinationWithUserFile(), uris, 0);
    ASSERT_EQ(reference.exitCode, 0);
    ASSERT_GE(reference.writes, int(files.size()));

    for (int killAt = 1; killAt <= reference.writes; ++killAt) {
        SCOPED_TRACE(killAt);
        const QString dest = destinationWithUserFile();
        const ChildRun child = runRestore(dest, uris, killAt);
        EXPECT_TRUE(child.killed);
        EXPECT_EQ(contentsOf(dest + QStringLiteral("/keep.txt")), "the user's own file");
        for (const QString &name : QDir(dest).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (name == QLatin1String("keep.txt") || TDWSafeFile::isTemporaryName(name))
                continue;
            ASSERT_TRUE(files.contains(name)) << name.toStdString();
            EXPECT_EQ(contentsOf(dest + QLatin1Char('/') + name), files.value(name)) << name.toStdString() << " is not whole";
        }
    }
}

TEST_F(RestoreKill, ARestoreReplacingAFolderKilledAtAnyWriteLeavesTheOldFolder)
{
    const QMap<QString, QByteArray> files = {
        {QStringLiteral("Plan.txt"), "the plan"},
        {QStringLiteral("Picture.txt"), QByteArray(300 * 1024, 'p')},
    };
    QStringList uris;
    for (auto it = files.begin(); it != files.end(); ++it)
        uris << addFile(it.key().chopped(4), it.value()).uriRepresentation().toString();
    const QStringList replace{QStringLiteral("--replace")};

    const QString referenceDest = destinationWithUserFile();
    const ChildRun reference = runRestore(referenceDest, uris, 0, replace);
    ASSERT_EQ(reference.exitCode, 0);
    EXPECT_EQ(QDir(referenceDest).entryList(QDir::Files | QDir::Hidden, QDir::Name), (QStringList{QStringLiteral("Picture.txt"), QStringLiteral("Plan.txt")}));
    ASSERT_GE(reference.writes, int(files.size()));

    for (int killAt = 1; killAt <= reference.writes; ++killAt) {
        SCOPED_TRACE(killAt);
        const QString dest = destinationWithUserFile();
        const ChildRun child = runRestore(dest, uris, killAt, replace);
        EXPECT_TRUE(child.killed);
        // Killed before the restore ended: the user's folder is as it was.
        EXPECT_EQ(QDir(dest).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("keep.txt")});
        EXPECT_EQ(contentsOf(dest + QStringLiteral("/keep.txt")), "the user's own file");
    }
}

} // namespace
