// Restore requests on a fixture store and backup folder: names, fallback
// revisions, path safety, the safe copy, counting and cancelling.
#include "RestoreFixture.h"

#include "TestSupport.h"

#include "common/TDWFileMgr.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "restore/TDWRecoveryError.h"
#include "restore/TDWRecoveryOperation.h"
#include "restore/TDWRecoveryRelay.h"
#include "restore/TDWRestoreFolders.h"
#include "restore/TDWRecoveryUserOperation.h"

#include <QDir>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using State = TDWRecoveryProgress::State;

// True only when the entry itself has the owner's write bit; lstat reports on a link rather than
// what it points to, and a failed lstat gives false.
bool ownerMayWrite(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & S_IWUSR);
}

// Every entry below `folder` whose real path is not inside it.
QStringList escapingEntries(const QString &folder)
{
    // The root is resolved, so it can be compared with resolved paths of entries below it.
    const QString root = QFileInfo(folder).canonicalFilePath();
    QStringList escaping;
    // Hidden and system entries are included so dot files and links are walked too.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // A link is judged by its own target, because canonicalFilePath would give an empty path
        // for a link whose target does not exist.
        const QString real = info.isSymLink() ? info.symLinkTarget() : info.canonicalFilePath();
        // The trailing slash keeps a sibling such as "dest2" from passing as inside "dest", and
        // excludes the root itself.
        if (!QDir::cleanPath(real).startsWith(root + QLatin1Char('/')))
            escaping << path + QStringLiteral(" -> ") + real;
    }
    return escaping;
}

using RestoreRequest = RestoreFixture;

TEST_F(RestoreRequest, NamesItemsUniquelyAndCopiesLockedFilesWritable)
{
    // "a" and "A" clash here when the case of names is ignored, so the second gets a suffix
    // although its name differs in case.
    const TDWManagedObjectID a = addFile(QStringLiteral("a"), "first");
    const TDWManagedObjectID bigA = addFile(QStringLiteral("A"), "second");
    const TDWManagedObjectID again = addFile(QStringLiteral("a"), "third");
    // The suffix counter runs across the request: "a" keeps "a.txt", "A" becomes "A-1.txt", the
    // second "a" becomes "a-2.txt".
    const Outcome outcome = run({queued(a), queued(bigA), queued(again)}, m_dest, true);

    EXPECT_EQ(outcome.state, State::Finished) << outcome.text.toStdString();
    EXPECT_EQ(entriesUnder(m_dest), (QStringList{QStringLiteral("A-1.txt"), QStringLiteral("a-2.txt"), QStringLiteral("a.txt")}));
    EXPECT_EQ(contentsOf(m_dest + QStringLiteral("/a.txt")), "first");
    EXPECT_EQ(contentsOf(m_dest + QStringLiteral("/A-1.txt")), "second");
    EXPECT_EQ(contentsOf(m_dest + QStringLiteral("/a-2.txt")), "third");
    for (const QString &name : entriesUnder(m_dest)) {
        // The sources stay locked while each copy is writable, so writability comes from the copy,
        // not from the source's mode.
        EXPECT_FALSE(ownerMayWrite(backedUpFile(a))) << "the fixture's backup files are locked";
        EXPECT_TRUE(ownerMayWrite(m_dest + QLatin1Char('/') + name)) << name.toStdString();
    }
    EXPECT_EQ(outcome.numDocsRecovered, 3);
}

TEST_F(RestoreRequest, ASingleFileTakesExactlyTheDestinationPath)
{
    const TDWManagedObjectID plan = addFile(QStringLiteral("Plan"), "the plan", QStringLiteral("docx"));
    const QString target = m_dest + QStringLiteral("/My chosen name");
    // With false and a title, the destination is the file's own path: no extension from the item's
    // "docx" and no suffix.
    const Outcome outcome = run({queued(plan)}, target, false, QStringLiteral("Plan"));
    EXPECT_EQ(outcome.state, State::Finished) << outcome.text.toStdString();
    EXPECT_EQ(entriesUnder(m_dest), QStringList{QStringLiteral("My chosen name")});
    EXPECT_EQ(contentsOf(target), "the plan");
}

