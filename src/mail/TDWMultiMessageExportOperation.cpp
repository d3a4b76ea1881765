#include "mail/TDWMultiMessageExportOperation.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "mail/TDWImapConnectionMgr.h"
#include "mail/TDWMessageFileWriter.h"
#include "mail/TDWProcessMessageResultOperation.h"
#include "mail/TDWStoredMessageFile.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWStallWatch.h"
#include "platform/imap/TDWImapSession.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWSqliteStatement.h"
#include "status/TDWActivityMonitor.h"

#include <QBitArray>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

using namespace std::chrono_literals;

namespace {

// Revisions per query, so that the list of row ids stays small.
constexpr qsizetype RowChunk = 500;

// The row ids of those of `ids` that are revisions in `store`.
QList<qint64> revisionRows(const QList<TDWManagedObjectID> &ids, const QString &storeIdentifier)
{
    QList<qint64> rows;
    rows.reserve(ids.size());
    for (const TDWManagedObjectID &id : ids)
        if (!id.isTemporaryID() && id.storeIdentifier() == storeIdentifier && id.entityName() == QLatin1String("DocRev"))
            rows.append(id.rowId());
    return rows;
}

// The UID of an item's All Mail key, "<UIDVALIDITY>-<UID>"; 0 where it has none.
quint32 allMailUid(QUtf8StringView text)
{
    const QByteArrayView key(text.data(), text.size());
    const qsizetype dash = key.indexOf('-');
    if (dash < 0)
        return 0;
    QByteArrayView uid = key.sliced(dash + 1);
    if (const qsizetype next = uid.indexOf('-'); next >= 0)
        uid = uid.first(next);
    bool ok = false;
    const quint32 value = uid.toUInt(&ok);
    return ok ? value : 0;
}

// The file of an earlier revision backed up, for each revision (row id) of
// `docByRevision` (revision row id to item row id) whose item has one: the
// newest. The message of a revision that a flag change made is on disk
// already, in the file of the revision before.
std::optional<QHash<qint64, QString>> backedUpFiles(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store,
                                                    const QHash<qint64, qint64> &docByRevision, TDWError *error)
{
    QHash<qint64, std::pair<qint64, QString>> newestByDoc; // item row id: revision row id, file path
    // By the items' index alone (the unary plus keeps any index on the status
    // out): in a first run every revision is new and this finds nothing. The
    // array is walked and each item looked up (a list, `IN`, would be copied
    // into a temporary table and the rows sorted); an item given twice is
    // read twice and folds into the same newest.
    const bool read = moc.executeSql(
        store,
        QStringLiteral("SELECT r.\"doc\", r.pk, r.\"filePath\" FROM json_each(?) j CROSS JOIN \"DocRev\" r ON r.\"doc\" = j.value "
                       "WHERE +r.\"exportStatus\" = ?"),
        {TDWSqlValueCodec::rowIdArray(docByRevision.values()), qlonglong(TDWDocRev::BackedUp)},
        [&](const TDWSqliteStatement &row) {
            const qint64 revision = row.int64At(1);
            if (row.isNull(2) || docByRevision.contains(revision))
                return true;
            auto newest = newestByDoc.find(row.int64At(0));
            if (newest == newestByDoc.end())
                newestByDoc.insert(row.int64At(0), {revision, row.textAt(2)});
            else if (newest->first < revision)
                *newest = {revision, row.textAt(2)};
            return true;
        },
        error);
    if (!read)
        return std::nullopt;
    QHash<qint64, QString> files;
    const QString itemsPath = TDWFileMgr::backedUpItemsPathForService(TDWServiceIds::Mail);
    if (newestByDoc.isEmpty() || itemsPath.isEmpty())
        return files;
    const QDir items(itemsPath);
    for (auto it = docByRevision.cbegin(); it != docByRevision.cend(); ++it)
        if (const auto found = newestByDoc.constFind(it.value()); found != newestByDoc.cend() && !found->second.isEmpty())
            files.insert(it.key(), items.filePath(found->second));
    return files;
}

} // namespace

// Held for every message waiting to be downloaded (16 bytes): the revision by
// its row id alone, and the message's UID and sequence number, both 32-bit
// in IMAP.
struct TDWMultiMessageExportOperation::Row
{
    qint64 docRevRow = 0;
    quint32 uid = 0;
    quint32 allMailSeq = 0;
};

