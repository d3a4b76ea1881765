/*
 * Gives recovery tests a metadata store and backup folder of their own, with Drive and Gmail
 * items, and runs recovery requests to their end. SetUp points the altbackuploc default at a fresh
 * folder, adds the account and keeps its folder, which addItem uses as the base of every item's
 * folder. addItem writes revisions, and for non-groupings their locked files under the service's
 * backed-up items path; link, setFilePath and purge then change what was saved. run queues a
 * TDWRecoveryUserOperation, records each progress report, and waits for both the request and its
 * reports to end. ReadOnlyFolder freezes a folder for its own lifetime, by mode bits or by the
 * immutable flag.
 */
#include "RestoreFixture.h"

#include "TestSupport.h"

#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocParent.h"
#include "mail/TDWMessageFile.h"
#include "platform/foundation/TDWFileLock.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "restore/TDWRecoveryUserOperation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two minutes for a request to end before run stops waiting for it.
constexpr int RunTimeoutMs = 120000;

} // namespace

void RestoreFixture::SetUp()
{
    m_backupFolder = tdwtest::freshDir(QStringLiteral("backups"));
    m_stack.engine->defaults().setString(m_backupFolder, QStringLiteral("altbackuploc"));
    m_stack.addAccount(Alice, {Docs, Mail});
    const TDWAccount::Ptr account = TDWAccount::byUsername(Alice, *m_stack.moc, nullptr);
    ASSERT_TRUE(account);
    // Every item's folder is built from this path; an empty one would put the first item at "/item
    // 1".
    m_accountDir = account->dirPath();
    ASSERT_FALSE(m_accountDir.isEmpty());
    m_dest = tdwtest::freshDir(QStringLiteral("restored"));
}

QList<TDWManagedObjectID> RestoreFixture::addItem(const QString &service, const QString &docType, const QString &title, const QString &extension,
                                                  const QList<Revision> &revisions)
{
    TDWManagedObjectContext &moc = *m_stack.moc;
    const TDWPersistentStorePtr store = m_stack.store(Alice, service);
    const TDWDoc::Ptr doc = TDWDoc::newWithMoc(moc, store);
    // Item numbers count up per fixture: the first item is item-1 in "<account>/item 1", with its
    // revisions in ".../item 1/1", ".../item 1/2" and so on.
    doc->setDocId(QStringLiteral("item-%1").arg(++m_itemNumber));
    doc->setService(service);
    doc->setAccountUsername(Alice);
    doc->setDocType(docType);
    doc->setDirPath(m_accountDir + QStringLiteral("/item %1").arg(m_itemNumber));
    QList<TDWDocRev::Ptr> added;
    const QString items = TDWFileMgr::backedUpItemsPathForService(service);
    for (int i = 0; i < revisions.size(); ++i) {
        const TDWDocRev::Ptr rev = TDWDocRev::newWithMoc(moc, store);
        rev->setDoc(doc);
        rev->setTitle(title);
        rev->setExportStatus(revisions[i].exportStatus);
        // Only the last revision in the list is marked latest, so the list must run oldest first.
        rev->setLatest(i == revisions.size() - 1);
        rev->setFirstSeenDate(revisionDate(i));
        // Each revision holds until the next one was seen.
        if (i + 1 < revisions.size())
            rev->setObsoletedDate(revisionDate(i + 1));
        rev->setDirPath(doc->dirPath() + QLatin1Char('/') + QString::number(i + 1));
        // Folders and labels get no file path and nothing on disk, whatever their onDisk says.
        if (!doc->isGrouping(m_stack.engine->serviceTable())) {
            rev->setFilePath(rev->dirPath() + QLatin1Char('/') + TDWFileUtils::generateFilenameFromString(title, extension));
            if (revisions[i].onDisk) {
                // The revision's file path is relative; it is resolved against the service's
                // backed-up items path, as backedUpFile also does.
                const QString path = QDir(items).filePath(rev->filePath());
                EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
                QFile file(path);
                EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(revisions[i].contents);
                file.close();
                EXPECT_TRUE(TDWFileLock::setLocked(path, true));
            }
        }
        added << rev;
    }
    TDWError error;
    // All revisions are saved in one save; their ids are taken after it.
    EXPECT_TRUE(moc.save(&error)) << error.description().toStdString();
    QList<TDWManagedObjectID> ids;
    for (const TDWDocRev::Ptr &rev : added)
        ids << rev->objectID();
    return ids;
}

