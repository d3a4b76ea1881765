// Reliability of the whole mail backup: a run stopped (SIGKILL) just before
// one of its message files or store saves and started again loses no message
// (each has a file holding the server's bytes), keeps one latest revision per
// message and ends as a run that was never stopped.
#include "MailKillFixture.h"

#include "common/TDWServiceTable.h"
#include "platform/foundation/TDWSafeFile.h"

#include <QDirIterator>

namespace {

// Enough messages for the downloads' four requests in flight to overlap
// their writes, few enough for a kill at every fifth write to stay quick.
constexpr int MessageCount = 60;
constexpr int KillStride = 5;

// The message files of a data folder by docId, as their bytes, and the files
// no revision names.
struct MessageFiles
{
    QMap<QString, QByteArray> byDocId;
    QStringList unnamed;
};

// The docIds whose file is missing from or differs between the two.
QStringList differingFiles(const QMap<QString, QByteArray> &actual, const QMap<QString, QByteArray> &expected)
{
    QStringList docIds;
    for (auto it = expected.begin(); it != expected.end(); ++it)
        if (actual.value(it.key()) != it.value())
            docIds.append(it.key());
    for (const QString &docId : actual.keys())
        if (!expected.contains(docId))
            docIds.append(docId);
    return docIds;
}

class MailBackupKillTest : public MailKillFixture
{
protected:
    // Generated messages with 8-bit bytes in headers and bodies, some in labels.
    static QList<QByteArray> messages()
    {
        QList<QByteArray> raw;
        for (int i = 0; i < MessageCount; ++i)
            raw.append("Date: Tue, 03 Mar 2020 10:" + QByteArray::number(10 + i % 50) + ":00 +0100\r\nFrom: Bob <bob@example.org>\r\n"
                       "Subject: Caf\xe9 " + QByteArray::number(i) + "\r\n\r\nline one \x8e\r\n" + QByteArray(i * 37, 'x') + "\r\n");
        return raw;
    }

    static QJsonObject mailbox()
    {
        QJsonArray scenario;
        const QList<QByteArray> raw = messages();
        for (qsizetype i = 0; i < raw.size(); ++i)
            scenario.append(QJsonObject{{"raw_base64", QString::fromLatin1(raw.at(i).toBase64())},
                                        {"flags", i % 3 ? QJsonArray{"\\Seen"} : QJsonArray{}},
                                        {"labels", i % 4 ? QJsonArray{"\\Inbox"} : QJsonArray{"\\Inbox", "Work"}}});
        return {{"messages", scenario}};
    }

    MessageFiles messageFiles(const QString &dataDir) const
    {
        const QString folder = QDir(dataDir).filePath(QStringLiteral("backups/") + m_engine->serviceTable().serviceConfig(QStringLiteral("mail")).itemDir);
        QMap<QString, QString> docIdByPath;
        const QString rows = query(dataDir, QStringLiteral("SELECT d.docId, r.filePath FROM DocRev r JOIN Doc d ON r.doc = d.pk WHERE r.latest = 1;"));
        for (const QString &row : rows.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            docIdByPath.insert(QDir(folder).filePath(row.section(QLatin1Char('|'), 1)), row.section(QLatin1Char('|'), 0, 0));
        MessageFiles files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!docIdByPath.contains(path))
                files.unnamed.append(QDir(folder).relativeFilePath(path));
            else if (file.open(QIODevice::ReadOnly))
                files.byDocId.insert(docIdByPath.value(path), file.readAll());
        }
        return files;
    }

    // Runs `step` in `dataDir` killed before write `killAt`, then again to its
    // end, and checks that the store and the message files are what the run
    // never stopped left; answers the files, whose unnamed ones each test
    // judges, and counts in `killedRuns` a run the kill did stop.
    MessageFiles stopAndRunAgain(const QString &step, const QString &dataDir, int days, int killAt, const QString &expected,
                                 const MessageFiles &expectedFiles, int &killedRuns)
    {
        const Run stopped = runStep(step, dataDir, days, killAt);
        if (stopped.killed)
            ++killedRuns;
        else
            EXPECT_EQ(stopped.exitCode, 0);
        const Run again = runStep(step, dataDir, days, 0);
        EXPECT_FALSE(again.killed);
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_EQ(difference(dump(dataDir), expected), QString());
        const MessageFiles files = messageFiles(dataDir);
        EXPECT_EQ(differingFiles(files.byDocId, expectedFiles.byDocId), QStringList());
        return files;
    }
};

// Whether the message file holds the server's bytes (CR LF as LF) after its count line.
bool holdsServerBytes(const QByteArray &file, QByteArray server)
{
    server.replace("\r\n", "\n");
    const qsizetype lineEnd = file.indexOf('\n');
    return lineEnd > 0 && file.left(lineEnd).trimmed().toLongLong() == server.size() && file.mid(lineEnd + 1, server.size()) == server;
}

// "backup" downloads after the listing; "backup-fast" while the listing stores its batches.
class MailBackupKillStepTest : public MailBackupKillTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(MailBackupKillStepTest, ABackupStoppedAtEveryFifthWriteAndStartedAgainEndsAsIfNeverStopped)
{
    const QString step = QString::fromLatin1(GetParam());
    ASSERT_TRUE(startServer(mailbox()));
    const QString reference = tdwtest::freshDir(QStringLiteral("reference"));
    const Run first = referenceRun(step, reference, 0);
    ASSERT_EQ(first.exitCode, 0);
    // A file and a save at least for each message.
    ASSERT_GT(first.writes, MessageCount);
    const QString expected = dump(reference);
    EXPECT_FALSE(expected.contains(QStringLiteral("two latest")));
    const MessageFiles expectedFiles = messageFiles(reference);
    EXPECT_EQ(expectedFiles.unnamed, QStringList());
    ASSERT_EQ(expectedFiles.byDocId.size(), MessageCount);

