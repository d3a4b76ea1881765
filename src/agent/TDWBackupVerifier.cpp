/*
 * Checks the backed-up files on disk against what each revision recorded and, on request, marks
 * the bad ones to be downloaded again. verify() lists the accounts with the services that have
 * stores. For each store, a StoreCheck pages through the backed-up DocRev rows in primary-key
 * batches and checks each batch's files in parallel lanes on the engine's worker pool. Every
 * problem is added to one shared Report. Cancellation is an atomic flag that is read between files
 * and between stores, and operation() wraps verify() as an async operation whose cancel action
 * sets that flag.
 */
#include "agent/TDWBackupVerifier.h"

#include "agent/TDWBackupVerifierError.h"
#include "agent/TDWCheckForMissingOperation.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileDigest.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWWorkerPool.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWSqliteStatement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <latch>

#include <sys/stat.h>

namespace {

// One backed-up revision as the verification reads it.
struct Row
{
    // The DocRev primary key; each batch query resumes after the last one seen.
    qint64 rowId = 0;
    QString filePath;
    QString title;
    QString docId;
    // Recorded when the file was written; -1 and empty for a revision backed up before.
    qint64 size = -1;
    QByteArray digest;
};

// Wraps the Problem in an optional so checkFile() can return it directly; checkRows() fills in the
// account, service, title, path and ids afterwards.
std::optional<TDWBackupVerifier::Problem> problemOf(TDWBackupVerifier::Problem::Kind kind, qint64 expected, qint64 found, QString reason = {})
{
    TDWBackupVerifier::Problem problem;
    problem.kind = kind;
    problem.expectedSize = expected;
    problem.foundSize = found;
    problem.reason = std::move(reason);
    return problem;
}

// What is wrong with the file at `path`, given what its revision recorded
// (or, without a digest, the size that was listed, -1 when none); nothing
// when it is whole.
std::optional<TDWBackupVerifier::Problem> checkFile(const QString &path, qint64 expectedSize, const QByteArray &digest)
{
    using Problem = TDWBackupVerifier::Problem;
    struct stat status;
    // ENOENT, or ENOTDIR when some part of the path is a file, means the file is missing; any
    // other errno means it is unreadable, with the errno's text as the reason.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? problemOf(Problem::Missing, expectedSize, -1)
                                                   : problemOf(Problem::Unreadable, expectedSize, -1, TDWError::errnoText(errno));
    // A folder or a device took the file's name: nothing there can be read as the file.
    if (!S_ISREG(status.st_mode))
        return problemOf(Problem::Unreadable, expectedSize, -1, QStringLiteral("not a file"));
    // The length alone tells a cut-off or grown file; it is not read.
    if (expectedSize >= 0 && status.st_size != expectedSize)
        return problemOf(status.st_size < expectedSize ? Problem::Truncated : Problem::Damaged, expectedSize, status.st_size);
    // With no digest, the size test above was the whole check; a legacy row listed at 500 bytes
    // passes when the file holds 500 bytes.
    if (digest.isEmpty())
        return std::nullopt;
    TDWError error;
    // Reads the whole file to hash it; if the file disappears between the stat and this read, the
    // result is Missing.
    const std::optional<TDWFileDigest> read = TDWFileDigest::ofFile(path, &error);
    if (!read)
        return problemOf(error.code() == ENOENT ? Problem::Missing : Problem::Unreadable, expectedSize, -1, TDWError::errnoText(int(error.code())));
    // Compared again with the byte count actually hashed, so a file that changed after the stat is
    // judged by what was read.
    if (read->size() != expectedSize)
        return problemOf(read->size() < expectedSize ? Problem::Truncated : Problem::Damaged, expectedSize, read->size());
    if (read->digest() != digest)
        return problemOf(Problem::Damaged, expectedSize, read->size());
    return std::nullopt;
}

// One account-and-service store's part of the verification.
class StoreCheck
{
public:
    // Keeps references to the cancel flag and the report, so a StoreCheck must not outlive the
    // verify() call that made it; m_items is the service's folder against which stored paths are
    // resolved.
    StoreCheck(const TDWEngineContext &engine, QString username, QString service, TDWPersistentStorePtr store, const std::atomic<bool> &cancelled,
               TDWBackupVerifier::Report &report)
        : m_engine(engine)
        , m_username(std::move(username))
        , m_service(std::move(service))
        , m_store(std::move(store))
        , m_items(TDWFileMgr::backedUpItemsPathForService(m_service))
        , m_cancelled(cancelled)
        , m_report(report)
    {
    }

