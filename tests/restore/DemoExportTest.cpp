// Whole-account exports of the demo backed up twice through the application's
// own start-up, now and at each snapshot, headless and through the export
// window that the browser's export button opens: the tree against a golden
// listing, the mailboxes against the fake Gmail server's labels, every file
// read back.
#include "DemoSnapshotsFixture.h"
#include "TestSupport.h"

#include "app/TDWAppController.h"
#include "app/TDWWindowRegistry.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "restore/TDWAccountExport.h"
#include "restore/TDWExportBackupWindowController.h"
#include "ui/TDWMainWindowController.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>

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

    TDWMainWindowController *browser() const { return controller->windows()->mainWindowController(); }

    QList<TDWExportBackupWindowController *> exportWindows() const
    {
        QList<TDWExportBackupWindowController *> windows;
        for (QObject *each : controller->windows()->miscWindowControllers())
            if (auto *window = qobject_cast<TDWExportBackupWindowController *>(each))
                windows << window;
        return windows;
    }

    // Presses the browser's export button: the one new export window, once it lists the services.
    TDWExportBackupWindowController *pressExport()
    {
        const qsizetype before = exportWindows().size();
        EXPECT_TRUE(browser()->exportButton()->isEnabled());
        browser()->exportButton()->click();
        EXPECT_EQ(exportWindows().size(), before + 1);
        TDWExportBackupWindowController *window = exportWindows().value(before);
        EXPECT_TRUE(window && waitFor([window] {
            const QList<QCheckBox *> boxes = window->findChildren<QCheckBox *>();
            return !boxes.isEmpty() && std::all_of(boxes.begin(), boxes.end(), [](const QCheckBox *box) { return box->isVisible(); });
        }));
        return window;
    }

    // Runs the window's export into a new folder of the sandbox, as the file dialog hands it over.
    QString exportFrom(TDWExportBackupWindowController *window)
    {
        const QString destination = tdwtest::freshDir(QStringLiteral("export")) + QStringLiteral("/Exported backups");
        QSignalSpy ended(window, &TDWExportBackupWindowController::exportEnded);
        EXPECT_TRUE(window->exportTo(destination, false));
        EXPECT_TRUE(waitFor([&ended] { return !ended.isEmpty(); }));
        EXPECT_EQ(ended.value(0).value(0).toInt(), int(TDWAccountExport::Result::Succeeded));
        return destination;
    }

    // tests/restore/check_exported_mail.py on the export's mailboxes.
    QJsonObject mailVerdict(const QString &mailboxes) const
    {
        QProcess python;
        python.start(QStringLiteral("python3"), {tdwtest::sourcePath(QStringLiteral("tests/restore/check_exported_mail.py")), mailboxes,
                                                 TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail")),
                                                 s_servers->value(QStringLiteral("TDW_EXTRA_CA")), s_servers->value(QStringLiteral("IMAP_PORT")),
                                                 DemoServers::Address, DemoServers::SampleToken});
        EXPECT_TRUE(python.waitForFinished(demotest::RunTimeoutMs));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }

    static void picture(QWidget *widget, const QString &name)
    {
        if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty())
            EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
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

// The browser's Export… button opens the export window for the account and
// the snapshot shown; with the boxes of the headless exports on, its export
// equals theirs, and every message file is a sound copy of its message.
TEST_F(DemoExportTest, TheBrowsersExportButtonExportsTheAccountAsShown)
{
    makeTwoSnapshots();
    ASSERT_FALSE(HasFatalFailure());
    if (!browser())
        controller->windows()->showMainWindow();
    ASSERT_TRUE(browser());
    ASSERT_TRUE(waitFor([this] { return browser()->currentAccountUsername() == DemoServers::Address; }));
    const struct
    {
        const char *name;
        QDateTime date;
        QSet<QString> work;
    } cases[] = {{"s1", s1, workAtS1}, {"s2", s2, workAtS2}, {"current", {}, workAtS2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        browser()->setSnapshotDate(c.date);
        if (c.date == s1)
            picture(browser()->window(), QStringLiteral("browser-export-button"));
        TDWExportBackupWindowController *window = pressExport();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->accountUsername(), DemoServers::Address);
        EXPECT_EQ(window->snapshotDate(), c.date);
        if (c.date == s1)
            picture(window, QStringLiteral("export-window"));
        for (QCheckBox *box : window->findChildren<QCheckBox *>())
            box->setChecked(box->text() != QLatin1String("Tasks"));
        EXPECT_EQ(window->checkedServices(), ExportedServices);
        const QString dest = exportFrom(window);
        expectGolden(listing(dest), QStringLiteral("demo-export-%1.txt").arg(QLatin1String(c.name)));
        // The window goes once its export has succeeded.
        EXPECT_TRUE(waitFor([this] { return exportWindows().isEmpty(); }));

        const QString gmail = dest + QStringLiteral("/Gmail");
        if (!c.date.isValid()) {
            const QJsonObject verdict = mailVerdict(gmail);
            EXPECT_TRUE(verdict.value(QStringLiteral("problems")).toArray().isEmpty()) << QJsonDocument(verdict).toJson().toStdString();
            const QJsonObject mailboxes = verdict.value(QStringLiteral("mailboxes")).toObject();
            EXPECT_EQ(mailboxes.value(QStringLiteral("Work.mbox")).toInt(), c.work.size());
            EXPECT_EQ(mailboxes.value(QStringLiteral("Personal Family.mbox")).toInt(), serverMembers(QStringLiteral("Personal/Family")).size());
        } else {
            EXPECT_EQ(messageFiles(gmail + QStringLiteral("/Work.mbox")), c.work.size());
        }
    }
}

} // namespace
