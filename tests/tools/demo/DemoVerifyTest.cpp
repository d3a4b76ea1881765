// The verification of the demo's backup: every file the backup wrote is
// recorded with its length and digest, a file cut short, one removed and one
// with a byte changed are found (exactly those), and the repair has the next
// Back Up Now fetch them anew; a backup whose stores were written before
// digests were recorded is checked by presence and listed size, and says so.
#include "DataObjectsTestSupport.h"
#include "DemoAppFixture.h"
#include "MetadataStoreChecks.h"

#include "agent/TDWBackupVerifier.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWMetadataModel.h"
#include "dataobjects/TDWStoreMgr.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTest>

using demotest::DemoAppFixture;
using demotest::DemoServers;
using demotest::RunTimeoutMs;
using demotest::Services;

namespace {

// One backed-up file of the sample, as the sqlite3 shell reads its revision.
struct Target
{
    // service selects the store through storePath, rowId is the DocRev primary key as the shell
    // printed it so it can be pasted back into a WHERE clause, docId is what the verifier's
    // problems are keyed by in found(), and path is the absolute file on disk.
    QString service;
    QString rowId;
    QString docId;
    QString path;
};

// Gives an empty array both for an empty file and for one that cannot be opened, so callers test
// for emptiness rather than for an error.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened, was truncated and took every byte; a short write counts as a
// failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The stores are read and changed through dotest::sqlite, whose answer is text with one row per
// line and '|' between columns, so every query result here is split or compared as a string.
class DemoVerifyTest : public DemoAppFixture
{
protected:
    // Runs the base fixture's teardown in the middle of a test so the stores can be changed on
    // disk with the application gone; startupFinished is cleared so the next launch() has to set
    // it again for the ASSERT after it to mean anything.
    void quitApplication()
    {
        AppFixture::TearDown();
        startupFinished = false;
    }

    QString storePath(const QString &service) const
    {
        return engine->masterStore().storeMgr()->storeForAccountUsername(DemoServers::Address, service)->path();
    }

    // The service's first backed-up latest revision whose file is not empty
    // and, where `condition` says more, meets it.
    Target target(const QString &service, const QString &condition = QStringLiteral("1")) const
    {
        // condition goes into the WHERE clause as raw SQL, wrapped in parentheses so an OR inside
        // it cannot loosen the other filters; ordering by pk makes the same row the pick on every
        // run.
        const QStringList rows = dotest::sqlite(storePath(service),
                                                QStringLiteral("SELECT r.pk, d.docId, r.filePath FROM DocRev r JOIN Doc d ON d.pk = r.doc "
                                                               "WHERE r.exportStatus = 3 AND r.latest = 1 AND (%1) ORDER BY r.pk")
                                                    .arg(condition))
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // DocRev.filePath is relative to the service's backed-up items directory, so each row's
        // file is resolved against it.
        const QDir items(TDWFileMgr::backedUpItemsPathForService(service));
        for (const QString &row : rows) {
            const QStringList fields = row.split(QLatin1Char('|'));
            // A row that does not split into exactly three fields is passed over; a file must have
            // at least two bytes, so halving it in cutShort leaves a non-empty file (2 bytes
            // become 1).
            if (fields.size() == 3 && QFileInfo(items.filePath(fields[2])).size() > 1)
                return {service, fields[0], fields[1], items.filePath(fields[2])};
        }
        // The empty Target that follows has an empty path, on which each damage helper fails its
        // ASSERT.
        ADD_FAILURE() << "no backed-up file of " << service.toStdString();
        return {};
    }

    // The number of files a full check should cover: DocRev rows with exportStatus 3, summed over
    // every service's store.
    qint64 backedUpFiles() const
    {
        qint64 count = 0;
        for (const QString &service : Services)
            count += dotest::sqlite(storePath(service), QStringLiteral("SELECT count(*) FROM DocRev WHERE exportStatus = 3")).toLongLong();
        return count;
    }

    // Checks the demo account synchronously, repairing when asked; the cancel flag is never set,
    // and a reported error fails the test while the report is still returned.
    TDWBackupVerifier::Report verify(bool repair = false) const
    {
        std::atomic<bool> cancelled = false;
        TDWError error;
        const TDWBackupVerifier::Report report = TDWBackupVerifier::verify(*engine, {DemoServers::Address, repair}, cancelled, &error);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        return report;
    }

    // What was found, by item: "<service> <kind>".
    static QMap<QString, QString> found(const TDWBackupVerifier::Report &report)
    {
        // Keyed by docId, so a second problem with the same document replaces the first; comparing
        // the whole map shows nothing beyond the damaged files was found.
        QMap<QString, QString> kinds;
        for (const TDWBackupVerifier::Problem &problem : report.problems)
            kinds.insert(problem.docId, problem.service + QLatin1Char(' ') + problem.kindName());
        return kinds;
    }

