#include "mail/TDWAllMailUpdateOperation.h"

#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDoc.h"
#include "mail/TDWAllMailKeptState.h"
#include "mail/TDWDocsForMessages.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "mail/TDWDeletedMessages.h"
#include "mail/TDWImapConnectionMgr.h"
#include "mail/TDWMessageLabelLinks.h"
#include "mail/TDWStoredMailBatch.h"
#include "mail/TDWStoredMailBatchesAhead.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/imap/TDWImapSession.h"
#include "status/TDWActivityMonitor.h"

#include <atomic>
#include <utility>

using namespace std::chrono_literals;

namespace {

// Flags, Gmail labels and message id; the thread id besides; and for the
// full fetch the headers, internal date and subject too. The UID always comes.
constexpr int FlagsOnlyRequest = TDWImapMessagesRequestKindFlags | TDWImapMessagesRequestKindGmailLabels | TDWImapMessagesRequestKindGmailMessageID;
constexpr int FlagsAndGmailIdsRequest = FlagsOnlyRequest | TDWImapMessagesRequestKindGmailThreadID;
constexpr int FullRequest = FlagsAndGmailIdsRequest | TDWImapMessagesRequestKindHeaders | TDWImapMessagesRequestKindStructure
    | TDWImapMessagesRequestKindInternalDate | TDWImapMessagesRequestKindHeaderSubject;

int requestKindFor(TDWMessageRevisions::SyncType type)
{
    switch (type) {
    case TDWMessageRevisions::FlagsOnly:
        return FlagsOnlyRequest;
    case TDWMessageRevisions::FlagsAndGmailIds:
        return FlagsAndGmailIdsRequest;
    case TDWMessageRevisions::Full:
        return FullRequest;
    }
    return FullRequest;
}

} // namespace

TDWAllMailUpdateOperation::TDWAllMailUpdateOperation(const TDWEngineContext &engine, const QString &accountUsername,
                                                     const TDWManagedObjectID &backupIterationObjectID)
    : m_context{.engine = engine, .accountUsername = accountUsername, .backupIterationObjectID = backupIterationObjectID}
    , m_watch(std::make_shared<TDWStallWatch>(TDWClock::duration(300s), QStringLiteral("ERROR: Looks like TDWAllMailUpdateOperation got stuck. Killing off.")))
{
}

TDWAllMailUpdateOperation::~TDWAllMailUpdateOperation() = default;

bool TDWAllMailUpdateOperation::mustNotBlockMainThread() const
{
    return true;
}

void TDWAllMailUpdateOperation::cancel()
{
    TDWOperation::cancel();
    m_watch->cancel();
}

bool TDWAllMailUpdateOperation::success() const
{
    return m_success;
}

TDWImapIndexSet TDWAllMailUpdateOperation::batchNumbers(qint64 first, qint64 messageCount)
{
    const qint64 last = std::min(first + BatchSize - 1, std::min<qint64>(messageCount, UINT32_MAX));
    if (first < 1 || last < first)
        return {};
    return TDWImapIndexSet::fromRange(quint32(first), quint32(last));
}

void TDWAllMailUpdateOperation::main()
{
    m_watch->setOwner(weak_from_this());
    m_success = synchronise();
    // A run that ended early leaves no batch asked for behind it.
    m_nextBatch.cancel();
}