// A message a lane has taken: its result, and whether its body was asked for
// (one copied from its stored file has no answer to wait for).
struct TDWMultiMessageExportOperation::Taken
{
    std::shared_ptr<TDWProcessMessageResultOperation> writer;
    bool requested = false;
};

// What the request lanes share.
struct TDWMultiMessageExportOperation::Run
{
    std::mutex mutex;
    std::condition_variable changed;
    // The messages still to ask for, in their order from `next` on (those
    // asked for are let go of now and then), and every revision queued so
    // far, one bit by row id: what is held does not grow by a row per message
    // downloaded.
    QList<Row> rows;
    qsizetype next = 0;
    QBitArray queued;
    qsizetype added = 0;
    // Ranges of sequence numbers (first, last) given and not read yet, in
    // their order, and the one being read.
    QList<std::pair<qint64, qint64>> sequences;
    std::optional<std::pair<qint64, qint64>> reading;
    // Until finishAdding(), lanes wait for more rows.
    bool adding = true;
    // Downloads that ended, however.
    qsizetype ended = 0;
    // For the rows still to ask for whose message is on disk already: the file
    // of an earlier revision, copied instead of downloading the message.
    QHash<qint64, QString> storedFiles;
    // The facts of rows still to ask for, read FactsAtOnce at a time ahead of
    // their turn (a row taken without them reads its own), and the position
    // in `rows` up to which they were read or are being read.
    QHash<qint64, TDWProcessMessageResultOperation::Facts> facts;
    qsizetype factsEnd = 0;
    bool readingFacts = false;
    // Where every file goes, read once as the download begins (its settings
    // were read for each file) and not changed while the lanes run.
    TDWProcessMessageResultOperation::Destination destination;
    // Messages that could not be downloaded; only these count toward MaxFailures.
    int failures = 0;
    // A failure that reaches past its message (the connection, the sign-in, All
    // Mail itself): no new request is made once it is set.
    TDWError stop;
    int lanesRunning = 0;
    int pendingWrites = 0;
    // Lanes wait on this alone while MaxPendingWrites are pending: the
    // recorder's batches, which free room, wake no thread that waits for
    // something else (the download's own thread waits for the lanes on
    // `changed` throughout).
    std::condition_variable room;
    // Files saved and waiting to be recorded, and whether a recorder drains them.
    QList<std::shared_ptr<TDWProcessMessageResultOperation>> saved;
    bool recording = false;
    // Begun downloads not yet told to the monitor, with a lock of their own
    // (held while they are told, so that a download handed to the recorder
    // meanwhile is never told ended first).
    std::mutex beganMutex;
    QList<TDWDownloadedRevision> began;
};

TDWMultiMessageExportOperation::TDWMultiMessageExportOperation(const TDWEngineContext &engine, const QString &accountUsername)
    : m_engine(engine)
    , m_accountUsername(accountUsername)
    , m_run(std::make_shared<Run>())
{
}

TDWMultiMessageExportOperation::TDWMultiMessageExportOperation(const TDWEngineContext &engine, const QString &accountUsername,
                                                               QList<TDWManagedObjectID> docRevIds)
    : TDWMultiMessageExportOperation(engine, accountUsername)
{
    m_docRevIds = std::move(docRevIds);
    m_fixedList = true;
}

TDWMultiMessageExportOperation::~TDWMultiMessageExportOperation() = default;

bool TDWMultiMessageExportOperation::completeSuccess() const
{
    // A stopped download left messages behind, however well its requests went.
    return m_completeSuccess && !isCancelled();
}

int TDWMultiMessageExportOperation::numRequested() const
{
    return m_numRequested;
}

void TDWMultiMessageExportOperation::cancel()
{
    TDWOperation::cancel();
    {
        // Taken so that a lane about to wait for rows cannot miss the wake-up.
        std::lock_guard lock(m_run->mutex);
    }
    m_run->changed.notify_all();
}

bool TDWMultiMessageExportOperation::add(const QList<TDWManagedObjectID> &docRevIds, bool last)
{
    QHash<qint64, QString> storedFiles;
    const std::optional<QList<Row>> rows = readRows(docRevIds, &storedFiles);
    if (!rows) {
        m_completeSuccess = false;
        return false;
    }
    {
        std::lock_guard lock(m_run->mutex);
        queueRows(*rows, storedFiles);
        if (last)
            m_run->adding = false;
    }
    m_run->changed.notify_all();
    return true;
}

