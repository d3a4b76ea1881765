// Straight downloads from the fake Google server through the program's own
// registration, with the bookkeeping of the download base: the stored status,
// failure text and lock, the file replaced only by a complete body, and the
// account's token sent only where it may go.
#include "DownloadFixture.h"

#include "agent/TDWApiBackupOperation.h"
#include "agent/TDWItemDownload.h"
#include "agent/TDWListRetrievalOperation.h"
#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDoc.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "services/TDWStraightDownloadOperation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// AddressSanitizer keeps freed memory in quarantine and adds shadow memory of
// its own, so there the resident set tells nothing of the download's own use:
// the memory bounds hold in plain builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ResidentSetTellsOurUse = false;
#else
constexpr bool ResidentSetTellsOurUse = true;
#endif

using namespace dltest;

// Name under which the export-operation registry builds the download.
const QString Straight = QStringLiteral("TDWStraightDownloadOperation");
// Drive content URL for "f1"; in these tests it answers with the short report body.
const QString ReportUrl = QStringLiteral("https://www.googleapis.com/drive/v2/files/f1?alt=media");
// Drive content URL for "big"; it answers with 3000017 bytes of the pattern, and the failure cases
// put their faults on its path.
const QString BigUrl = QStringLiteral("https://www.googleapis.com/drive/v2/files/big?alt=media");
// Export URL on the docs host; this host gets the token.
const QString NotesExport = QStringLiteral("https://docs.google.com/feeds/download/export?id=d1&exportFormat="
                                           "application%2Fvnd.openxmlformats-officedocument.wordprocessingml.document");
// Photo content URL on the public content host; this host never gets the token.
const QString PhotoUrl = QStringLiteral("https://lh3.googleusercontent.com/fake/100/200/IMG_1.JPG");

// Byte i is i % 251, so the content repeats every 251 bytes: byte 250 is 250, byte 251 is 0 again
// and byte 252 is 1.
QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

bool isLocked(const QString &path)
{
    // A file counts as locked when no write bit is set for owner, group or others. Read bits are
    // not checked.
    return (QFileInfo(path).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)) == 0;
}

// The Authorization header the fake saw on the requests for that path.
QStringList authorizationsSentTo(const QJsonArray &requests)
{
    QStringList sent;
    for (const QJsonValue &request : requests)
        sent << request[QStringLiteral("headers")][QStringLiteral("authorization")].toString(QStringLiteral("<none>"));
    return sent;
}

class TDWStraightDownloadOperationTest : public DownloadTest
{
protected:
    // A revision that was backed up before: its file holds "old copy", locked.
    TDWManagedObjectID seedWithOldFile(const QString &contentUrl, const QVariantMap &listed = {})
    {
        // The seeded revision is DownloadFailed and may carry listing fields. Its folder is made
        // here, because seedFile leaves it to the download.
        const TDWManagedObjectID id = seedFile(contentUrl, TDWDocRev::DownloadFailed, listed);
        QFileInfo file(pathOf(id));
        EXPECT_TRUE(QDir().mkpath(file.absolutePath()));
        QFile old(file.filePath());
        EXPECT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old copy");
        old.close();
        // Keeping only read bits clears every write bit, which is the locked state that isLocked
        // checks and a new download must replace.
        EXPECT_TRUE(QFile::setPermissions(file.filePath(), QFile::ReadOwner | QFile::ReadGroup));
        return id;
    }
};

