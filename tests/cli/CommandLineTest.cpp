// tidewell-cli as a user or a timer runs it: a child process with no display
// (QT_QPA_PLATFORM and DISPLAY unset), on the settings and stores of a backup
// the desktop program made of the demo's account, against the demo's servers.
#include "DemoSnapshotsFixture.h"
#include "TestBrowser.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "app/TDWSingleInstance.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWMasterStore.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using demotest::DemoServers;

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;

    QStringList outLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QStringList errLines() const { return err.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

std::ostream &operator<<(std::ostream &stream, const Outcome &run)
{
    return stream << "exit " << run.exitCode << "\nstdout:\n" << run.out.toStdString() << "\nstderr:\n" << run.err.toStdString();
}

// Runs a program to its end while this thread's event loop goes on, so that an
// instance this test holds can answer it.
Outcome runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, demotest::RunTimeoutMs)) << arguments.join(' ').toStdString();
    return Outcome{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAllStandardOutput()),
               QString::fromUtf8(process.readAllStandardError())};
}

QString dateText(const QDateTime &date)
{
    return date.toTimeZone(QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

class CommandLineTest : public demotest::DemoSnapshotsFixture
{
protected:
    // The environment of a server's shell: no display of any kind.
    static QProcessEnvironment headless()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            environment.remove(QString::fromLatin1(name));
        return environment;
    }

    Outcome cli(const QStringList &arguments, const QProcessEnvironment &environment = headless())
    {
        const Outcome run = runProgram(QStringLiteral(TDW_CLI_PROGRAM), arguments, environment);
        outputs += run.out + run.err;
        return run;
    }

    // The desktop program made the backup; it is ended, as when the user quits it.
    void quitDesktopProgram()
    {
        if (const auto credential = TDWKeychainMgr::keychainMgr()->credentialForUsername(DemoServers::Address)) {
            secrets << credential->accessToken() << credential->refreshToken();
        }
        controller.reset();
        QCoreApplication::processEvents();
        engine.reset();
        TDWMasterStore::shared().setStoreMgr(nullptr);
        TDWMasterStore::shared().setPersistentStoreCoordinator(nullptr);
    }

    // tests/restore/check_restored_mailbox.py on a restored or exported
    // Maildir or mbox, against the fake server's messages now.
    QJsonObject mailboxVerdict(const QString &kind, const QString &path) const
    {
        QProcess python;
        python.start(QStringLiteral("python3"), {tdwtest::sourcePath(QStringLiteral("tests/restore/check_restored_mailbox.py")), kind, path,
                                                 s_servers->value(QStringLiteral("TDW_EXTRA_CA")), s_servers->value(QStringLiteral("IMAP_PORT")),
                                                 DemoServers::Address, DemoServers::SampleToken});
        EXPECT_TRUE(python.waitForFinished(demotest::RunTimeoutMs));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }

    static QSet<int> uidsOf(const QJsonValue &value)
    {
        QSet<int> uids;
        for (const QJsonValue &uid : value.toArray())
            uids.insert(uid.toInt());
        return uids;
    }

    // Every output of every run, for the check that no token is ever printed.
    QString outputs;
    // The tokens the desktop program signed in with.
    QStringList secrets{DemoServers::SampleToken, QStringLiteral("1//demo-sample-account")};
};

TEST_F(CommandLineTest, BacksUpAndListsRestoresAndExportsAtEachSnapshot)
{
    makeTwoSnapshots();
    ASSERT_FALSE(HasFatalFailure());
    quitDesktopProgram();

    // The snapshots, oldest first, as --at takes them.
    Outcome run = cli({QStringLiteral("list"), QStringLiteral("--snapshots")});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.outLines(), (QStringList{dateText(s1), dateText(s2)})) << run;
    EXPECT_TRUE(run.err.isEmpty()) << run;

    {
        SCOPED_TRACE("backup, then status");
        run = cli({QStringLiteral("backup")});
        EXPECT_EQ(run.exitCode, 0) << run;
        EXPECT_TRUE(run.err.isEmpty()) << run;
        EXPECT_TRUE(run.out.contains(DemoServers::Address)) << run;
        const Outcome snapshots = cli({QStringLiteral("list"), QStringLiteral("--snapshots")});
        EXPECT_EQ(snapshots.outLines().size(), 3) << snapshots;
        EXPECT_GT(snapshots.outLines().value(2), dateText(s2)) << snapshots;

        const Outcome text = cli({QStringLiteral("status")});
        EXPECT_EQ(text.exitCode, 0) << text;
        EXPECT_EQ(text.outLines().last(), QStringLiteral("Newest snapshot: %1").arg(snapshots.outLines().value(2))) << text;
        const Outcome json = cli({QStringLiteral("status"), QStringLiteral("--json")});
        EXPECT_EQ(json.exitCode, 0) << json;
        const QJsonObject status = QJsonDocument::fromJson(json.out.toUtf8()).object();
        EXPECT_TRUE(status.value(QStringLiteral("allBackedUp")).toBool()) << json;
        EXPECT_EQ(status.value(QStringLiteral("newestSnapshot")).toString(), snapshots.outLines().value(2));
        const QJsonArray accounts = status.value(QStringLiteral("accounts")).toArray();
        ASSERT_EQ(accounts.size(), 1) << json;
        EXPECT_EQ(accounts[0][QStringLiteral("account")].toString(), DemoServers::Address);
        QStringList services;
        for (const QJsonValue &service : accounts[0][QStringLiteral("services")].toArray()) {
            services << service[QStringLiteral("service")].toString();
            EXPECT_EQ(service[QStringLiteral("status")].toString(), QStringLiteral("backedUp")) << json;
        }
        QStringList expected = demotest::Services;
        services.sort();
        expected.sort();
        EXPECT_EQ(services, expected) << json;
        // One text line per service and the snapshot's.
        EXPECT_EQ(text.outLines().size(), services.size() + 1) << text;
    }

    const Outcome entries = cli({QStringLiteral("list")});
    ASSERT_EQ(entries.exitCode, 0) << entries;
    // The label, under the headings the browser's source list shows (the contacts have a group "Work" too).
    const QString work = QStringLiteral("LABELS/Work");
    ASSERT_TRUE(entries.outLines().contains(work)) << entries;

    {
        SCOPED_TRACE("list at both snapshots: message B left Work in between");
        const Outcome atS1 = cli({QStringLiteral("list"), QStringLiteral("--at"), dateText(s1), work});
        const Outcome atS2 = cli({QStringLiteral("list"), QStringLiteral("--at"), dateText(s2), work});
        EXPECT_EQ(atS1.exitCode, 0) << atS1;
        EXPECT_EQ(atS2.exitCode, 0) << atS2;
        EXPECT_EQ(atS1.outLines().size(), workAtS1.size()) << atS1;
        EXPECT_EQ(atS2.outLines().size(), workAtS2.size()) << atS2;
        // Every row at the second is one of the first's; the first has one more (B).
        QStringList onlyAtS1 = atS1.outLines();
        for (const QString &row : atS2.outLines())
            EXPECT_TRUE(onlyAtS1.removeOne(row)) << row.toStdString();
        EXPECT_EQ(onlyAtS1.size(), 1) << onlyAtS1.join('\n').toStdString();
        // A moment between the snapshots names the first.
        const Outcome between = cli({QStringLiteral("list"), QStringLiteral("--at"), dateText(s2.addMSecs(-1)), work});
        EXPECT_EQ(between.out, atS1.out);
    }

    const QString sandbox = tdwtest::freshDir(QStringLiteral("cli"));
    const QSet<int> serverWork = mailAtS2.folders.value(QStringLiteral("Work"));
    ASSERT_FALSE(serverWork.isEmpty());
    for (const QString &format : {QStringLiteral("maildir"), QStringLiteral("mbox")}) {
        SCOPED_TRACE(format.toStdString());
        const QString restored = sandbox + QStringLiteral("/Work-") + format;
        run = cli({QStringLiteral("restore"), QStringLiteral("--at"), dateText(s2), QStringLiteral("--format"), format, work, restored});
        ASSERT_EQ(run.exitCode, 0) << run;
        QJsonObject verdict = mailboxVerdict(format, restored);
        EXPECT_TRUE(verdict.value(QStringLiteral("problems")).toArray().isEmpty()) << QJsonDocument(verdict).toJson().toStdString();
        EXPECT_EQ(uidsOf(verdict.value(QStringLiteral("mailboxes"))[QString()]), serverWork);

        const QString exported = sandbox + QStringLiteral("/export-") + format;
        run = cli({QStringLiteral("export"), QStringLiteral("--at"), dateText(s2), QStringLiteral("--format"), format, QStringLiteral("--service"),
                   QStringLiteral("mail"), exported});
        ASSERT_EQ(run.exitCode, 0) << run;
        verdict = mailboxVerdict(format, exported);
        EXPECT_TRUE(verdict.value(QStringLiteral("problems")).toArray().isEmpty()) << QJsonDocument(verdict).toJson().toStdString();
        const QJsonObject mailboxes = verdict.value(QStringLiteral("mailboxes")).toObject();
        QSet<int> exportedWork;
        for (auto mailbox = mailboxes.begin(); mailbox != mailboxes.end(); ++mailbox)
            if (mailbox.key() == QStringLiteral("Work") || mailbox.key() == QStringLiteral("Work.mbox"))
                exportedWork = uidsOf(mailbox.value());
        EXPECT_EQ(exportedWork, serverWork) << QJsonDocument(verdict).toJson().toStdString();
    }
    {
        SCOPED_TRACE("a mailbox folder at the first snapshot, and a Drive file");
        const QString restored = sandbox + QStringLiteral("/Work.mbox");
        run = cli({QStringLiteral("restore"), QStringLiteral("--at"), dateText(s1), QStringLiteral("--format"), QStringLiteral("mailbox"), work, restored});
        ASSERT_EQ(run.exitCode, 0) << run;
        QDirIterator files(restored, QDir::Files, QDirIterator::Subdirectories);
        int messages = 0;
        while (files.hasNext())
            messages += files.next().endsWith(QStringLiteral(".emlx")) ? 1 : 0;
        EXPECT_EQ(messages, workAtS1.size());
        // The export's mailbox folders at the first snapshot: Work's holds what Work held then.
        const QString exported = sandbox + QStringLiteral("/export-mailbox");
        run = cli({QStringLiteral("export"), QStringLiteral("--at"), dateText(s1), QStringLiteral("--service"), QStringLiteral("mail"), exported});
        ASSERT_EQ(run.exitCode, 0) << run;
        QDirIterator exportedFiles(exported + QStringLiteral("/Work.mbox"), QDir::Files, QDirIterator::Subdirectories);
        int exportedMessages = 0;
        while (exportedFiles.hasNext())
            exportedMessages += exportedFiles.next().endsWith(QStringLiteral(".emlx")) ? 1 : 0;
        EXPECT_EQ(exportedMessages, workAtS1.size());

        // The plan document kept its first title at the first snapshot.
        QString planEntry;
        QString planName;
        for (const QString &entry : entries.outLines()) {
            const Outcome rows = cli({QStringLiteral("list"), QStringLiteral("--at"), dateText(s1), entry});
            for (const QString &row : rows.outLines())
                if (row.startsWith(PlanTitle + QLatin1Char('.')) || row.startsWith(PlanTitle + QLatin1Char('\t'))) {
                    planEntry = entry;
                    planName = row.section(QLatin1Char('\t'), 0, 0);
                }
            if (!planEntry.isEmpty())
                break;
        }
        ASSERT_FALSE(planEntry.isEmpty()) << entries;
        const QString file = sandbox + QStringLiteral("/plan");
        run = cli({QStringLiteral("restore"), QStringLiteral("--at"), dateText(s1), planEntry + QLatin1Char('/') + planName, file});
        ASSERT_EQ(run.exitCode, 0) << run;
        QFile restoredPlan(file);
        ASSERT_TRUE(restoredPlan.open(QIODevice::ReadOnly));
        const QHash<QString, QByteArray> sample = sampleDriveFiles();
        EXPECT_EQ(restoredPlan.readAll(), sample.value(PlanTitle));
    }

    {
        SCOPED_TRACE("usage errors: one line on standard error, status 64");
        const QString dest = sandbox + QStringLiteral("/never");
        const QList<QStringList> wrong = {
            {},
            {QStringLiteral("frobnicate")},
            {QStringLiteral("status"), QStringLiteral("--no-such-option")},
            {QStringLiteral("export")},
            {QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("zip"), dest},
            {QStringLiteral("export"), QStringLiteral("--service"), QStringLiteral("photos"), dest},
            {QStringLiteral("list"), QStringLiteral("--account"), QStringLiteral("nobody@example.com")},
            {QStringLiteral("list"), QStringLiteral("--at"), QStringLiteral("yesterday")},
            {QStringLiteral("list"), QStringLiteral("--at"), QStringLiteral("2000-01-01T00:00:00Z")},
            {QStringLiteral("list"), QStringLiteral("Nowhere/Nothing")},
            {QStringLiteral("restore"), work},
            {QStringLiteral("restore"), work + QStringLiteral("/no such message"), dest},
        };
        for (const QStringList &arguments : wrong) {
            const Outcome refused = cli(arguments);
            EXPECT_EQ(refused.exitCode, 64) << arguments.join(' ').toStdString() << '\n' << refused;
            EXPECT_EQ(refused.errLines().size(), 1) << arguments.join(' ').toStdString() << '\n' << refused;
            EXPECT_TRUE(refused.out.isEmpty()) << refused;
        }
        EXPECT_FALSE(QFileInfo::exists(dest));
        // A destination that exists is never replaced.
        const Outcome exists = cli({QStringLiteral("export"), sandbox});
        EXPECT_EQ(exists.exitCode, 2) << exists;
        EXPECT_EQ(exists.errLines().size(), 1) << exists;
    }

    const Outcome help = cli({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char *documented : {"backup", "status", "list", "restore", "export", "accounts", "signin", "64", "75"})
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(documented))) << documented << '\n' << help;

    // No keyring chosen and no session bus to ask: the keyring layer's own
    // fallback, the file store the demo's sign-in went to, without a wait.
    QProcessEnvironment noKeyring = headless();
    noKeyring.remove(QStringLiteral("TDW_KEYRING"));
    const Outcome accounts = cli({QStringLiteral("accounts")}, noKeyring);
    EXPECT_EQ(accounts.exitCode, 0) << accounts;
    EXPECT_TRUE(accounts.err.isEmpty()) << accounts;
    EXPECT_TRUE(accounts.out.startsWith(DemoServers::Address)) << accounts;
    EXPECT_TRUE(accounts.out.contains(QStringLiteral("signed in"))) << accounts;

    {
        SCOPED_TRACE("Google revokes the grant: the backup needs attention, and says so");
        ASSERT_TRUE(s_servers->postGoogleControl(QStringLiteral("revoke"), QJsonObject{{QStringLiteral("email"), DemoServers::Address}}).has_value());
        const Outcome backup = cli({QStringLiteral("backup")});
        EXPECT_EQ(backup.exitCode, 1) << backup;
        EXPECT_EQ(backup.errLines().size(), 1) << backup;
        EXPECT_TRUE(backup.out.contains(QStringLiteral("Login required"))) << backup;
        const Outcome status = cli({QStringLiteral("status"), QStringLiteral("--json")});
        EXPECT_EQ(status.exitCode, 1) << status;
        const QJsonObject json = QJsonDocument::fromJson(status.out.toUtf8()).object();
        EXPECT_FALSE(json.value(QStringLiteral("allBackedUp")).toBool(true)) << status;
        EXPECT_EQ(json[QStringLiteral("accounts")][0][QStringLiteral("services")][0][QStringLiteral("status")].toString(), QStringLiteral("loginRequired"))
            << status;
    }

    {
        SCOPED_TRACE("signed in again from the command line, the browser answering the printed address");
        QProcess signin;
        signin.setProcessEnvironment(headless());
        signin.start(QStringLiteral(TDW_CLI_PROGRAM), {QStringLiteral("signin")});
        QByteArray printed;
        QUrl consent;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                printed += signin.readAllStandardOutput();
                for (const QByteArray &line : printed.split('\n'))
                    if (line.startsWith("http"))
                        consent = QUrl(QString::fromUtf8(line));
                return consent.isValid() || signin.state() == QProcess::NotRunning;
            },
            demotest::RunTimeoutMs));
        ASSERT_TRUE(consent.isValid()) << printed.toStdString() << signin.readAllStandardError().toStdString();
        EXPECT_EQ(tdwtest::TestBrowser::answerConsent(consent, QStringLiteral("allow")).response.statusCode(), 200);
        ASSERT_TRUE(QTest::qWaitFor([&] { return signin.state() == QProcess::NotRunning; }, demotest::RunTimeoutMs));
        printed += signin.readAllStandardOutput();
        const QByteArray errors = signin.readAllStandardError();
        outputs += QString::fromUtf8(printed + errors);
        EXPECT_EQ(signin.exitCode(), 0) << printed.toStdString() << errors.toStdString();
        EXPECT_TRUE(printed.endsWith("Signed in " + DemoServers::Address.toUtf8() + ".\n")) << printed.toStdString();
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();

        const Outcome backup = cli({QStringLiteral("backup")});
        EXPECT_EQ(backup.exitCode, 0) << backup;
    }

    for (const QString &secret : std::as_const(secrets))
        EXPECT_FALSE(!secret.isEmpty() && outputs.contains(secret)) << "a token was printed";
    EXPECT_FALSE(outputs.contains(QStringLiteral("ya29."))) << "a token was printed";
}