void TDWMultiMessageExportOperation::queueRows(const QList<Row> &rows, const QHash<qint64, QString> &storedFiles)
{
    Run &run = *m_run;
    // Rows asked for already go first, so the list holds only those waiting.
    const qsizetype asked = std::exchange(run.next, 0);
    run.rows.remove(0, asked);
    run.factsEnd = std::max<qsizetype>(0, run.factsEnd - asked);
    for (const Row &row : rows) {
        if (row.docRevRow < 0)
            continue;
        if (row.docRevRow >= run.queued.size())
            run.queued.resize(std::max(row.docRevRow + 1, run.queued.size() * 2));
        if (run.queued.testBit(row.docRevRow))
            continue;
        run.queued.setBit(row.docRevRow);
        run.rows.append(row);
        if (const auto file = storedFiles.constFind(row.docRevRow); file != storedFiles.cend())
            run.storedFiles.insert(row.docRevRow, *file);
        ++run.added;
    }
}

void TDWMultiMessageExportOperation::addSequences(qint64 first, qint64 last)
{
    {
        std::lock_guard lock(m_run->mutex);
        m_run->sequences.append({first, last});
    }
    m_run->changed.notify_all();
}

void TDWMultiMessageExportOperation::readSequences()
{
    std::pair<qint64, qint64> range;
    {
        std::lock_guard lock(m_run->mutex);
        if (m_run->reading || m_run->sequences.isEmpty())
            return;
        range = m_run->sequences.takeFirst();
        m_run->reading = range;
    }
    QHash<qint64, QString> storedFiles;
    const std::optional<QList<Row>> rows = readRowsInSequences(range.first, range.second, &storedFiles);
    if (!rows)
        m_completeSuccess = false;
    {
        // In one step with the rows, so that numWaiting() counts them once.
        std::lock_guard lock(m_run->mutex);
        if (rows)
            queueRows(*rows, storedFiles);
        m_run->reading.reset();
    }
    m_run->changed.notify_all();
}

void TDWMultiMessageExportOperation::finishAdding()
{
    {
        std::lock_guard lock(m_run->mutex);
        m_run->adding = false;
    }
    m_run->changed.notify_all();
}

qsizetype TDWMultiMessageExportOperation::numWaiting() const
{
    qsizetype waiting = 0;
    QList<std::pair<qint64, qint64>> unread;
    {
        std::lock_guard lock(m_run->mutex);
        waiting = m_run->added - m_run->ended;
        unread = m_run->sequences;
        if (m_run->reading)
            unread.prepend(*m_run->reading);
    }
    if (unread.isEmpty())
        return waiting;
    const TDWPersistentStorePtr store = mailStore();
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!store || !moc)
        return waiting;
    const TDWContextReset resetOnExit{moc.get()};
    for (const auto &[first, last] : std::as_const(unread))
        waiting += TDWDocRev::mailCountNeedingRetrievalInSequences(store, first, last, *moc, nullptr).value_or(0);
    return waiting;
}

void TDWMultiMessageExportOperation::main()
{
    if (m_fixedList) {
        const bool read = add(std::exchange(m_docRevIds, {}));
        finishAdding();
        if (!read)
            return;
    } else if (!waitForFirstRow()) {
        return;
    }
    // Nothing that fails from here on may pass for a download that went well.
    const std::shared_ptr<TDWImapSession> session = TDWImapConnectionMgr::imapSessionForUsername(m_engine, m_accountUsername);
    if (!session) {
        tdwLog(QStringLiteral("ERROR: Unable to get an IMAP session to download messages of %1").arg(m_accountUsername));
        m_completeSuccess = false;
        return;
    }
    const QString folder = allMailFolderPath();
    if (folder.isEmpty()) {
        tdwLog(QStringLiteral("ERROR: Unable to find the All Mail folder to download messages of %1").arg(m_accountUsername));
        m_completeSuccess = false;
        return;
    }
    download(session, folder);
}

