// The mail backup of one account, end to end through the program's own
// registered TDWMailBackupOperation, against the fake Gmail server serving a
// generated mailbox, beside mbsync run against the same server: a cold
// backup, a warm one with no change, and a warm one after 1% of the messages
// changed flags. Each backup runs in a process of its own (this program again,
// with --backup), as each mbsync run does, so its peak memory is its own.
// Every cold run, ours, mbsync's and the disk floor's beside them, goes to a
// fresh folder of its own, all removed at the end: nothing is deleted just
// before a run. Both sides are timed as whole processes, start-up and
// shut-down included: our child from its start to its exit, mbsync by
// time(1); CPU is user plus system time of every thread. Prints wall time,
// CPU time, peak memory, the disk's floor of each run's own pattern (the
// warm ones with the bare start and exit of a process beside them),
// optionally instructions (callgrind), and the ratios. See bench/README.md.
#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "agent/TDWBackupOperationClasses.h"
#include "app/TDWMakeEngineContext.h"
#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "mail/TDWImapConnectionMgr.h"
#include "mail/TDWMultiMessageExportOperation.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/imap/TDWImapSession.h"
#include "platform/keychain/TDWFileKeyring.h"
#include "platform/keychain/TDWKeyring.h"
#include "status/TDWActivityMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString Mail = QStringLiteral("mail");

struct Options
{
    QString root = QStringLiteral("/tmp/tdw-mail-bench");
    int messages = 20000;
    int runs = 3;
    bool mbsync = true;
    bool floor = true;
    // The plain floors too (one and four threads), beside the floors of the two patterns.
    bool plainFloors = true;
    // Instructions of one more run of each kind under callgrind; cold ones only when asked.
    bool instructions = false;
    bool instructionsCold = false;
    // Only start and exit: the bare start of this program, which the warm floors are weighed with.
    bool help = false;
    // In the child: one backup run ("fresh" starts from empty stores) with its
    // stores in `data`; "count": the backed-up messages there, after a timed run.
    QString backup;
    QString data;
};

// What one backup run in a child process reports on its last line (the
// backup alone, timed inside the child), and what the parent measured of the
// whole child process.
struct RunResult
{
    double wall = 0;
    double cpu = 0;
    double processWall = 0;
    double processCpu = 0;
    // The whole child's user and system time, and its context switches (every thread).
    double processUser = 0;
    double processSystem = 0;
    long processSwitches = 0;
    long peakKb = 0;
    long baselineKb = 0;
    qlonglong backedUp = 0;
};

[[noreturn]] void die(const QString &text)
{
    std::fprintf(stderr, "bench_mail: %s\n", qPrintable(text));
    std::exit(1);
}

QString run(const QString &program, const QStringList &arguments, const QByteArray &input = {},
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(3600000) || process.exitCode() != 0)
        die(QStringLiteral("%1 %2 failed").arg(program, arguments.join(u' ')));
    return QString::fromUtf8(process.readAllStandardOutput());
}

QMap<QString, QString> readPorts(const QString &path)
{
    QMap<QString, QString> values;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (const qsizetype eq = line.indexOf('='); eq > 0)
                values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    return values;
}

// "VmRSS" (now) or "VmHWM" (the peak) of this process, in KB.
long statusKb(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLong();
    return 0;
}

// User and system time of this process so far, every thread.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What a child process took, as time(1) measures one: from its start to its
// exit, the user and system time of every thread, its context switches.
struct ProcessRun
{
    QString out;
    double wall = 0;
    double user = 0;
    double system = 0;
    long switches = 0;

    double cpu() const { return user + system; }
};

// `run` timed as a whole process; no other child runs meanwhile.
ProcessRun timedRun(const QString &program, const QStringList &arguments)
{
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    QElapsedTimer timer;
    timer.start();
    ProcessRun result;
    result.out = run(program, arguments);
    result.wall = timer.nsecsElapsed() / 1e9;
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    const auto seconds = [](const timeval &later, const timeval &earlier) {
        return double(later.tv_sec - earlier.tv_sec) + double(later.tv_usec - earlier.tv_usec) / 1e6;
    };
    result.user = seconds(after.ru_utime, before.ru_utime);
    result.system = seconds(after.ru_stime, before.ru_stime);
    result.switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
    return result;
}

// The generated mailbox (made once per size) served by the fake as a benchmark peer.
QMap<QString, QString> startFake(QProcess &fake, const Options &options)
{
    const QString home = options.root + QStringLiteral("/home");
    if (!QDir(home + QStringLiteral("/main")).exists())
        std::printf("%s", qPrintable(run(QStringLiteral("python3"), {QStringLiteral(TDW_SOURCE_ROOT_DIR "/tools/imap-peer/gen_mailbox.py"), home,
                                                                       QString::number(options.messages)})));
    const QString ports = options.root + QStringLiteral("/ports");
    QFile::remove(ports);
    fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fake.start(QStringLiteral("python3"), {QStringLiteral(TDW_SOURCE_ROOT_DIR "/tools/fake-imap/fake_gmail_imap.py"), QStringLiteral("--maildir"), home,
                                           QStringLiteral("--no-compress"), QStringLiteral("--process-per-connection"), QStringLiteral("--ports-file"),
                                           ports, QStringLiteral("--exit-with-pid"), QString::number(QCoreApplication::applicationPid())});
    if (!fake.waitForReadyRead(300000))
        die(QStringLiteral("the fake Gmail server did not start"));
    return readPorts(ports);
}