// Covers the Drive host, a 3000017-byte body that is not a multiple of 251, the export host and
// the photo host. Each download must leave the exact bytes, a null failure text, an attempt date,
// a locked file and no leftover files.
TEST_F(TDWStraightDownloadOperationTest, BodiesArriveByteForByteAndAreRecordedAsBackedUp)
{
    struct Case
    {
        QString url;
        QByteArray body;
    };
    const QList<Case> cases{{ReportUrl, "%PDF-1.4 the report"}, {BigUrl, pattern(3000017)}, {NotesExport, "exported notes"}, {PhotoUrl, "photo bytes"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const TDWManagedObjectID id = seedFile(c.url);
        run(Straight, id);
        EXPECT_EQ(fileAt(id), c.body);
        const TDWDocRev::Ptr rev = stored(id);
        EXPECT_EQ(rev->exportStatus(), TDWDocRev::BackedUp);
        EXPECT_TRUE(rev->lastExportFailureError().isNull());
        EXPECT_TRUE(rev->lastExportAttemptDate().isValid());
        EXPECT_TRUE(isLocked(pathOf(id)));
        EXPECT_EQ(strayFiles(id), QStringList());
    }
    // Each of the four downloads posts one RetrievalStarted and one RetrievalAttempted
    // notification.
    EXPECT_EQ(notificationsPosted(TDWNotifications::RetrievalStarted), cases.size());
    EXPECT_EQ(notificationsPosted(TDWNotifications::RetrievalAttempted), cases.size());
}

TEST_F(TDWStraightDownloadOperationTest, ADownloadAgainReplacesTheLockedFileAndLocksAsTheSettingSays)
{
    // Each pass seeds a new revision over a locked old file. With true the new file is locked
    // again; with false it is left writable.
    for (const bool lock : {true, false}) {
        stack.engine->defaults().setBool(lock, QStringLiteral("lockBackupFiles"));
        const TDWManagedObjectID id = seedWithOldFile(ReportUrl);
        run(Straight, id);
        EXPECT_EQ(fileAt(id), "%PDF-1.4 the report");
        EXPECT_EQ(isLocked(pathOf(id)), lock);
        EXPECT_EQ(stored(id)->exportStatus(), TDWDocRev::BackedUp);
    }
}

// Each fault hits the big file's path. Statuses 404, 503, 204 and 206 (even with a partial body
// and Content-Range) fail with "Unexpected status: N". A body cut after 1000000 bytes or a dropped
// connection fails with a text that is only required to be non-empty. In every case the old copy
// and its lock stay, nothing partial is left, and the last log line names both the URL and the
// path.
TEST_F(TDWStraightDownloadOperationTest, AFailedDownloadKeepsThePreviousFileAndRecordsWhy)
{
    struct Case
    {
        const char *name;
        QJsonObject fault;
        QString expected; // the start of the failure text
    };
    const QString path = QStringLiteral("/drive/v2/files/big");
    const QList<Case> cases{
        {"not found", {{"path", path}, {"status", 404}}, QStringLiteral("Unexpected status: 404")},
        {"server error", {{"path", path}, {"status", 503}}, QStringLiteral("Unexpected status: 503")},
        {"no content", {{"path", path}, {"status", 204}}, QStringLiteral("Unexpected status: 204")},
        {"partial content", {{"path", path}, {"status", 206}, {"body", "part"}, {"headers", QJsonObject{{"Content-Range", "bytes 0-3/4000"}}}},
         QStringLiteral("Unexpected status: 206")},
        {"body breaks off", {{"path", path}, {"break_after", 1000000}}, QString()},
        {"connection dropped", {{"path", path}, {"drop", true}}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s_fake->addFault(c.fault);
        const TDWManagedObjectID id = seedWithOldFile(BigUrl);
        run(Straight, id);
        EXPECT_EQ(fileAt(id), "old copy");
        EXPECT_EQ(strayFiles(id), QStringList());
        const TDWDocRev::Ptr rev = stored(id);
        EXPECT_EQ(rev->exportStatus(), TDWDocRev::DownloadFailed);
        EXPECT_FALSE(rev->lastExportFailureError().isEmpty());
        // Only the status cases pin the exact text, since the break and drop texts come from the
        // network layer.
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(rev->lastExportFailureError(), c.expected);
        }
        EXPECT_TRUE(log.last().startsWith(QStringLiteral("ERROR: Unable to download “%1” to “%2”: ").arg(BigUrl, pathOf(id))))
            << log.last().toStdString();
    }
}

// An empty content URL fails the revision with "No URL specified." before any request reaches the
// fake.
TEST_F(TDWStraightDownloadOperationTest, WithoutAContentUrlTheFailureIsRecordedWithoutARequest)
{
    const TDWManagedObjectID id = seedFile(QString());
    run(Straight, id);
    EXPECT_EQ(stored(id)->exportStatus(), TDWDocRev::DownloadFailed);
    EXPECT_EQ(stored(id)->lastExportFailureError(), QStringLiteral("No URL specified."));
    EXPECT_TRUE(s_fake->requests().isEmpty());
}

TEST_F(TDWStraightDownloadOperationTest, ExcludedOrCancelledDownloadsTouchNothing)
{
    const TDWManagedObjectID excluded = seedWithOldFile(ReportUrl);
    {
        const TDWDocRev::Ptr rev = stored(excluded);
        rev->setExportStatus(TDWDocRev::ExcludedByRule);
        // Saved so the new status is in the store when the operation loads the revision by its id.
        ASSERT_TRUE(rev->managedObjectContext()->save(nullptr));
    }
    run(Straight, excluded);
    const TDWManagedObjectID cancelled = seedWithOldFile(ReportUrl);
    // The third argument cancels this run; the revision keeps its DownloadFailed status and never
    // gets an attempt date.
    run(Straight, cancelled, true);

    EXPECT_TRUE(s_fake->requests().isEmpty());
    EXPECT_EQ(stored(excluded)->exportStatus(), TDWDocRev::ExcludedByRule);
    EXPECT_EQ(stored(cancelled)->exportStatus(), TDWDocRev::DownloadFailed);
    EXPECT_FALSE(stored(cancelled)->lastExportAttemptDate().isValid());
    EXPECT_EQ(fileAt(excluded), "old copy");
    EXPECT_EQ(fileAt(cancelled), "old copy");
    // Neither download got as far as starting a retrieval, so nothing was posted.
    EXPECT_EQ(notificationsPosted(TDWNotifications::RetrievalStarted), 0);
}

TEST_F(TDWStraightDownloadOperationTest, TheFolderOfANewRevisionIsMadeWithItsParents)
{
    const TDWManagedObjectID id = seedFile(ReportUrl);
    // The revision's folder does not exist yet, so the download has to make it together with its
    // parents.
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(pathOf(id)).absolutePath()));
    run(Straight, id);
    EXPECT_EQ(fileAt(id), "%PDF-1.4 the report");
}