QDateTime RestoreFixture::revisionDate(int index)
{
    // Dates start at 1700000000 seconds UTC and step by 1000 seconds: index 0 is 1700000000, index
    // 2 is 1700002000.
    return QDateTime::fromSecsSinceEpoch(1700000000 + index * 1000, Qt::UTC);
}

void RestoreFixture::link(const TDWManagedObjectID &child, const TDWManagedObjectID &folder, const QDateTime &from, const QDateTime &until)
{
    TDWManagedObjectContext &moc = *m_stack.moc;
    // Both ends are given as revision ids and the link joins their documents; an id that names no
    // revision yields null.
    const auto docOf = [&moc](const TDWManagedObjectID &revision) {
        const auto rev = std::dynamic_pointer_cast<TDWDocRev>(moc.existingObjectWithID(revision, nullptr));
        return rev ? rev->doc() : nullptr;
    };
    const TDWDoc::Ptr childDoc = docOf(child);
    ASSERT_TRUE(childDoc);
    const TDWDocParent::Ptr link = TDWDocParent::newWithMoc(moc, childDoc->persistentStore());
    link->setDoc(childDoc);
    link->setParentDoc(docOf(folder));
    link->setFirstSeenDate(from);
    link->setObsoletedDate(until);
    link->setAssocCurrent(!until.isValid());
    TDWError error;
    ASSERT_TRUE(moc.save(&error)) << error.description().toStdString();
}

TDWManagedObjectID RestoreFixture::addFile(const QString &title, const QByteArray &contents, const QString &extension)
{
    // A Drive "file" item with one backed-up revision on disk; the id of that revision.
    return addItem(Docs, QStringLiteral("file"), title, extension, {{contents}}).last();
}

TDWManagedObjectID RestoreFixture::addGrouping(const QString &service, const QString &docType, const QString &title)
{
    // One revision with NothingToDownload status and nothing on disk.
    return addItem(service, docType, title, {}, {{{}, TDWDocRev::NothingToDownload, false}}).last();
}

QString RestoreFixture::backedUpFile(const TDWManagedObjectID &revision) const
{
    const auto rev = std::dynamic_pointer_cast<TDWDocRev>(m_stack.moc->existingObjectWithID(revision, nullptr));
    EXPECT_TRUE(rev);
    // Empty when the id names no revision, after the failed expectation.
    return rev ? QDir(TDWFileMgr::backedUpItemsPathForService(rev->doc()->service())).filePath(rev->filePath()) : QString();
}

void RestoreFixture::setFilePath(const TDWManagedObjectID &revision, const QString &filePath)
{
    const auto rev = std::dynamic_pointer_cast<TDWDocRev>(m_stack.moc->existingObjectWithID(revision, nullptr));
    ASSERT_TRUE(rev);
    rev->setFilePath(filePath);
    TDWError error;
    ASSERT_TRUE(m_stack.moc->save(&error)) << error.description().toStdString();
}

void RestoreFixture::purge(const TDWManagedObjectID &revision)
{
    // Deletes the revision object itself, not its document or file.
    m_stack.moc->deleteObject(m_stack.moc->existingObjectWithID(revision, nullptr));
    TDWError error;
    ASSERT_TRUE(m_stack.moc->save(&error)) << error.description().toStdString();
}

TDWQueuedRecovery RestoreFixture::queued(const TDWManagedObjectID &revision, const QString &prefix, const QString &predeterminedName)
{
    return {prefix, revision, predeterminedName};
}

