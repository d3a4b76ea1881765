// Moving the backup folder, within one file system and across two (/tmp and
// /dev/shm, a tmpfs): the tree arrives whole (checked by an independent
// reader), the settings name it, the source goes only once the copy is
// checked and saved, a failure leaves the source as it was and locked again,
// and a kill at any write or step is ended by the next start.
#include "agent/TDWMoveBackupsOperation.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWUserDefaults.h"

#include "KillRunner.h"
#include "TestEngineContext.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The child's folders and move, for the kill test.
const char *KillRootVariable = "TDW_MOVE_KILL_ROOT";

mode_t modeOf(const QString &path)
{
    struct stat info = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

qint64 modifiedNs(const QString &path)
{
    struct stat info = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

void writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A backup folder as the backup lays it out, with what a move must carry or
// leave alone: locked files, a user attribute, a hidden file, an empty folder,
// a link to a file outside and a link that loops.
void makeBackupFolder(const TDWEngineContext &engine, const QString &root, const QString &sentinel)
{
    const QDir dir(root);
    writeFile(dir.filePath(QStringLiteral("Google Drive/demo at example dot com/Plan/1/Plan.docx")), QByteArray(300000, 'p'), 0600);
    writeFile(dir.filePath(QStringLiteral("Google Drive/demo at example dot com/Plan/2/Plan.docx")), "second", 0600);
    writeFile(dir.filePath(QStringLiteral("Google Contacts/demo at example dot com/Ann/1/Ann.vcf")), "BEGIN:VCARD\r\n", 0600);
    writeFile(dir.filePath(QStringLiteral("Gmail/.hidden")), "h", 0600);
    const QByteArray bookmark = QFile::encodeName(dir.filePath(QStringLiteral("Google Contacts/demo at example dot com/Ann/1/Ann.vcf")));
    ASSERT_EQ(::setxattr(bookmark.constData(), "user.tidewell.url", "https://example.com/ann", 23, 0), 0);
    ASSERT_TRUE(dir.mkpath(QStringLiteral("Google Calendar/empty")));
    ASSERT_EQ(::symlink(QFile::encodeName(sentinel).constData(), QFile::encodeName(dir.filePath(QStringLiteral("Gmail/outside"))).constData()), 0);
    ASSERT_EQ(::symlink("..", QFile::encodeName(dir.filePath(QStringLiteral("Gmail/loop"))).constData()), 0);
    for (const QString &folder : {QStringLiteral("Google Drive"), QStringLiteral("Google Contacts"), QStringLiteral("Gmail")})
        ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(folder)).constData(), 0700), 0);
    TDWMoveBackupsOperation::lockAllInPath(engine, root);
}

// The temporary folders of a copy to `path` left beside it.
QStringList temporariesBeside(const QString &path)
{
    const QFileInfo info(path);
    return QDir(info.path()).entryList({QLatin1Char('.') + info.fileName() + QStringLiteral(".tdw-*")}, QDir::AllEntries | QDir::Hidden);
}

class TDWMoveBackupsOperationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_engine = tdwtest::makeEngineContext();
        m_root = tdwtest::freshDir(QStringLiteral("move"));
        m_shm.emplace(QStringLiteral("/dev/shm/tidewell-move-XXXXXX"));
        ASSERT_TRUE(m_shm->isValid());
        TDWFileMgr::reset();
        TDWFileMgr::initAltDataDir(*m_engine, QDir(m_root).filePath(QStringLiteral("data")));
        defaults().registerDefaults({{TDWSettingsKeys::LockBackupFiles, true}});
        defaults().removeObjectForKey(TDWSettingsKeys::AltBackupLocation);
        defaults().removeObjectForKey(TDWSettingsKeys::BackupFolderMove);
        m_sentinel = QDir(m_root).filePath(QStringLiteral("sentinel.txt"));
        writeFile(m_sentinel, "keep me", 0644);
    }

    void TearDown() override { TDWFileMgr::reset(); }

    QString onDisk(const QString &name) const { return QDir(m_root).filePath(name); }
    QString onShm(const QString &name) const { return QDir(m_shm->path()).filePath(name); }

    TDWUserDefaults &defaults() const { return m_engine->defaults(); }

    std::shared_ptr<TDWMoveBackupsOperation> run(const QString &src, const QString &dest) const
    {
        auto operation = std::make_shared<TDWMoveBackupsOperation>(*m_engine, src, dest);
        operation->start();
        operation->waitUntilFinished();
        return operation;
    }

    // Made in SetUp: a child takes its parent's settings folder first.
    std::unique_ptr<TDWEngineContext> m_engine;
    QString m_root;
    // On another file system than the sandbox; made by the parent only (a killed child removes nothing).
    std::optional<QTemporaryDir> m_shm;
    QString m_sentinel;
};