// Every file of the server's mailbox read once before the runs: the first
// cold run would otherwise wait for the disk to give the server its messages
// and leave them in the page cache for every run after it, mbsync's too.
void readMailboxOnce(const QString &home)
{
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    QDirIterator files(home, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            die(QStringLiteral("cannot read %1").arg(file.fileName()));
        while (file.read(buffer.data(), buffer.size()) > 0) {
        }
    }
}

// The program's stores in a data folder of the benchmark's own, with one
// account whose mail is backed up from the fake; `fresh` starts them empty,
// in a folder that must not exist yet (nothing is deleted before a cold run).
void openStores(const TDWEngineContext &engine, const QString &dataFolder)
{
    TDWFileMgr::reset();
    TDWFileMgr::initAltDataDir(engine, dataFolder);
    TDWMasterStore &master = engine.masterStore();
    const auto coordinator = master.persistentStoreCoordinatorMigrating(false);
    if (!coordinator)
        die(QStringLiteral("cannot open the stores"));
    master.setPersistentStoreCoordinator(coordinator);
    master.setStoreMgr(TDWStoreMgr::initWithPersistentStoreCoordinator(coordinator, master.masterStore()));
}

void closeStores(const TDWEngineContext &engine)
{
    engine.masterStore().setStoreMgr(nullptr);
    engine.masterStore().setPersistentStoreCoordinator(nullptr);
}

void setUpAccount(const TDWEngineContext &engine, const QString &dataFolder, const QMap<QString, QString> &ports, bool fresh)
{
    if (fresh && QFileInfo::exists(dataFolder))
        die(QStringLiteral("%1 exists: a cold run needs a fresh folder").arg(dataFolder));
    openStores(engine, dataFolder);
    TDWMasterStore &master = engine.masterStore();
    const QString user = ports.value(QStringLiteral("IMAP_USER"));
    auto moc = master.newMoc();
    if (fresh && !TDWAccount::addAccountWithUsername(engine, user, QString(), 1, {Mail}, false, *moc))
        die(QStringLiteral("cannot add the account"));
    TDWKeyring::setBackend(std::make_shared<TDWFileKeyring>(dataFolder + QStringLiteral("/keyring")));
    auto credential = std::make_shared<TDWCredential>();
    credential->setRefreshToken(QStringLiteral("refresh"));
    credential->setAccessToken(ports.value(QStringLiteral("IMAP_TOKEN")));
    engine.keychain().setCredential(credential, user, true);
    qputenv("TDW_EXTRA_CA", ports.value(QStringLiteral("CA_CERT")).toUtf8());
    TDWUserDefaults *defaults = &engine.defaults();
    // Set only where they differ: the runs share the settings, so only the
    // first writes them (the file and its folder synced), not every run.
    const auto set = [defaults](const QString &value, const QString &key) {
        if (defaults->stringForKey(key) != value)
            defaults->setString(value, key);
    };
    set(QStringLiteral("127.0.0.1:%1").arg(ports.value(QStringLiteral("IMAPS_PORT"))), QStringLiteral("Hostname"));
    // Every missing message in one run, as mbsync fetches them all.
    set(QStringLiteral("fast"), QStringLiteral("ThrottleLevel"));
    // Written now: left to the event loop, the settings file and its syncs
    // would be written during the timed run, which the backup itself does not do.
    if (!defaults->synchronize())
        die(QStringLiteral("cannot write the settings"));
}

