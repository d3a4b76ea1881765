// Whole-account exports of the demo backed up twice through the application's
// own start-up, now and at each snapshot, headless and through the export
// window that the browser's export button opens: the tree against a golden
// listing, the mailboxes against the fake Gmail server's labels, the task
// lists as iCalendar files, every file read back.
#include "DemoSnapshotsFixture.h"
#include "RestoredMailboxReaders.h"
#include "TestSupport.h"

#include "app/TDWAppController.h"
#include "app/TDWWindowRegistry.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "mail/TDWMailUtils.h"
#include "platform/imap/TDWImapModifiedUtf7.h"
#include "platform/predicate/TDWPredicate.h"
#include "restore/TDWAccountExport.h"
#include "restore/TDWExportBackupWindowController.h"
#include "ui/browser/TDWMainWindowController.h"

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
#include <functional>

using demotest::DemoServers;

namespace {

const QStringList ExportedServices = {QStringLiteral("mail"), QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("calendar"),
                                      QStringLiteral("tasks")};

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

    // The backed-up files of the revisions of the live items of a service at
    // the date (now when invalid): mail without a label included, as the
    // first run backs it up.
    QList<QByteArray> latestBackedUp(const QString &service, const QDateTime &date) const
    {
        const auto moc = engine->masterStore().newMoc();
        const TDWPersistentStorePtr store = engine->masterStore().storeMgr()->storeForAccountUsername(DemoServers::Address, service);
        const TDWPredicate live = date.isValid() ? TDWPredicate::parse(QStringLiteral("exportStatus = 3 and firstSeenDate <= %@ and "
                                                                                      "(obsoletedDate = nil or obsoletedDate > %@)"),
                                                                       {date, date})
                                                 : TDWPredicate::parse(QStringLiteral("exportStatus = 3 and latest = 1 and doc.deleted = 0"));
        const auto revisions = TDWDocRev::withPredicate(live, {}, {store}, TDWDocRev::NoLimit, 0, *moc, nullptr);
        EXPECT_TRUE(revisions) << service.toStdString();
        QList<QByteArray> hashes;
        for (const TDWDocRev::Ptr &revision : revisions.value_or(QList<TDWDocRev::Ptr>()))
            if (!revision->filePath().isEmpty())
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

    // tests/restore/check_exported_mail.py on the export's mailboxes, against the server's messages saved then.
    QJsonObject mailVerdict(const QString &mailboxes, const QString &savedMessages) const
    {
        QProcess python;
        python.start(QStringLiteral("python3"), {tdwtest::sourcePath(QStringLiteral("tests/restore/check_exported_mail.py")), mailboxes,
                                                 TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail")),
                                                 s_servers->value(QStringLiteral("TDW_EXTRA_CA")), s_servers->value(QStringLiteral("IMAP_PORT")),
                                                 DemoServers::Address, DemoServers::SampleToken, savedMessages});
        EXPECT_TRUE(python.waitForFinished(demotest::RunTimeoutMs));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }

    // Python's mailbox module, Dovecot and notmuch (demotest::readRestoredMailbox)
    // on an exported Maildir or folder of mbox files, against the fake server's messages now.
    QJsonObject mailboxVerdict(const QString &kind, const QString &path) const
    {
        return demotest::readRestoredMailbox(*s_servers, kind, path);
    }

    // The labels that get a record, by their readable names, with the All Mail
    // UIDs each held in `mail`; "Unlabeled" those in none of them.
    static QHash<QString, QSet<int>> recordedLabels(const ServerMail &mail)
    {
        static const QStringList unrecorded = {QStringLiteral("[Gmail]/All Mail"), QStringLiteral("[Gmail]/Spam"),
                                               QStringLiteral("[Gmail]/Starred"), QStringLiteral("[Gmail]/Trash")};
        QHash<QString, QSet<int>> labels;
        QSet<int> labeled;
        for (auto folder = mail.folders.cbegin(); folder != mail.folders.cend(); ++folder) {
            if (unrecorded.contains(folder.key()))
                continue;
            labels.insert(folder.key(), folder.value());
            labeled += folder.value();
        }
        labels.insert(QStringLiteral("Unlabeled"), mail.folders.value(unrecorded.first()) - labeled);
        return labels;
    }

    // The export of the demo at `date`, whose fake Gmail server then held `mail`:
    //  - each Drive file holds the bytes the sample serves for its title;
    //  - every backed-up file of the date is in it, as often as backed up;
    //  - each mailbox holds exactly the messages of its folder on the server
    //    (Unlabeled those in no folder that has a record), each message file
    //    sound by the message-file checker against the server's message then.
    void checkExport(const QString &dest, const QDateTime &date, const ServerMail &mail)
    {
        const QHash<QString, QByteArray> sample = sampleDriveFiles();
        int driveFiles = 0;
        QDirIterator drive(dest + QStringLiteral("/Drive"), QDir::Files, QDirIterator::Subdirectories);
        while (drive.hasNext()) {
            const QFileInfo exported(drive.next());
            const QString title = sample.contains(exported.fileName()) ? exported.fileName() : exported.completeBaseName();
            EXPECT_TRUE(sample.contains(title)) << "not in the sample: " << exported.filePath().toStdString();
            EXPECT_EQ(readAll(exported.filePath()), sample.value(title)) << exported.filePath().toStdString();
            ++driveFiles;
        }
        EXPECT_GT(driveFiles, 0);

        QMultiHash<QByteArray, QString> exported = hashesUnder(dest);
        for (const QString &service : ExportedServices) {
            SCOPED_TRACE(service.toStdString());
            const QList<QByteArray> backedUp = latestBackedUp(service, date);
            EXPECT_FALSE(backedUp.isEmpty());
            for (const QByteArray &hash : backedUp) {
                EXPECT_TRUE(exported.contains(hash)) << hash.toStdString();
                exported.remove(hash, exported.value(hash));
            }
        }

        const QString gmail = dest + QStringLiteral("/Gmail");
        const QJsonObject verdict = mailVerdict(gmail, mail.savedMessages);
        EXPECT_TRUE(verdict.value(QStringLiteral("problems")).toArray().isEmpty()) << QJsonDocument(verdict).toJson().toStdString();
        const QJsonObject counts = verdict.value(QStringLiteral("mailboxes")).toObject();
        const QJsonObject uids = verdict.value(QStringLiteral("uids")).toObject();
        // The folders that get no record, and All Mail, make no mailbox.
        static const QStringList unrecorded = {QStringLiteral("[Gmail]/All Mail"), QStringLiteral("[Gmail]/Spam"),
                                               QStringLiteral("[Gmail]/Starred"), QStringLiteral("[Gmail]/Trash")};
        QHash<QString, QSet<int>> expected;
        QSet<int> labeled;
        for (auto folder = mail.folders.cbegin(); folder != mail.folders.cend(); ++folder) {
            if (unrecorded.contains(folder.key()))
                continue;
            QString label = folder.key();
            expected.insert(TDWMailUtils::mailboxFolderName(label.replace(QLatin1Char('/'), QLatin1Char(' '))), folder.value());
            labeled += folder.value();
        }
        ASSERT_TRUE(mail.folders.contains(unrecorded.first()));
        expected.insert(QStringLiteral("Unlabeled.mbox"), mail.folders.value(unrecorded.first()) - labeled);
        const QStringList mailboxes = QDir(gmail).entryList({QStringLiteral("*.mbox")}, QDir::Dirs);
        EXPECT_GT(mailboxes.size(), 5);
        for (const QString &mailbox : mailboxes) {
            SCOPED_TRACE(mailbox.toStdString());
            ASSERT_TRUE(expected.contains(mailbox)) << "no server folder of that name";
            const QSet<int> want = expected.value(mailbox);
            QSet<int> got;
            for (const QJsonValue &uid : uids.value(mailbox).toArray())
                got.insert(uid.toInt());
            EXPECT_EQ(counts.value(mailbox).toInt(), want.size());
            EXPECT_EQ(got, want);
        }
    }

    // tests/services/check_icalendar.py (python3-vobject and python3-icalendar) on the exported
    // task list Errands: its one to-do, done only at S2. Empty when both readers agree.
    static QString errandsProblems(const QString &dest, bool leaseDone)
    {
        const QJsonObject lease{{QStringLiteral("component"), QStringLiteral("VTODO")}, {QStringLiteral("uid"), QStringLiteral("t-post")},
                                {QStringLiteral("summary"), QStringLiteral("Post the lease")}, {QStringLiteral("due"), QStringLiteral("2026-02-01")},
                                {QStringLiteral("status"), leaseDone ? QStringLiteral("COMPLETED") : QStringLiteral("NEEDS-ACTION")},
                                {QStringLiteral("completed"), leaseDone ? QJsonValue(QStringLiteral("2026-01-20T10:00:00Z")) : QJsonValue()},
                                {QStringLiteral("position"), QStringLiteral("00000000000000000000")}};
        const QString expected = QDir(tdwtest::freshDir(QStringLiteral("expected"))).filePath(QStringLiteral("errands.json"));
        QFile file(expected);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(QJsonArray{lease}).toJson()) < 0)
            return QStringLiteral("the expected to-do could not be written");
        file.close();
        QProcess checker;
        checker.setProcessChannelMode(QProcess::MergedChannels);
        checker.start(qEnvironmentVariable("TDW_DEBIAN_PYTHON3", QStringLiteral("python3")),
                      {tdwtest::sourcePath(QStringLiteral("tests/services/check_icalendar.py")), dest + QStringLiteral("/Tasks/Errands.ics"), expected});
        if (!checker.waitForFinished(60000))
            return QStringLiteral("the checker did not finish");
        return checker.exitCode() == 0 ? QString() : QString::fromUtf8(checker.readAll());
    }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

    static void picture(QWidget *widget, const QString &name)
    {
        if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty()) {
            EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
        }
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
        const ServerMail *mail;
    } cases[] = {{"s1", s1, workAtS1, &mailAtS1}, {"s2", s2, workAtS2, &mailAtS2}, {"current", {}, workAtS2, &mailAtS2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dest = tdwtest::freshDir(QStringLiteral("export"));
        TDWAccountExport run(*engine, DemoServers::Address, c.date, dest, ExportedServices);
        ASSERT_EQ(run.run(), TDWAccountExport::Result::Succeeded);
        const QStringList entries = listing(dest);
        expectGolden(entries, QStringLiteral("demo-export-%1.txt").arg(QLatin1String(c.name)));

        const QString gmail = dest + QStringLiteral("/Gmail");
        EXPECT_EQ(messageFiles(gmail + QStringLiteral("/Work.mbox")), c.work.size());
        EXPECT_TRUE(mailboxNamesByPython(gmail).contains(QStringLiteral("Personal Family"))) << mailboxNamesByPython(gmail).toStdString();
        EXPECT_EQ(errandsProblems(dest, c.date != s1).toStdString(), "");
        checkExport(dest, c.date, *c.mail);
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
        const ServerMail *mail;
    } cases[] = {{"s1", s1, &mailAtS1}, {"s2", s2, &mailAtS2}, {"current", {}, &mailAtS2}};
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
            box->setChecked(true);
        EXPECT_EQ(window->checkedServices(), ExportedServices);
        const QString dest = exportFrom(window);
        expectGolden(listing(dest), QStringLiteral("demo-export-%1.txt").arg(QLatin1String(c.name)));
        // The window goes once its export has succeeded.
        EXPECT_TRUE(waitFor([this] { return exportWindows().isEmpty(); }));

        checkExport(dest, c.date, *c.mail);
    }
}

