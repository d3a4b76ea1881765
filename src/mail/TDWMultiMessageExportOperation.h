#pragma once

#include "platform/foundation/TDWFetchAhead.h"
#include "platform/foundation/TDWOperation.h"
#include "platform/store/TDWManagedObjectID.h"
#include "platform/store/TDWPersistentStore.h"
#include "status/TDWDownloadedRevision.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUtf8StringView>

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>

class TDWEngineContext;
class TDWImapSession;
class TDWManagedObjectContext;
class TDWStallWatch;

// Downloads the messages of a list of message revisions from the account's
// All Mail by UID, newest message (highest All Mail sequence number) first,
// with up to MaxRequestsInFlight requests in flight (the connections pipeline
// them; each request lane keeps RequestsPerLane, answered in order). The list
// is given whole, or comes in parts while the download runs (each part newest
// first, after the parts before it; a revision already queued is not queued
// again). A part may be a range of sequence numbers, whose waiting revisions
// are read from the store only when the requests near it: what is held does
// not grow with the parts given ahead of the download.
// A message whose earlier revision's file is on disk (only its flags changed)
// is not downloaded: that file is copied with the new flags
// (TDWStoredMessageFile), and downloaded only when it cannot be.
// Each message streams into its message file as it arrives (no
// message is held in memory, and one far larger than the server listed it is
// refused: that message fails, the old file stays); what came of it goes to a
// TDWProcessMessageResultOperation, whose file is saved on a writer queue and
// whose status is recorded with the others saved meanwhile, in one store save,
// so the store never holds up the network. Results waiting for their turn are
// bounded, so memory does not grow with the list.
//
// main() blocks its thread until every request made is answered and every
// writer is done. A message that cannot be downloaded is skipped; after ten
// such messages it stops asking. A failure that reaches further (the
// connection, the sign-in, All Mail itself) stops it at once, and so does a
// cancellation (requests in flight are still answered and written). When no
// answer and no progress came for 600 s it cancels the requests in flight.
class TDWMultiMessageExportOperation : public TDWOperation
{
    Q_OBJECT

public:
    static constexpr int MaxRequestsInFlight = 32;
    // Each request lane (a thread) keeps this many in flight: every thread
    // keeps a cache of the memory it freed, which a thread per request would
    // multiply for no more requests.
    static constexpr int RequestsPerLane = 2;
    // Lanes for messages copied from an earlier revision's file: a copy is the
    // lane's own work, with no request in flight, and two lanes keep the
    // writers that sync the copies busy.
    static constexpr int CopyLanes = 2;
    static constexpr int MaxFailures = 10;
    // Files synced and renamed at once: each sync waits on the disk, which
    // serves several side by side.
    static constexpr int MaxWriters = 16;
    // Results handed to writers and not yet recorded: files being synced, and
    // those saved that the next store save records together.
    static constexpr int MaxPendingWrites = 64;
    // Begun downloads a lane tells the activity monitor of together; the
    // recorder, which holds up the writers, tells only those left.
    static constexpr qsizetype BeganPerHandOver = MaxWriters;
    // The next range of sequence numbers is read once fewer rows than this wait.
    static constexpr qsizetype ReadAheadRows = 4 * MaxRequestsInFlight;
    // The revisions' facts that preparing their files needs are read for this
    // many rows in one query, once fewer than half as many ahead have theirs.
    static constexpr qsizetype FactsAtOnce = MaxRequestsInFlight;

    // `engine` outlives the operation.
    TDWMultiMessageExportOperation(const TDWEngineContext &engine, const QString &accountUsername, QList<TDWManagedObjectID> docRevIds);
    // A download whose revisions come with add() while it runs, until
    // finishAdding(): its lanes wait for them meanwhile.
    TDWMultiMessageExportOperation(const TDWEngineContext &engine, const QString &accountUsername);
    ~TDWMultiMessageExportOperation() override;

    // Queues those of the revisions not queued before, newest message first
    // among them; false when they could not be read, which fails the
    // download. `last`: none come after them (finishAdding() with the same
    // lock, so the download sizes its lanes to the whole list). Any thread.
    bool add(const QList<TDWManagedObjectID> &docRevIds, bool last = false);
    // Queues the revisions waiting for download among the messages at All Mail
    // sequence numbers `first` to `last` (one listing batch), read when their
    // turn nears. Any thread.
    void addSequences(qint64 first, qint64 last);
    void finishAdding();
    // Queued messages whose download has not ended yet (those of ranges not
    // read yet counted in the store).
    qsizetype numWaiting() const;
    void cancel() override;