    // Checks one batch at a time in pk order and collects the row id of every new problem; with
    // `repair`, it marks all of them missing in one save at the end. It returns false, with
    // `error` set, only when a read or the repair fails.
    bool run(bool repair, TDWError *error)
    {
        QVariantList broken;
        qint64 afterRowId = -1;
        for (;;) {
            std::optional<QList<Row>> rows = rowsAfter(afterRowId, error);
            if (!rows)
                return false;
            // The report is shared across stores, so the count taken before the batch lets only
            // this batch's new problems be collected.
            const qsizetype before = m_report.problems.size();
            checkRows(*rows);
            for (qsizetype k = before; k < m_report.problems.size(); ++k)
                broken.append(m_report.problems[k].docRevId.rowId());
            // A cancel returns true without repairing; verify() then turns it into the Cancelled
            // error.
            if (m_cancelled)
                return true;
            // A batch with fewer rows than BatchSize means the query ran out of rows; a full batch
            // that happens to be the last costs one more, empty, query.
            if (rows->size() < TDWBackupVerifier::BatchSize)
                break;
            // Rows come in pk order, so the next page starts after this batch's largest pk.
            afterRowId = rows->last().rowId;
        }
        if (repair && !broken.isEmpty()) {
            // Only what was saved is told as repaired: a repair that did not
            // save must not read as one the next backup will complete.
            TDWError saveError;
            if (!TDWCheckForMissingOperation::markMissing(m_engine, m_store, broken, &saveError)) {
                const QString reason = saveError.isNull() ? QStringLiteral("the store cannot be opened") : saveError.localizedDescription();
                tdwSetError(error, TDWBackupVerifierError::make(TDWBackupVerifierError::RepairFailed,
                                                                QStringLiteral("The damaged files could not be marked for download again: %1").arg(reason)));
                return false;
            }
            // Counted only after markMissing() has saved, so the count never includes a repair
            // that failed.
            m_report.markedForDownload += broken.size();
        }
        return true;
    }

private:
    // The backed-up revisions after `afterRowId` in row order, at most a batch.
    std::optional<QList<Row>> rowsAfter(qint64 afterRowId, TDWError *error)
    {
        const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
        if (!moc) {
            tdwSetError(error, TDWBackupVerifierError::make(TDWBackupVerifierError::NoStore, QStringLiteral("The backup's stores cannot be opened.")));
            return std::nullopt;
        }
        // Resets the context whenever the batch returns, on success or on error, so fetched
        // objects do not pile up from one batch to the next.
        const TDWContextReset resetOnExit{moc.get()};
        using Type = TDWAttributeType;
        QList<Row> rows;
        rows.reserve(TDWBackupVerifier::BatchSize);
        TDWError failure;
        // Through the primary key, the status tested, not searched ("+"): the rows are read whole for their titles and digests.
        const bool read = moc->executeSql(
            m_store,
            QStringLiteral("SELECT r.pk, r.\"filePath\", r.\"title\", d.\"docId\", r.\"fileSize\", r.\"fileDigest\" FROM \"DocRev\" r "
                           "LEFT JOIN \"Doc\" d ON d.pk = r.\"doc\" WHERE r.pk > ? AND +r.\"exportStatus\" = ? ORDER BY r.pk LIMIT ?"),
            {afterRowId, qlonglong(TDWDocRev::BackedUp), qlonglong(TDWBackupVerifier::BatchSize)},
            [&rows](const TDWSqliteStatement &row) {
                const QVariant size = row.attributeValueAt(4, Type::Integer);
                const QByteArray digest = row.attributeValueAt(5, Type::Binary).toByteArray();
                // Size and digest count only as a pair: a null size or a digest of the wrong
                // length gives the row -1 and no digest, so it is handled like a revision backed
                // up before either was recorded.
                const bool recorded = !size.isNull() && digest.size() == TDWFileDigest::Length;
                rows.append({row.int64At(0), row.attributeValueAt(1, Type::String).toString(), row.attributeValueAt(2, Type::String).toString(),
                             row.attributeValueAt(3, Type::String).toString(), recorded ? size.toLongLong() : -1, recorded ? digest : QByteArray()});
                return true;
            },
            &failure);
        if (!read) {
            tdwSetError(error, TDWBackupVerifierError::make(TDWBackupVerifierError::NoStore,
                                                            QStringLiteral("The store of %1 %2 cannot be read: %3").arg(m_username, m_service, failure.description())));
            return std::nullopt;
        }
        // Legacy rows get Drive's listed size, where there is one, before their files are checked.
        addListedSizes(rows, *moc);
        return rows;
    }