// The desktop program and the command line never back up at the same time:
// whichever holds the one instance refuses the other, which says so in one
// line and ends with status 75. The holder stands in this test process, so
// that it holds for as long as the test needs.
TEST_F(CommandLineTest, TheDesktopProgramAndTheCommandLineRefuseEachOthersBackup)
{
    {
        TDWSingleInstance desktop;
        ASSERT_TRUE(desktop.claim());
        const Outcome refused = cli({QStringLiteral("backup")});
        EXPECT_EQ(refused.exitCode, 75) << refused;
        EXPECT_EQ(refused.errLines(), QStringList{QStringLiteral("tidewell-cli: Tidewell is running and does the backups while it runs; quit it, or "
                                                                 "try again when it has ended.")})
            << refused;
        EXPECT_TRUE(refused.out.isEmpty());
        // Reading goes on beside it.
        const Outcome status = cli({QStringLiteral("status")});
        EXPECT_NE(status.exitCode, 75) << status;
    }
    {
        TDWSingleInstance commandLine(TDWSingleInstance::defaultFolder(), TDWSingleInstance::CommandLineProgram);
        ASSERT_TRUE(commandLine.claim(TDWSingleInstance::Request::Identify));
        QProcessEnvironment offscreen = headless();
        offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const Outcome desktop = runProgram(QStringLiteral(TDW_DESKTOP_PROGRAM), {}, offscreen);
        EXPECT_EQ(desktop.exitCode, 75) << desktop;
        EXPECT_TRUE(desktop.err.contains(QStringLiteral("tidewell-cli is backing up; start Tidewell again when it has finished."))) << desktop;

        const Outcome second = cli({QStringLiteral("backup")});
        EXPECT_EQ(second.exitCode, 75) << second;
        EXPECT_EQ(second.errLines(), QStringList{QStringLiteral("tidewell-cli: Another tidewell-cli is backing up; try again when it has finished.")})
            << second;
    }
    // Once the holder is gone, the command line claims: with no account set up, it says so.
    const Outcome unset = cli({QStringLiteral("backup")});
    EXPECT_EQ(unset.exitCode, 2) << unset;
    EXPECT_EQ(unset.errLines().size(), 1) << unset;
}

} // namespace
