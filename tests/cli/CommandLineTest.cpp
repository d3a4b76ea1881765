// tidewell-cli as a user or a timer runs it: a child process with no display
// (QT_QPA_PLATFORM and DISPLAY unset), on the settings and stores of a backup
// the desktop program made of the demo's account, against the demo's servers.
#include "DataObjectsTestSupport.h"
#include "DemoSnapshotsFixture.h"
#include "TestBrowser.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "app/TDWProgram.h"
#include "app/TDWSingleInstance.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <csignal>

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

    // The command with its standard error on a terminal (a pseudo-terminal
    // of 120 columns), as from a shell: `err` is what the terminal showed.
    Outcome cliOnATerminal(const QStringList &arguments)
    {
        int terminal = -1;
        int child = -1;
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 120;
        if (::openpty(&terminal, &child, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return {};
        }
        ::fcntl(terminal, F_SETFL, O_NONBLOCK);
        QProcess process;
        process.setProcessEnvironment(headless());
        process.setChildProcessModifier([child] { ::dup2(child, STDERR_FILENO); });
        process.start(QStringLiteral(TDW_CLI_PROGRAM), arguments);
        EXPECT_TRUE(process.waitForStarted());
        ::close(child);
        QByteArray shown;
        const auto read = [&] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
                shown.append(buffer, n);
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { read(); return process.state() == QProcess::NotRunning; }, demotest::RunTimeoutMs));
        read();
        ::close(terminal);
        const Outcome run{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAllStandardOutput()),
                          QString::fromUtf8(shown)};
        outputs += run.out + run.err;
        return run;
    }

    // The desktop program made the backup; it is ended, as when the user quits it.
    void quitDesktopProgram()
    {
        if (const auto credential = engine->keychain().credentialForUsername(DemoServers::Address)) {
            secrets << credential->accessToken() << credential->refreshToken();
        }
        TDWProgram::closeDown(controller, engine.get());
        engine.reset();
        // The folder layout went with the program's context: the test's own
        // looks at the folders go through one of its own.
        engine = tdwtest::makeEngineContext();
        TDWFileMgr::initData(*engine);
    }

    // While a command line backup runs, the desktop program and a second
    // backup are both refused as busy, each with its own message.
    void expectBackupsRefusedWhileTheCommandLineBacksUp()
    {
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

    // tests/restore/check_restored_mailbox.py on a restored or exported
    // Maildir, mbox or mailbox folder, against the fake server's messages now.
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

    // No command, whatever it said, ever printed a token.
    void TearDown() override
    {
        for (const QString &secret : std::as_const(secrets))
            EXPECT_FALSE(!secret.isEmpty() && outputs.contains(secret)) << "a token was printed";
        EXPECT_FALSE(outputs.contains(QStringLiteral("ya29."))) << "a token was printed";
        DemoSnapshotsFixture::TearDown();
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

        // The same as JSON: a row's name, date and status, and the snapshot asked for.
        const Outcome json = cli({QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--at"), dateText(s1), work});
        EXPECT_EQ(json.exitCode, 0) << json;
        const QJsonObject answer = QJsonDocument::fromJson(json.out.toUtf8()).object();
        EXPECT_EQ(answer.value(QStringLiteral("account")).toString(), DemoServers::Address) << json;
        EXPECT_EQ(answer.value(QStringLiteral("at")).toString(), dateText(s1)) << json;
        EXPECT_EQ(answer.value(QStringLiteral("entry")).toString(), work) << json;
        const QJsonArray items = answer.value(QStringLiteral("items")).toArray();
        ASSERT_EQ(items.size(), atS1.outLines().size()) << json;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QStringList row = atS1.outLines().value(i).split(QLatin1Char('\t'));
            EXPECT_EQ(items[i][QStringLiteral("name")].toString(), row.value(0));
            EXPECT_EQ(items[i][QStringLiteral("status")].toString(), row.value(2));
            EXPECT_TRUE(QDateTime::fromString(items[i][QStringLiteral("date")].toString(), Qt::ISODateWithMs).isValid()) << json;
        }
    }
    {
        SCOPED_TRACE("the entries and the snapshots as JSON");
        const Outcome json = cli({QStringLiteral("list"), QStringLiteral("--json")});
        EXPECT_EQ(QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("entries")).toVariant().toStringList(), entries.outLines()) << json;
        const Outcome snapshots = cli({QStringLiteral("list"), QStringLiteral("--snapshots"), QStringLiteral("--json")});
        const QStringList dates = QJsonDocument::fromJson(snapshots.out.toUtf8()).object().value(QStringLiteral("snapshots")).toVariant().toStringList();
        EXPECT_EQ(dates.mid(0, 2), (QStringList{dateText(s1), dateText(s2)})) << snapshots;
    }

    const QString sandbox = tdwtest::freshDir(QStringLiteral("cli"));
    const QSet<int> serverWork = mailAtS2.folders.value(QStringLiteral("Work"));
    ASSERT_FALSE(serverWork.isEmpty());
    for (const QString &format : {QStringLiteral("maildir"), QStringLiteral("mbox"), QStringLiteral("mailbox")}) {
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
        const QString exported = sandbox + QStringLiteral("/export-mailbox-at-s1");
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

        // A destination holding the user's home is refused in the target's words; nothing runs.
        run = cli({QStringLiteral("restore"), QStringLiteral("--at"), dateText(s1), planEntry + QLatin1Char('/') + planName, QDir::homePath()});
        EXPECT_EQ(run.exitCode, 2) << run;
        EXPECT_EQ(run.errLines(),
                  QStringList{QStringLiteral("tidewell-cli: Unable to restore to “%1”: the backups are kept there.").arg(QDir::cleanPath(QDir::homePath()))})
            << run;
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
            {QStringLiteral("verify"), QStringLiteral("--account"), QStringLiteral("nobody@example.com")},
            {QStringLiteral("verify"), QStringLiteral("everything")},
            {QStringLiteral("backup"), QStringLiteral("--account"), QStringLiteral("nobody@example.com")},
            {QStringLiteral("backup"), QStringLiteral("--service"), QStringLiteral("photos")},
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
    for (const char *documented : {"backup", "status", "list", "restore", "export", "accounts", "signin", "verify", "64", "75", "130", "143"})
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
        expectBackupsRefusedWhileTheCommandLineBacksUp();
    }
    // Once the holder is gone, the command line claims: with no account set up, it says so.
    const Outcome unset = cli({QStringLiteral("backup")});
    EXPECT_EQ(unset.exitCode, 2) << unset;
    EXPECT_EQ(unset.errLines().size(), 1) << unset;
}

