// Restores and exports of many files, each beside `cp -a` of the same
// backed-up files followed by `sync`, which is what the restore's guarantee
// costs a user who copies by hand and wants the copy on disk:
// - every message of an account restored as one mailbox, as the source
//   tree's "Restore as mailbox" makes it, in each format (the mailbox folder,
//   a Maildir, an mbox file), beside `cp -a` + `sync` of the mail's files;
// - a Drive folder of many files in subfolders restored as the browser's
//   list restores it (TDWStagedRestore), beside `cp -a` + `sync` of Drive's files;
// - the whole account exported (mail as mailbox folders, and Drive), beside
//   `cp -a` + `sync` of both.
// Every restore is staged beside its destination and placed whole at the
// end. The runs take turns, each round in another order, so that the load of
// the machine falls on all of them alike. Prints every run, and per case the
// median time, files per second and the ratio to its comparator's median.
// `--cases` runs only the cases named (comma-separated, e.g. "mailbox
// folder,Drive folder") and their comparators. See bench/README.md.
//   bench_restore [--messages N] [--files N] [--rounds R] [--root FOLDER] [--cases NAME,...]
#include "app/TDWMakeEngineContext.h"
#include "app/TDWRegisterClasses.h"
#include "browser/TDWTreeNode.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocParent.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/imap/TDWImapFlags.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"
#include "restore/TDWAccountExport.h"
#include "restore/TDWMailboxFormat.h"
#include "restore/TDWMailboxRestore.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "restore/TDWStagedRestore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