TEST_F(TDWMoveBackupsOperationTest, MovesTheWholeFolderWithinAndAcrossFileSystemsAndSavesItsNewPlace)
{
    struct Case
    {
        const char *name;
        bool sourceOnShm;
        bool destinationOnShm;
        bool destinationIsDefault;
    };
    const Case cases[] = {
        {"one file system", false, false, false},
        {"to another file system", false, true, false},
        {"back to the default folder from another file system", true, false, true},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const QString src = row.sourceOnShm ? onShm(QStringLiteral("Chosen")) : onDisk(QStringLiteral("Chosen"));
        const QString dest = row.destinationIsDefault ? TDWFileMgr::defaultBackupLocation()
                             : row.destinationOnShm   ? onShm(QStringLiteral("Tidewell Backup Files"))
                                                      : onDisk(QStringLiteral("Tidewell Backup Files"));
        makeBackupFolder(*m_engine, src, m_sentinel);
        ASSERT_TRUE(TDWFileMgr::saveAltBackupLocation(src));
        const std::string before = tdwtest::folderManifest(src);
        ASSERT_GT(std::count(before.begin(), before.end(), '\n'), 10);
        const QString plan = QStringLiteral("Google Drive/demo at example dot com/Plan/1/Plan.docx");
        const qint64 planModified = modifiedNs(QDir(src).filePath(plan));

        const auto operation = run(src, dest);
        ASSERT_TRUE(operation->success()) << operation->errorMessage().toStdString();
        EXPECT_TRUE(operation->errorMessage().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(src));
        EXPECT_EQ(tdwtest::folderManifest(dest), before);
        EXPECT_EQ(modifiedNs(QDir(dest).filePath(plan)), planModified);
        EXPECT_EQ(modeOf(QDir(dest).filePath(plan)), 0400u);
        EXPECT_EQ(TDWFileMgr::altBackupLocation(), row.destinationIsDefault ? QString() : dest);
        EXPECT_EQ(TDWFileMgr::backedUpItemsPath(), dest);
        EXPECT_TRUE(temporariesBeside(dest).isEmpty()) << temporariesBeside(dest).join(u' ').toStdString();
        EXPECT_TRUE(defaults().dictionaryForKey(TDWSettingsKeys::BackupFolderMove).isEmpty());
        // Neither unlocking nor locking went through the link to the file outside.
        EXPECT_EQ(modeOf(m_sentinel), 0644u);
        QDir(dest).removeRecursively();
    }
}

// A copy that cannot be made whole (a pipe in the folder, deep in the tree
// after files already copied) is removed; the source stays as it was, locked
// again, and still named by the settings.
TEST_F(TDWMoveBackupsOperationTest, AFailureMidwayRemovesThePartialCopyAndLeavesTheSourceIntactAndLocked)
{
    const QString src = onDisk(QStringLiteral("Chosen"));
    makeBackupFolder(*m_engine, src, m_sentinel);
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(src).filePath(QStringLiteral("Google Drive/demo at example dot com/Plan/zz-pipe"))).constData(), 0600), 0);
    ASSERT_TRUE(TDWFileMgr::saveAltBackupLocation(src));
    const std::string before = tdwtest::folderManifest(src);
    const QString dest = onShm(QStringLiteral("Tidewell Backup Files"));

    const auto operation = run(src, dest);
    EXPECT_FALSE(operation->success());
    EXPECT_TRUE(operation->errorMessage().contains(QStringLiteral("zz-pipe"))) << operation->errorMessage().toStdString();
    // The message is shown to the user as it stands: the reason, not the error's debugging form.
    EXPECT_FALSE(operation->errorMessage().startsWith(QStringLiteral("Error Domain="))) << operation->errorMessage().toStdString();
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_TRUE(temporariesBeside(dest).isEmpty());
    EXPECT_EQ(tdwtest::folderManifest(src), before);
    EXPECT_EQ(modeOf(QDir(src).filePath(QStringLiteral("Google Drive/demo at example dot com/Plan/1/Plan.docx"))), 0400u);
    EXPECT_EQ(TDWFileMgr::altBackupLocation(), src);
    EXPECT_TRUE(defaults().dictionaryForKey(TDWSettingsKeys::BackupFolderMove).isEmpty());
}