    // Revisions without a digest: the size Drive's listing gave, where it gave one.
    void addListedSizes(QList<Row> &rows, TDWManagedObjectContext &moc)
    {
        // The row ids to look up, plus a map from each id back to its position in `rows`.
        QVariantList legacy;
        QHash<qint64, qsizetype> indexByRow;
        for (qsizetype k = 0; k < rows.size(); ++k)
            if (rows[k].digest.isEmpty()) {
                legacy.append(rows[k].rowId);
                indexByRow.insert(rows[k].rowId, k);
            }
        if (legacy.isEmpty())
            return;
        // One placeholder per legacy row for the IN list; three rows give "?,?,?".
        const QString placeholders = QStringList(legacy.size(), QStringLiteral("?")).join(QLatin1Char(','));
        const auto revisions =
            moc.objectsForSql(QStringLiteral("DocRev"), m_store, QStringLiteral("SELECT pk FROM \"DocRev\" WHERE pk IN (%1)").arg(placeholders), legacy, nullptr);
        // Unread, they are checked by presence alone.
        if (!revisions)
            return;
        // Each fetched revision is matched to its row through its pk; a revision without a listed
        // size keeps -1, so its file is checked for presence only.
        for (const TDWManagedObjectPtr &object : *revisions)
            if (const auto rev = std::dynamic_pointer_cast<TDWDocRev>(object))
                if (const std::optional<qint64> listed = rev->listedFileSize())
                    rows[indexByRow.value(rev->objectID().rowId())].size = *listed;
    }

    // The batch's files, Lanes at a time, each lane taking the next file as it ends one.
    void checkRows(const QList<Row> &rows)
    {
        // One slot per row, written only by the lane that claimed that index, so the lanes need no
        // lock.
        QList<std::optional<TDWBackupVerifier::Problem>> found(rows.size());
        std::atomic<qsizetype> next = 0;
        const QDir items(m_items);
        const auto lane = [&] {
            // Each lane claims the next index atomically and stops at the end of the batch or when
            // the cancel flag is set; a row with no file path is skipped.
            for (qsizetype k = next++; k < rows.size() && !m_cancelled; k = next++)
                if (!rows[k].filePath.isEmpty())
                    found[k] = checkFile(items.filePath(rows[k].filePath), rows[k].size, rows[k].digest);
        };
        // Never more lanes than rows: when Lanes is above 3, a batch of 3 rows gets 3 lanes, two
        // on the pool plus the calling thread.
        const int lanes = int(std::min<qsizetype>(TDWBackupVerifier::Lanes, rows.size()));
        // The latch counts only the pool lanes, because the calling thread runs one lane itself;
        // with no rows it starts at zero and wait() returns at once.
        std::latch done(std::max(lanes - 1, 0));
        for (int k = 1; k < lanes; ++k)
            m_engine.workerPool().run([&lane, &done] {
                lane();
                done.count_down();
            });
        lane();
        // Waiting is required because the pool lanes use `rows`, `found`, `next` and the latch by
        // reference, and all of these are locals.
        done.wait();
        // Only indices up to the highest one claimed are tallied; after a cancel, rows that no
        // lane claimed stay out of the report's counts.
        const qsizetype checked = std::min<qsizetype>(next.load(), rows.size());
        for (qsizetype k = 0; k < checked; ++k) {
            // A revision that names no file has none to check (nor does the check for missing files look for one).
            if (rows[k].filePath.isEmpty())
                continue;
            ++m_report.filesChecked;
            if (rows[k].digest.isEmpty())
                ++m_report.filesWithoutDigest;
            if (!found[k])
                continue;
            TDWBackupVerifier::Problem problem = *found[k];
            problem.accountUsername = m_username;
            problem.service = m_service;
            problem.docId = rows[k].docId;
            problem.title = rows[k].title;
            // A stored absolute path stands as it is, as QDir::filePath() takes it.
            problem.path = items.filePath(rows[k].filePath);
            // Rebuilds the permanent id from the store and the pk; run() passes these ids to the
            // repair.
            problem.docRevId = TDWManagedObjectID::permanent(m_store->identifier(), QStringLiteral("DocRev"), rows[k].rowId);
            m_report.problems.append(problem);
        }
    }

    const TDWEngineContext &m_engine;
    const QString m_username;
    const QString m_service;
    const TDWPersistentStorePtr m_store;
    const QString m_items;
    const std::atomic<bool> &m_cancelled;
    TDWBackupVerifier::Report &m_report;
};

// Each account to verify with the services whose stores were made; none on failure.
std::optional<QList<std::pair<QString, QStringList>>> accountsToVerify(const TDWEngineContext &engine, const QString &only, TDWError *error)
{
    // A null context leaves `accounts` unset and takes the same error path as a failed read, with
    // the failure's description possibly empty.
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const TDWContextReset resetOnExit{moc.get()};
    TDWError failure;
    const auto accounts = moc ? TDWAccount::all(*moc, &failure) : std::nullopt;
    if (!accounts) {
        tdwSetError(error, TDWBackupVerifierError::make(TDWBackupVerifierError::NoStore,
                                                        QStringLiteral("The accounts cannot be read: %1").arg(failure.description())));
        return std::nullopt;
    }
    QList<std::pair<QString, QStringList>> result;
    for (const TDWAccount::Ptr &account : *accounts) {
        // Compares the user name exactly, with case.
        if (!only.isEmpty() && account->username() != only)
            continue;
        QStringList services;
        // Only services whose setting names a store file are verified; the list is sorted so
        // stores are visited in a fixed order.
        for (const auto &setting : account->serviceSettings())
            if (!setting->storeFilename().isEmpty())
                services.append(setting->service());
        services.sort();
        result.append({account->username(), services});
    }
    // A named account that is not found is an error; with no name given, having no accounts yields
    // an empty list and an empty report.
    if (!only.isEmpty() && result.isEmpty()) {
        tdwSetError(error, TDWBackupVerifierError::make(TDWBackupVerifierError::NoSuchAccount, QStringLiteral("No account %1 is backed up here.").arg(only)));
        return std::nullopt;
    }
    return result;
}

} // namespace

