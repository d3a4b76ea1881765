#include "agent/TDWBackupVerifier.h"
#include "agent/TDWBackupVerifierError.h"

#include "BackupFolderFixture.h"
#include "TestSupport.h"

#include "common/TDWFileMgr.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class TDWBackupVerifierTest : public BackupFolderFixture
{
protected:
    // The item's revisions with their files recorded as a download records them.
    QList<TDWDocRev::Ptr> addRecordedItem(const QString &docId, const QList<Revision> &revisions)
    {
        const QList<TDWDocRev::Ptr> revs = addItem(docId, docId, revisions);
        for (const TDWDocRev::Ptr &rev : revs)
            if (rev->exportStatus() == TDWDocRev::BackedUp)
                rev->recordFileAt(onDisk(rev->filePath()));
        EXPECT_TRUE(m_moc->save(nullptr));
        return revs;
    }

    TDWBackupVerifier::Report verify(const TDWBackupVerifier::Options &options, TDWError *error = nullptr) const
    {
        std::atomic<bool> cancelled = false;
        return TDWBackupVerifier::verify(*m_stack.engine, options, cancelled, error);
    }

    // "<title> <kind>" of each problem.
    static QStringList found(const TDWBackupVerifier::Report &report)
    {
        QStringList kinds;
        for (const TDWBackupVerifier::Problem &problem : report.problems)
            kinds << problem.title + QLatin1Char(' ') + problem.kindName();
        return kinds;
    }
};

// Files changed in every way a disk or a hand can change them; the revisions
// that are not backed up have no file to check.
TEST_F(TDWBackupVerifierTest, EachWayAFileDiffersFromItsRecordIsReportedAndOnlyTheseAreRepaired)
{
    const QList<TDWDocRev::Ptr> revs = addRecordedItem(QStringLiteral("doc1"), {{QStringLiteral("Whole.txt")},
                                                                                 {QStringLiteral("Grown.txt")},
                                                                                 {QStringLiteral("Same length.txt")},
                                                                                 {QStringLiteral("Folder.txt")},
                                                                                 {QStringLiteral("Pending.txt"), TDWDocRev::DownloadPending, false},
                                                                                 {QStringLiteral("No file.txt")}});
    // Backed up, naming no file: nothing to check, as the check for missing files finds nothing missing.
    revs[5]->setFilePath(QString());
    ASSERT_TRUE(m_moc->save(nullptr));
    const auto path = [&](int k) { return onDisk(revs[k]->filePath()); };
    QFile grown(path(1));
    ASSERT_TRUE(grown.open(QIODevice::Append) && grown.write("more") == 4);
    grown.close();
    QFile same(path(2));
    ASSERT_TRUE(same.open(QIODevice::ReadWrite) && same.write("X") == 1);
    same.close();
    // Something else took the file's name: a folder cannot be read as the file.
    ASSERT_TRUE(QFile::remove(path(3)) && QDir().mkdir(path(3)));

    TDWError error;
    const TDWBackupVerifier::Report checked = verify({Alice, false}, &error);
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(found(checked), (QStringList{QStringLiteral("Grown.txt damaged"), QStringLiteral("Same length.txt damaged"), QStringLiteral("Folder.txt unreadable")}));
    EXPECT_EQ(checked.filesChecked, 4);
    EXPECT_EQ(checked.filesWithoutDigest, 0);
    ASSERT_EQ(checked.problems.size(), 3);
    EXPECT_EQ(checked.problems[0].description(),
              QStringLiteral("%1 docs “Grown.txt” (doc1): damaged (13 bytes of 9): %2").arg(Alice, path(1)));
    for (const TDWDocRev::Ptr &rev : revs)
        EXPECT_EQ(storedExportStatus(rev->objectID()), rev->exportStatus()) << rev->title().toStdString();

    const TDWBackupVerifier::Report repaired = verify({Alice, true});
    EXPECT_EQ(repaired.markedForDownload, 3);
    const QList<qint64> expected{TDWDocRev::BackedUp,        TDWDocRev::FileMissing, TDWDocRev::FileMissing,
                                 TDWDocRev::FileMissing,     TDWDocRev::DownloadPending, TDWDocRev::BackedUp};
    for (int k = 0; k < revs.size(); ++k)
        EXPECT_EQ(storedExportStatus(revs[k]->objectID()), expected[k]) << revs[k]->title().toStdString();
    // What was marked is no longer backed up, so nothing is left to report.
    EXPECT_TRUE(verify({Alice, false}).problems.isEmpty());
}