// The tests below each start from the first run's backup of servers of their
// own, so that what earlier tests changed on the servers is not there.
class CommandLineBackupFilesTest : public CommandLineTest
{
protected:
    // One backed-up file of the first run: its item and where it is.
    struct Target
    {
        QString docId;
        QString title;
        QString path;
    };

    QString storePath(const QString &service) const
    {
        return engine->masterStore().storeMgr()->storeForAccountUsername(DemoServers::Address, service)->path();
    }

    // The service's backed-up latest revisions whose files hold more than a byte.
    QList<Target> targets(const QString &service) const
    {
        QList<Target> found;
        const QDir items(TDWFileMgr::backedUpItemsPathForService(service));
        const QString rows = dotest::sqlite(storePath(service), QStringLiteral("SELECT d.docId, r.title, r.filePath FROM DocRev r JOIN Doc d ON d.pk = r.doc "
                                                                               "WHERE r.exportStatus = 3 AND r.latest = 1 ORDER BY r.pk"));
        for (const QString &row : rows.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList fields = row.split(QLatin1Char('|'));
            if (fields.size() == 3 && QFileInfo(items.filePath(fields[2])).size() > 1)
                found.append({fields[0], fields[1], items.filePath(fields[2])});
        }
        EXPECT_FALSE(found.isEmpty()) << "no backed-up file of " << service.toStdString();
        return found;
    }

    static QByteArray bytesOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The backed-up mail against the fake Gmail server's All Mail now: tests/tools/demo/check_backed_up_mail.py's verdict.
    QJsonObject mailVerdict() const
    {
        QProcess python;
        python.start(QStringLiteral("python3"), {tdwtest::sourcePath(QStringLiteral("tests/tools/demo/check_backed_up_mail.py")),
                                                 TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail")), s_servers->value(QStringLiteral("TDW_EXTRA_CA")),
                                                 s_servers->value(QStringLiteral("IMAP_PORT")), DemoServers::Address, DemoServers::SampleToken});
        EXPECT_TRUE(python.waitForFinished(demotest::RunTimeoutMs));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }

    // Every backed-up message is the server's, and every server message is backed up.
    void expectMailWhole()
    {
        const QJsonObject verdict = mailVerdict();
        EXPECT_TRUE(verdict.value(QStringLiteral("problems")).toArray().isEmpty()) << QJsonDocument(verdict).toJson().toStdString();
        EXPECT_EQ(verdict.value(QStringLiteral("files")).toInt(-1), verdict.value(QStringLiteral("server_messages")).toInt(-2));
    }

    static QStringList messageFiles()
    {
        QStringList files;
        QDirIterator it(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail")), {QStringLiteral("*.emlx")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        return files;
    }

    QString imapControl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(s_servers->value(QStringLiteral("IMAP_CONTROL_PORT"))); }
};

class CommandLineVerifyTest : public CommandLineBackupFilesTest
{
};

TEST_F(CommandLineVerifyTest, NamesEachDamagedFileAndTheRepairHasTheNextBackupFetchItAgain)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    const Target message = targets(QStringLiteral("mail")).value(0);
    const Target contact = targets(QStringLiteral("contacts")).value(0);
    // A Drive file whose bytes are the sample's as the server serves them.
    const QHash<QString, QByteArray> sample = sampleDriveFiles();
    Target driveFile;
    for (const Target &file : targets(QStringLiteral("docs")))
        if (sample.contains(file.title) && bytesOf(file.path) == sample.value(file.title))
            driveFile = file;
    ASSERT_FALSE(driveFile.path.isEmpty());
    quitDesktopProgram();

    Outcome run = cli({QStringLiteral("backup")});
    ASSERT_EQ(run.exitCode, 0) << run;
    run = cli({QStringLiteral("verify")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.err.isEmpty()) << run;
    ASSERT_EQ(run.outLines().size(), 1) << run;
    const QString wholeSummary = run.outLines().first();
    EXPECT_TRUE(wholeSummary.endsWith(QStringLiteral(" files checked, 0 missing or damaged."))) << run;

    QMap<QString, QByteArray> originals;
    for (const Target &file : {message, contact, driveFile})
        originals.insert(file.path, bytesOf(file.path));
    ASSERT_TRUE(QFile::resize(message.path, QFileInfo(message.path).size() / 2));
    ASSERT_TRUE(QFile::remove(contact.path));
    QByteArray flipped = originals.value(driveFile.path);
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x20);
    QFile drive(driveFile.path);
    ASSERT_TRUE(drive.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(drive.write(flipped), flipped.size());
    drive.close();

    // One line on standard error for each damaged file, naming its item, its damage and its file.
    const QMap<QString, QString> damaged{{message.path, message.docId + QStringLiteral("): truncated")},
                                         {contact.path, contact.docId + QStringLiteral("): missing")},
                                         {driveFile.path, driveFile.docId + QStringLiteral("): damaged")}};
    const auto expectNamed = [&damaged](const Outcome &checked) {
        ASSERT_EQ(checked.errLines().size(), 3) << checked;
        QStringList paths = damaged.keys();
        for (const QString &line : checked.errLines()) {
            const auto file = std::find_if(damaged.cbegin(), damaged.cend(), [&line](const QString &item) { return line.contains(item); });
            ASSERT_NE(file, damaged.cend()) << line.toStdString();
            EXPECT_TRUE(line.startsWith(QStringLiteral("tidewell-cli: ") + DemoServers::Address)) << line.toStdString();
            EXPECT_TRUE(line.endsWith(QStringLiteral(": ") + file.key())) << line.toStdString();
            EXPECT_TRUE(paths.removeOne(file.key())) << line.toStdString();
        }
    };
    run = cli({QStringLiteral("verify")});
    EXPECT_EQ(run.exitCode, 1) << run;
    expectNamed(run);
    EXPECT_EQ(run.outLines().value(0), wholeSummary.section(QLatin1Char(' '), 0, 0) + QStringLiteral(" files checked, 3 missing or damaged.")) << run;
    // The account as typed, in any case; looking alone marked nothing.
    run = cli({QStringLiteral("verify"), QStringLiteral("--account"), DemoServers::Address.toUpper()});
    EXPECT_EQ(run.exitCode, 1) << run;
    expectNamed(run);

    run = cli({QStringLiteral("verify"), QStringLiteral("--repair")});
    EXPECT_EQ(run.exitCode, 1) << run;
    expectNamed(run);
    EXPECT_EQ(run.outLines().value(1), QStringLiteral("3 files will be downloaded again by the next backup.")) << run;

    run = cli({QStringLiteral("backup")});
    EXPECT_EQ(run.exitCode, 0) << run;
    run = cli({QStringLiteral("verify")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.err.isEmpty()) << run;
    EXPECT_EQ(run.outLines(), QStringList{wholeSummary}) << run;
    for (auto original = originals.cbegin(); original != originals.cend(); ++original)
        EXPECT_TRUE(bytesOf(original.key()) == original.value()) << original.key().toStdString();
    EXPECT_EQ(bytesOf(driveFile.path), sample.value(driveFile.title));
    expectMailWhole();
}

class CommandLineStopTest : public CommandLineBackupFilesTest
{
};

// A backup stopped from a terminal (SIGINT) or by the service manager
// (SIGTERM) midway, while it fetches messages that the check before it found
// missing, says so, exits 128 and the signal's number, and leaves a backup
// that the next run completes; so does one ended at once by a second Ctrl-C. While it runs, neither the desktop program nor
// a second backup starts.
TEST_F(CommandLineStopTest, ASignalMidwayCancelsTheBackupAndTheNextOneCompletesIt)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    quitDesktopProgram();
    expectMailWhole();

    const QStringList backedUp = messageFiles();
    struct Stop
    {
        int signal;
        // A second Ctrl-C once the first is being handled: the process ends at once.
        bool twice;
        int status;
    };
    const QList<Stop> stops = {{SIGTERM, false, 143}, {SIGINT, false, 130}, {SIGINT, true, 130}};
    ASSERT_GT(backedUp.size(), 60 * stops.size());
    // The lines of the program's log that say a stop signal is being handled.
    const auto stopsLogged = [] {
        QFile log(QDir(TDWFileMgr::defaultDataDir()).filePath(QStringLiteral("Logs/Tidewell.log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll().count("Stopping on signal") : 0;
    };
    for (qsizetype round = 0; round < stops.size(); ++round) {
        const Stop &stop = stops[round];
        SCOPED_TRACE(round);
        for (qsizetype k = 0; k < 60; ++k)
            QFile::remove(backedUp[60 * round + k]);
        const qsizetype left = messageFiles().size();
        const qsizetype stopsBefore = stopsLogged();
        // Every message fetched a second late: the backup is midway for a while.
        post(imapControl(), R"({"op": "fault", "type": "stall", "command": "UID FETCH", "contains": "BODY.PEEK[]", "seconds": 1, "times": 1000})");

        QProcess backup;
        backup.setProcessEnvironment(headless());
        // Twice: the log on standard error tells when the first signal is being handled.
        backup.start(QStringLiteral(TDW_CLI_PROGRAM), stop.twice ? QStringList{QStringLiteral("backup"), QStringLiteral("--verbose")} : QStringList{QStringLiteral("backup")});
        ASSERT_TRUE(backup.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return messageFiles().size() > left || backup.state() == QProcess::NotRunning; }, demotest::RunTimeoutMs));
        ASSERT_EQ(backup.state(), QProcess::Running) << backup.readAllStandardError().toStdString();
        if (round == 0)
            expectBackupsRefusedWhileTheCommandLineBacksUp();
        const pid_t pid = pid_t(backup.processId());
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, stop.signal), 0);
        QByteArray errors;
        if (stop.twice) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    errors += backup.readAllStandardError();
                    return errors.contains("Stopping on signal") || backup.state() == QProcess::NotRunning;
                },
                demotest::RunTimeoutMs));
            ASSERT_EQ(backup.state(), QProcess::Running) << errors.toStdString();
            ::kill(pid, stop.signal);
        } else {
            // The requests in flight are answered at once when the stop is under way,
            // not a second apart.
            ASSERT_TRUE(QTest::qWaitFor([&] { return stopsLogged() > stopsBefore || backup.state() == QProcess::NotRunning; },
                                        demotest::RunTimeoutMs));
            post(imapControl(), R"({"op": "release"})");
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return backup.state() == QProcess::NotRunning; }, demotest::RunTimeoutMs));
        const Outcome stopped{backup.exitStatus() == QProcess::NormalExit ? backup.exitCode() : -1, QString::fromUtf8(backup.readAllStandardOutput()),
                              QString::fromUtf8(errors + backup.readAllStandardError())};
        outputs += stopped.out + stopped.err;
        EXPECT_EQ(stopped.exitCode, stop.status) << stopped;
        if (!stop.twice) {
            EXPECT_EQ(stopped.errLines(), QStringList{QStringLiteral("tidewell-cli: The backup was stopped; the next backup goes on with what it left.")})
                << stopped;
        }
        EXPECT_TRUE(stopped.out.isEmpty()) << stopped;
        // It stopped midway: some of the messages are still to fetch.
        EXPECT_LT(messageFiles().size(), backedUp.size());
        post(imapControl(), R"({"op": "clear_faults"})");
    }

    const Outcome run = cli({QStringLiteral("backup")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.err.isEmpty()) << run;
    EXPECT_EQ(messageFiles().size(), backedUp.size());
    expectMailWhole();
    const Outcome verified = cli({QStringLiteral("verify")});
    EXPECT_EQ(verified.exitCode, 0) << verified;
    EXPECT_TRUE(verified.err.isEmpty()) << verified;
}