// One backup run of the account's mail; its wall time.
double backUp(TDWEngineContext &engine, const QString &user)
{
    QElapsedTimer timer;
    timer.start();
    {
        auto moc = engine.masterStore().newMoc();
        auto iteration = TDWBackupIteration::newWithMoc(*moc);
        iteration->setIterationStartTime(TDWClock::now());
        if (!moc->save(nullptr))
            die(QStringLiteral("cannot save the iteration"));
    }
    const std::shared_ptr<TDWOperation> operation =
        engine.part<TDWBackupOperationClasses>().create(QStringLiteral("TDWMailBackupOperation"), engine, user, Mail);
    // The main thread serves the IMAP sessions' events until the backup ends, and sleeps in between.
    QEventLoop loop;
    operation->setCompletionCallback([&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
    TDWOperationQueue queue;
    queue.addOperation(operation);
    loop.exec();
    queue.waitUntilAllOperationsAreFinished();
    const double seconds = timer.elapsed() / 1000.0;
    TDWImapConnectionMgr::imapSessionForUsername(engine, user)->disconnectOperation()->run();
    return seconds;
}

qint64 backedUp(const TDWEngineContext &engine)
{
    auto moc = engine.masterStore().newMoc();
    return TDWEntityFetch(*moc, QStringLiteral("DocRev")).where(QStringLiteral("latest = 1 and exportStatus = 3"), {}).count(nullptr);
}

// valgrind counting every instruction of a process from its start (no cache
// simulation: only the count is wanted), into `outFile`.
QStringList callgrind(const QString &outFile)
{
    return {QStringLiteral("valgrind"), QStringLiteral("-q"), QStringLiteral("--tool=callgrind"), QStringLiteral("--cache-sim=no"),
            QStringLiteral("--collect-atstart=yes"), QStringLiteral("--callgrind-out-file=") + outFile};
}

// The total instructions (Ir) callgrind counted into `outFile`.
qint64 instructionsIn(const QString &outFile)
{
    QFile file(outFile);
    if (!file.open(QIODevice::ReadOnly))
        die(QStringLiteral("no callgrind output in %1").arg(outFile));
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("summary:") || line.startsWith("totals:"))
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
    die(QStringLiteral("no total in %1").arg(outFile));
}

struct MbsyncResult
{
    double wall = 0;
    double cpu = 0;
    long peakKb = 0;
};

// One mbsync run by the peer's comparator into `work` (a fresh folder for a
// cold run, which the comparator then leaves as it is), under callgrind when
// `callgrindOut` is given.
MbsyncResult mbsync(const QString &root, const QString &mode, const QString &work, const QString &callgrindOut = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!callgrindOut.isEmpty())
        environment.insert(QStringLiteral("RUN_SH_WRAPPER"), callgrind(callgrindOut).join(u' '));
    const QString out = run(QStringLiteral(TDW_SOURCE_ROOT_DIR "/tools/imap-peer/comparators/run.sh"), {root, QStringLiteral("mbsync"), mode, work}, {},
                            environment);
    MbsyncResult result;
    for (const QString &field : out.trimmed().split(u'\n').last().split(u' ')) {
        if (field.startsWith(QStringLiteral("wall=")))
            result.wall = field.mid(5).toDouble();
        if (field.startsWith(QStringLiteral("rss_kb=")))
            result.peakKb = field.mid(7).toLong();
        if (field.startsWith(QStringLiteral("user=")) || field.startsWith(QStringLiteral("sys=")))
            result.cpu += field.section(u'=', 1).toDouble();
    }
    return result;
}

QJsonValue control(const QMap<QString, QString> &ports, const QJsonValue &requests)
{
    const QString answer = run(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("--data-binary"), QStringLiteral("@-"),
                                                        QStringLiteral("http://127.0.0.1:%1/").arg(ports.value(QStringLiteral("CONTROL_PORT")))},
                               QJsonDocument::fromVariant(requests.toVariant()).toJson(QJsonDocument::Compact));
    return QJsonDocument::fromJson(answer.toUtf8()).object().value(QStringLiteral("result"));
}

// One message in this many has its flags changed before the last warm run.
constexpr int FlagsChangedEvery = 100;

// Flags of one message in a hundred change on the server; the `change`-th
// call flags other messages than the calls before it.
void changeFlags(const QMap<QString, QString> &ports, int change)
{
    const QJsonArray messages = control(ports, QJsonObject{{"op", "messages"}}).toObject().value(QStringLiteral("messages")).toArray();
    QJsonArray requests;
    for (qsizetype i = change % FlagsChangedEvery; i < messages.size(); i += FlagsChangedEvery)
        requests.append(QJsonObject{{"op", "flag"}, {"uid", messages.at(i).toObject().value(QStringLiteral("uid"))}, {"add", QJsonArray{"\\Flagged"}}});
    control(ports, requests);
}

Options parse(const QStringList &args)
{
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        auto value = [&] {
            if (i + 1 >= args.size())
                die(QStringLiteral("%1 needs a value").arg(a));
            return args[++i];
        };
        if (a == QStringLiteral("--root")) o.root = value();
        else if (a == QStringLiteral("--messages")) o.messages = value().toInt();
        else if (a == QStringLiteral("--runs")) o.runs = value().toInt();
        else if (a == QStringLiteral("--no-mbsync")) o.mbsync = false;
        else if (a == QStringLiteral("--no-floor")) o.floor = false;
        else if (a == QStringLiteral("--no-plain-floors")) o.plainFloors = false;
        else if (a == QStringLiteral("--instructions")) o.instructions = true;
        else if (a == QStringLiteral("--instructions-cold")) o.instructions = o.instructionsCold = true;
        else if (a == QStringLiteral("--backup")) o.backup = value();
        else if (a == QStringLiteral("--data")) o.data = value();
        else if (a == QStringLiteral("--help")) o.help = true;
        else die(QStringLiteral("unknown argument %1 (see bench/README.md)").arg(a));
    }
    if (o.runs < 1 || o.messages < 1)
        die(QStringLiteral("--runs and --messages need a positive number"));
    if (!o.backup.isEmpty() && o.data.isEmpty())
        die(QStringLiteral("--backup needs --data"));
    return o;
}