    // Every message's file holds the bytes the server sent.
    const QList<QByteArray> raw = messages();
    QSet<int> matched;
    for (const QByteArray &file : expectedFiles.byDocId)
        for (int i = 0; i < raw.size(); ++i)
            if (holdsServerBytes(file, raw.at(i)))
                matched.insert(i);
    EXPECT_EQ(matched.size(), MessageCount);

    // The download records the statuses of the files saved meanwhile in one
    // store save, so how many saves a run makes depends on its timing: a run
    // that ends before the write it was to be stopped at must be whole.
    int killedRuns = 0;
    for (int n = 1; n <= first.writes; n += KillStride) {
        SCOPED_TRACE(testing::Message() << "killed before write " << n << " of " << first.writes);
        const MessageFiles files = stopAndRunAgain(step, tdwtest::freshDir(QStringLiteral("killed")), 0, n, expected, expectedFiles, killedRuns);
        // What the kill left unfinished is only a temporary file, which start-up sweeps away.
        for (const QString &path : files.unnamed)
            EXPECT_TRUE(TDWSafeFile::isTemporaryName(QFileInfo(path).fileName())) << path.toStdString();
        if (HasFailure())
            return;
    }
    // Every message makes a file write, so most points lie within every run.
    EXPECT_GE(killedRuns, (MessageCount + KillStride - 1) / KillStride);
}

// A run after flags changed makes the changed messages' new files from their
// earlier ones, without a download (the server refuses every message body
// here): stopped at any of its writes and started again, it ends as if never
// stopped, the earlier files untouched.
TEST_F(MailBackupKillTest, AFlagChangeRunStoppedAtAnyWriteAndStartedAgainEndsAsIfNeverStopped)
{
    const QString step = QStringLiteral("backup-fast");
    constexpr int Messages = 24;
    QJsonArray scenario;
    for (int i = 0; i < Messages; ++i)
        scenario.append(QJsonObject{{"raw", QStringLiteral("Date: Tue, 03 Mar 2020 10:%1:00 +0100\r\nSubject: plain %2\r\n\r\nbody %2\r\n").arg(10 + i).arg(i)},
                                    {"labels", QJsonArray{"\\Inbox"}}});
    ASSERT_TRUE(startServer({{"messages", scenario}}));
    const QString first = tdwtest::freshDir(QStringLiteral("first"));
    ASSERT_EQ(referenceRun(step, first, 0).exitCode, 0);
    const MessageFiles before = messageFiles(first);
    ASSERT_EQ(before.byDocId.size(), Messages);

    const QJsonArray listed = serverMessages();
    int changed = 0;
    for (int i = 0; i < Messages; i += 3, ++changed)
        m_server.control({{"op", "flag"}, {"uid", listed.at(i).toObject().value(QStringLiteral("uid"))}, {"add", QJsonArray{"\\Seen", "\\Flagged"}}});
    m_server.control({{"op", "fault"}, {"type", "no"}, {"command", "UID FETCH"}, {"contains", "BODY.PEEK[])"}, {"times", 1000000}});
    const QString reference = tdwtest::freshDir(QStringLiteral("reference"));
    copyFolder(first, reference);
    const Run second = runStep(step, reference, 1, 0);
    ASSERT_EQ(second.exitCode, 0);
    const QString expected = dump(reference);
    EXPECT_EQ(query(reference, QStringLiteral("SELECT count(*) FROM DocRev WHERE exportStatus = 3;")).trimmed(), QString::number(Messages + changed));
    const MessageFiles expectedFiles = messageFiles(reference);
    EXPECT_EQ(differingFiles(expectedFiles.byDocId, before.byDocId).size(), changed);
    QStringList earlierFiles = expectedFiles.unnamed;
    earlierFiles.sort();
    EXPECT_EQ(earlierFiles.size(), changed);

    // A write for each new file at least.
    ASSERT_GT(second.writes, changed);
    int killedRuns = 0;
    for (int n = 1; n <= second.writes; ++n) {
        SCOPED_TRACE(testing::Message() << "killed before write " << n << " of " << second.writes);
        const QString dir = tdwtest::freshDir(QStringLiteral("killed"));
        copyFolder(first, dir);
        const MessageFiles files = stopAndRunAgain(step, dir, 1, n, expected, expectedFiles, killedRuns);
        QStringList unnamed;
        for (const QString &path : files.unnamed)
            if (!TDWSafeFile::isTemporaryName(QFileInfo(path).fileName()))
                unnamed.append(path);
        unnamed.sort();
        EXPECT_EQ(unnamed, earlierFiles);
        if (HasFailure())
            return;
    }
    EXPECT_GE(killedRuns, changed);
}

INSTANTIATE_TEST_SUITE_P(Steps, MailBackupKillStepTest, ::testing::Values("backup", "backup-fast"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return info.param == std::string("backup") ? "AfterTheListing" : "WhileListing"; });

} // namespace