// Whatever is at the destination, an empty folder too, is never replaced
// nor merged into, on either kind of move.
TEST_F(TDWMoveBackupsOperationTest, NothingAtTheDestinationIsReplacedOrMergedInto)
{
    for (const bool acrossFileSystems : {false, true}) {
        SCOPED_TRACE(acrossFileSystems ? "across file systems" : "one file system");
        const QString src = onDisk(QStringLiteral("Chosen"));
        makeBackupFolder(*m_engine, src, m_sentinel);
        ASSERT_TRUE(TDWFileMgr::saveAltBackupLocation(src));
        const std::string before = tdwtest::folderManifest(src);
        const QString dest = acrossFileSystems ? onShm(QStringLiteral("Taken")) : onDisk(QStringLiteral("Taken"));
        ASSERT_TRUE(QDir().mkpath(dest));

        const auto operation = run(src, dest);
        EXPECT_FALSE(operation->success());
        EXPECT_TRUE(QDir(dest).isEmpty());
        EXPECT_EQ(tdwtest::folderManifest(src), before);
        EXPECT_EQ(TDWFileMgr::altBackupLocation(), src);
        EXPECT_TRUE(temporariesBeside(dest).isEmpty());
        QDir(src).removeRecursively();
        QDir(dest).removeRecursively();
    }
}

// The identity the move records for the tree it puts at its destination.
QString folderIdentity(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return QStringLiteral("%1:%2").arg(qulonglong(info.st_dev)).arg(qulonglong(info.st_ino));
}

// What the next start makes of a move a kill cut short, at each of its stages;
// a folder of the user's at the destination (the move refused) is never the move's.
TEST_F(TDWMoveBackupsOperationTest, TheNextStartEndsAnInterruptedMove)
{
    struct Case
    {
        const char *name;
        bool sourceLeft;      // the folder at the old place
        bool destinationMade; // a folder at the new place
        bool destinationMoves; // ... put there by the move (recorded as its own)
        bool saved;           // the settings name the new place
        bool copyLeft;        // a half-made copy beside the new place
        bool expectNew;       // the settings name the new place afterwards
    };
    const Case cases[] = {
        {"copy under way", true, false, false, false, true, false},
        {"renamed, not yet saved", false, true, true, false, false, true},
        {"copy in place, not yet saved", true, true, true, false, false, false},
        {"saved, old folder not yet removed", true, true, true, true, false, true},
        {"refused: the user's folder at the destination", true, true, false, false, false, false},
        {"refused, the source gone: the user's folder is not adopted", false, true, false, false, false, false},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const QString src = onDisk(QStringLiteral("Chosen"));
        const QString dest = onShm(QStringLiteral("Moved"));
        const QString copy = onShm(QStringLiteral(".Moved.tdw-abc123"));
        if (row.sourceLeft)
            makeBackupFolder(*m_engine, src, m_sentinel);
        if (row.destinationMade)
            makeBackupFolder(*m_engine, dest, m_sentinel);
        if (row.copyLeft)
            writeFile(QDir(copy).filePath(QStringLiteral("Gmail/half")), "h", 0600);
        const std::string whole = tdwtest::folderManifest(row.sourceLeft ? src : dest);
        const std::string atDestination = row.destinationMade ? tdwtest::folderManifest(dest) : std::string();
        ASSERT_TRUE(TDWFileMgr::saveAltBackupLocation(row.saved ? dest : src));
        const QString made = row.destinationMoves ? folderIdentity(dest) : folderIdentity(src);
        defaults().setObject(QVariantMap{{QStringLiteral("from"), src}, {QStringLiteral("to"), dest}, {QStringLiteral("made"), made}},
                              TDWSettingsKeys::BackupFolderMove);

        TDWMoveBackupsOperation::finishInterruptedMove(*m_engine);
        const QString named = TDWFileMgr::backedUpItemsPath();
        EXPECT_EQ(named, row.expectNew ? dest : src);
        if (row.sourceLeft || row.destinationMoves) {
            EXPECT_EQ(tdwtest::folderManifest(named), whole);
        }
        EXPECT_FALSE(QFileInfo::exists(copy));
        EXPECT_EQ(QFileInfo::exists(src), row.sourceLeft && !row.expectNew);
        if (row.destinationMoves) {
            EXPECT_EQ(QFileInfo::exists(dest), row.expectNew);
        } else if (row.destinationMade) {
            EXPECT_EQ(tdwtest::folderManifest(dest), atDestination);
        }
        EXPECT_TRUE(defaults().dictionaryForKey(TDWSettingsKeys::BackupFolderMove).isEmpty());
        QDir(src).removeRecursively();
        QDir(dest).removeRecursively();
    }
}