bool TDWAllMailUpdateOperation::synchronise()
{
    QString allMailFolderPath;
    auto type = TDWMessageRevisions::FlagsOnly;
    if (!prepare(&allMailFolderPath, &type))
        return false;
    const std::shared_ptr<TDWImapSession> session = TDWImapConnectionMgr::imapSessionForUsername(m_context.engine, m_context.accountUsername);
    if (!session) {
        tdwLog(QStringLiteral("ERROR: Unable to get IMAP folder info: no access token for %1").arg(m_context.accountUsername));
        return false;
    }

    const TDWStallWatch::Installed watching = m_watch->install();

    TDWError error;
    // What the last pass kept is read while the server answers the EXAMINE.
    TDWFetchAhead<TDWImapFolderInfo> examined;
    examined.start(session->folderInfoOperation(allMailFolderPath, true), m_watch);
    const std::optional<TDWAllMailKeptState> kept = TDWAllMailKeptState::read(m_context);
    const TDWImapFolderInfo info = examined.take(&error);
    if (isCancelled())
        return false;
    if (!error.isNull() || info.messageCount < 0) {
        tdwLog(QStringLiteral("ERROR: Unable to get IMAP folder info: %1").arg(error.description()));
        return false;
    }
    m_context.allMailUidValidity = info.uidValidity;
    if (!kept)
        return false;
    QString fullPassReason =
        type == TDWMessageRevisions::FlagsOnly ? kept->reasonForFullPass(info) : QStringLiteral("stored messages lack their Gmail ids");
    if (fullPassReason.isEmpty()) {
        switch (syncChangesOnly(*session, allMailFolderPath, info, *kept)) {
        case ChangesOnly::Done:
            return TDWAllMailKeptState::keep(m_context, info, false);
        case ChangesOnly::Failed:
            return false;
        case ChangesOnly::FullPassNeeded:
            fullPassReason = QStringLiteral("stored messages are gone from it, or the changes could not be read");
            break;
        }
    }
    if (kept->highestModSeq() != 0)
        tdwLog(QStringLiteral("Comparing every message in All Mail of %1: %2").arg(m_context.accountUsername, fullPassReason));
    if (!syncBatches(*session, allMailFolderPath, info.messageCount, type) || !handleSuccess())
        return false;
    return TDWAllMailKeptState::keep(m_context, info, true);
}

TDWAllMailUpdateOperation::ChangesOnly TDWAllMailUpdateOperation::fetchFailed(const TDWError &error)
{
    tdwLog(QStringLiteral("ERROR: Unable to find message by sequence number in startSyncingStartingWithIndex: %1 -- %2")
               .arg(error.description(), error.localizedDescription()));
    // The full walk tries a failed fetch again; a lost connection or a refused sign-in will not mend.
    return error.endsRun() ? ChangesOnly::Failed : ChangesOnly::FullPassNeeded;
}

TDWAllMailUpdateOperation::ChangesOnly TDWAllMailUpdateOperation::syncChangesOnly(TDWImapSession &session, const QString &allMailFolderPath,
                                                                                  const TDWImapFolderInfo &info, const TDWAllMailKeptState &kept)
{
    const qint64 stored = kept.storedCount();
    TDWError error;
    // The highest stored UID. A new message moves UIDNEXT: without one, the
    // same count means none went either, and every stored UID is below the kept UIDNEXT.
    quint32 lastStoredUid = kept.uidNext() - 1;
    if (info.messageCount != stored || info.uidNext != kept.uidNext()) {
        // UIDs only grow, so the stored items are all still there exactly when
        // the message at the last stored number is still the last stored one.
        const QList<TDWImapMessage> last = m_watch->request(
            session.fetchMessagesByNumberOperation(allMailFolderPath, 0, TDWImapIndexSet::fromRange(quint32(stored), quint32(stored))), &error);
        if (isCancelled())
            return ChangesOnly::Failed;
        if (!error.isNull())
            return fetchFailed(error);
        if (last.size() != 1 || TDWDocsForMessages::allMailKey(info.uidValidity, last.first().uid) != kept.lastStoredKey())
            return ChangesOnly::FullPassNeeded;
        lastStoredUid = last.first().uid;
    }
    // The stored messages changed since; the ones past them come in full below.
    if (info.highestModSeq > kept.highestModSeq() && lastStoredUid > 0) {
        const QList<TDWImapMessage> changed = m_watch->request(
            session.fetchMessagesChangedSinceOperation(allMailFolderPath, FlagsOnlyRequest, TDWImapIndexSet::fromRange(1, lastStoredUid),
                                                       kept.highestModSeq()),
            &error);
        if (isCancelled())
            return ChangesOnly::Failed;
        if (!error.isNull())
            return fetchFailed(error);
        // A batch of the full pass at a time: the items and revisions loaded for
        // them are those of one batch, however many changed (1% of a large
        // mailbox is thousands). A message not stored ends it in a full pass,
        // which compares the batches applied before it again.
        for (qsizetype first = 0; first < changed.size(); first += BatchSize) {
            const QList<TDWImapMessage> batch = changed.mid(first, BatchSize);
            bool unknown = false;
            if (!TDWMessageRevisions(m_context).syncFlagsOfChangedMessages(batch, &unknown))
                return unknown ? ChangesOnly::FullPassNeeded : ChangesOnly::Failed;
            m_onlyLinksOfSavedBatches = false;
            if (!TDWMessageLabelLinks(m_context).syncFoldersForMessageArray(batch))
                return ChangesOnly::Failed;
        }
    }
    if (info.messageCount > stored && !syncBatches(session, allMailFolderPath, info.messageCount, TDWMessageRevisions::Full, stored + 1))
        return ChangesOnly::Failed;
    return handleSuccess(true) ? ChangesOnly::Done : ChangesOnly::Failed;
}