TEST_F(RestoreRequest, ARevisionWithoutBackupFallsBackToTheNearestBackedUpOne)
{
    // Older backed up, latest failed: the older one.
    const QList<TDWManagedObjectID> older = addItem(Docs, QStringLiteral("file"), QStringLiteral("Older"), QStringLiteral("txt"),
                                                    {{"old backed up"}, {"newest failed", TDWDocRev::DownloadFailed, false}});
    // Only a newer one backed up: that one.
    const QList<TDWManagedObjectID> newer = addItem(Docs, QStringLiteral("file"), QStringLiteral("Newer"), QStringLiteral("txt"),
                                                    {{"never fetched", TDWDocRev::DownloadPending, false}, {"newer backed up"}});
    // Each is queued at a revision with no backup: the latest failed one of Older and the pending
    // first one of Newer.
    const Outcome outcome = run({queued(older.last()), queued(newer.first())}, m_dest, true);
    EXPECT_EQ(outcome.state, State::Finished) << outcome.text.toStdString();
    EXPECT_EQ(contentsOf(m_dest + QStringLiteral("/Older.txt")), "old backed up");
    EXPECT_EQ(contentsOf(m_dest + QStringLiteral("/Newer.txt")), "newer backed up");
}

// A store that cannot be read while the backed-up revision is looked up
// fails the request: the item is not one without a backup, and nothing runs.
TEST_F(RestoreRequest, AStoreErrorFindingTheBackedUpRevisionFailsTheRequest)
{
    const QList<TDWManagedObjectID> older = addItem(Docs, QStringLiteral("file"), QStringLiteral("Older"), QStringLiteral("txt"),
                                                    {{"old backed up"}, {"newest failed", TDWDocRev::DownloadFailed, false}});
    // The store can no longer be read when the backed-up revision is looked up.
    dotest::makeBackedUpRevisionsUnreadable(m_stack.store(Alice, Docs)->path());
    const Outcome outcome = run({queued(older.last())}, m_dest, true);
    EXPECT_EQ(outcome.state, State::Failed) << outcome.text.toStdString();
    // No step was queued: the lookup error stopped planning before anything could be copied.
    EXPECT_EQ(outcome.numSteps, 0);
    // The failure is not reported as an item without a backup.
    EXPECT_FALSE(outcome.text.contains(QStringLiteral("not backed up"))) << outcome.text.toStdString();
    EXPECT_TRUE(entriesUnder(m_dest).isEmpty()) << entriesUnder(m_dest).join(QLatin1Char(' ')).toStdString();
}

TEST_F(RestoreRequest, NamesFromTheCallerAndTitlesNeverLeaveTheDestination)
{
    const QString outside = tdwtest::freshDir(QStringLiteral("outside"));
    const QString dest = outside + QStringLiteral("/dest");
    ASSERT_TRUE(QDir().mkpath(dest));
    // Three hundred characters exceed the 255-byte limit on one name checked below.
    const QString longName(300, QLatin1Char('n'));
    // Bytes that are not valid UTF-8; decoding yields replacement characters, which must not reach
    // any written name.
    const QString invalidUtf8 = QString::fromUtf8("\xff\xfe\xc3(name");
    const QString control = QStringLiteral("bad\x01\nname");
    const QStringList hostile = {QStringLiteral(".."), QStringLiteral("a/../../b"), QStringLiteral("/abs"), control, longName, invalidUtf8};
    QList<TDWQueuedRecovery> items;
    for (const QString &text : hostile) {
        // As a prefix, as a folder's name, and as the title itself.
        items << queued(addFile(QStringLiteral("file"), text.toUtf8()), text);
        // A folder whose title is the hostile text; it is not a doc, so it adds nothing to
        // numDocsRecovered.
        items << queued(addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("folder")), QString(), text);
        items << queued(addFile(text, "titled"), text, text);
    }
    const Outcome outcome = run(items, dest, true);
    EXPECT_EQ(outcome.state, State::Finished) << outcome.text.toStdString();
    EXPECT_EQ(outcome.numDocsRecovered, 2 * hostile.size());

    // Every entry under the parent folder lies in "dest", so nothing was written beside it.
    EXPECT_EQ(entriesUnder(outside).filter(QRegularExpression(QStringLiteral("^dest(/|$)"))).size(), entriesUnder(outside).size())
        << entriesUnder(outside).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(escapingEntries(dest).isEmpty()) << escapingEntries(dest).join(QLatin1Char('\n')).toStdString();
    for (const QString &entry : entriesUnder(dest)) {
        for (const QString &component : entry.split(QLatin1Char('/'))) {
            EXPECT_NE(component, QStringLiteral(".."));
            EXPECT_LE(component.toUtf8().size(), 255);
            EXPECT_FALSE(component.contains(QLatin1Char('\n')) || component.contains(QChar(1))) << entry.toStdString();
            EXPECT_FALSE(component.contains(QChar::ReplacementCharacter)) << entry.toStdString();
        }
    }
}