// A listing makes a new item's folder and leaves its revision's folder to
// the download, and a run stopped between the two leaves just that: the
// listed file, with nothing more made for it, is downloaded whole into a
// folder of its own.
TEST_F(TDWStraightDownloadOperationTest, AListedFileIsDownloadedIntoTheFolderTheListingLeftToIt)
{
    const TDWBackupIteration::Ptr iteration = TDWBackupIteration::newWithMoc(*stack.moc);
    // The iteration starts now, truncated to whole seconds in UTC. It is saved before the listing,
    // which is given only its object id.
    iteration->setIterationStartTime(QDateTime::fromSecsSinceEpoch(TDWClock::now().toSecsSinceEpoch(), Qt::UTC));
    TDWError error;
    ASSERT_TRUE(stack.moc->save(&error)) << error.description().toStdString();
    const std::shared_ptr<TDWOperation> listing(stack.engine->part<TDWListRetrievalClasses>().create(
        TDWApiBackupOperation::ListRetrievalClass, *stack.engine, Alice, QStringLiteral("docs"), iteration->objectID(), nullptr));
    ASSERT_TRUE(listing);
    listing->start();
    listing->waitUntilFinished();
    // Reset so the lookup below reads what the listing saved rather than objects cached in this
    // context.
    stack.moc->reset();

    const TDWDoc::Ptr report = TDWDoc::byDocId(QStringLiteral("f1"), stack.store(Alice, QStringLiteral("docs")), *stack.moc, &error);
    ASSERT_TRUE(report) << error.description().toStdString();
    TDWDocRev::Ptr listed;
    // Of the item's revisions, the one flagged latest is the one the listing just made.
    for (const TDWDocRev::Ptr &rev : report->docRevs())
        if (rev->latest())
            listed = rev;
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->exportStatus(), TDWDocRev::DownloadPending);
    const QString items = TDWFileMgr::backedUpItemsPathForService(QStringLiteral("docs"));
    // The listing made the item's folder but not the revision's folder.
    EXPECT_TRUE(QFileInfo(QDir(items).filePath(report->dirPath())).isDir());
    EXPECT_FALSE(QFileInfo::exists(QDir(items).filePath(listed->dirPath())));
    const TDWManagedObjectID id = listed->objectID();
    // Reset again so the run and stored() see the store rather than this context's copies.
    stack.moc->reset();

    run(Straight, id);
    EXPECT_EQ(fileAt(id), "%PDF-1.4 the report");
    EXPECT_EQ(strayFiles(id), QStringList());
    EXPECT_EQ(stored(id)->exportStatus(), TDWDocRev::BackedUp);
}