bool TDWAllMailUpdateOperation::prepare(QString *allMailFolderPath, TDWMessageRevisions::SyncType *type)
{
    const auto storeMgr = m_context.engine.masterStore().storeMgr();
    m_context.store = storeMgr ? storeMgr->storeForAccountUsername(m_context.accountUsername, TDWServiceIds::Mail) : nullptr;
    if (!m_context.store) {
        tdwLog(QStringLiteral("ERROR: Unable to find account/service store."));
        return false;
    }
    const auto moc = m_context.engine.masterStore().newMoc();
    TDWError error;
    const qint64 withoutGmailId =
        TDWEntityFetch(*moc, QStringLiteral("Doc")).where(QStringLiteral("deleted = 0 and gmailMessageId = nil")).in(m_context.store).count(&error);
    if (withoutGmailId == TDWManagedObjectContext::NotFound)
        tdwLog(QStringLiteral("ERROR: Unable to determine if there are docs without a gmail message id: %1").arg(error.description()));
    // Items of older versions learn their Gmail ids from the light fetch.
    *type = withoutGmailId != 0 ? TDWMessageRevisions::FlagsAndGmailIds : TDWMessageRevisions::FlagsOnly;
    // A store without messages never matches the first light batch: the pass
    // turns to full fetches there, and light batches asked for ahead of it
    // would only keep the server from answering them.
    const std::optional<QList<TDWManagedObjectID>> anyMessage =
        TDWEntityFetch(*moc, QStringLiteral("Doc")).where(QStringLiteral("deleted = 0")).in(m_context.store).limit(1).objectIDs(nullptr);
    m_lightBatchesAhead = anyMessage && !anyMessage->isEmpty();
    const std::optional<QList<TDWManagedObjectID>> anyLink = TDWEntityFetch(*moc, QStringLiteral("MailItem")).in(m_context.store).limit(1).objectIDs(nullptr);
    m_onlyLinksOfSavedBatches = anyLink && anyLink->isEmpty();

    const auto iteration = std::dynamic_pointer_cast<TDWBackupIteration>(moc->existingObjectWithID(m_context.backupIterationObjectID, nullptr));
    if (!iteration) {
        tdwLog(QStringLiteral("ERROR: Unable to find backup iteration in TDWAllMailUpdateOperation"));
        return false;
    }
    m_context.backupIterationDate = iteration->iterationStartTime();

    const TDWMailFolder::Ptr allMail = TDWMailFolder::currentAllMailFolderByStore(m_context.store, *moc);
    *allMailFolderPath = allMail ? allMail->encodedFolderPath() : QString();
    const auto account = TDWAccount::byUsername(m_context.accountUsername, *moc, nullptr);
    m_context.backupUnlabeled = account && account->backupUnlabeled();
    moc->reset();
    if (allMailFolderPath->isEmpty()) {
        tdwLog(QStringLiteral("ERROR: Unable to find All Mail folder in TDWAllMailUpdateOperation"));
        return false;
    }
    return true;
}