class TDWMoveBackupsKillTest : public TDWMoveBackupsOperationTest
{
protected:
    static QString childRoot() { return qEnvironmentVariable(KillRootVariable); }

    void SetUp() override
    {
        if (childRoot().isEmpty()) {
            TDWMoveBackupsOperationTest::SetUp();
            return;
        }
        // The parent's settings and data folders, which the child takes as its own.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(childRoot()).filePath(QStringLiteral("config"))));
        TDWFileMgr::reset();
        m_engine = tdwtest::makeEngineContext();
        TDWFileMgr::initAltDataDir(*m_engine, QDir(childRoot()).filePath(QStringLiteral("data")));
        defaults().registerDefaults({{TDWSettingsKeys::LockBackupFiles, true}});
    }

    // A child process running `test` on the folders under `root`, killed before write `killAt` (0: never).
    static tdwtest::ChildRun runChild(const QString &root, const QString &test, int killAt)
    {
        return tdwtest::KillRunner::thisProgram(QStringLiteral("TDWMoveBackupsKillTest.") + test)
            .set(QString::fromLatin1(KillRootVariable), root)
            .forwardErrors()
            .run(killAt);
    }

    // The settings as the child finds them: the chosen folder "Chosen" under `root`, on this disk.
    QString prepareChosenFolder(const QString &root) const
    {
        const QString src = QDir(root).filePath(QStringLiteral("Chosen"));
        makeBackupFolder(*m_engine, src, m_sentinel);
        const QString settings = QDir(root).filePath(QStringLiteral("config/Tidewell"));
        EXPECT_TRUE(QDir().mkpath(settings));
        QFile plist(QDir(settings).filePath(QStringLiteral("defaults.plist")));
        EXPECT_TRUE(plist.open(QIODevice::WriteOnly));
        plist.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>altbackuploc</key>"
                                   "<string>%1</string></dict></plist>\n").arg(src.toHtmlEscaped()).toUtf8());
        return src;
    }
};

// The child's move: from the settings' chosen folder to the folder on /dev/shm the parent names.
TEST_F(TDWMoveBackupsKillTest, ChildMove)
{
    if (childRoot().isEmpty())
        GTEST_SKIP() << "run as a child of AKillAtAnyWriteOrStepLeavesOneWholeTreeNamedByTheSettings";
    const auto operation = run(TDWFileMgr::backedUpItemsPath(), qEnvironmentVariable("TDW_MOVE_KILL_DEST"));
    std::printf("MOVED %d\n", int(operation->success()));
    tdwtest::reportWrites();
}

// The child's next start: the interrupted move ended, the folder the settings name.
TEST_F(TDWMoveBackupsKillTest, ChildRestart)
{
    if (childRoot().isEmpty())
        GTEST_SKIP() << "run as a child of AKillAtAnyWriteOrStepLeavesOneWholeTreeNamedByTheSettings";
    TDWMoveBackupsOperation::finishInterruptedMove(*m_engine);
    std::printf("NAMED %s\n", TDWFileMgr::backedUpItemsPath().toUtf8().constData());
    std::fflush(stdout);
}

TEST_F(TDWMoveBackupsKillTest, AKillAtAnyWriteOrStepLeavesOneWholeTreeNamedByTheSettings)
{
    if (!childRoot().isEmpty())
        GTEST_SKIP();
    const QString dest = onShm(QStringLiteral("Tidewell Backup Files"));
    qputenv("TDW_MOVE_KILL_DEST", QFile::encodeName(dest));
    const auto prepare = [&](const QString &root) { return prepareChosenFolder(root); };

    const QString reference = tdwtest::freshDir(QStringLiteral("reference"));
    const QString referenceSource = prepare(reference);
    const std::string before = tdwtest::folderManifest(referenceSource);
    const tdwtest::ChildRun uninterrupted = runChild(reference, QStringLiteral("ChildMove"), 0);
    ASSERT_EQ(uninterrupted.after("MOVED").toStdString(), "1");
    const int writes = uninterrupted.writes;
    ASSERT_GT(writes, 10);
    EXPECT_EQ(tdwtest::folderManifest(dest), before);
    QDir(dest).removeRecursively();

    int covered = 0;
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE(testing::Message() << "killed at write " << n << " of " << writes);
        const QString round = tdwtest::freshDir(QStringLiteral("killed"));
        const QString src = prepare(round);
        ASSERT_TRUE(runChild(round, QStringLiteral("ChildMove"), n).killed);
        ++covered;
        const tdwtest::ChildRun restart = runChild(round, QStringLiteral("ChildRestart"), 0);
        ASSERT_FALSE(restart.killed);
        const QString named = QString::fromUtf8(restart.after("NAMED"));
        ASSERT_TRUE(named == src || named == dest) << named.toStdString();
        EXPECT_EQ(tdwtest::folderManifest(named), before);
        // One tree: no half copy under the chosen name or beside it, no second copy.
        EXPECT_EQ(QFileInfo::exists(dest), named == dest);
        EXPECT_EQ(QFileInfo::exists(src), named == src);
        EXPECT_TRUE(temporariesBeside(dest).isEmpty()) << temporariesBeside(dest).join(u' ').toStdString();
        QDir(dest).removeRecursively();
        QDir(round).removeRecursively();
    }
    std::printf("cross-device move: %d of %d kill points covered\n", covered, writes);
}