bool TDWMultiMessageExportOperation::waitForFirstRow()
{
    std::unique_lock lock(m_run->mutex);
    while (m_run->added == 0 && !isCancelled() && (m_run->adding || !m_run->sequences.isEmpty() || m_run->reading)) {
        if (!m_run->sequences.isEmpty() && !m_run->reading) {
            lock.unlock();
            readSequences();
            lock.lock();
        } else {
            m_run->changed.wait_for(lock, 1s);
        }
    }
    return m_run->added > 0 && !isCancelled();
}

bool TDWMultiMessageExportOperation::waitForRow(std::unique_lock<std::mutex> &lock, const std::function<bool()> &stopping)
{
    Run &run = *m_run;
    while (!stopping()) {
        // The next range is read before the rows run out, while the requests in flight are answered.
        if (run.rows.size() - run.next < ReadAheadRows && !run.sequences.isEmpty() && !run.reading) {
            lock.unlock();
            readSequences();
            lock.lock();
            continue;
        }
        if (run.next < run.rows.size())
            return true;
        if (!run.adding && run.sequences.isEmpty() && !run.reading)
            return false;
        // Rows still to come are waited for (a stall or a cancellation also ends the wait).
        run.changed.wait_for(lock, 1s);
    }
    return false;
}

std::optional<QList<TDWMultiMessageExportOperation::Row>> TDWMultiMessageExportOperation::readRows(const QList<TDWManagedObjectID> &docRevIds,
                                                                                                    QHash<qint64, QString> *storedFiles)
{
    const TDWPersistentStorePtr store = openedMailStore();
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!store || !moc) {
        tdwLog(QStringLiteral("ERROR: Unable to fetch allMailUids: %1").arg(QStringLiteral("no mail store is open")));
        return std::nullopt;
    }
    const TDWContextReset resetOnExit{moc.get()};
    TDWError error;
    QList<Row> rows;
    rows.reserve(docRevIds.size());
    // Chunk by chunk, as plain rows: only the compact rows are held for the whole list.
    for (qsizetype start = 0; start < docRevIds.size(); start += RowChunk) {
        QHash<qint64, qint64> docByRevision;
        const bool read = moc->executeSql(
            store,
            QStringLiteral("SELECT r.pk, d.\"allMailUid\", d.\"allMailSeq\", r.\"doc\" FROM \"DocRev\" r JOIN \"Doc\" d ON d.pk = r.\"doc\" "
                           "WHERE r.pk IN (SELECT value FROM json_each(?)) ORDER BY r.pk"),
            {TDWSqlValueCodec::rowIdArray(revisionRows(docRevIds.mid(start, RowChunk), store->identifier()))},
            [&rows, &docByRevision](const TDWSqliteStatement &row) {
                addRow(rows, docByRevision, row.int64At(0), row.int64At(3), row.textViewAt(1), row.int64At(2));
                return true;
            },
            &error);
        if (!read) {
            tdwLog(QStringLiteral("ERROR: Unable to fetch allMailUids: %1").arg(error.localizedDescription()));
            return std::nullopt;
        }
        addStoredFiles(*moc, store, docByRevision, storedFiles);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.allMailSeq > b.allMailSeq; });
    return rows;
}

std::optional<QList<TDWMultiMessageExportOperation::Row>> TDWMultiMessageExportOperation::readRowsInSequences(qint64 first, qint64 last,
                                                                                                               QHash<qint64, QString> *storedFiles)
{
    const TDWPersistentStorePtr store = openedMailStore();
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    TDWError error;
    if (!store || !moc) {
        tdwLog(QStringLiteral("ERROR: Unable to determine ids needing retrieval for mail in BackupOperation: %1").arg(error.description()));
        return std::nullopt;
    }
    const TDWContextReset resetOnExit{moc.get()};
    QList<Row> rows;
    QHash<qint64, qint64> docByRevision;
    // Newest message first, as the query gives them.
    const bool read = TDWDocRev::forEachMailNeedingRetrievalInSequences(
        store, first, last, *moc,
        [&rows, &docByRevision](qint64 revision, qint64 doc, QUtf8StringView uid, qint64 sequence) {
            addRow(rows, docByRevision, revision, doc, uid, sequence);
        },
        &error);
    if (!read) {
        tdwLog(QStringLiteral("ERROR: Unable to determine ids needing retrieval for mail in BackupOperation: %1").arg(error.description()));
        return std::nullopt;
    }
    addStoredFiles(*moc, store, docByRevision, storedFiles);
    return rows;
}