    // False when some message could not be downloaded, the download was
    // stopped (cancelled, or by a failure beyond its messages), or it could
    // not start at all (the revisions unreadable, no IMAP session, no All Mail
    // folder); read after the operation finished.
    bool completeSuccess() const;
    // Requests made so far.
    int numRequested() const;

protected:
    void main() override;

private:
    struct Row;
    struct Run;
    struct Taken;

    // The rows of the revisions, and into `storedFiles` the file of an earlier
    // revision backed up for those whose message has one.
    std::optional<QList<Row>> readRows(const QList<TDWManagedObjectID> &docRevIds, QHash<qint64, QString> *storedFiles);
    // The same for the waiting revisions of the items at sequence numbers
    // `first` to `last`, read in one query.
    std::optional<QList<Row>> readRowsInSequences(qint64 first, qint64 last, QHash<qint64, QString> *storedFiles);
    // Appends the row of a revision read with its item, unless its message cannot be asked for.
    static void addRow(QList<Row> &rows, QHash<qint64, qint64> &docByRevision, qint64 revision, qint64 doc, QUtf8StringView allMailKey,
                       qint64 sequence);
    // Into `storedFiles`: the file of an earlier revision backed up, for the
    // revisions of `docByRevision` (revision row id to item row id) that have one.
    static void addStoredFiles(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store, const QHash<qint64, qint64> &docByRevision,
                               QHash<qint64, QString> *storedFiles);
    // The mail store, its identifier kept for the rows read from it.
    TDWPersistentStorePtr openedMailStore();
    // Adds the waiting revisions of the first range given and not read yet,
    // unless one is being read.
    void readSequences();
    // Queues those of `rows` not queued before; with the run's mutex held.
    void queueRows(const QList<Row> &rows, const QHash<qint64, QString> &storedFiles);
    // With the run's lock held: waits until a row waits to be asked for,
    // reading ranges of sequence numbers as they near; false when none will
    // come or `stopping` says so.
    bool waitForRow(std::unique_lock<std::mutex> &lock, const std::function<bool()> &stopping);
    // Reads the facts of the next FactsAtOnce rows without theirs in one
    // query, once fewer than half as many ahead have them, unless a lane
    // reads them already.
    void readFactsAhead();
    // With the run's lock held: whether no new request is to be made.
    bool stopping(const TDWStallWatch &watch) const;
    // Takes the next row and starts its message: its file prepared, then
    // copied from the stored file, or its body asked for behind `inFlight`.
    // Waits for a row only with `waitForOne`; null when none is taken.
    std::optional<Taken> startNext(TDWImapSession &session, const QString &folder, const std::shared_ptr<TDWStallWatch> &watch,
                                   TDWFetchAhead<qint64> &inFlight, bool waitForOne);
    TDWPersistentStorePtr mailStore() const;
    // For revisions that come with add() or addSequences(): waits for the
    // first (the listing that stores it also makes the All Mail folder the
    // download asks in); false when none came.
    bool waitForFirstRow();
    QString allMailFolderPath();
    void download(const std::shared_ptr<TDWImapSession> &session, const QString &folder);
    // With the run's mutex held: whether the saved results make a batch to
    // record now, and then a recorder is to start (it counts as recording).
    static bool startsRecording(Run &run);
    // Records the saved results, batch by batch, while they make one.
    static void recordSaved(const TDWEngineContext &engine, Run &run);
    // Adds `began` to the downloads that began and were not told yet, and
    // tells the activity monitor of them all in one hand-over to the main
    // thread once at least `atLeast` wait, or `ended` is given: those ended
    // go in the same hand-over, after them. A lane tells them once BeganPerHandOver wait, before it waits
    // while no result is pending (no recorder will run meanwhile) and before
    // it waits for rows; the recorder tells those left with each batch's
    // ends, and when it stops.
    static void tellMonitor(const TDWEngineContext &engine, Run &run, const QList<TDWDownloadedRevision> &began = {}, qsizetype atLeast = 1,
                            const QList<std::pair<TDWDownloadedRevision, qint64>> &ended = {});

    const TDWEngineContext &m_engine;
    const QString m_accountUsername;
    const std::shared_ptr<Run> m_run;
    // The list given at construction, let go of once read into rows.
    QList<TDWManagedObjectID> m_docRevIds;
    bool m_fixedList = false;
    QString m_storeIdentifier; // guarded by the run's mutex
    std::atomic<bool> m_completeSuccess = true;
    std::atomic<int> m_numRequested = 0;
};