    // An ASSERT in a void helper only returns from the helper, which is why the tests call
    // HasFatalFailure() after damaging files. The file is halved, so 10 bytes become 5.
    static void cutShort(const QString &path) { ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() / 2)) << path.toStdString(); }
    static void flipAByte(const QString &path)
    {
        QByteArray bytes = bytesOf(path);
        ASSERT_FALSE(bytes.isEmpty()) << path.toStdString();
        // XOR with 0x20 always changes the byte but keeps the length, so only a digest can catch
        // it: 0x61 becomes 0x41.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
        ASSERT_TRUE(writeBytes(path, bytes));
    }
    static void remove(const QString &path) { ASSERT_TRUE(QFile::remove(path)) << path.toStdString(); }
};

TEST_F(DemoVerifyTest, FindsExactlyTheThreeDamagedFilesAndOneBackupAfterTheRepairMakesThemWhole)
{
    goThroughFirstRun();
    // A fatal failure inside goThroughFirstRun does not end this test by itself, hence the check.
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));

    // Every kind of file the backup wrote is recorded as it was written.
    for (const QString &service : Services) {
        SCOPED_TRACE(service.toStdString());
        const QString path = storePath(service);
        // Without any backed-up row the digest checks below would pass while checking nothing.
        EXPECT_NE(dotest::sqlite(path, QStringLiteral("SELECT count(*) FROM DocRev WHERE exportStatus = 3")), QStringLiteral("0"));
        // 32 bytes is the length of a SHA-256 digest, the hash recomputed just below.
        EXPECT_EQ(dotest::sqlite(path, QStringLiteral("SELECT count(*) FROM DocRev WHERE exportStatus = 3 AND (fileSize IS NULL OR length(fileDigest) != 32)")),
                  QStringLiteral("0"));
        const Target file = target(service);
        const QByteArray bytes = bytesOf(file.path);
        // Size and lowercase hex digest are joined into one "size digest" string and compared with
        // the same string built from the bytes on disk.
        EXPECT_EQ(dotest::sqlite(path, QStringLiteral("SELECT fileSize || ' ' || lower(hex(fileDigest)) FROM DocRev WHERE pk = %1").arg(file.rowId)),
                  QStringLiteral("%1 %2").arg(bytes.size()).arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())));
    }
    const TDWBackupVerifier::Report whole = verify();
    // gtest evaluates the streamed message only on failure, so first() is called only when the
    // list is not empty.
    EXPECT_TRUE(whole.problems.isEmpty()) << whole.problems.first().description().toStdString();
    EXPECT_EQ(whole.filesChecked, backedUpFiles());
    EXPECT_EQ(whole.filesWithoutDigest, 0);

    const Target message = target(QStringLiteral("mail"));
    const Target driveFile = target(QStringLiteral("docs"));
    const Target contact = target(QStringLiteral("contacts"));
    // The bytes as first backed up, kept to prove that the next backup fetches files equal to
    // them.
    QMap<QString, QByteArray> originals;
    for (const Target &file : {message, driveFile, contact})
        originals.insert(file.path, bytesOf(file.path));
    // Each service gets a different kind of damage, so a kind reported under the wrong service
    // changes the map and fails the comparison.
    cutShort(message.path);
    flipAByte(driveFile.path);
    remove(contact.path);
    if (HasFatalFailure())
        return;

    const QMap<QString, QString> damaged{{message.docId, QStringLiteral("mail truncated")},
                                         {driveFile.docId, QStringLiteral("docs damaged")},
                                         {contact.docId, QStringLiteral("contacts missing")}};
    const TDWBackupVerifier::Report checked = verify();
    EXPECT_EQ(found(checked), damaged);
    EXPECT_EQ(checked.filesChecked, whole.filesChecked);
    // A check without repair must leave every row as it was.
    EXPECT_EQ(checked.markedForDownload, 0);
    for (const TDWBackupVerifier::Problem &problem : checked.problems)
        EXPECT_TRUE(originals.contains(problem.path)) << problem.description().toStdString();

    // The repair through the asynchronous operation, its report on the main thread.
    std::optional<TDWBackupVerifier::Report> repaired;
    const auto operation = TDWBackupVerifier::operation(*engine, {QString(), true});
    operation->start([&repaired](const TDWError &error, const TDWBackupVerifier::Report &report) {
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        repaired = report;
    });
    // qWaitFor keeps the event loop running until the callback has filled repaired, failing after
    // RunTimeoutMs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return repaired.has_value(); }, RunTimeoutMs));
    EXPECT_EQ(found(*repaired), damaged);
    // One mark per damaged file, and each of those rows now has exportStatus 4.
    EXPECT_EQ(repaired->markedForDownload, 3);
    for (const Target &file : {message, driveFile, contact})
        EXPECT_EQ(dotest::sqlite(storePath(file.service), QStringLiteral("SELECT exportStatus FROM DocRev WHERE pk = %1").arg(file.rowId)), QStringLiteral("4"))
            << file.service.toStdString();

    // After the next backup nothing is found, and each repaired file holds exactly the bytes saved
    // before the damage.
    ASSERT_TRUE(backUpNow());
    const TDWBackupVerifier::Report after = verify();
    EXPECT_TRUE(after.problems.isEmpty()) << after.problems.first().description().toStdString();
    for (auto original = originals.cbegin(); original != originals.cend(); ++original)
        EXPECT_TRUE(bytesOf(original.key()) == original.value()) << original.key().toStdString();
}