void TDWMultiMessageExportOperation::addRow(QList<Row> &rows, QHash<qint64, qint64> &docByRevision, qint64 revision, qint64 doc,
                                            QUtf8StringView allMailKey, qint64 sequence)
{
    // A message the listing has not placed in All Mail cannot be asked for.
    const quint32 uid = allMailUid(allMailKey);
    if (uid == 0)
        return;
    rows.append({revision, uid, quint32(std::clamp<qint64>(sequence, 0, UINT32_MAX))});
    docByRevision.insert(revision, doc);
}

void TDWMultiMessageExportOperation::addStoredFiles(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store,
                                                    const QHash<qint64, qint64> &docByRevision, QHash<qint64, QString> *storedFiles)
{
    // Should they not be read, these messages are only downloaded again. The
    // items go as one array, however many: it is walked, not copied.
    if (docByRevision.isEmpty())
        return;
    if (const auto files = backedUpFiles(moc, store, docByRevision, nullptr))
        storedFiles->insert(*files);
}

TDWPersistentStorePtr TDWMultiMessageExportOperation::openedMailStore()
{
    TDWPersistentStorePtr store = mailStore();
    if (store) {
        std::lock_guard lock(m_run->mutex);
        m_storeIdentifier = store->identifier();
    }
    return store;
}

TDWPersistentStorePtr TDWMultiMessageExportOperation::mailStore() const
{
    const std::shared_ptr<TDWStoreMgr> storeMgr = m_engine.masterStore().storeMgr();
    return storeMgr ? storeMgr->storeForAccountUsername(m_accountUsername, TDWServiceIds::Mail) : nullptr;
}

QString TDWMultiMessageExportOperation::allMailFolderPath()
{
    const TDWPersistentStorePtr store = mailStore();
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!store || !moc)
        return {};
    const TDWContextReset resetOnExit{moc.get()};
    const TDWMailFolder::Ptr folder = TDWMailFolder::currentAllMailFolderByStore(store, *moc);
    return folder ? folder->encodedFolderPath() : QString();
}

bool TDWMultiMessageExportOperation::startsRecording(Run &run)
{
    // As many as the writers save at once, or every result handed to them:
    // each batch costs a sync of the folders above and a store save, and
    // taking every file as soon as it is saved made batches of a few files.
    if (run.recording || run.saved.isEmpty() || (run.saved.size() < MaxWriters && run.saved.size() < run.pendingWrites))
        return false;
    run.recording = true;
    return true;
}

void TDWMultiMessageExportOperation::recordSaved(const TDWEngineContext &engine, Run &run)
{
    for (;;) {
        QList<std::shared_ptr<TDWProcessMessageResultOperation>> batch;
        bool more = false;
        {
            std::lock_guard lock(run.mutex);
            run.recording = false;
            more = startsRecording(run);
            if (more)
                batch.swap(run.saved);
        }
        // When the recorder stops, lanes that saw results pending wait for this.
        if (!more) {
            tellMonitor(engine, run);
            return;
        }
        QList<TDWProcessMessageResultOperation *> results;
        results.reserve(batch.size());
        for (const auto &result : std::as_const(batch))
            results.append(result.get());
        // Each of the batch was told begun or is among those left, told first
        // in the same hand-over.
        TDWProcessMessageResultOperation::record(engine, results, [&engine, &run](const TDWProcessMessageResultOperation::Ended &ended) {
            tellMonitor(engine, run, {}, 1, ended);
        });
        {
            std::lock_guard lock(run.mutex);
            run.pendingWrites -= int(batch.size());
            run.ended += batch.size();
        }
        run.room.notify_all();
    }
}

void TDWMultiMessageExportOperation::tellMonitor(const TDWEngineContext &engine, Run &run, const QList<TDWDownloadedRevision> &began, qsizetype atLeast,
                                                 const QList<std::pair<TDWDownloadedRevision, qint64>> &ended)
{
    std::lock_guard lock(run.beganMutex);
    run.began += began;
    if (ended.isEmpty() && (run.began.isEmpty() || run.began.size() < atLeast))
        return;
    if (TDWActivityMonitor *monitor = engine.activityMonitor())
        monitor->downloadsBeganAndStopped(run.began, ended);
    run.began.clear();
}