bool TDWAllMailUpdateOperation::syncBatches(TDWImapSession &session, const QString &allMailFolderPath, qint64 messageCount,
                                            TDWMessageRevisions::SyncType type, qint64 from)
{
    const Listing listing{session, allMailFolderPath, messageCount};
    TDWStoredMailBatchesAhead storedAhead(m_context);
    // A light batch whose items only changed flags is saved and handed on by
    // a stage of its own while the next batch is compared: its new revisions
    // belong to its own items, which no later batch reads. The stage keeps
    // the batches' order; every other write waits until it is done.
    std::atomic<bool> flagSaveFailed = false;
    // After the flag its saves set, so that it is gone (a running save waited
    // for) before the flag is.
    TDWOperationQueue flagSaves;
    flagSaves.setMaxConcurrentOperationCount(1);
    const auto flagSavesDone = [&] {
        flagSaves.waitUntilAllOperationsAreFinished();
        return !flagSaveFailed;
    };
    int numFailures = 0;
    if (isCancelled())
        return false;
    restartFetches(listing, batchAt(listing, from, type));
    for (;;) {
        TDWError error;
        const Batch batch = m_batchesAhead.front();
        m_batchesAhead.pop_front();
        // The stored side of this light batch and the next is read while their
        // answers come and this one is compared: one read ahead keeps the
        // store's page cache warm where more would each read it cold.
        if (batch.type != TDWMessageRevisions::Full)
            storedAhead.start(batch.first);
        if (!m_batchesAhead.empty() && m_batchesAhead.front().type != TDWMessageRevisions::Full)
            storedAhead.start(m_batchesAhead.front().first);
        // The progress shown is the batch waited for, not those asked for ahead of it.
        if (TDWActivityMonitor *monitor = m_context.engine.activityMonitor())
            monitor->updateRetrievingAllMailListForAccountUsername(m_context.accountUsername, 1, messageCount, batch.first);
        const QList<TDWImapMessage> messages = m_nextBatch.take(&error);
        if (isCancelled())
            return false;
        if (!error.isNull()) {
            tdwLog(QStringLiteral("ERROR: Unable to find message by sequence number in startSyncingStartingWithIndex: %1 -- %2")
                       .arg(error.description(), error.localizedDescription()));
            // A lost connection or a refused sign-in will not mend in two seconds.
            if (numFailures >= MaxRetries || error.endsRun())
                return false;
            ++numFailures;
            tdwLog(QStringLiteral("Will retry after %1 seconds").arg(2.0, 0, 'f', 6));
            m_nextBatch.cancel();
            if (!m_watch->sleep(TDWClock::duration(2s)) || isCancelled())
                return false;
            restartFetches(listing, batch);
            continue;
        }
        numFailures = 0;

        const qint64 first = batch.first;
        const bool last = first + BatchSize - 1 >= messageCount;
        // What the stored batch already holds is not written again, nor read again.
        std::optional<QList<TDWMessageRevisions::FlagChange>> flagChanges;
        bool labelsUnchanged = false;
        if (messages.isEmpty() || batch.type == TDWMessageRevisions::Full) {
            if (m_firstFullSequence == -1 || batch.fullAtEnd)
                m_firstFullSequence = first;
        } else {
            const std::optional<TDWStoredMailBatch> stored = storedAhead.take(first);
            if (!stored)
                return false;
            if (last ? !stored->listsExactly(messages, first, m_context.allMailUidValidity)
                     : !stored->standsFor(messages, first, m_context.allMailUidValidity)) {
                // The sequence numbers no longer point at the stored items, or
                // the end of the folder changed: from here on everything is
                // fetched in full.
                m_firstFullSequence = first;
                restartFetches(listing, {first, TDWMessageRevisions::Full});
                continue;
            }
            // The folder ends with the stored items: whatever lies past them is gone.
            if (last)
                m_firstFullSequence = first + messages.size();
            if (batch.type == TDWMessageRevisions::FlagsOnly)
                flagChanges = stored->flagChanges(messages);
            labelsUnchanged = stored->labelsMatch(messages);
        }

        fillFetches(listing, batch);
        if (flagSaveFailed)
            return false;
        if (flagChanges && labelsUnchanged) {
            flagSaves.addOperation([this, changes = std::move(*flagChanges), first, count = messages.size(), &flagSaveFailed] {
                if (isCancelled() || flagSaveFailed)
                    return;
                if (!changes.isEmpty() && !TDWMessageRevisions(m_context).syncChangedFlags(changes)) {
                    flagSaveFailed = true;
                    return;
                }
                if (m_batchStored)
                    m_batchStored(first, first + count - 1);
            });
        } else {
            if (!flagSavesDone())
                return false;
            TDWMessageRevisions revisions(m_context);
            // A batch of new messages goes on to its labels with the objects its save holds.
            TDWSavedMailBatch saved;
            if (flagChanges ? !flagChanges->isEmpty() && !revisions.syncChangedFlags(*flagChanges)
                            : !revisions.processMessageArray(messages, first, batch.type, &saved))
                return false;
            if (!labelsUnchanged && !syncLabels(messages, saved))
                return false;
            storedAhead.written();
            if (m_batchStored && !messages.isEmpty())
                m_batchStored(first, first + messages.size() - 1);
        }
        m_messagesListed += messages.size();
        if (last)
            return flagSavesDone();
        if (isCancelled())
            return false;
    }
}