RestoreFixture::Outcome RestoreFixture::run(const QList<TDWQueuedRecovery> &items, const QString &dest, bool multipleTopLevel, const QString &title,
                                            bool asMailbox, const QString &rootUUID,
                                            const std::function<void(TDWRecoveryUserOperation &, const TDWRecoveryProgress &)> &onReport,
                                            const QDateTime &snapshotDate)
{
    // Builds the request from the arguments, then runs it like any prepared request.
    return run(std::make_shared<TDWRecoveryUserOperation>(*m_stack.engine, items, dest, multipleTopLevel, title, asMailbox, rootUUID, snapshotDate), onReport);
}

RestoreFixture::Outcome RestoreFixture::run(const std::shared_ptr<TDWRecoveryUserOperation> &request,
                                            const std::function<void(TDWRecoveryUserOperation &, const TDWRecoveryProgress &)> &onReport)
{
    const TDWRecoveryProgress &progress = *request->progress();
    Outcome outcome;
    // Each report appends the bar value and state before onReport sees it, so the lists hold every
    // report in order. The lambda captures locals by reference, which is why it is disconnected
    // before run returns.
    const QMetaObject::Connection watch = QObject::connect(request->progress().get(), &TDWRecoveryProgress::updated, [&] {
        outcome.bars << progress.barValue();
        outcome.states << progress.state();
        if (onReport)
            onReport(*request, progress);
    });
    TDWOperationQueue queue;
    queue.addOperation(request);
    // The reports arrive on the main thread after the request's own end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return request->isFinished() && progress.state() != TDWRecoveryProgress::State::InProgress; },
                                RunTimeoutMs))
        << "the request did not end: " << progress.text().toStdString();
    // Draining the queue and delivering pending events lets a report posted late still reach the
    // outcome before it is read.
    queue.waitUntilAllOperationsAreFinished();
    QCoreApplication::processEvents();
    outcome.state = progress.state();
    outcome.text = progress.text();
    outcome.numSteps = progress.plan().numSteps;
    outcome.numDocsRecovered = progress.numDocsRecovered();
    outcome.numDirsRecovered = progress.numDirsRecovered();
    QObject::disconnect(watch);
    return outcome;
}

QByteArray RestoreFixture::serverMessage(int number)
{
    // CRLF line ends as a server sends them. The minute is the number modulo 60, zero-padded:
    // message 5 and message 65 are both dated 10:05.
    return QStringLiteral("From: Ann <ann@example.org>\r\nTo: demo@example.com\r\nSubject: Message %1\r\n"
                          "Date: Mon, 2 Oct 2023 10:%2:00 +0000\r\n\r\nBody of message %1.\r\n")
        .arg(number)
        .arg(number % 60, 2, 10, QLatin1Char('0'))
        .toUtf8();
}

QByteArray RestoreFixture::messageFile(QByteArray message)
{
    // The message is taken by value, so converting its line ends leaves the caller's copy alone;
    // the count line and property list are both made from the converted bytes.
    TDWMessageFile::convertLineEnds(message);
    TDWError error;
    const QByteArray plist = TDWMessageFile::propertyList(message, 0, &error);
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    // Layout: count line, then the message, then its property list.
    return TDWMessageFile::countLine(message.size()) + message + plist;
}

QByteArray RestoreFixture::contentsOf(const QString &path)
{
    QFile file(path);
    // A marker rather than empty bytes, so an unreadable file never compares equal to an empty
    // one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList RestoreFixture::entriesUnder(const QString &folder)
{
    QStringList entries;
    // Hidden and system entries are included, so dotfiles and special files count too; sorting
    // gives a fixed order for comparisons.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

ReadOnlyFolder::ReadOnlyFolder(const QString &path)
    : m_path(QFile::encodeName(path))
{
    // ok() tells whether freezing worked; the destructor unfreezes in either case.
    m_ok = set(true);
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    set(false);
}

bool ReadOnlyFolder::set(bool readOnly) const
{
    // Without root, mode bits do: 0555 freezes, and unfreezing sets 0755 whatever the mode was
    // before.
    if (::geteuid() != 0)
        return ::chmod(m_path.constData(), readOnly ? 0555 : 0755) == 0;
    const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first so only the immutable bit changes; when that read fails nothing is
    // set.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = readOnly ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}