TEST_F(TDWStraightDownloadOperationTest, TheTokenGoesOnlyToHttpsGoogleHostsEvenAfterARedirect)
{
    // Drive's content host and its export host get the token; public photo content and plain http do not.
    for (const QString &url : {ReportUrl, NotesExport, PhotoUrl, QStringLiteral("http://www.googleapis.com/drive/v2/files/f1?alt=media")})
        run(Straight, seedFile(url));
    EXPECT_EQ(authorizationsSentTo(requestsTo(QStringLiteral("/drive/v2/files/f1"))),
              QStringList({QStringLiteral("Bearer ") + Token, QStringLiteral("<none>")}));
    EXPECT_EQ(authorizationsSentTo(requestsTo(QStringLiteral("/feeds/download/export"))), QStringList{QStringLiteral("Bearer ") + Token});
    EXPECT_EQ(authorizationsSentTo(requestsTo(QStringLiteral("/fake/100/200/IMG_1.JPG"))), QStringList{QStringLiteral("<none>")});

    // A content URL that redirects elsewhere: the next hop goes without the token.
    s_fake->clearRequests();
    // The big file answers 302 to the photo URL. The file ends up with the photo bytes, the first
    // hop carries the token and the second does not.
    s_fake->addFault({{"path", "/drive/v2/files/big"}, {"status", 302}, {"location", PhotoUrl}});
    const TDWManagedObjectID redirected = seedFile(BigUrl);
    run(Straight, redirected);
    EXPECT_EQ(fileAt(redirected), "photo bytes");
    EXPECT_EQ(authorizationsSentTo(requestsTo(QStringLiteral("/drive/v2/files/big"))), QStringList{QStringLiteral("Bearer ") + Token});
    EXPECT_EQ(authorizationsSentTo(requestsTo(QStringLiteral("/fake/100/200/IMG_1.JPG"))), QStringList{QStringLiteral("<none>")});
}

// With a "do not back up" rule on the title, a 404 ends in ExcludedByRule but keeps its failure
// text, while a successful download stays BackedUp.
TEST_F(TDWStraightDownloadOperationTest, TheDoNotBackUpRuleTurnsAFailureIntoAnExclusionButNeverASuccess)
{
    stack.engine->defaults().setString(QStringLiteral("title BEGINSWITH 'Report'"), QStringLiteral("dontbackuppredicate"));
    s_fake->addFault({{"path", "/drive/v2/files/big"}, {"status", 404}});
    const TDWManagedObjectID failed = seedFile(BigUrl);
    run(Straight, failed);
    EXPECT_EQ(stored(failed)->exportStatus(), TDWDocRev::ExcludedByRule);
    EXPECT_EQ(stored(failed)->lastExportFailureError(), QStringLiteral("Unexpected status: 404"));

    const TDWManagedObjectID succeeded = seedFile(ReportUrl);
    run(Straight, succeeded);
    EXPECT_EQ(stored(succeeded)->exportStatus(), TDWDocRev::BackedUp);

    // A rule that does not parse changes nothing and says why.
    stack.engine->defaults().setString(QStringLiteral("title BEGINSWITH"), QStringLiteral("dontbackuppredicate"));
    const TDWManagedObjectID unparsable = seedFile(QStringLiteral("https://www.googleapis.com/drive/v2/files/none?alt=media"));
    run(Straight, unparsable);
    EXPECT_EQ(stored(unparsable)->exportStatus(), TDWDocRev::DownloadPending);
    EXPECT_FALSE(stored(unparsable)->lastExportAttemptDate().isValid());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("ERROR: Error in ExportOperation main: "))) << log.last().toStdString();
}

} // namespace