bool TDWAllMailUpdateOperation::syncLabels(const QList<TDWImapMessage> &messages, const TDWSavedMailBatch &saved)
{
    TDWMessageLabelLinks labelLinks(m_context);
    if (saved.moc)
        return labelLinks.syncFoldersForSavedBatch(messages, saved, m_onlyLinksOfSavedBatches);
    // Links of items found in the store, which no saved batch made new.
    m_onlyLinksOfSavedBatches = false;
    return labelLinks.syncFoldersForMessageArray(messages);
}

TDWAllMailUpdateOperation::Batch TDWAllMailUpdateOperation::batchAt(const Listing &listing, qint64 first, TDWMessageRevisions::SyncType type)
{
    // The batch that reaches the last message is fetched in full, where new
    // messages come; a light run lists it light first and fetches it in full
    // only when it does not list exactly the stored items.
    if (type == TDWMessageRevisions::FlagsAndGmailIds && listing.messageCount < first + BatchSize)
        return {first, TDWMessageRevisions::Full, true};
    return {first, type};
}

void TDWAllMailUpdateOperation::restartFetches(const Listing &listing, const Batch &batch)
{
    m_batchesAhead.clear();
    m_nextBatch.start(fetchOperation(listing, batch), m_watch);
    m_batchesAhead.push_back(batch);
    fillFetches(listing, batch);
}

void TDWAllMailUpdateOperation::fillFetches(const Listing &listing, const Batch &current)
{
    for (;;) {
        const Batch &newest = m_batchesAhead.empty() ? current : m_batchesAhead.back();
        // Full batches carry every header: one at a time ahead, as the cold run's
        // memory allows. Light ones from the first on over a store that holds
        // messages: such a pass mostly finds the store as it left it, and
        // waiting for the first answer before asking for more cost a round trip
        // and put off opening the connections they are spread over. A pass
        // that turns to full fetches drops the few asked for ahead; the server
        // still answers them.
        const bool light = newest.type != TDWMessageRevisions::Full && m_lightBatchesAhead;
        const qsizetype ahead = light ? LightBatchesAhead : 1;
        if (qsizetype(m_batchesAhead.size()) >= ahead || newest.first + BatchSize > listing.messageCount)
            return;
        const Batch next = batchAt(listing, newest.first + BatchSize, newest.type);
        m_nextBatch.startNext(fetchOperation(listing, next), m_watch);
        m_batchesAhead.push_back(next);
    }
}

std::shared_ptr<TDWImapOperation<QList<TDWImapMessage>>> TDWAllMailUpdateOperation::fetchOperation(const Listing &listing, const Batch &batch)
{
    const TDWImapIndexSet numbers = batchNumbers(batch.first, listing.messageCount);
    if (numbers.isEmpty()) {
        // No message to ask for: an empty batch, answered at once.
        using Operation = TDWImapOperation<QList<TDWImapMessage>>;
        return std::make_shared<Operation>(nullptr, [](Operation::Deliver deliver, Operation::Progress) { deliver({}, {}); }, nullptr, TDWError());
    }
    // Light batches are spread over the session's connections: the server answers
    // them side by side. Full ones carry every header and come one at a time.
    return listing.session.fetchMessagesByNumberOperation(listing.folderPath, requestKindFor(batch.type), numbers,
                                                          batch.type != TDWMessageRevisions::Full);
}

bool TDWAllMailUpdateOperation::handleSuccess(bool changesOnly)
{
    TDWDeletedMessages deleted(m_context);
    // A pass that found every stored item still there has nothing to mark.
    // An empty listing proves nothing about what the backup holds: nothing is
    // marked deleted from it.
    if (!changesOnly) {
        if (m_messagesListed == 0)
            tdwLog(QStringLiteral("All Mail of %1 listed no message; none is marked deleted").arg(m_context.accountUsername));
        else if (m_firstFullSequence != -1 && !deleted.virtuallyDeleteOldWithSequenceGreaterThan(m_firstFullSequence - 1))
            return false;
    }
    if (isCancelled())
        return false;
    deleted.purgeOldDeletedBackups();
    return true;
}