// Servers of its own: the first run's sign-in starts from their first state.
class DemoVerifyEarlierLayoutTest : public DemoVerifyTest
{
};

TEST_F(DemoVerifyEarlierLayoutTest, StoresOfTheEarlierLayoutAreUpgradedAndCheckedByPresenceAndListedSize)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    // A Drive file whose listing gave its size.
    const Target driveFile = target(QStringLiteral("docs"), QStringLiteral("r.extensiblePropertiesData LIKE '%fileSize%'"));
    const Target message = target(QStringLiteral("mail"));
    const Target contact = target(QStringLiteral("contacts"));
    const QString dataFile = TDWFileMgr::dataFilePath();
    quitApplication();

    // The account stores as the release before digests left them.
    const QStringList stores = migrationtest::metadataStoreFiles(dataFile).mid(1);
    ASSERT_EQ(stores.size(), Services.size());
    // Written into each store with layoutVersion 1, so the next launch sees a store of the earlier
    // layout and upgrades it.
    const QString earlierHash = TDWMetadataModel::model()->versionHashOfLayout(TDWMetadataModel::AccountServiceConfiguration, 1);
    QMap<QString, QString> rows;
    for (const QString &path : stores) {
        // Nor had mail folders the state of the last pass over them, which came later.
        dotest::sqlite(path, QStringLiteral("ALTER TABLE DocRev DROP COLUMN fileSize; ALTER TABLE DocRev DROP COLUMN fileDigest; "
                                            "ALTER TABLE MailFolder DROP COLUMN uidValidity; ALTER TABLE MailFolder DROP COLUMN uidNext; "
                                            "ALTER TABLE MailFolder DROP COLUMN highestModSeq; ALTER TABLE MailFolder DROP COLUMN modSeqKeptDate; "
                                            "ALTER TABLE MailFolder DROP COLUMN fullPassDate; "
                                            "UPDATE tdw_metadata SET value = '1' WHERE key = 'layoutVersion'; "
                                            "UPDATE tdw_metadata SET value = '%1' WHERE key = 'versionHash';")
                                 .arg(earlierHash));
        ASSERT_EQ(migrationtest::layoutVersion(path), QStringLiteral("1"));
        // Row counts before the upgrade, compared after it to show that no rows were lost.
        rows.insert(path, migrationtest::tableRowCounts(path));
    }

    makeController();
    launch();
    ASSERT_TRUE(startupFinished);
    EXPECT_TRUE(prompted->errors.isEmpty()) << prompted->errors.join(QLatin1Char('\n')).toStdString();
    for (const QString &path : stores) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(migrationtest::layoutVersion(path), migrationtest::currentLayoutVersion(path));
        EXPECT_EQ(migrationtest::tableRowCounts(path).toStdString(), rows.value(path).toStdString());
        migrationtest::expectSound(path);
    }

    remove(message.path);
    cutShort(driveFile.path);
    // Without a digest a changed byte goes unseen: the length is all there is to compare.
    flipAByte(contact.path);
    if (HasFatalFailure())
        return;
    const TDWBackupVerifier::Report checked = verify();
    EXPECT_EQ(found(checked), (QMap<QString, QString>{{message.docId, QStringLiteral("mail missing")}, {driveFile.docId, QStringLiteral("docs truncated")}}));
    EXPECT_EQ(checked.filesChecked, backedUpFiles());
    // After the upgrade no row has a digest, so every check falls back to presence and size.
    EXPECT_EQ(checked.filesWithoutDigest, checked.filesChecked);
}

} // namespace