bool TDWMultiMessageExportOperation::stopping(const TDWStallWatch &watch) const
{
    return watch.isCancelled() || isCancelled() || m_run->failures >= MaxFailures || !m_run->stop.isNull();
}

std::optional<TDWMultiMessageExportOperation::Taken> TDWMultiMessageExportOperation::startNext(TDWImapSession &session, const QString &folder,
                                                                                              const std::shared_ptr<TDWStallWatch> &watch,
                                                                                              TDWFetchAhead<qint64> &inFlight, bool waitForOne)
{
    Run &run = *m_run;
    for (;;) {
        Row row;
        TDWManagedObjectID docRevId;
        QString storedFile;
        std::optional<TDWProcessMessageResultOperation::Facts> facts;
        {
            std::unique_lock lock(run.mutex);
            const bool ready = waitForOne ? waitForRow(lock, [&] { return stopping(*watch); })
                                          : !stopping(*watch) && run.next < run.rows.size();
            if (!ready)
                return std::nullopt;
            row = run.rows.at(run.next++);
            storedFile = run.storedFiles.take(row.docRevRow);
            if (const auto found = run.facts.find(row.docRevRow); found != run.facts.end()) {
                facts = std::move(found.value());
                run.facts.erase(found);
            }
            docRevId = TDWManagedObjectID::permanent(m_storeIdentifier, QStringLiteral("DocRev"), row.docRevRow);
        }
        auto writer = std::make_shared<TDWProcessMessageResultOperation>(m_engine, docRevId);
        // The message goes to its file as it arrives; the monitor hears that it began with others.
        QList<TDWDownloadedRevision> began;
        // Opened first: a stored file that opens shows its folder is there, mostly the new file's too.
        std::optional<TDWStoredMessageFile> stored;
        if (!storedFile.isEmpty())
            stored.emplace(storedFile);
        const std::shared_ptr<TDWMessageFileWriter> file =
            writer->prepareFile(&began, stored && stored->isOpen() ? QFileInfo(storedFile).path() : QString(), facts ? &*facts : nullptr, &run.destination);
        if (!began.isEmpty())
            tellMonitor(m_engine, run, began, BeganPerHandOver);
        if (!file) {
            m_completeSuccess = false;
            std::lock_guard lock(run.mutex);
            ++run.ended;
            continue;
        }
        if (stored && stored->copyInto(*file)) {
            watch->touch();
            return Taken{writer, false};
        }
        stored.reset();
        const auto fetch = session.fetchMessageByUIDToWriterOperation(folder, row.uid, file, true);
        fetch->setProgress([watch](qint64, qint64) { watch->touch(); });
        ++m_numRequested;
        inFlight.startNext(fetch, watch);
        return Taken{writer, true};
    }
}

void TDWMultiMessageExportOperation::readFactsAhead()
{
    Run &run = *m_run;
    QList<qint64> rows;
    QString storeIdentifier;
    {
        std::lock_guard lock(run.mutex);
        if (run.readingFacts || run.factsEnd - run.next >= FactsAtOnce / 2)
            return;
        const qsizetype from = std::max(run.factsEnd, run.next);
        const qsizetype to = std::min(from + FactsAtOnce, run.rows.size());
        if (from >= to)
            return;
        rows.reserve(to - from);
        for (qsizetype i = from; i < to; ++i)
            rows.append(run.rows.at(i).docRevRow);
        run.factsEnd = to;
        run.readingFacts = true;
        storeIdentifier = m_storeIdentifier;
    }
    const std::optional<QHash<qint64, TDWProcessMessageResultOperation::Facts>> facts =
        TDWProcessMessageResultOperation::readFacts(m_engine, storeIdentifier, rows);
    std::lock_guard lock(run.mutex);
    run.readingFacts = false;
    if (!facts)
        return;
    // Kept only for rows still to ask for: one taken meanwhile read its own.
    for (qsizetype i = run.next; i < run.factsEnd; ++i)
        if (const auto found = facts->constFind(run.rows.at(i).docRevRow); found != facts->cend())
            run.facts.insert(found.key(), found.value());
}