TEST_F(RestoreRequest, ALinkPlantedAtATargetNameIsNeverFollowed)
{
    const QString outside = tdwtest::freshDir(QStringLiteral("outside"));
    const QString victim = outside + QStringLiteral("/victim.txt");
    // The victim is made fresh and never through a link, so "precious" is known to be its own
    // content.
    const int fd = ::open(QFile::encodeName(victim).constData(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "precious", 8), 8);
    ::close(fd);

    for (const bool atFolder : {false, true}) {
        SCOPED_TRACE(atFolder ? "link at a folder on the way" : "link at the file's name");
        const QString dest = tdwtest::freshDir(QStringLiteral("dest"));
        const TDWManagedObjectID file = addFile(QStringLiteral("victim"), "overwritten");
        // A link named "sub" that points at the outside folder, used below as the folder on the
        // way.
        if (atFolder)
            ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(dest + QStringLiteral("/sub")).constData()), 0);
        else
            ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(dest + QStringLiteral("/victim.txt")).constData()), 0);
        // In the folder case the file is queued under the "sub" prefix so its path goes through
        // the link.
        const Outcome outcome = run({queued(file, atFolder ? QStringLiteral("sub") : QString())}, dest, true);
        EXPECT_EQ(outcome.state, State::Failed);
        // A link met on the way fails the request with the general text, not with the count of a
        // partial restore.
        EXPECT_EQ(outcome.text, QStringLiteral("Unable to restore items."));
        EXPECT_EQ(contentsOf(victim), "precious");
        // Nothing new appeared in the outside folder through either link.
        EXPECT_EQ(entriesUnder(outside), QStringList{QStringLiteral("victim.txt")});
    }
}