// The child: one backup run of the account, against the fake the parent started.
int backUpOnce(const Options &options)
{
    const QMap<QString, QString> ports = readPorts(options.root + QStringLiteral("/ports"));
    const std::unique_ptr<TDWEngineContext> engine = TDWMakeEngineContext();
    TDWRegisterClasses(*engine);
    // TDW_BENCH_MALLOC_ARENAS=n: the program's cap of allocator arenas
    // (TDWMallocPolicy, set just above) replaced, to weigh its memory against
    // other caps. Read by the benchmark only; threads that already have an
    // arena keep it.
    if (const int arenas = qEnvironmentVariableIntValue("TDW_BENCH_MALLOC_ARENAS"); arenas > 0)
        mallopt(M_ARENA_MAX, arenas);
    TDWActivityMonitor monitor(engine->masterStore());
    engine->setActivityMonitor(&monitor);
    setUpAccount(*engine, options.data, ports, options.backup == QStringLiteral("fresh"));
    const QString user = ports.value(QStringLiteral("IMAP_USER"));
    RunResult result;
    result.baselineKb = statusKb("VmRSS");
    const double cpuBefore = cpuSeconds();
    result.wall = backUp(*engine, user);
    result.cpu = cpuSeconds() - cpuBefore;
    result.peakKb = statusKb("VmHWM");
    engine->setActivityMonitor(nullptr);
    closeStores(*engine);
    std::printf("\nresult %.3f %.3f %ld %ld\n", result.wall, result.cpu, result.peakKb, result.baselineKb);
    return 0;
}

// A process of its own after the timed child: the count is no part of a
// backup (mbsync's runs count nothing), and in the child it was about a
// sixteenth of a warm run's instructions.
int countOnce(const Options &options)
{
    const std::unique_ptr<TDWEngineContext> engine = TDWMakeEngineContext();
    TDWRegisterClasses(*engine);
    openStores(*engine, options.data);
    const qint64 count = backedUp(*engine);
    closeStores(*engine);
    std::printf("backed-up %lld\n", count);
    return 0;
}

// The messages backed up in `data`, counted by a child of their own.
qlonglong backedUpInChild(const Options &options, const QString &data)
{
    const QStringList fields = run(QCoreApplication::applicationFilePath(), {QStringLiteral("--root"), options.root, QStringLiteral("--data"), data,
                                                                             QStringLiteral("--backup"), QStringLiteral("count")})
                                   .trimmed().split(u'\n').last().split(u' ');
    if (fields.size() != 2 || fields[0] != QStringLiteral("backed-up"))
        die(QStringLiteral("the count of backed-up messages failed"));
    return fields[1].toLongLong();
}

// One backup run in a process of its own with its stores in `data`, under
// callgrind when `callgrindOut` is given.
RunResult backUpInChild(const Options &options, const QString &data, bool fresh, const QString &callgrindOut = {})
{
    QStringList command = callgrindOut.isEmpty() ? QStringList() : callgrind(callgrindOut);
    command << QCoreApplication::applicationFilePath() << QStringLiteral("--root") << options.root << QStringLiteral("--data") << data
            << QStringLiteral("--backup") << (fresh ? QStringLiteral("fresh") : QStringLiteral("again"));
    const QString program = command.takeFirst();
    // The whole child, as time(1) measures mbsync: its start-up and its
    // shut-down count.
    const ProcessRun child = timedRun(program, command);
    const QStringList fields = child.out.trimmed().split(u'\n').last().split(u' ');
    if (fields.size() != 5 || fields[0] != QStringLiteral("result"))
        die(QStringLiteral("the backup run reported no result"));
    return {fields[1].toDouble(), fields[2].toDouble(), child.wall, child.cpu(), child.user, child.system, child.switches,
            fields[3].toLong(), fields[4].toLong(), backedUpInChild(options, data)};
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).split(u' ').mid(0, 3).join(u' ');
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "min/median/max" of `values`.
QString spread(QList<double> values, int decimals = 2)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1/%2/%3").arg(values.first(), 0, 'f', decimals).arg(median(values), 0, 'f', decimals).arg(values.last(), 0, 'f', decimals);
}

// Where mail's items are in a data folder: the check for missing files
// looks the message files up from there.
const QString MailItems = QStringLiteral("/backups/Gmail");

// One way of writing (or looking up) the backup's files in the disk-floor program.
struct Floor
{
    QString layout;
    int threads = 1;
    // The files of mbsync's Maildir, or else of our backup.
    bool mbsyncFiles = false;
    // For "tree" and "revise": the folders above the files' folders synced once per this many files.
    int parentsEvery = 0;
    // For "revise": the lanes that copy the changed messages, the writers that make the copies durable.
    int lanes = 0;
    int writers = 0;
    // Our files looked up from the items folder, as the check does, or else from the data folder.
    bool fromItems = false;

    QString name() const
    {
        QString name = QStringLiteral("%1, %2 thread%3").arg(layout).arg(threads).arg(threads > 1 ? "s" : "");
        if (lanes > 0)
            name += QStringLiteral(", %1 lanes, %2 writers").arg(lanes).arg(writers);
        return parentsEvery > 0 ? name + QStringLiteral(", above/%1").arg(parentsEvery) : name;
    }

