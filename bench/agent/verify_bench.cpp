// The verification of a mail backup (every message file read and its digest
// compared with the one its revision recorded) beside `cat` over the same
// files, in turns in one run, both on a warm page cache. Prints each run, the
// medians and their ratio. See bench/README.md and bench/NOTES.md.
//   bench_verify [--messages N] [--runs R] [--root FOLDER]
#include "agent/TDWBackupVerifier.h"
#include "app/TDWMakeEngineContext.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <cstdio>

namespace {

const QString Mail = QStringLiteral("mail");
const QString User = QStringLiteral("bench@example.com");

int fail(const char *what)
{
    std::fprintf(stderr, "bench_verify: %s\n", what);
    return 2;
}

// A message file as the backup writes them, of 4 to 36 KB (about 19 KB on
// average, as the IMAP benchmark's mailbox): a count line, the message, a property list.
QByteArray messageFile(int number, QRandomGenerator &random)
{
    QByteArray body(4096 + int(random.bounded(32768)), Qt::Uninitialized);
    for (char &c : body)
        c = char('a' + random.bounded(26));
    const QByteArray message = QStringLiteral("From: a@example.org\nSubject: Message %1\n\n").arg(number).toUtf8() + body + '\n';
    return QByteArray::number(message.size()).leftJustified(10, ' ') + '\n' + message + "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>\n";
}

// The account's messages in its mail store, each recorded as the download
// records it; their files in the backup folder, listed NUL-separated in `list`.
qint64 makeBackup(const TDWEngineContext &engine, int messages, const QString &list)
{
    const auto moc = engine.masterStore().newMoc();
    if (!TDWAccount::addAccountWithUsername(engine, User, QString(), 1, {Mail}, false, *moc))
        return -1;
    const TDWAccount::Ptr account = TDWAccount::byUsername(User, *moc, nullptr);
    const TDWPersistentStorePtr store = engine.masterStore().storeMgr()->storeForAccountUsername(User, Mail);
    const QDir items(TDWFileMgr::backedUpItemsPathForService(Mail));
    QFile paths(list);
    if (!paths.open(QIODevice::WriteOnly))
        return -1;
    QRandomGenerator random(20000);
    qint64 bytes = 0;
    for (int n = 1; n <= messages; ++n) {
        const QString relative = QStringLiteral("%1/%2/%3.emlx").arg(account->dirPath()).arg(n / 1000).arg(n);
        QDir().mkpath(QFileInfo(items.filePath(relative)).path());
        QFile file(items.filePath(relative));
        const QByteArray contents = messageFile(n, random);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return -1;
        file.close();
        bytes += contents.size();
        paths.write(QFile::encodeName(file.fileName()) + '\0');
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
        rev->recordFileAt(file.fileName());
        if (n % 1000 == 0 && !moc->save(nullptr))
            return -1;
    }
    return moc->save(nullptr) ? bytes : -1;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int messages = 20000;
    int runs = 5;
    QString root = QStringLiteral("/tmp/tdw-verify-bench");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--messages"))
            messages = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--root"))
            root = args[i + 1];
    }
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

    const QString list = root + QStringLiteral("/files.list");
    const qint64 bytes = makeBackup(*engine, messages, list);
    if (bytes < 0)
        return fail("could not make the backup");
    const auto cat = [&list] {
        return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xargs -0 -a '%1' cat > /dev/null").arg(list)});
    };
    // Both read from memory: the files were just written, and a first cat reads any that were not.
    if (cat() != 0)
        return fail("cat failed");

    std::printf("messages %d, %.1f MB\n", messages, bytes / 1e6);
    QList<double> verifyTimes;
    QList<double> catTimes;
    for (int run = 1; run <= runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> cancelled = false;
        TDWError error;
        const TDWBackupVerifier::Report report = TDWBackupVerifier::verify(*engine, {}, cancelled, &error);
        verifyTimes << clock.nsecsElapsed() / 1e9;
        if (!error.isNull() || report.filesChecked != messages || !report.problems.isEmpty() || report.filesWithoutDigest != 0)
            return fail("the verification did not check every file whole");
        clock.restart();
        if (cat() != 0)
            return fail("cat failed");
        catTimes << clock.nsecsElapsed() / 1e9;
        std::printf("run %d: verify %.3f s, cat %.3f s, ratio %.2f\n", run, verifyTimes.last(), catTimes.last(), verifyTimes.last() / catTimes.last());
    }
    const double verifyMedian = median(verifyTimes);
    const double catMedian = median(catTimes);
    std::printf("median: verify %.3f s (%.0f files/s, %.0f MB/s), cat %.3f s, verify / cat %.2f\n", verifyMedian, messages / verifyMedian,
                bytes / 1e6 / verifyMedian, catMedian, verifyMedian / catMedian);
    master.setStoreMgr(nullptr);
    master.setPersistentStoreCoordinator(nullptr);
    QDir(root).removeRecursively();
    return 0;
}