namespace {

// The process's resident set now, and its peak since resetPeakRss(), in KiB (from /proc/self/status).
qint64 statusKiB(const char *field)
{
    // Takes the first token after the field name. For example "VmRSS:   12345 kB" gives 12345. The
    // result is -1 when the file cannot be opened or the field is missing.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool resetPeakRss()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing "5" to clear_refs resets the peak resident set (VmHWM) to the current one.
    // The result is false when the file cannot be opened or the single byte is not written.
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Whether the file holds `size` bytes of the fake's generated pattern (byte i is i % 251), read a chunk at a time.
bool holdsPattern(const QString &path, qint64 size)
{
    QFile file(path);
    // The size is checked first, so a short or long file fails before any bytes are read.
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    // Every chunk, whatever its offset, is one slice of this.
    const QByteArray block = pattern(251).repeated(2 + (1 << 20) / 251);
    qint64 offset = 0;
    while (offset < size) {
        const QByteArray chunk = file.read(1 << 20);
        // An empty read before `size` bytes means the file ended early or could not be read.
        if (chunk.isEmpty())
            return false;
        if (chunk != block.mid(offset % 251, chunk.size()))
            return false;
        offset += chunk.size();
    }
    return true;
}

// The fake is given a scenario with the account's token and a docs listing of one file, "huge", of
// 1 GiB. The download must end BackedUp with the whole pattern on disk. The peak resident set may
// grow by less than 32 MiB over the resident set taken just before the run.
TEST_F(TDWStraightDownloadOperationTest, AGigabyteStreamsToDiskWithFlatMemory)
{
    constexpr qint64 Size = qint64(1) << 30;
    s_fake->control(QStringLiteral("scenario"),
                    QJsonDocument(QJsonObject{
                        {QStringLiteral("accounts"), QJsonArray{QJsonObject{{QStringLiteral("email"), Alice}, {QStringLiteral("access_token"), Token}}}},
                        {QStringLiteral("lists"),
                         QJsonObject{{QStringLiteral("data"),
                                      QJsonObject{{Alice, QJsonObject{{QStringLiteral("docs"),
                                                                       QJsonObject{{QStringLiteral("files"),
                                                                                    QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("huge")},
                                                                                                           {QStringLiteral("size"), double(Size)}}}}}}}}}}}}}));
    const TDWManagedObjectID id = seedFile(QStringLiteral("https://www.googleapis.com/drive/v2/files/huge?alt=media"));
    // Without a reset, VmHWM may already hold an older, higher peak, and the growth would mean
    // nothing.
    if (!resetPeakRss())
        GTEST_SKIP() << "the peak resident set cannot be reset here";
    const qint64 before = statusKiB("VmRSS:");
    run(Straight, id);
    const qint64 growth = statusKiB("VmHWM:") - before;

    EXPECT_EQ(stored(id)->exportStatus(), TDWDocRev::BackedUp) << stored(id)->lastExportFailureError().toStdString();
    if (ResidentSetTellsOurUse) {
        EXPECT_LT(growth, 32 * 1024) << "peak resident set grew by " << growth << " KiB";
    }
    EXPECT_TRUE(holdsPattern(pathOf(id), Size));
    // The owner write bit is restored before the 1 GiB file is removed to free the space.
    QFile::setPermissions(pathOf(id), QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(pathOf(id));
}