// A move refused because a folder of the user's is at the destination, on
// one file system and across two, and a move that fails midway: a kill at
// any write or step leaves the source named, whole and locked, and the
// user's folder as it was; the next start removes nothing that was not the move's.
TEST_F(TDWMoveBackupsKillTest, AKillDuringARefusedOrFailedMoveLeavesTheSourceAndWhatWasAtTheDestination)
{
    if (!childRoot().isEmpty())
        GTEST_SKIP();
    struct Case
    {
        const char *name;
        bool acrossFileSystems;
        bool destinationTaken; // a folder of the user's already there
        bool copyFails;        // a pipe deep in the source, after files already copied
    };
    const Case cases[] = {
        {"refused on one file system", false, true, false},
        {"refused across file systems", true, true, false},
        {"failed midway across file systems", true, false, true},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        // Each round's folders, the child's settings among them.
        const auto prepare = [&](const QString &root, QString *dest) {
            const QString src = prepareChosenFolder(root);
            if (row.copyFails) {
                EXPECT_EQ(::mkfifo(QFile::encodeName(QDir(src).filePath(QStringLiteral("Google Drive/demo at example dot com/Plan/zz-pipe"))).constData(), 0600), 0);
            }
            *dest = row.acrossFileSystems ? onShm(QStringLiteral("Taken")) : QDir(root).filePath(QStringLiteral("Taken"));
            if (row.destinationTaken) {
                writeFile(QDir(*dest).filePath(QStringLiteral("Mine/notes.txt")), "the user's own", 0644);
                writeFile(QDir(*dest).filePath(QStringLiteral("Gmail/locked.txt")), "also the user's", 0400);
            }
            qputenv("TDW_MOVE_KILL_DEST", QFile::encodeName(*dest));
            return src;
        };

        QString dest;
        const QString reference = tdwtest::freshDir(QStringLiteral("reference"));
        const QString referenceSource = prepare(reference, &dest);
        const std::string before = tdwtest::folderManifest(referenceSource);
        const std::string taken = row.destinationTaken ? tdwtest::folderManifest(dest) : std::string();
        const tdwtest::ChildRun uninterrupted = runChild(reference, QStringLiteral("ChildMove"), 0);
        ASSERT_EQ(uninterrupted.after("MOVED").toStdString(), "0");
        const int writes = uninterrupted.writes;
        ASSERT_GE(writes, 3);
        QDir(dest).removeRecursively();

        for (int n = 1; n <= writes; ++n) {
            SCOPED_TRACE(testing::Message() << "killed at write " << n << " of " << writes);
            const QString round = tdwtest::freshDir(QStringLiteral("killed"));
            const QString src = prepare(round, &dest);
            ASSERT_TRUE(runChild(round, QStringLiteral("ChildMove"), n).killed);
            const tdwtest::ChildRun restart = runChild(round, QStringLiteral("ChildRestart"), 0);
            ASSERT_FALSE(restart.killed);
            const QString named = QString::fromUtf8(restart.after("NAMED"));
            EXPECT_EQ(named, src);
            EXPECT_EQ(tdwtest::folderManifest(src), before);
            if (row.destinationTaken)
                EXPECT_EQ(tdwtest::folderManifest(dest), taken);
            else
                EXPECT_FALSE(QFileInfo::exists(dest));
            EXPECT_TRUE(temporariesBeside(dest).isEmpty()) << temporariesBeside(dest).join(u' ').toStdString();
            QDir(dest).removeRecursively();
            QDir(round).removeRecursively();
        }
    }
}

} // namespace