// More revisions than a batch holds, every seventh file cut short, found across the batches.
TEST_F(TDWBackupVerifierTest, EveryDamagedFileIsFoundAcrossBatches)
{
    QList<Revision> many;
    for (int i = 0; i < TDWBackupVerifier::BatchSize + 300; ++i)
        many.append({QStringLiteral("File %1.txt").arg(i)});
    const QList<TDWDocRev::Ptr> revs = addRecordedItem(QStringLiteral("doc1"), many);
    QStringList cut;
    for (int i = 0; i < revs.size(); i += 7) {
        ASSERT_TRUE(QFile::resize(onDisk(revs[i]->filePath()), 2));
        cut << revs[i]->title() + QStringLiteral(" truncated");
    }
    const TDWBackupVerifier::Report checked = verify({});
    EXPECT_EQ(checked.filesChecked, revs.size());
    EXPECT_EQ(found(checked), cut);
}

// A repair the store refuses to save fails the verification: nothing is told
// as marked, and the file stays recorded as backed up.
TEST_F(TDWBackupVerifierTest, ARepairTheStoreRefusesFailsAndCountsNothingMarked)
{
    const QList<TDWDocRev::Ptr> revs = addRecordedItem(QStringLiteral("doc1"), {{QStringLiteral("Cut.txt")}});
    ASSERT_TRUE(QFile::resize(onDisk(revs[0]->filePath()), 2));
    const auto ignoreRows = [](const TDWSqliteStatement &) { return true; };
    ASSERT_TRUE(m_moc->executeSql(m_store,
                                  QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON \"DocRev\" BEGIN SELECT RAISE(ABORT, 'refused'); END"), {},
                                  ignoreRows, nullptr));

    TDWError error;
    const TDWBackupVerifier::Report report = verify({Alice, true}, &error);
    EXPECT_EQ(error.domain(), TDWBackupVerifierError::Domain);
    EXPECT_EQ(error.code(), TDWBackupVerifierError::RepairFailed);
    EXPECT_EQ(found(report), QStringList{QStringLiteral("Cut.txt truncated")});
    EXPECT_EQ(report.markedForDownload, 0);
    EXPECT_EQ(storedExportStatus(revs[0]->objectID()), TDWDocRev::BackedUp);
}

TEST_F(TDWBackupVerifierTest, AnUnknownAccountAnAbsentBackupFolderAndACancelFailTheVerification)
{
    addRecordedItem(QStringLiteral("doc1"), {{QStringLiteral("Plan.txt")}});
    struct Case
    {
        const char *name;
        std::function<void()> before;
        TDWBackupVerifier::Options options;
        qint64 code;
        std::function<void()> after;
    };
    const QString unmounted = m_backupFolder + QStringLiteral("-unmounted");
    const Case cases[] = {
        {"unknown account", [] {}, {QStringLiteral("nobody@example.com"), false}, TDWBackupVerifierError::NoSuchAccount, [] {}},
        // The chosen folder on a disk that is not mounted: every file would look missing.
        {"absent folder", [&] { ASSERT_TRUE(QDir().rename(m_backupFolder, unmounted)); }, {Alice, true}, TDWBackupVerifierError::NoBackupFolder,
         [&] { ASSERT_TRUE(QDir().rename(unmounted, m_backupFolder)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        TDWError error;
        const TDWBackupVerifier::Report report = verify(c.options, &error);
        c.after();
        EXPECT_EQ(error.domain(), TDWBackupVerifierError::Domain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_TRUE(report.problems.isEmpty());
    }

    const auto operation = TDWBackupVerifier::operation(*m_stack.engine, {});
    operation->cancel();
    TDWError error;
    operation->run(&error);
    EXPECT_EQ(error.code(), TDWBackupVerifierError::Cancelled);
    std::atomic<bool> cancelled = true;
    TDWBackupVerifier::verify(*m_stack.engine, {}, cancelled, &error);
    EXPECT_EQ(error.code(), TDWBackupVerifierError::Cancelled);
}

} // namespace