    // Its files in a run's folder.
    QString from(const QString &runFolder) const
    {
        if (mbsyncFiles)
            return runFolder + QStringLiteral("/mbsync/Mail");
        return runFolder + QStringLiteral("/ours") + (fromItems ? MailItems : QString());
    }
};

// Each floor of a pattern first, run right after the run it floors (in the
// same state of the disk), then the plain ones.
// Ours with the download's own concurrency (its writers sync side by side)
// and every sync it makes: each file, its folder, and the folders above once
// per batch of the most results it records together.
const Floor OurFloor{QStringLiteral("tree"), TDWMultiMessageExportOperation::MaxWriters, false, TDWMultiMessageExportOperation::MaxPendingWrites};
const Floor MbsyncFloor{QStringLiteral("maildir"), 1, true};
const Floor PlainFloors[] = {{QStringLiteral("flat"), 1}, {QStringLiteral("flat"), 4}, {QStringLiteral("folders"), 1}, {QStringLiteral("folders"), 4}};
const Floor &PlainFloor = PlainFloors[1];
// The warm runs' floors, over the cold run's files: the check for missing
// files' lookups (its four workers and its caller), and with flags changed
// also a new copy of as many messages as the benchmark changes, on the
// export's copy lanes and writers, the folder above synced once per batch
// the recorder takes (as many as the writers save at once).
const Floor NoChangeFloor{.layout = QStringLiteral("lookup"), .threads = 5, .fromItems = true};
const Floor FlagsChangedFloor{.layout = QStringLiteral("revise"),
                              .threads = 5,
                              .parentsEvery = TDWMultiMessageExportOperation::MaxWriters,
                              .lanes = TDWMultiMessageExportOperation::CopyLanes,
                              .writers = TDWMultiMessageExportOperation::MaxWriters,
                              .fromItems = true};

// The disk-floor program's work on the files of a run (writes into a new
// folder beside them, or lookups): its wall and CPU time, of the work alone
// (without its listing of the files, nor its start and exit).
struct FloorResult
{
    double wall = 0;
    double cpu = 0;
};

QString floorProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/bench_mail_disk_floor");
}

FloorResult diskFloor(const Floor &floor, const QString &runFolder)
{
    QStringList arguments{QStringLiteral("--from"), floor.from(runFolder), QStringLiteral("--to"),
                          QStringLiteral("%1/floor-%2-%3").arg(runFolder, floor.layout).arg(floor.threads), QStringLiteral("--layout"), floor.layout,
                          QStringLiteral("--threads"), QString::number(floor.threads)};
    if (!floor.mbsyncFiles)
        arguments << QStringLiteral("--suffix") << QStringLiteral(".emlx");
    if (floor.parentsEvery > 0)
        arguments << QStringLiteral("--parents-every") << QString::number(floor.parentsEvery);
    if (floor.lanes > 0)
        arguments << QStringLiteral("--lanes") << QString::number(floor.lanes) << QStringLiteral("--writers") << QString::number(floor.writers)
                  << QStringLiteral("--every") << QString::number(FlagsChangedEvery);
    FloorResult result{-1, -1};
    for (const QString &field : run(floorProgram(), arguments).trimmed().split(u' ')) {
        if (field.startsWith(QStringLiteral("wall=")))
            result.wall = field.mid(5).toDouble();
        if (field.startsWith(QStringLiteral("cpu=")))
            result.cpu = field.mid(4).toDouble();
    }
    if (result.wall < 0 || result.cpu < 0)
        die(QStringLiteral("the disk-floor program reported no time"));
    return result;
}

// The start and exit of a bare process, each program's own doing nothing
// else: a warm floor's program, and our backup's (before any engine).
struct BareStarts
{
    ProcessRun floorProgram;
    ProcessRun ours;
};

BareStarts bareStarts()
{
    return {timedRun(floorProgram(), {QStringLiteral("--help")}), timedRun(QCoreApplication::applicationFilePath(), {QStringLiteral("--help")})};
}

// What one kind of run (cold, warm, ...) measured over the runs.
struct Samples
{
    // wall and cpu: the whole process; backupWall: the backup alone, inside it.
    QList<double> wall, cpu, backupWall, peakMb, ownMb, mbsyncWall, mbsyncCpu, mbsyncPeakMb, ratioWall, ratioCpu, ratioMemory;

    void add(const RunResult &ours, const MbsyncResult &theirs, bool withMbsync)
    {
        wall << ours.processWall;
        cpu << ours.processCpu;
        backupWall << ours.wall;
        peakMb << ours.peakKb / 1024.0;
        ownMb << (ours.peakKb - ours.baselineKb) / 1024.0;
        if (!withMbsync)
            return;
        mbsyncWall << theirs.wall;
        mbsyncCpu << theirs.cpu;
        mbsyncPeakMb << theirs.peakKb / 1024.0;
        ratioWall << ours.processWall / theirs.wall;
        ratioCpu << ours.processCpu / theirs.cpu;
        ratioMemory << double(ours.peakKb - ours.baselineKb) / double(theirs.peakKb);
    }

