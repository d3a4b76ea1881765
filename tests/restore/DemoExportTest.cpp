// Whole-account exports of the demo backed up twice through the application's
// own start-up, now and at each snapshot: the tree against a golden listing,
// the mailboxes against the fake Gmail server's labels, every file read back.
#include "DemoSnapshotsFixture.h"
#include "TestSupport.h"

#include "common/TDWFileMgr.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "restore/TDWAccountExport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>

using demotest::DemoServers;

namespace {

const QStringList ExportedServices = {QStringLiteral("mail"), QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("calendar")};

class DemoExportTest : public demotest::DemoSnapshotsFixture
{
protected:
    // Every entry below `folder`, relative, with each mailbox's UUID folder as "UUID".
    static QStringList listing(const QString &folder)
    {
        static const QRegularExpression uuid(QStringLiteral("/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}(/|$)"));
        QStringList entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << QDir(folder).relativeFilePath(it.next()).replace(uuid, QStringLiteral("/UUID\\1"));
        entries.sort();
        return entries;
    }

    static void expectGolden(const QStringList &entries, const QString &name)
    {
        const QByteArray text = entries.join(QLatin1Char('\n')).toUtf8() + '\n';
        const QString path = tdwtest::sourcePath(QStringLiteral("tests/restore/golden/") + name);
        if (qEnvironmentVariableIntValue("TDW_UPDATE_GOLDEN")) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(text);
            return;
        }
        QFile golden(path);
        ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(text.toStdString(), golden.readAll().toStdString()) << name.toStdString();
    }

    static QByteArray sha256(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex() : QByteArray();
    }

    static QMultiHash<QByteArray, QString> hashesUnder(const QString &folder)
    {
        QMultiHash<QByteArray, QString> hashes;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            hashes.insert(sha256(path), path);
        }
        return hashes;
    }

    // The backed-up files of the latest revisions of the live items of a
    // service (mail: those with a label, as the demo backs up no unlabeled mail).
    static QList<QByteArray> latestBackedUp(const QString &service)
    {
        const auto moc = TDWMasterStore::shared().newMoc();
        const TDWPersistentStorePtr store = TDWMasterStore::shared().storeMgr()->storeForAccountUsername(DemoServers::Address, service);
        QString format = QStringLiteral("latest = 1 and doc.deleted = 0 and exportStatus = 3");
        if (service == QLatin1String("mail"))
            format += QStringLiteral(" and subquery(doc.mailItems, $x, $x.current = 1 and $x.mailFolder.current = 1 and $x.mailFolder.backup = 1).@count != 0");
        const auto revisions = TDWDocRev::withPredicate(TDWPredicate::parse(format), {}, {store}, TDWDocRev::NoLimit, 0, *moc, nullptr);
        EXPECT_TRUE(revisions) << service.toStdString();
        QList<QByteArray> hashes;
        for (const TDWDocRev::Ptr &revision : revisions.value_or(QList<TDWDocRev::Ptr>()))
            hashes << sha256(QDir(TDWFileMgr::backedUpItemsPathForService(service)).filePath(revision->filePath()));
        return hashes;
    }

    static int messageFiles(const QString &mailbox)
    {
        int count = 0;
        QDirIterator it(mailbox, {QStringLiteral("*.emlx")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }

    // Python's plistlib over every Info.plist below `folder`: "MailboxName" of each, or the error.
    static QString mailboxNamesByPython(const QString &folder)
    {
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QStringLiteral("import glob,plistlib,sys\n"
                                                           "names=[plistlib.load(open(p,'rb'),fmt=plistlib.FMT_XML)['MailboxName'] for p in "
                                                           "glob.glob(sys.argv[1]+'/**/Info.plist',recursive=True)]\n"
                                                           "print(','.join(sorted(names)),end='')"),
                      folder});
        if (!python.waitForFinished(30000))
            return QStringLiteral("python3 did not finish");
        return QString::fromUtf8(python.exitCode() == 0 ? python.readAllStandardOutput() : python.readAllStandardError());
    }
};

TEST_F(DemoExportTest, ExportsTheAccountNowAndAtEachSnapshot)
{
    makeTwoSnapshots();
    ASSERT_FALSE(HasFatalFailure());
    const struct
    {
        const char *name;
        QDateTime date;
        QSet<QString> work;
    } cases[] = {{"s1", s1, workAtS1}, {"s2", s2, workAtS2}, {"current", {}, workAtS2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dest = tdwtest::freshDir(QStringLiteral("export"));
        TDWAccountExport run(DemoServers::Address, c.date, dest, ExportedServices);
        ASSERT_EQ(run.run(), TDWAccountExport::Result::Succeeded);
        const QStringList entries = listing(dest);
        expectGolden(entries, QStringLiteral("demo-export-%1.txt").arg(QLatin1String(c.name)));

        const QString gmail = dest + QStringLiteral("/Gmail");
        EXPECT_EQ(messageFiles(gmail + QStringLiteral("/Work.mbox")), c.work.size());
        EXPECT_EQ(messageFiles(gmail + QStringLiteral("/Personal Family.mbox")), serverMembers(QStringLiteral("Personal/Family")).size());
        EXPECT_TRUE(mailboxNamesByPython(gmail).contains(QStringLiteral("Personal Family"))) << mailboxNamesByPython(gmail).toStdString();

        if (!c.date.isValid()) {
            // Every latest backed-up file is somewhere in the export.
            QMultiHash<QByteArray, QString> exported = hashesUnder(dest);
            for (const QString &service : ExportedServices) {
                for (const QByteArray &hash : latestBackedUp(service)) {
                    SCOPED_TRACE(service.toStdString());
                    EXPECT_TRUE(exported.contains(hash)) << hash.toStdString();
                    exported.remove(hash, exported.value(hash));
                }
            }
        }
    }
}

} // namespace