// A hostile server answers the report, whose listing announced its size and
// digest, with a gzip bomb, nothing, more, less or other bytes: each time the
// item fails with the reason, its old copy stays, nothing partial is left, the
// revision waits for the next run, and memory stays flat. The next clean
// answer backs it up.
TEST_F(TDWStraightDownloadOperationTest, ADownloadUnlikeItsListingFailsTheItemAndKeepsTheOldCopy)
{
    const QByteArray report = "%PDF-1.4 the report";
    const auto md5Of = [](const QByteArray &bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()); };
    // The listing announces 19 bytes, the length of "%PDF-1.4 the report", and that body's MD5.
    const QVariantMap listed{{QStringLiteral("fileSize"), QString::number(report.size())}, {QStringLiteral("md5Checksum"), md5Of(report)}};
    QVariantMap otherDigest = listed;
    otherDigest[QStringLiteral("md5Checksum")] = md5Of("another report");
    const QString path = QStringLiteral("/drive/v2/files/f1");
    const auto answer = [&](const QString &body) { return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("body"), body}}; };
    struct Case
    {
        const char *name;
        QJsonObject fault; // none: the real content
        QVariantMap listed;
        QString failure;   // in the recorded failure text
    };
    // The bomb inflates to 256 MiB of zeros and must be cut off past 19 plus SizeMargin bytes. The
    // longer answer is 28 bytes and the shorter one 8. The digest case sends the real body against
    // a listing that announces another digest.
    const QList<Case> cases{
        {"a gzip bomb", {{"path", path}, {"zeros", double(qint64(256) << 20)}, {"gzip", true}}, listed, QStringLiteral("more than %1 bytes").arg(report.size() + TDWStraightDownloadOperation::SizeMargin)},
        {"an empty answer", answer(QString()), listed, QStringLiteral("19 bytes expected, 0 received")},
        {"longer than announced", answer(QStringLiteral("%PDF-1.4 the report and more")), listed, QStringLiteral("19 bytes expected, 28 received")},
        {"shorter than announced", answer(QStringLiteral("%PDF-1.4")), listed, QStringLiteral("19 bytes expected, 8 received")},
        {"another digest", {}, otherDigest, QStringLiteral("MD5 %1 expected, %2 received").arg(otherDigest[QStringLiteral("md5Checksum")].toString(), md5Of(report))},
    };
    // Peak is measured only in plain builds where the reset works. The 200 MiB bound on the
    // absolute peak lies below the 256 MiB the bomb would inflate to.
    const bool measured = ResidentSetTellsOurUse && resetPeakRss();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.isEmpty())
            s_fake->addFault(c.fault);
        const TDWManagedObjectID id = seedWithOldFile(ReportUrl, c.listed);
        run(Straight, id);
        EXPECT_EQ(fileAt(id), "old copy");
        EXPECT_EQ(strayFiles(id), QStringList());
        const TDWDocRev::Ptr rev = stored(id);
        EXPECT_EQ(rev->exportStatus(), TDWDocRev::DownloadFailed);
        EXPECT_TRUE(rev->lastExportFailureError().contains(c.failure)) << rev->lastExportFailureError().toStdString();
        EXPECT_TRUE(log.last().startsWith(QStringLiteral("ERROR: Unable to download “%1” to “%2”: ").arg(ReportUrl, pathOf(id))))
            << log.last().toStdString();
        TDWError error;
        // Each failed revision must still be among those needing retrieval for "docs", so the next
        // run tries it again.
        const auto pending = TDWDocRev::idsNeedingRetrievalByService(QStringLiteral("docs"), stack.store(Alice, QStringLiteral("docs")),
                                                                     TDWDocRev::NoLimit, *stack.moc, &error);
        ASSERT_TRUE(pending) << error.description().toStdString();
        EXPECT_TRUE(pending->contains(id));
    }
    if (measured) {
        const qint64 peak = statusKiB("VmHWM:");
        EXPECT_LT(peak, 200 * 1024) << "peak resident set " << peak << " KiB";
    }

    // No fault is left for this one, so the clean answer backs it up.
    const TDWManagedObjectID again = seedWithOldFile(ReportUrl, listed);
    run(Straight, again);
    EXPECT_EQ(fileAt(again), report);
    EXPECT_EQ(stored(again)->exportStatus(), TDWDocRev::BackedUp);
}