// The lower-case label that description() prints; a kind outside the four gives an empty string.
QString TDWBackupVerifier::Problem::kindName() const
{
    switch (kind) {
    case Missing: return QStringLiteral("missing");
    case Truncated: return QStringLiteral("truncated");
    case Damaged: return QStringLiteral("damaged");
    case Unreadable: return QStringLiteral("unreadable");
    }
    return {};
}

QString TDWBackupVerifier::Problem::description() const
{
    QString detail;
    // An unreadable file shows its reason; other kinds show sizes only when an expected size is
    // known and differs, so a truncated file shows " (300 bytes of 1000)".
    if (kind == Unreadable)
        detail = QStringLiteral(" (%1)").arg(reason);
    else if (kind != Missing && expectedSize >= 0 && foundSize != expectedSize)
        detail = QStringLiteral(" (%1 bytes of %2)").arg(foundSize).arg(expectedSize);
    return QStringLiteral("%1 %2 “%3” (%4): %5%6: %7").arg(accountUsername, service, title, docId, kindName(), detail, path);
}

// Runs store by store on the calling thread and stops at the first error, returning whatever
// report has been gathered so far; since a partial report comes back either way, the caller tells
// failure from success only by `error`.
TDWBackupVerifier::Report TDWBackupVerifier::verify(const TDWEngineContext &engine, const Options &options, const std::atomic<bool> &cancelled, TDWError *error)
{
    Report report;
    const std::optional<QList<std::pair<QString, QStringList>>> accounts = accountsToVerify(engine, options.accountUsername, error);
    if (!accounts)
        return report;
    // An absent chosen folder (a disk not mounted) would make every file look missing.
    const QString chosenFolder = TDWFileMgr::altBackupLocation();
    // An empty path means no folder was chosen, and then nothing is tested here.
    if (!chosenFolder.isEmpty() && !QFileInfo::exists(chosenFolder)) {
        tdwSetError(error, TDWBackupVerifierError::make(TDWBackupVerifierError::NoBackupFolder,
                                                        QStringLiteral("The backup folder “%1” is not there.").arg(chosenFolder)));
        return report;
    }
    const std::shared_ptr<TDWStoreMgr> storeMgr = engine.masterStore().storeMgr();
    for (const auto &[username, services] : *accounts)
        for (const QString &service : services) {
            const TDWPersistentStorePtr store = storeMgr ? storeMgr->storeForAccountUsername(username, service) : nullptr;
            if (!store) {
                tdwSetError(error, TDWBackupVerifierError::make(TDWBackupVerifierError::NoStore,
                                                                QStringLiteral("The store of %1 %2 cannot be opened.").arg(username, service)));
                return report;
            }
            if (!StoreCheck(engine, username, service, store, cancelled, report).run(options.repair, error))
                return report;
            // Checked after each store; run() returns true on a cancel, so it becomes the
            // Cancelled error here.
            if (cancelled) {
                tdwSetError(error, TDWBackupVerifierError::make(TDWBackupVerifierError::Cancelled, QStringLiteral("The verification was cancelled.")));
                return report;
            }
        }
    return report;
}

std::shared_ptr<TDWAsyncOperation<TDWBackupVerifier::Report>> TDWBackupVerifier::operation(const TDWEngineContext &engine, const Options &options)
{
    using Operation = TDWAsyncOperation<Report>;
    // Shared by the worker's closure and the cancel action, so it lives as long as either of them.
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // `engine` is captured by reference and must outlive the operation; `options` is copied into
    // the closure.
    auto launch = Operation::onWorkerPool(
        [&engine, options, cancelled](const Operation::Progress &, TDWError *error) { return verify(engine, options, *cancelled, error); });
    return std::make_shared<Operation>(cancelled, launch, [cancelled] { *cancelled = true; },
                                       TDWBackupVerifierError::make(TDWBackupVerifierError::Cancelled, QStringLiteral("The verification was cancelled.")));
}