// The mail alone exported now as a Maildir and as mbox files: every label's
// mailbox holds exactly the messages the server gives it, each with the bytes
// backed up (Maildir: flags in its name, dated by its internal date; mbox:
// after undoing the quoting), and nothing but the export stays beside it.
TEST_F(DemoExportTest, ExportsTheMailAsMaildirAndAsMbox)
{
    makeTwoSnapshots();
    ASSERT_FALSE(HasFatalFailure());
    const QHash<QString, QSet<int>> labels = recordedLabels(mailAtS2);
    ASSERT_GT(labels.size(), 5);
    // The name each format gives a label's mailbox, as the checker reports it.
    const auto maildirName = [](const QString &label) {
        // INBOX is the root; the rest Maildir++ folders by the server's spelling.
        return label == QStringLiteral("INBOX") ? QString() : TDWImapModifiedUtf7::encode(label).replace(QLatin1Char('/'), QLatin1Char('.'));
    };
    const auto mboxName = [](const QString &label) { return TDWMailUtils::mailboxFolderName(QString(label).replace(QLatin1Char('/'), QLatin1Char(' '))); };
    const struct
    {
        const char *kind;
        TDWMailboxFormat format;
        std::function<QString(const QString &)> name;
    } cases[] = {{"maildir", TDWMailboxFormat::Maildir, maildirName}, {"mbox", TDWMailboxFormat::Mbox, mboxName}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const QString parent = tdwtest::freshDir(QStringLiteral("export"));
        const QString dest = parent + QStringLiteral("/Mail");
        TDWAccountExport run(*engine, DemoServers::Address, {}, dest, {QStringLiteral("mail")});
        run.setMailboxFormat(c.format);
        ASSERT_EQ(run.run(), TDWAccountExport::Result::Succeeded);
        // No staging folder is left beside the export.
        EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Mail")});

        const QJsonObject verdict = mailboxVerdict(QString::fromLatin1(c.kind), dest);
        EXPECT_TRUE(verdict.value(QStringLiteral("problems")).toArray().isEmpty()) << QJsonDocument(verdict).toJson().toStdString();
        const QJsonObject mailboxes = verdict.value(QStringLiteral("mailboxes")).toObject();
        QHash<QString, QSet<int>> want;
        for (auto label = labels.cbegin(); label != labels.cend(); ++label)
            want.insert(c.name(label.key()), label.value());
        QHash<QString, QSet<int>> got;
        for (auto mailbox = mailboxes.constBegin(); mailbox != mailboxes.constEnd(); ++mailbox) {
            QSet<int> &uids = got[mailbox.key()];
            const QJsonArray messages = mailbox.value().toArray();
            for (const QJsonValue &uid : messages)
                uids.insert(uid.toInt());
            // A message is in its label's mailbox once.
            EXPECT_EQ(uids.size(), messages.size()) << mailbox.key().toStdString();
        }
        QStringList wantNames = want.keys(), gotNames = got.keys();
        wantNames.sort();
        gotNames.sort();
        EXPECT_EQ(gotNames, wantNames);
        for (const QString &name : wantNames)
            EXPECT_EQ(got.value(name), want.value(name)) << name.toStdString();
    }
}

} // namespace