TEST_F(RestoreRequest, AnExistingTargetFailsItsStepAndLaterStepsDoNotRun)
{
    const TDWManagedObjectID first = addFile(QStringLiteral("Report"), "new report");
    const TDWManagedObjectID second = addFile(QStringLiteral("Later"), "later");
    QFile existing(m_dest + QStringLiteral("/Report.txt"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("the user's own report");
    existing.close();

    // The capture starts before the run so the error lines it writes can be checked.
    tdwtest::LogCapture log;
    const Outcome outcome = run({queued(first), queued(second)}, m_dest, true);
    EXPECT_EQ(outcome.state, State::Failed);
    // The existing file is neither replaced nor changed.
    EXPECT_EQ(contentsOf(m_dest + QStringLiteral("/Report.txt")), "the user's own report");
    // The failure stopped the request: the step queued behind it never ran.
    EXPECT_EQ(entriesUnder(m_dest), QStringList{QStringLiteral("Report.txt")});
    // The logged line names both the backed-up source and the target that already existed.
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to recover -- sourcePath: %1, destPath: %2/Report.txt -- ").arg(backedUpFile(first), m_dest)));
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to restore: ")));
}

TEST_F(RestoreRequest, ACopyStoppedByAFullDiskLeavesNothingUnderTheFinalName)
{
    // Mounting needs root, so other users skip the test instead of failing it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the small file system needs root";
    const QString small = tdwtest::freshDir(QStringLiteral("small"));
    // A 1 MiB file system, half the size of the 2 MiB file below, so the copy runs out of space.
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
    // The guard detaches the mount even when an assertion ends the test early.
    const auto unmount = qScopeGuard([&small] { ::umount2(QFile::encodeName(small).constData(), MNT_DETACH); });
    const TDWManagedObjectID big = addFile(QStringLiteral("Big"), QByteArray(2 * 1024 * 1024, 'b'));
    const Outcome outcome = run({queued(big)}, small, true);
    EXPECT_EQ(outcome.state, State::Failed);
    // Neither a partial file under the final name nor any other entry is left behind.
    EXPECT_TRUE(entriesUnder(small).isEmpty()) << entriesUnder(small).join(QLatin1Char(' ')).toStdString();
}

TEST_F(RestoreRequest, ASourceOutsideTheItemsFolderFailsItsStep)
{
    const QString outsideFile = tdwtest::freshDir(QStringLiteral("elsewhere")) + QStringLiteral("/secret.txt");
    QFile secret(outsideFile);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("not part of the backup");
    secret.close();
    // An empty path, a relative path that climbs out, the account folder itself rather than a
    // file, and an absolute path outside the items folder.
    const QStringList filePaths = {QString(), QStringLiteral("../../elsewhere/secret.txt"), m_accountDir, outsideFile};
    for (const QString &filePath : filePaths) {
        SCOPED_TRACE(filePath.toStdString());
        const QString dest = tdwtest::freshDir(QStringLiteral("dest"));
        const TDWManagedObjectID file = addFile(QStringLiteral("file"), "contents");
        // Replaces the stored path of the file's source, so the request reads from there.
        setFilePath(file, filePath);
        const Outcome outcome = run({queued(file)}, dest, true);
        EXPECT_EQ(outcome.state, State::Failed);
        EXPECT_TRUE(entriesUnder(dest).isEmpty()) << entriesUnder(dest).join(QLatin1Char(' ')).toStdString();
    }
}

// A source reached through a link in a folder between the items folder and
// the file, the link pointing outside: never read, the step fails.
TEST_F(RestoreRequest, ASourceBehindALinkInAFolderOnTheWayFailsItsStep)
{
    const QString elsewhere = tdwtest::freshDir(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere + QStringLiteral("/item/1")));
    QFile secret(elsewhere + QStringLiteral("/item/1/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("not part of the backup");
    secret.close();
    const TDWManagedObjectID file = addFile(QStringLiteral("file"), "contents");
    // The link is created inside the account's folder, under the items folder of the service.
    const QString via = QDir(TDWFileMgr::backedUpItemsPathForService(Docs)).filePath(m_accountDir + QStringLiteral("/via"));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(via).constData()), 0);
    // Each component of this path lies under the items folder except that "via" resolves to a
    // folder outside it.
    setFilePath(file, m_accountDir + QStringLiteral("/via/item/1/secret.txt"));
    const Outcome outcome = run({queued(file)}, m_dest, true);
    EXPECT_EQ(outcome.state, State::Failed);
    EXPECT_TRUE(entriesUnder(m_dest).isEmpty()) << entriesUnder(m_dest).join(QLatin1Char(' ')).toStdString();
}

// A step writes only below its destination, whatever target it is given:
// one that would leave it fails with OutsideDestination and writes nothing.
TEST_F(RestoreRequest, AStepWhoseTargetLeavesTheDestinationFails)
{
    const TDWManagedObjectID file = addFile(QStringLiteral("file"), "contents");
    // Each row gives the target's components, whether the step builds a mailbox or copies a file,
    // and whether that target stays under the destination.
    const struct
    {
        QStringList components;
        bool mailbox;
        bool allowed;
    } rows[] = {
        {{QStringLiteral("sub"), QStringLiteral("file.txt")}, false, true},
        {{QStringLiteral(".."), QStringLiteral("escaped.txt")}, false, false},
        {{QStringLiteral("a"), QStringLiteral(".."), QStringLiteral(".."), QStringLiteral("escaped.txt")}, false, false},
        {{QStringLiteral("a/../../escaped.txt")}, false, false},
        {{QStringLiteral(".."), QStringLiteral("Escaped.mbox")}, true, false},
        {{QStringLiteral("Inbox.mbox")}, true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.components.join(QLatin1Char('|')).toStdString());
        const QString outside = tdwtest::freshDir(QStringLiteral("outside"));
        const QString dest = outside + QStringLiteral("/dest");
        ASSERT_TRUE(QDir().mkpath(dest));
        auto progress = std::make_shared<TDWRecoveryProgress>(QStringLiteral("Restore"), true, row.mailbox);
        // The relay forwards the step's reports to the progress; the test gives it no other
        // receiver.
        auto relay = std::make_shared<TDWRecoveryRelay>(nullptr, progress);
        const auto folders = std::make_shared<TDWRestoreFolders>(dest);
        // A mailbox step is given a fixed identifier; a file step copies the fixture's backed-up
        // file, creating the target only if it is new.
        const auto step = row.mailbox ? TDWRecoveryOperation::forMailbox(relay, folders, row.components, QStringLiteral("UUID"))
                                      : TDWRecoveryOperation::forFile(relay, backedUpFile(file), QFileInfo(backedUpFile(file)).size(), {}, folders, row.components,
                                                                      TDWSafeFile::Target::CreateOnly);
        step->start();
        step->waitUntilFinished();
        // Lets reports posted by the step reach the relay before it is checked.
        QCoreApplication::processEvents();
        // The relay is stopped exactly when the target is refused.
        EXPECT_EQ(relay->isStopped(), !row.allowed);
        if (!row.allowed) {
            // The failure reaches the progress through events, so the test pumps them until the
            // state turns Failed.
            ASSERT_TRUE(tdwtest::waitUntil([&] {
                QCoreApplication::processEvents();
                return progress->state() == State::Failed;
            }));
            EXPECT_EQ(progress->failureError().domain(), TDWRecoveryError::Domain);
            EXPECT_EQ(progress->failureError().code(), TDWRecoveryError::OutsideDestination);
        }
        EXPECT_EQ(entriesUnder(outside).filter(QRegularExpression(QStringLiteral("^dest(/|$)"))).size(), entriesUnder(outside).size())
            << entriesUnder(outside).join(QLatin1Char('\n')).toStdString();
        // An allowed target writes something under the destination; a refused one writes nothing
        // at all.
        EXPECT_EQ(entriesUnder(dest).isEmpty(), !row.allowed);
    }
}

// A step of several files reports each one copied, and stops at the first
// that fails: the files after it are not copied, and nothing counts after it.
TEST_F(RestoreRequest, AStepOfSeveralFilesStopsAtItsFirstFailure)
{
    const TDWManagedObjectID file = addFile(QStringLiteral("file"), "contents");
    const QString source = backedUpFile(file);
    const qint64 size = QFileInfo(source).size();
    const TDWError gone = TDWError::withDescription(QStringLiteral("Test"), 2, QStringLiteral("gone"));
    auto progress = std::make_shared<TDWRecoveryProgress>(QStringLiteral("Restore"), true, false);
    auto relay = std::make_shared<TDWRecoveryRelay>(nullptr, progress);
    // Four files in one step: two copies, the third carrying an error instead of a source, and a
    // fourth after it.
    const auto step = TDWRecoveryOperation::forFiles(relay,
                                                     {{source, size, {}, {QStringLiteral("a.txt")}},
                                                      {source, size, {}, {QStringLiteral("sub"), QStringLiteral("b.txt")}},
                                                      {QString(), 0, gone, {QStringLiteral("c.txt")}},
                                                      {source, size, {}, {QStringLiteral("d.txt")}}},
                                                     std::make_shared<TDWRestoreFolders>(m_dest), TDWSafeFile::Target::CreateOnly);
    // One report per file, which is what the plan counts as steps.
    EXPECT_EQ(step->reportCount(), 4);
    step->start();
    step->waitUntilFinished();
    ASSERT_TRUE(tdwtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return progress->state() == State::Failed;
    }));
    EXPECT_EQ(progress->failureError(), gone);
    // Only "a.txt" and "sub/b.txt" were counted, each adding the source's size to the bytes.
    EXPECT_EQ(progress->numDocsRecovered(), 2);
    EXPECT_EQ(progress->bytesRecovered(), 2 * size);
    // "d.txt" after the failing entry was never copied.
    EXPECT_EQ(entriesUnder(m_dest), QStringList({QStringLiteral("a.txt"), QStringLiteral("sub"), QStringLiteral("sub/b.txt")}));
}