// The bound and the checks come from the listing: its size with a margin and
// its digest where Drive gave them, a fixed ceiling where it gave no size (a
// Google document's export); what does not read as a size or digest is no check.
TEST_F(TDWStraightDownloadOperationTest, TheListingSetsTheBoundAndTheChecksOfADownload)
{
    const QString md5 = QStringLiteral("0123456789abcdefABCDEF0123456789");
    const struct {
        const char *name;
        QVariantMap listed;
        TDWHttpRequest::DownloadCheck expected;
    } cases[] = {
        {"size and digest", {{"fileSize", "20480"}, {"md5Checksum", md5}}, {20480 + TDWStraightDownloadOperation::SizeMargin, 20480, md5.toLatin1()}},
        {"an empty file", {{"fileSize", "0"}}, {TDWStraightDownloadOperation::SizeMargin, 0, {}}},
        {"an export", {{"exportLinks", QVariantMap{{"application/pdf", "https://docs.google.com/x"}}}}, {TDWStraightDownloadOperation::UnknownSizeLimit, -1, {}}},
        {"no listing", {}, {TDWStraightDownloadOperation::UnknownSizeLimit, -1, {}}},
        {"unreadable", {{"fileSize", "-3"}, {"md5Checksum", "not a digest"}}, {TDWStraightDownloadOperation::UnknownSizeLimit, -1, {}}},
        {"beyond any bound", {{"fileSize", "9223372036854775807"}}, {TDWStraightDownloadOperation::UnknownSizeLimit, -1, {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // For example, fileSize "20480" with a digest gives a limit of 20480 + SizeMargin, a size
        // of 20480 and the digest as given, mixed case included. A size of "0" gives a limit of
        // SizeMargin. Exports, an empty listing, a negative size or a non-hex digest fall back to
        // UnknownSizeLimit, -1 and no digest. So does the largest qint64, to which no margin can
        // be added.
        const TDWHttpRequest::DownloadCheck check = TDWStraightDownloadOperation::downloadCheckFor(*stored(seedFile(ReportUrl, TDWDocRev::DownloadPending, c.listed)));
        EXPECT_EQ(check.limit, c.expected.limit);
        EXPECT_EQ(check.size, c.expected.size);
        EXPECT_EQ(check.md5, c.expected.md5);
    }
}

// What a status the download did not want means to the backup run: a refused
// sign-in or an overloaded server stops it, a missing item fails only itself.
TEST_F(TDWStraightDownloadOperationTest, AStatusFailsTheDownloadWithTheScopeItMeans)
{
    // 401 stops the run at sign-in. 404 and 410 fail only the item. 403 counts as a request fault
    // for insufficient permissions but as a connection fault for a rate limit, as do 429, 503 and
    // a dropped connection.
    const QString path = QStringLiteral("/drive/v2/files/big");
    const struct {
        QJsonObject fault;
        TDWError::Scope scope;
    } cases[] = {
        {{{"path", path}, {"status", 401}}, TDWError::Scope::SignIn},
        {{{"path", path}, {"status", 404}}, TDWError::Scope::Item},
        {{{"path", path}, {"status", 410}}, TDWError::Scope::Item},
        {{{"path", path}, {"status", 403}, {"reason", "insufficientPermissions"}}, TDWError::Scope::Request},
        {{{"path", path}, {"status", 403}, {"reason", "userRateLimitExceeded"}}, TDWError::Scope::Connection},
        {{{"path", path}, {"status", 429}}, TDWError::Scope::Connection},
        {{{"path", path}, {"status", 503}}, TDWError::Scope::Connection},
        {{{"path", path}, {"drop", true}}, TDWError::Scope::Connection},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QJsonDocument(c.fault).toJson(QJsonDocument::Compact).toStdString());
        s_fake->addFault(c.fault);
        const TDWManagedObjectID id = seedWithOldFile(BigUrl);
        // Built straight from the registry instead of through run, so the finished operation can
        // still be read for its failure cause.
        const std::shared_ptr<TDWOperation> operation(stack.engine->part<TDWExportOperationClasses>().create(Straight, *stack.engine, id, Alice));
        ASSERT_TRUE(operation);
        operation->start();
        operation->waitUntilFinished();
        const auto *download = dynamic_cast<const TDWItemDownload *>(operation.get());
        ASSERT_TRUE(download);
        EXPECT_EQ(download->failureCause().scope(), c.scope);
        EXPECT_EQ(fileAt(id), "old copy");
        EXPECT_EQ(stored(id)->exportStatus(), TDWDocRev::DownloadFailed);
        // A dropped connection has no status, so its text is not pinned.
        if (c.fault.contains(QStringLiteral("status"))) {
            EXPECT_EQ(stored(id)->lastExportFailureError(), QStringLiteral("Unexpected status: %1").arg(c.fault[QStringLiteral("status")].toInt()));
        }
    }
}

} // namespace