    // A warm run's floor as a whole process: the floor program's bare start
    // and exit, and its work.
    QList<double> oursOverFloorWall, oursOverFloorCpu, floorOverMbsyncWall, floorOverMbsyncCpu;

    void addFloor(const RunResult &ours, const MbsyncResult &theirs, const FloorResult &floor, const BareStarts &bare, bool withMbsync)
    {
        const double floorWall = floor.wall + bare.floorProgram.wall;
        const double floorCpu = floor.cpu + bare.floorProgram.cpu();
        oursOverFloorWall << ours.processWall / floorWall;
        oursOverFloorCpu << ours.processCpu / floorCpu;
        if (!withMbsync)
            return;
        floorOverMbsyncWall << floorWall / theirs.wall;
        floorOverMbsyncCpu << floorCpu / theirs.cpu;
    }
};

void printSummary(const char *name, const Samples &samples, bool withMbsync)
{
    std::printf("%-24s ours %s s (CPU %s s; the backup alone %s s), peak %s MB, own %s MB", name, qPrintable(spread(samples.wall)),
                qPrintable(spread(samples.cpu)), qPrintable(spread(samples.backupWall)), qPrintable(spread(samples.peakMb, 1)),
                qPrintable(spread(samples.ownMb, 1)));
    if (withMbsync)
        std::printf(" | mbsync %s s (CPU %s s), peak %s MB | ours/mbsync: wall %s, CPU %s, own memory / mbsync's peak %s",
                    qPrintable(spread(samples.mbsyncWall)), qPrintable(spread(samples.mbsyncCpu)), qPrintable(spread(samples.mbsyncPeakMb, 1)),
                    qPrintable(spread(samples.ratioWall)), qPrintable(spread(samples.ratioCpu)), qPrintable(spread(samples.ratioMemory)));
    std::printf("\n");
}

struct Kind
{
    const char *name;
    QString mbsyncMode;
    bool cold;
    // A warm run's floor; the cold run's are the Floors above.
    const Floor *warmFloor;
};

const Kind Kinds[] = {{"cold", QStringLiteral("cold"), true, nullptr},
                      {"warm, no change", QStringLiteral("warm"), false, &NoChangeFloor},
                      {"warm, 1% flags changed", QStringLiteral("warm"), false, &FlagsChangedFloor}};

// Every figure of the runs, kept for min/median/max.
struct Tally
{
    Samples samples[3];
    QMap<QString, QList<double>> floorWalls, floorCpus;
    QList<double> floorProgramStartWalls, floorProgramStartCpus, oursStartWalls, oursStartCpus;

    void addBareStarts(const BareStarts &bare)
    {
        floorProgramStartWalls << bare.floorProgram.wall;
        floorProgramStartCpus << bare.floorProgram.cpu();
        oursStartWalls << bare.ours.wall;
        oursStartCpus << bare.ours.cpu();
    }
    QList<double> oursOverOwnFloor, oursOverPlainFloor, mbsyncOverOwnFloor, oursCpuOverOwnFloor, mbsyncCpuOverOwnFloor;

    void print(const Options &options) const
    {
        std::printf("\nOver %d runs, min/median/max (own = peak minus the process before the run):\n", options.runs);
        for (int i = 0; i < 3; ++i)
            printSummary(Kinds[i].name, samples[i], options.mbsync);
        if (options.floor) {
            for (auto floor = floorWalls.cbegin(); floor != floorWalls.cend(); ++floor)
                std::printf("disk floor, %-18s %s s (CPU %s s)\n", qPrintable(floor.key()), qPrintable(spread(floor.value(), 3)),
                            qPrintable(spread(floorCpus.value(floor.key()), 3)));
            std::printf("bare start and exit: floor program %s s (CPU %s s); bench_mail %s s (CPU %s s)\n", qPrintable(spread(floorProgramStartWalls, 3)),
                        qPrintable(spread(floorProgramStartCpus, 3)), qPrintable(spread(oursStartWalls, 3)), qPrintable(spread(oursStartCpus, 3)));
            std::printf("cold ours / floor of its pattern (%s) %s; ours / plain floor (%s) %s", qPrintable(OurFloor.name()),
                        qPrintable(spread(oursOverOwnFloor)), qPrintable(PlainFloor.name()), qPrintable(spread(oursOverPlainFloor)));
            if (options.mbsync)
                std::printf("; mbsync / floor of its pattern (%s) %s", qPrintable(MbsyncFloor.name()), qPrintable(spread(mbsyncOverOwnFloor)));
            // How much of each side's CPU its pattern of writes alone takes.
            std::printf("\ncold CPU ours / its floor's %s", qPrintable(spread(oursCpuOverOwnFloor)));
            if (options.mbsync)
                std::printf("; mbsync / its floor's %s", qPrintable(spread(mbsyncCpuOverOwnFloor)));
            std::printf("\n");
            for (int i = 0; i < 3; ++i)
                if (const Floor *floor = Kinds[i].warmFloor)
                    printWarmFloor(Kinds[i].name, *floor, samples[i], options.mbsync);
        }
        std::fflush(stdout);
    }