class CommandLineScopeTest : public CommandLineBackupFilesTest
{
};

// `backup --account --service` backs up only what it names, and its status
// and exit status are of that alone; on a terminal each service at work has
// its bar on standard error, gone once the run ends, and in a pipe there is
// none.
TEST_F(CommandLineScopeTest, BacksUpOnlyWhatItNamesWithABarPerServiceOnATerminal)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    quitDesktopProgram();

    // From now on Drive's lists fail, whole or changes: only a run that backs up Drive meets it.
    for (const QString &path : {QStringLiteral("/drive/v2/files"), QStringLiteral("/drive/v2/changes")})
        ASSERT_TRUE(s_servers->postGoogleControl(QStringLiteral("fault"), QJsonObject{{QStringLiteral("path"), path},
                                                                                       {QStringLiteral("status"), 500},
                                                                                       {QStringLiteral("times"), -1}}));
    const auto clearFaults = qScopeGuard([] { s_servers->postGoogleControl(QStringLiteral("faults/clear"), QJsonObject()); });
    // Three new messages, each fetched slowly, so the run is seen at work.
    const qsizetype before = messageFiles().size();
    for (int i = 0; i < 3; ++i)
        post(imapControl(), QStringLiteral(R"({"op": "add_message", "raw": "From: a@example.org\r\nSubject: new %1\r\n\r\nx\r\n", "labels": ["Work"]})")
                                .arg(i)
                                .toUtf8());
    post(imapControl(), R"({"op": "fault", "type": "stall", "command": "UID FETCH", "contains": "BODY.PEEK[]", "seconds": 1, "times": 3})");

    const Outcome mail = cliOnATerminal({QStringLiteral("backup"), QStringLiteral("--account"), QStringLiteral("DEMO@example.com"), QStringLiteral("--service"),
                                         QStringLiteral("mail")});
    EXPECT_EQ(mail.exitCode, 0) << mail;
    EXPECT_EQ(messageFiles().size(), before + 3);
    ASSERT_EQ(mail.outLines().size(), 2) << mail;
    EXPECT_EQ(mail.outLines().first(), QStringLiteral("%1  Gmail  Backed up.").arg(DemoServers::Address)) << mail;
    EXPECT_FALSE(mail.out.contains(QLatin1Char('\x1b'))) << mail;
    // The terminal saw Gmail's bar and no other service's, and the run ended by erasing it.
    EXPECT_TRUE(mail.err.contains(QStringLiteral("] "))) << mail;
    EXPECT_TRUE(mail.err.contains(QRegularExpression(QStringLiteral("(Gmail message list|messages) for “%1”").arg(DemoServers::Address)))) << mail;
    for (const char *other : {"Drive", "contact", "calendar", "task"})
        EXPECT_FALSE(mail.err.contains(QString::fromLatin1(other))) << other << '\n' << mail;
    EXPECT_TRUE(mail.err.endsWith(QStringLiteral("F\x1b[J"))) << mail;

    // Everything, in a pipe: Drive's list fails, so some of it needs attention, and no bar.
    const Outcome all = cli({QStringLiteral("backup")});
    EXPECT_EQ(all.exitCode, 1) << all;
    EXPECT_GT(all.outLines().size(), 2) << all;
    EXPECT_EQ(all.errLines().size(), 1) << all;
    EXPECT_FALSE(all.err.contains(QLatin1Char('\x1b'))) << all;
}

} // namespace