namespace {

const QString Mail = QStringLiteral("mail");
const QString Docs = QStringLiteral("docs");
const QString User = QStringLiteral("bench@example.com");

int fail(const char *what)
{
    std::fprintf(stderr, "bench_restore: %s\n", what);
    return 2;
}

// A message file of about 3 KB, as the backup writes them.
QByteArray messageFile(int number)
{
    const QByteArray message = QStringLiteral("From: a@example.org\nSubject: Message %1\n\n").arg(number).toUtf8() + QByteArray(3000, 'm') + '\n';
    return QByteArray::number(message.size()).leftJustified(10, ' ') + '\n' + message + "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>\n";
}

// The account's messages in its mail store, their files in the backup
// folder, each with an internal date and the flags of a typical mailbox:
// most read, some flagged or answered. False when any of it failed.
bool makeBackup(const TDWEngineContext &engine, int messages)
{
    const auto moc = engine.masterStore().newMoc();
    if (!TDWAccount::addAccountWithUsername(engine, User, QString(), 1, {Mail, Docs}, false, *moc))
        return false;
    const TDWAccount::Ptr account = TDWAccount::byUsername(User, *moc, nullptr);
    const TDWPersistentStorePtr store = engine.masterStore().storeMgr()->storeForAccountUsername(User, Mail);
    const QString items = TDWFileMgr::backedUpItemsPathForService(Mail);
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    for (int n = 1; n <= messages; ++n) {
        const QString relative = QStringLiteral("%1/%2/%3.emlx").arg(account->dirPath()).arg(n / 1000).arg(n);
        QDir().mkpath(QFileInfo(QDir(items).filePath(relative)).path());
        QFile file(QDir(items).filePath(relative));
        if (!file.open(QIODevice::WriteOnly) || file.write(messageFile(n)) < 0)
            return false;
        const TDWDoc::Ptr doc = TDWDoc::newWithMoc(*moc, store);
        doc->setDocId(QUuid::createUuid().toString());
        doc->setService(Mail);
        doc->setAccountUsername(User);
        doc->setDocType(QStringLiteral("message"));
        const TDWDocRev::Ptr rev = TDWDocRev::newWithMoc(*moc, store);
        rev->setDoc(doc);
        rev->setTitle(QStringLiteral("Message %1").arg(n));
        rev->setLatest(true);
        rev->setExportStatus(TDWDocRev::BackedUp);
        rev->setFilePath(relative);
        rev->setInternalDate(first.addSecs(qint64(n) * 600));
        rev->setMessageFlags(qint64((n % 5 ? TDWImapMessageFlagSeen : 0) | (n % 20 == 0 ? TDWImapMessageFlagFlagged : 0)
                                    | (n % 10 == 3 ? TDWImapMessageFlagAnswered : 0)));
    }
    return moc->save(nullptr);
}

// A Drive folder "Tree" of `files` files of 1 to 24 KB in folders of a
// hundred, as a Drive backup leaves them; answers the folder's revision, or
// nothing when any of it failed.
std::optional<TDWManagedObjectID> makeDriveTree(const TDWEngineContext &engine, int files)
{
    const auto moc = engine.masterStore().newMoc();
    const TDWAccount::Ptr account = TDWAccount::byUsername(User, *moc, nullptr);
    const TDWPersistentStorePtr store = engine.masterStore().storeMgr()->storeForAccountUsername(User, Docs);
    if (!account || !store)
        return std::nullopt;
    const QString items = TDWFileMgr::backedUpItemsPathForService(Docs);
    int number = 0;
    const auto add = [&](const QString &title, const QString &docType, const TDWDoc::Ptr &parent, const QByteArray &contents) {
        const TDWDoc::Ptr doc = TDWDoc::newWithMoc(*moc, store);
        doc->setDocId(QStringLiteral("drive-%1").arg(++number));
        doc->setService(Docs);
        doc->setAccountUsername(User);
        doc->setDocType(docType);
        doc->setDirPath(account->dirPath() + QStringLiteral("/drive/%1").arg(number));
        const TDWDocRev::Ptr rev = TDWDocRev::newWithMoc(*moc, store);
        rev->setDoc(doc);
        rev->setTitle(title);
        rev->setLatest(true);
        rev->setDirPath(doc->dirPath() + QStringLiteral("/1"));
        if (docType == QLatin1String("folder")) {
            rev->setExportStatus(TDWDocRev::NothingToDownload);
        } else {
            rev->setExportStatus(TDWDocRev::BackedUp);
            rev->setFilePath(rev->dirPath() + QLatin1Char('/') + title);
            const QString path = QDir(items).filePath(rev->filePath());
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
                return std::pair<TDWDoc::Ptr, TDWDocRev::Ptr>();
        }
        if (parent) {
            const TDWDocParent::Ptr link = TDWDocParent::newWithMoc(*moc, store);
            link->setDoc(doc);
            link->setParentDoc(parent);
            link->setFirstSeenDate(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
            link->setAssocCurrent(true);
        }
        return std::pair(doc, rev);
    };
    const auto [top, topRevision] = add(QStringLiteral("Tree"), QStringLiteral("folder"), nullptr, {});
    if (!top)
        return std::nullopt;
    TDWDoc::Ptr folder;
    for (int n = 0; n < files; ++n) {
        if (n % 100 == 0)
            folder = add(QStringLiteral("Folder %1").arg(n / 100), QStringLiteral("folder"), top, {}).first;
        const QByteArray contents = QByteArray(1024 * (1 + n % 24), char('a' + n % 26));
        if (!add(QStringLiteral("File %1.txt").arg(n), QStringLiteral("file"), folder, contents).first)
            return std::nullopt;
    }
    if (!moc->save(nullptr))
        return std::nullopt;
    return topRevision->objectID();
}

void processEventsUntil(const std::function<bool()> &done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
}

// Every message of the account restored as one mailbox at `dest`, as the
// source tree restores an entry; false when the restore did not finish.
bool restoreMailbox(const TDWEngineContext &engine, TDWMailboxFormat format, const QString &dest)
{
    TDWTreeNode entry;
    entry.nodeTitle = QStringLiteral("All Mail");
    entry.isLeaf = true;
    entry.service = Mail;
    entry.predicate = TDWPredicate::parse(QStringLiteral("doc.docType = %@"), {QStringLiteral("message")});
    entry.store = engine.masterStore().storeMgr()->storeForAccountUsername(User, Mail);
    TDWError error;
    const auto request = TDWMailboxRestore::request(engine, entry, User, {}, dest, false, &error, format);
    if (!request)
        return false;
    TDWOperationQueue queue;
    queue.addOperation(request);
    processEventsUntil([&] { return request->isFinished() && request->progress()->state() != TDWRecoveryProgress::State::InProgress; });
    return request->progress()->state() == TDWRecoveryProgress::State::Finished;
}

// The Drive folder restored at `dest` as the browser's list restores an item.
bool restoreFolder(const TDWEngineContext &engine, const TDWManagedObjectID &folder, const QString &dest)
{
    TDWStagedRestore::Request request;
    request.records = TDWQueuedRecovery::topLevel({folder});
    request.path = dest;
    request.title = QStringLiteral("Tree");
    TDWOperationQueue queue;
    TDWStagedRestore *restore = TDWStagedRestore::start(engine, request, [&queue](const auto &operation) { queue.addOperation(operation); });
    bool ended = false;
    bool placed = false;
    QObject::connect(restore, &TDWStagedRestore::ended, [&](bool wasPlaced, const TDWError &) {
        ended = true;
        placed = wasPlaced;
    });
    processEventsUntil([&] { return ended; });
    return placed;
}

// The whole account exported to `dest`, on a thread of its own as the export window runs it.
bool exportAccount(TDWEngineContext &engine, const QString &dest)
{
    TDWAccountExport run(engine, User, {}, dest, {Mail, Docs});
    std::atomic<bool> done = false;
    TDWAccountExport::Result result = TDWAccountExport::Result::Failed;
    std::thread worker([&] {
        result = run.run();
        done = true;
    });
    processEventsUntil([&] { return done.load(); });
    worker.join();
    return result == TDWAccountExport::Result::Succeeded;
}

// `cp -a` of the folders into `dest`, then `sync`: a copy by hand, on disk.
bool copyAndSync(const QStringList &folders, const QString &dest)
{
    return QDir().mkpath(dest) && QProcess::execute(QStringLiteral("cp"), QStringList{QStringLiteral("-a")} + folders + QStringList{dest}) == 0
           && QProcess::execute(QStringLiteral("sync"), {}) == 0;
}

// One turn of a round: what it makes, how many files, and the comparator its
// time is divided by (itself for a comparator).
struct Case
{
    const char *name;
    std::function<bool(const QString &dest)> run;
    qint64 minimumBytes; // a run that wrote less left files out, and would look fast
    int files;
    int comparator;
};

// The bytes of the files at `path`, a file or a folder.
qint64 bytesAt(const QString &path)
{
    if (QFileInfo(path).isFile())
        return QFileInfo(path).size();
    qint64 bytes = 0;
    for (QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        bytes += QFileInfo(it.next()).size();
    return bytes;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2) : QStringLiteral("unknown");
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int messages = 20000;
    int files = 5000;
    int rounds = 3;
    QString root = QStringLiteral("/tmp/tdw-restore-bench");
    QStringList chosen; // empty: every case
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--messages"))
            messages = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--files"))
            files = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--root"))
            root = args[i + 1];
        else if (args[i] == QLatin1String("--cases"))
            chosen = args[i + 1].split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    if (messages < 1 || files < 1 || rounds < 1)
        return fail("--messages, --files and --rounds take a positive number");
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    const std::unique_ptr<TDWEngineContext> engine = TDWMakeEngineContext();
    TDWFileMgr::initAltDataDir(*engine, root + QStringLiteral("/data"));
    engine->defaults().setString(root + QStringLiteral("/backup"), QStringLiteral("altbackuploc"));
    TDWMasterStore &master = engine->masterStore();
    const auto coordinator = master.persistentStoreCoordinatorMigrating(false);
    if (!coordinator)
        return fail("no store");
    master.setPersistentStoreCoordinator(coordinator);
    master.setStoreMgr(TDWStoreMgr::initWithPersistentStoreCoordinator(coordinator, master.masterStore()));
    if (!makeBackup(*engine, messages))
        return fail("could not make the backup");

    const std::optional<TDWManagedObjectID> tree = makeDriveTree(*engine, files);
    if (!tree)
        return fail("could not make the Drive folder");
    TDWRegisterClasses(*engine);
    const QString mailFiles = TDWFileMgr::backedUpItemsPathForService(Mail);
    const QString driveFiles = TDWFileMgr::backedUpItemsPathForService(Docs);
    const qint64 mailBytes = qint64(messages) * 3000;
    const qint64 driveBytes = bytesAt(driveFiles);
    // The comparators first: each case names its own by index.
    const Case cases[] = {
        {"cp -a + sync (mail)", [&](const QString &dest) { return copyAndSync({mailFiles}, dest); }, mailBytes, messages, 0},
        {"cp -a + sync (Drive)", [&](const QString &dest) { return copyAndSync({driveFiles}, dest); }, driveBytes, files, 1},
        {"cp -a + sync (both)", [&](const QString &dest) { return copyAndSync({mailFiles, driveFiles}, dest); }, mailBytes + driveBytes,
         messages + files, 2},
        {"mailbox folder", [&](const QString &dest) { return restoreMailbox(*engine, TDWMailboxFormat::MailboxFolder, dest + QStringLiteral(".mbox")); },
         mailBytes, messages, 0},
        {"Maildir", [&](const QString &dest) { return restoreMailbox(*engine, TDWMailboxFormat::Maildir, dest); }, mailBytes, messages, 0},
        {"mbox", [&](const QString &dest) { return restoreMailbox(*engine, TDWMailboxFormat::Mbox, dest + QStringLiteral(".mbox")); }, mailBytes,
         messages, 0},
        {"Drive folder", [&](const QString &dest) { return restoreFolder(*engine, *tree, dest); }, driveBytes, files, 1},
        {"account export", [&](const QString &dest) { return exportAccount(*engine, dest); }, mailBytes + driveBytes, messages + files, 2},
    };
    constexpr int CaseCount = int(sizeof(cases) / sizeof(cases[0]));
    bool runs[CaseCount] = {};
    for (int c = 0; c < CaseCount; ++c) {
        if (chosen.isEmpty() || chosen.contains(QString::fromLatin1(cases[c].name)))
            runs[c] = runs[cases[c].comparator] = true;
    }
    if (std::find(std::begin(runs), std::end(runs), true) == std::end(runs))
        return fail("--cases names no case");

    std::printf("messages %d, Drive files %d (%.1f MB)\n", messages, files, driveBytes / 1e6);
    QList<double> seconds[CaseCount];
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < CaseCount; ++turn) {
            const int c = (round + turn) % CaseCount;
            if (!runs[c])
                continue;
            const QString dest = root + QStringLiteral("/restored-%1").arg(c);
            QElapsedTimer clock;
            clock.start();
            const bool done = cases[c].run(dest);
            const double elapsed = clock.nsecsElapsed() / 1e9;
            // The mailbox folder and the mbox take the name with ".mbox".
            const QString made = QFileInfo::exists(dest) ? dest : dest + QStringLiteral(".mbox");
            if (!done)
                return fail(qPrintable(QStringLiteral("%1 did not finish").arg(QString::fromLatin1(cases[c].name))));
            if (bytesAt(made) < cases[c].minimumBytes)
                return fail("a run wrote less than its files");
            seconds[c] << elapsed;
            std::printf("round %d  %-22s %8.2f s  %7.0f files/s\n", round + 1, cases[c].name, elapsed, cases[c].files / elapsed);
            std::fflush(stdout);
            // Each run starts without the last one's files.
            if (QFileInfo(made).isDir())
                QDir(made).removeRecursively();
            else
                QFile::remove(made);
        }
    }
    std::printf("median of %d rounds (load %s):\n", rounds, qPrintable(loadAverage()));
    for (int c = 0; c < CaseCount; ++c) {
        if (!runs[c])
            continue;
        const double time = median(seconds[c]);
        const double comparator = median(seconds[cases[c].comparator]);
        std::printf("  %-22s %8.2f s (%.2f-%.2f)  %7.0f files/s  %6.2fx %s\n", cases[c].name, time, *std::min_element(seconds[c].cbegin(), seconds[c].cend()),
                    *std::max_element(seconds[c].cbegin(), seconds[c].cend()), cases[c].files / time, time / comparator, cases[cases[c].comparator].name);
    }
    master.setStoreMgr(nullptr);
    master.setPersistentStoreCoordinator(nullptr);
    QDir(root).removeRecursively();
    return 0;
}