    // The floor here is the whole process: the floor program's bare start and its work.
    static void printWarmFloor(const char *name, const Floor &floor, const Samples &samples, bool withMbsync)
    {
        std::printf("%s ours / floor of its pattern (%s, with a bare start) wall %s, CPU %s", name, qPrintable(floor.name()),
                    qPrintable(spread(samples.oursOverFloorWall)), qPrintable(spread(samples.oursOverFloorCpu)));
        if (withMbsync)
            std::printf("; that floor / mbsync: wall %s, CPU %s", qPrintable(spread(samples.floorOverMbsyncWall)),
                        qPrintable(spread(samples.floorOverMbsyncCpu)));
        std::printf("\n");
    }
};

// One run of each kind, ours and mbsync's, cold ones into fresh folders under
// `runFolder`, with the disk floors beside the cold ones.
void runRound(const Options &options, const QMap<QString, QString> &ports, const QString &runFolder, int round, int *flagChange, Tally *tally)
{
    for (int i = 0; i < 3; ++i) {
        const Kind &kind = Kinds[i];
        if (i == 2)
            changeFlags(ports, (*flagChange)++);
        // As the comparator does before mbsync: nothing of the last run left to write back.
        ::sync();
        const bool floors = options.floor && (kind.cold || kind.warmFloor);
        QMap<QString, FloorResult> walls;
        auto floorRun = [&](const Floor &floor) {
            const FloorResult result = diskFloor(floor, runFolder);
            walls.insert(floor.name(), result);
            tally->floorWalls[floor.name()] << result.wall;
            tally->floorCpus[floor.name()] << result.cpu;
        };
        const RunResult ours = backUpInChild(options, runFolder + QStringLiteral("/ours"), kind.cold);
        if (floors)
            floorRun(kind.cold ? OurFloor : *kind.warmFloor);
        // Beside each warm floor: what the start and exit of a process take alone.
        const BareStarts bare = floors && !kind.cold ? bareStarts() : BareStarts{};
        const MbsyncResult theirs = options.mbsync ? mbsync(options.root, kind.mbsyncMode, runFolder + QStringLiteral("/mbsync")) : MbsyncResult{};
        if (floors && kind.cold && options.mbsync)
            floorRun(MbsyncFloor);
        tally->samples[i].add(ours, theirs, options.mbsync);
        std::printf("run %d %-24s ours %7.2f s (CPU %.2f s: user %.2f, system %.2f; %ld context switches; the backup alone %.2f s, CPU %.2f s), "
                    "peak %6.1f MB (%.1f MB before the run; %lld backed up)",
                    round, kind.name, ours.processWall, ours.processCpu, ours.processUser, ours.processSystem, ours.processSwitches, ours.wall, ours.cpu,
                    ours.peakKb / 1024.0, ours.baselineKb / 1024.0, ours.backedUp);
        if (options.mbsync)
            std::printf(" | mbsync %7.2f s (CPU %.2f s), %6.1f MB | ratio wall %.2f, CPU %.2f", theirs.wall, theirs.cpu, theirs.peakKb / 1024.0,
                        ours.processWall / theirs.wall, ours.processCpu / theirs.cpu);
        std::printf(" | load %s\n", qPrintable(loadAverage()));
        std::fflush(stdout);
        if (!floors)
            continue;
        if (kind.cold && options.plainFloors)
            for (const Floor &floor : PlainFloors)
                floorRun(floor);
        for (auto wall = walls.cbegin(); wall != walls.cend(); ++wall)
            std::printf("run %d   disk floor, %-18s %7.3f s (CPU %.3f s)\n", round, qPrintable(wall.key()), wall->wall, wall->cpu);
        if (!kind.cold) {
            tally->addBareStarts(bare);
            tally->samples[i].addFloor(ours, theirs, walls.value(kind.warmFloor->name()), bare, options.mbsync);
            std::printf("run %d   bare start and exit: floor program %.3f s (CPU %.3f s); bench_mail %.3f s (CPU %.3f s)\n", round, bare.floorProgram.wall,
                        bare.floorProgram.cpu(), bare.ours.wall, bare.ours.cpu());
            std::printf("run %d   load %s\n", round, qPrintable(loadAverage()));
            std::fflush(stdout);
            continue;
        }
        tally->oursOverOwnFloor << ours.processWall / walls.value(OurFloor.name()).wall;
        tally->oursCpuOverOwnFloor << ours.processCpu / walls.value(OurFloor.name()).cpu;
        if (options.plainFloors)
            tally->oursOverPlainFloor << ours.processWall / walls.value(PlainFloor.name()).wall;
        if (options.mbsync) {
            tally->mbsyncOverOwnFloor << theirs.wall / walls.value(MbsyncFloor.name()).wall;
            tally->mbsyncCpuOverOwnFloor << theirs.cpu / walls.value(MbsyncFloor.name()).cpu;
        }
        std::printf("run %d   load %s\n", round, qPrintable(loadAverage()));
        std::fflush(stdout);
    }
}