TEST_F(RestoreRequest, AFolderOfFilesNeverBackedUpSaysSoAtOnce)
{
    const TDWManagedObjectID folder = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Projects"));
    const TDWManagedObjectID empty = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Empty"));
    const QList<TDWManagedObjectID> never1 = addItem(Docs, QStringLiteral("file"), QStringLiteral("one"), QStringLiteral("txt"),
                                                     {{"x", TDWDocRev::DownloadPending, false}});
    const QList<TDWManagedObjectID> never2 = addItem(Docs, QStringLiteral("file"), QStringLiteral("two"), QStringLiteral("txt"),
                                                     {{"x", TDWDocRev::DownloadFailed, false}});
    // Projects at the top, Empty inside it, and two files inside it whose only revisions are
    // pending or failed.
    const Outcome outcome = run({queued(folder, {}, QStringLiteral("Projects")), queued(empty, QStringLiteral("Projects"), QStringLiteral("Empty")),
                                 queued(never1.last(), QStringLiteral("Projects")), queued(never2.last(), QStringLiteral("Projects"))},
                                m_dest, true);
    EXPECT_EQ(outcome.state, State::FinishedNotBackedUp);
    // No step runs, yet both folders are created, as the entry list below shows.
    EXPECT_EQ(outcome.numSteps, 0);
    // The two files are counted as items; the folders are not.
    EXPECT_EQ(outcome.text, QStringLiteral("Unable to restore 2 items because they are not backed up."));
    // The states seen during the run never included InProgress, only the final state.
    EXPECT_FALSE(outcome.states.contains(State::InProgress)) << "the window never showed Restoring…";
    EXPECT_EQ(entriesUnder(m_dest), (QStringList{QStringLiteral("Projects"), QStringLiteral("Projects/Empty")}));
}

