// A restore of many messages as one mailbox, as the source tree's "Restore
// as mailbox" makes it, in each format: the mailbox folder (every message
// copied through the safe writer: a temporary file, fsync, rename, fsync of
// the folder), a Maildir (the same for each message file) and an mbox file
// (one safe file), beside a plain `cp -a` of the same backed-up files. The
// four run in turns, each round in another order, so that the load of the
// machine falls on all of them alike. Prints every run, and per format the
// median time, messages per second and the ratio to `cp -a`'s median. See
// bench/README.md.
//   bench_restore [--messages N] [--rounds R] [--root FOLDER]
#include "app/TDWMakeEngineContext.h"
#include "browser/TDWTreeNode.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/imap/TDWImapFlags.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"
#include "restore/TDWMailboxFormat.h"
#include "restore/TDWMailboxRestore.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>

namespace {

const QString Mail = QStringLiteral("mail");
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
bool makeBackup(int messages)
{
    const auto moc = TDWMasterStore::shared().newMoc();
    if (!TDWAccount::addAccountWithUsername(TDWServiceTable::shared(), User, QString(), 1, {Mail}, false, *moc))
        return false;
    const TDWAccount::Ptr account = TDWAccount::byUsername(User, *moc, nullptr);
    const TDWPersistentStorePtr store = TDWMasterStore::shared().storeMgr()->storeForAccountUsername(User, Mail);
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

// What one turn of a round makes: a restore in a format, or the copy.
struct Format
{
    const char *name;
    TDWMailboxFormat format;
    bool copy;
};

const Format Formats[] = {{"mailbox folder", TDWMailboxFormat::MailboxFolder, false},
                         {"Maildir", TDWMailboxFormat::Maildir, false},
                         {"mbox", TDWMailboxFormat::Mbox, false},
                         {"cp -a", TDWMailboxFormat::MailboxFolder, true}};
constexpr int FormatCount = int(sizeof(Formats) / sizeof(Formats[0]));

// Every message of the account restored as one mailbox at `dest`, as the
// source tree restores an entry; false when the restore did not finish.
bool restore(const TDWEngineContext &engine, TDWMailboxFormat format, const QString &dest)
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
    while (!request->isFinished() || request->progress()->state() == TDWRecoveryProgress::State::InProgress) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return request->progress()->state() == TDWRecoveryProgress::State::Finished;
}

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
    int rounds = 3;
    QString root = QStringLiteral("/tmp/tdw-restore-bench");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--messages"))
            messages = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--root"))
            root = args[i + 1];
    }
    if (messages < 1 || rounds < 1)
        return fail("--messages and --rounds take a positive number");
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    TDWFileMgr::initAltDataDir(root + QStringLiteral("/data"));
    TDWUserDefaults::standard()->setString(root + QStringLiteral("/backup"), QStringLiteral("altbackuploc"));
    const std::unique_ptr<TDWEngineContext> engine = TDWMakeEngineContext();
    TDWMasterStore &master = engine->masterStore();
    const auto coordinator = master.persistentStoreCoordinatorMigrating(false);
    if (!coordinator)
        return fail("no store");
    master.setPersistentStoreCoordinator(coordinator);
    master.setStoreMgr(TDWStoreMgr::initWithPersistentStoreCoordinator(coordinator, master.masterStore()));
    if (!makeBackup(messages))
        return fail("could not make the backup");

    std::printf("messages                 %d\n", messages);
    QList<double> seconds[FormatCount];
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < FormatCount; ++turn) {
            const int f = (round + turn) % FormatCount;
            const QString dest = root + QStringLiteral("/restored-%1").arg(f) + (Formats[f].format == TDWMailboxFormat::Maildir ? QString() : QStringLiteral(".mbox"));
            QElapsedTimer clock;
            clock.start();
            const bool done = Formats[f].copy ? QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), TDWFileMgr::backedUpItemsPathForService(Mail), dest}) == 0
                                              : restore(*engine, Formats[f].format, dest);
            const double elapsed = clock.nsecsElapsed() / 1e9;
            if (!done)
                return fail(Formats[f].copy ? "cp -a failed" : "the restore did not finish");
            // A run that left out messages would look fast.
            if (bytesAt(dest) < qint64(messages) * 3000)
                return fail("a run wrote less than the messages");
            seconds[f] << elapsed;
            std::printf("round %d  %-15s %8.2f s  %7.0f messages/s\n", round + 1, Formats[f].name, elapsed, messages / elapsed);
            std::fflush(stdout);
            // Each run starts without the last one's files.
            if (QFileInfo(dest).isDir())
                QDir(dest).removeRecursively();
            else
                QFile::remove(dest);
        }
    }
    const double copy = median(seconds[FormatCount - 1]);
    std::printf("median of %d rounds:\n", rounds);
    for (int f = 0; f < FormatCount; ++f) {
        const double time = median(seconds[f]);
        std::printf("  %-15s %8.2f s  %7.0f messages/s  %6.1fx cp -a\n", Formats[f].name, time, messages / time, time / copy);
    }
    master.setStoreMgr(nullptr);
    master.setPersistentStoreCoordinator(nullptr);
    QDir(root).removeRecursively();
    return 0;
}