void TDWMultiMessageExportOperation::download(const std::shared_ptr<TDWImapSession> &session, const QString &folder)
{
    const std::shared_ptr<Run> run = m_run;
    // A stall ends the requests in flight and asks for no more.
    const auto watch = std::make_shared<TDWStallWatch>(TDWClock::duration(600s), QStringLiteral("ERROR: Looks like export operation got stuck. Killing off."));
    const TDWStallWatch::Installed watching = watch->install();
    TDWOperationQueue writers;
    writers.setMaxConcurrentOperationCount(MaxWriters);
    // One at a time: each records every file saved since the last one, in one store save.
    TDWOperationQueue recorder;
    recorder.setMaxConcurrentOperationCount(1);
    run->destination = TDWProcessMessageResultOperation::destination(m_engine);

    auto lane = [&, run] {
        // The lane's next request goes out while its first is answered, so
        // that each connection has the next one in hand.
        TDWFetchAhead<qint64> inFlight;
        std::deque<Taken> taken;
        for (;;) {
            // A lane with nothing in flight may wait for rows: what began is told first.
            if (taken.empty())
                tellMonitor(m_engine, *run);
            while (qsizetype(taken.size()) < RequestsPerLane) {
                std::optional<Taken> next = startNext(*session, folder, watch, inFlight, taken.empty());
                if (!next)
                    break;
                taken.push_back(std::move(*next));
            }
            if (taken.empty())
                break;
            // While its requests are answered.
            readFactsAhead();
            const Taken message = std::move(taken.front());
            taken.pop_front();
            TDWError error;
            if (message.requested) {
                // With no result pending, no recorder tells what began while this lane waits for its answer.
                bool noneRecording = false;
                {
                    std::lock_guard lock(run->mutex);
                    noneRecording = run->pendingWrites == 0;
                }
                if (noneRecording)
                    tellMonitor(m_engine, *run);
                inFlight.take(&error);
            }
            {
                std::unique_lock lock(run->mutex);
                if (!error.isNull()) {
                    m_completeSuccess = false;
                    if (error.scope() == TDWError::Scope::Item)
                        ++run->failures;
                    else if (run->stop.isNull())
                        run->stop = error;
                }
                run->room.wait(lock, [&] { return run->pendingWrites < MaxPendingWrites; });
                ++run->pendingWrites;
            }
            const std::shared_ptr<TDWProcessMessageResultOperation> writer = message.writer;
            writer->setInputError(error);
            writers.addOperation([&engine = m_engine, run, writer, &recorder] {
                writer->saveFile();
                bool startRecorder = false;
                {
                    std::lock_guard lock(run->mutex);
                    run->saved.append(writer);
                    startRecorder = startsRecording(*run);
                }
                if (startRecorder)
                    recorder.addOperation([&engine, run] { recordSaved(engine, *run); });
            });
        }
        {
            std::lock_guard lock(run->mutex);
            --run->lanesRunning;
        }
        run->changed.notify_all();
    };

    // Lanes for the requests the run can keep in flight; with the whole list
    // known, those of its messages that are copied need none, only CopyLanes.
    qsizetype requests = MaxRequestsInFlight;
    qsizetype copies = 0;
    {
        std::lock_guard lock(run->mutex);
        if (!run->adding && run->sequences.isEmpty() && !run->reading) {
            copies = run->storedFiles.size();
            requests = std::min<qsizetype>(MaxRequestsInFlight, run->added - copies);
        }
    }
    const int laneCount = std::max(int((requests + RequestsPerLane - 1) / RequestsPerLane), copies > 0 ? CopyLanes : 1);
    run->lanesRunning = laneCount;
    TDWOperationQueue lanes;
    lanes.setMaxConcurrentOperationCount(laneCount);
    for (int i = 0; i < laneCount; ++i)
        lanes.addOperation(lane);

    {
        std::unique_lock lock(run->mutex);
        run->changed.wait(lock, [&] { return run->lanesRunning == 0; });
    }
    lanes.waitUntilAllOperationsAreFinished();
    writers.waitUntilAllOperationsAreFinished();
    recorder.waitUntilAllOperationsAreFinished();
    // Nothing that began stays untold (the recorder told those it recorded).
    tellMonitor(m_engine, *run);
    // Told once here; each message that failed is told by its writer.
    if (!run->stop.isNull() && run->stop.scope() != TDWError::Scope::Cancelled)
        tdwLog(QStringLiteral("ERROR: Stopped downloading messages of %1: %2").arg(m_accountUsername, run->stop.localizedDescription()));
}
