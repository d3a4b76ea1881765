// A restore, a mailbox restore or an export killed at every durable write:
// what was in the destination stays as it was, every restored name holds a
// whole copy or nothing, and once the program has started again nothing of
// the killed runs is left beside the destination.
#include "RestoreFixture.h"

#include "KillRunner.h"
#include "TestSupport.h"

#include "common/TDWFileMgr.h"
#include "platform/foundation/TDWSafeFile.h"
#include "restore/TDWRestoreTarget.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace {

using tdwtest::ChildRun;

class RestoreKill : public RestoreFixture
{
protected:
    // The store in the program's own data folder: the program's start then
    // finds the staging folders the children listed there.
    RestoreKill()
        : RestoreFixture(freshProgramDataFolder())
    {
    }

    static QString freshProgramDataFolder()
    {
        const QString folder = TDWFileMgr::defaultDataDir();
        QDir(folder).removeRecursively();
        return folder;
    }

    // The files below `folder` (none when it is not there; "" for `folder`
    // itself when it is a file, an mbox), with their contents; a mailbox's
    // folder named by its own UUID, by "UUID", and the random part of a
    // Maildir message's name left out.
    static QMap<QString, QByteArray> filesUnder(const QString &folder)
    {
        if (QFileInfo(folder).isFile())
            return {{QString(), contentsOf(folder)}};
        static const QRegularExpression uuid(QStringLiteral("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"));
        static const QRegularExpression maildirUnique(QStringLiteral("\\.R[0-9a-f]{16}Q"));
        QMap<QString, QByteArray> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(QDir(folder).relativeFilePath(path).replace(uuid, QStringLiteral("UUID")).replace(maildirUnique, QStringLiteral(".RQ")),
                         contentsOf(path));
        }
        return files;
    }

    static QStringList stagingFoldersIn(const QString &folder)
    {
        return QDir(folder).entryList({TDWRestoreTarget::StagingPrefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    // The run that `options` and `arguments` name, killed at each of its
    // durable writes in turn, each time with `name` free in a folder of its
    // own: each leaves there the whole result or nothing, and after one start
    // of the program nothing else.
    void killAtEveryWrite(const QString &name, const QStringList &options, const QStringList &arguments)
    {
        const QString referenceDest = QDir(tdwtest::freshDir(QStringLiteral("reference"))).filePath(name);
        const ChildRun reference = runRestore(referenceDest, arguments, 0, options);
        ASSERT_EQ(reference.exitCode, 0);
        const QMap<QString, QByteArray> whole = filesUnder(referenceDest);
        ASSERT_FALSE(whole.isEmpty());

        QStringList folders;
        for (int killAt = 1; killAt <= reference.writes; ++killAt) {
            SCOPED_TRACE(killAt);
            folders << tdwtest::freshDir(QStringLiteral("killed"));
            const QString dest = QDir(folders.last()).filePath(name);
            EXPECT_TRUE(runRestore(dest, arguments, killAt, options).killed);
            if (QFileInfo::exists(dest)) {
                EXPECT_EQ(filesUnder(dest), whole) << "a part of the result took the name";
            }
        }
        EXPECT_TRUE(std::any_of(folders.cbegin(), folders.cend(), [](const QString &folder) { return !stagingFoldersIn(folder).isEmpty(); }))
            << "no kill left a staging folder: the start below sweeps nothing";
        ASSERT_TRUE(tdwtest::startProgramAndEnd(QStringLiteral(TDW_APP_PROGRAM)));
        for (int killAt = 1; killAt <= folders.size(); ++killAt) {
            SCOPED_TRACE(killAt);
            const QString &folder = folders[killAt - 1];
            const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            EXPECT_TRUE(left.isEmpty() || left == QStringList{name}) << left.join(QLatin1Char(' ')).toStdString();
            if (QFileInfo::exists(QDir(folder).filePath(name))) {
                EXPECT_EQ(filesUnder(QDir(folder).filePath(name)), whole);
            }
        }
    }

    ChildRun runRestore(const QString &dest, const QStringList &revisionUris, int killAt, const QStringList &options = {})
    {
        const ChildRun child =
            tdwtest::KillRunner(QStringLiteral(TDW_RESTORE_KILL_RUNNER)).run(killAt, options + QStringList{m_stack.folder, m_backupFolder, dest} + revisionUris);
        if (!child.killed && child.exitCode != 0)
            ADD_FAILURE() << child.errors.toStdString();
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

TEST_F(RestoreKill, ARestoreReplacingAFolderKilledAtAnyWriteLeavesTheOldFolderOrTheWholeResult)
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
        // The user's folder as it was, or the whole result once it took its place.
        const QStringList names = QDir(dest).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        if (names == QStringList{QStringLiteral("keep.txt")}) {
            EXPECT_EQ(contentsOf(dest + QStringLiteral("/keep.txt")), "the user's own file");
        } else {
            EXPECT_EQ(names, (QStringList{QStringLiteral("Picture.txt"), QStringLiteral("Plan.txt")}));
            for (const QString &name : names)
                EXPECT_EQ(contentsOf(dest + QLatin1Char('/') + name), files.value(name)) << name.toStdString();
        }
    }
    // Their staging folders, with what they had restored, go at the next start.
    const QString beside = QFileInfo(referenceDest).path();
    EXPECT_FALSE(stagingFoldersIn(beside).isEmpty()) << "no kill left a staging folder: the sweep below shows nothing";
    ASSERT_TRUE(tdwtest::startProgramAndEnd(QStringLiteral(TDW_APP_PROGRAM)));
    EXPECT_EQ(stagingFoldersIn(beside), QStringList());
}

// In each format: the messages written a few at a time into the staging
// folder, its one sync and the move into place are each a point to kill at.
TEST_F(RestoreKill, AMailboxRestoreKilledAtAnyWriteLeavesTheWholeMailboxOrNothing)
{
    for (int n = 1; n <= 6; ++n)
        addItem(Mail, QStringLiteral("message"), QStringLiteral("Message %1").arg(n), QStringLiteral("emlx"), {{messageFile(serverMessage(n))}});
    const struct
    {
        const char *option;
        const char *name;
    } formats[] = {{"--mailbox", "Work.mbox"}, {"--maildir", "Work"}, {"--mbox", "Work.mbox"}};
    for (const auto &format : formats) {
        SCOPED_TRACE(format.option);
        killAtEveryWrite(QString::fromLatin1(format.name), {QString::fromLatin1(format.option)}, {Alice});
    }
}

TEST_F(RestoreKill, AnExportKilledAtAnyWriteLeavesTheWholeExportOrNothing)
{
    addFile(QStringLiteral("Plan"), "the plan");
    addFile(QStringLiteral("Picture"), QByteArray(300 * 1024, 'p'));
    addFile(QStringLiteral("Budget"), "the budget");
    killAtEveryWrite(QStringLiteral("Exported backups"), {QStringLiteral("--export")}, {Alice});
}

} // namespace