// One more run of each kind under callgrind, over the last run's copies (cold
// ones into fresh folders of their own); prints instructions and their ratio.
void countInstructions(const Options &options, const QMap<QString, QString> &ports, const QString &out, const QString &lastRun, int *flagChange)
{
    std::printf("\nInstructions (callgrind, whole process, no cache simulation):\n");
    for (int i = 0; i < 3; ++i) {
        const Kind &kind = Kinds[i];
        if (kind.cold && !options.instructionsCold)
            continue;
        if (i == 2)
            changeFlags(ports, (*flagChange)++);
        const QString folder = kind.cold ? out + QStringLiteral("/callgrind") : lastRun;
        QDir().mkpath(folder);
        const QString tag = QStringLiteral("%1/callgrind-%2").arg(out).arg(i);
        backUpInChild(options, folder + QStringLiteral("/ours"), kind.cold, tag + QStringLiteral("-ours.out"));
        const qint64 ours = instructionsIn(tag + QStringLiteral("-ours.out"));
        std::printf("%-24s ours %8.1f M", kind.name, ours / 1e6);
        if (options.mbsync) {
            mbsync(options.root, kind.mbsyncMode, folder + QStringLiteral("/mbsync"), tag + QStringLiteral("-mbsync.out"));
            const qint64 theirs = instructionsIn(tag + QStringLiteral("-mbsync.out"));
            std::printf(" | mbsync %8.1f M | ratio %.2f", theirs / 1e6, double(ours) / double(theirs));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("TIDEWELL_RESOURCES"))
        qputenv("TIDEWELL_RESOURCES", TDW_BENCH_RESOURCES);
    QCoreApplication app(argc, argv);
    const Options options = parse(app.arguments());
    if (options.help) {
        std::printf("bench_mail: the mail backup benchmark; its options are in bench/README.md\n");
        return 0;
    }
    // The settings the runs write (host, throttle level) go to folders of the
    // benchmark's own, never to the user's; the backup runs inherit them. A
    // child started by hand keeps them under its root, as the benchmark's
    // children share the benchmark's: in a new folder every time, each such
    // child wrote and synced the settings file and its folder while setting up.
    std::optional<QTemporaryDir> xdg;
    if (qEnvironmentVariableIsEmpty("TDW_BENCH_XDG")) {
        if (options.backup.isEmpty())
            xdg.emplace(QDir::tempPath() + QStringLiteral("/tidewell-bench-mail-XXXXXX"));
        const QDir folder(xdg ? xdg->path() : options.root + QStringLiteral("/xdg"));
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qputenv(name, QFile::encodeName(folder.filePath(QString::fromLatin1(name).toLower())));
        qputenv("TDW_BENCH_XDG", QFile::encodeName(folder.path()));
    }
    if (options.backup == QStringLiteral("count"))
        return countOnce(options);
    if (!options.backup.isEmpty())
        return backUpOnce(options);
    QProcess fake;
    const QMap<QString, QString> ports = startFake(fake, options);
    readMailboxOnce(options.root + QStringLiteral("/home"));

    // Every cold run (ours, mbsync's, the floor's) writes into a folder of its
    // own under `out`, removed only at the end: on ext4, files made right after
    // a deletion skip the freed inodes and are slower to make.
    const QString out = QStringLiteral("%1/bench-out-%2").arg(options.root).arg(QCoreApplication::applicationPid());
    if (!QDir().mkpath(out))
        die(QStringLiteral("cannot make %1").arg(out));
    std::printf("%d messages, %d runs; mail backup vs mbsync on the fake Gmail server\n"
                "Each cold run (ours, mbsync's, the disk floor's) writes into a fresh folder of its own under %s; nothing is deleted "
                "before the end.\nThe server's mailbox was read once before the runs: no run waits for the disk to give the server "
                "its messages.\nLoad average at start: %s\n",
                options.messages, options.runs, qPrintable(out), qPrintable(loadAverage()));
    if (const int arenas = qEnvironmentVariableIntValue("TDW_BENCH_MALLOC_ARENAS"); arenas > 0)
        std::printf("Our runs: malloc arenas at most %d (the program's cap replaced)\n", arenas);
    std::fflush(stdout);

    Tally tally;
    int flagChange = 0;
    QString runFolder;
    for (int r = 0; r < options.runs; ++r) {
        runFolder = QStringLiteral("%1/run-%2").arg(out).arg(r + 1);
        QDir().mkpath(runFolder);
        runRound(options, ports, runFolder, r + 1, &flagChange, &tally);
    }
    tally.print(options);
    if (options.instructions)
        countInstructions(options, ports, out, runFolder, &flagChange);

    std::printf("Load average at end: %s\n", qPrintable(loadAverage()));
    QDir(out).removeRecursively();
    fake.terminate();
    fake.waitForFinished(10000);
    return 0;
}