TEST_F(RestoreRequest, PurgedRevisionsCountInTheOfFigureAndTheBarStaysInRange)
{
    QList<TDWQueuedRecovery> items;
    QList<TDWManagedObjectID> purged;
    for (int i = 0; i < 10; ++i) {
        const TDWManagedObjectID file = addFile(QStringLiteral("file %1").arg(i), QByteArray::number(i));
        items << queued(file);
        // Files 0, 3, 6 and 9 meet the test, but the cap of three leaves 0, 3 and 6 purged, so
        // seven are restored.
        if (i % 3 == 0 && purged.size() < 3)
            purged << file;
    }
    for (const TDWManagedObjectID &file : purged)
        purge(file);
    const Outcome outcome = run(items, m_dest, true);
    EXPECT_EQ(outcome.state, State::FinishedNotBackedUp);
    EXPECT_EQ(outcome.numDocsRecovered, 7);
    // A revision gone from the store still counts as an item of the request.
    EXPECT_EQ(outcome.text, QStringLiteral("Restored 7 of 10 items.  The others were not backed up."));
    // Each bar value shown during the run lies within 0 and 1; indeterminate ones are skipped.
    for (const std::optional<double> &bar : outcome.bars) {
        if (bar) {
            EXPECT_GE(*bar, 0.0);
            EXPECT_LE(*bar, 1.0);
        }
    }
    EXPECT_EQ(entriesUnder(m_dest).size(), 7);
}

TEST_F(RestoreRequest, CancelDuringSchedulingRunsNoStep)
{
    QList<TDWQueuedRecovery> items;
    for (int i = 0; i < 50; ++i)
        items << queued(addFile(QStringLiteral("file %1").arg(i), "x"));
    // The request is built directly, not through the run helper, so it can be cancelled before any
    // queue has it.
    const auto request = std::make_shared<TDWRecoveryUserOperation>(*m_stack.engine, items, m_dest, true, QString(), false, QString());
    // Cancelled before its queue runs it: the same path as a cancel that
    // reaches the planning at its next item.
    request->cancel();
    TDWOperationQueue queue;
    queue.addOperation(request);
    // The queue still runs the request, which has to end as Cancelled without copying anything.
    queue.waitUntilAllOperationsAreFinished();
    QCoreApplication::processEvents();
    EXPECT_EQ(request->progress()->state(), State::Cancelled);
    EXPECT_TRUE(entriesUnder(m_dest).isEmpty());
}

TEST_F(RestoreRequest, CancelDuringCopyingRunsNoLaterStep)
{
    QList<TDWQueuedRecovery> items;
    for (int i = 0; i < 200; ++i)
        items << queued(addFile(QStringLiteral("file %1").arg(i), QByteArray(4096, 'x')));
    qint64 filesAtCancel = -1;
    // Called on each progress change; at the first doc copied it cancels once and records how many
    // entries existed then.
    const Outcome outcome = run(items, m_dest, true, {}, false, {}, [&](TDWRecoveryUserOperation &request, const TDWRecoveryProgress &progress) {
        if (filesAtCancel < 0 && progress.numDocsRecovered() == 1) {
            request.cancel();
            filesAtCancel = entriesUnder(m_dest).size();
        }
    });
    EXPECT_EQ(outcome.state, State::Cancelled);
    ASSERT_GE(filesAtCancel, 1);
    // At most the step already under way when the cancel came finishes.
    EXPECT_LE(entriesUnder(m_dest).size(), filesAtCancel + 1);
    // Fewer than the 200 queued files were written, so later steps were not run.
    EXPECT_LT(entriesUnder(m_dest).size(), 200);
}

} // namespace
