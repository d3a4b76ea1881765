/*
 * Keeps the items and dated revisions of an account's All Mail in step with batches of IMAP
 * messages, each pass in a fresh context from the master store. processMessageArray picks one of
 * three passes. The flags-only pass reads a sequence group's stored flags as plain rows and opens
 * successors only where they differ. The flags-and-ids pass rewrites Gmail ids and opens a
 * successor only where starred or unread changed. The full pass creates, revives and renumbers
 * items. Each successor closes its predecessor at the backup iteration date and takes its export
 * status from TDWMessageLabelLinks. When every message of a full batch is new, the saved context,
 * items and revisions can be handed on in a TDWSavedMailBatch.
 */
#include "mail/TDWMessageRevisions.h"

#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "mail/TDWDocsForMessages.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMasterStore.h"
#include "mail/TDWMessageLabelLinks.h"
#include "mail/TDWMessageText.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/imap/TDWImapFlags.h"
#include "platform/store/TDWEntityDescription.h"
#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWSqliteStatement.h"

#include <QSet>
#include <QUuid>

namespace {

const QString MessageDocType = QStringLiteral("message");
// Logged each time a new revision's export status cannot be worked out from the links; that
// revision is then given a download status.
const QString NewRevisionStatusFailure = QStringLiteral("ERROR: Unable to determine whether new docrev should be backed up.");

bool starredIn(int flags)
{
    return flags & TDWImapMessageFlagFlagged;
}

bool unreadIn(int flags)
{
    // A message counts as unread when its Seen flag is absent, whatever other flags it carries.
    return !(flags & TDWImapMessageFlagSeen);
}

QString gmailId(quint64 id)
{
    return TDWDocsForMessages::gmailKey(id);
}

// The slots of what a successor keeps of its predecessor as it is, found once
// for each entity layout: copied by name, each value's two slot lookups and
// its name made anew were a quarter of a successor's cost.
const QList<int> &keptSlots(const TDWEntityDescription &entity)
{
    // Cache of the slot list for the last entity layout seen on this thread; a serial of 0 means
    // nothing has been computed yet.
    struct Kept
    {
        quint64 layoutSerial = 0;
        QList<int> slotList;
    };
    static thread_local Kept kept;
    // The list is rebuilt when the layout serial changes, and also while it is empty, so a layout
    // holding none of the keys is looked up again on every call.
    if (kept.layoutSerial != entity.layoutSerial() || kept.slotList.isEmpty()) {
        kept.slotList.clear();
        // A key the layout lacks yields a negative slot and is left out, so the successor simply
        // does not copy it.
        for (const char *key : {"title", "sortTitle", "hidden", "shared", "viewedByMe", "ownerEmail", "firstSeenDate", "to", "from", "who", "cc",
                                "lastModifiedDate"})
            if (const int slot = entity.slotForKey(QString::fromLatin1(key)); slot >= 0)
                kept.slotList.append(slot);
        kept.layoutSerial = entity.layoutSerial();
    }
    return kept.slotList;
}

} // namespace

TDWMessageRevisions::TDWMessageRevisions(TDWAllMailSyncContext context)
    : m_context(std::move(context))
{
}

// Restricts the fetch to rows whose item has an allMailSeq inside group `group`: group 2 covers
// sequences 2001 through 3000, both ends included.
TDWEntityFetch &TDWMessageRevisions::inSequenceGroup(TDWEntityFetch &fetch, const QString &docColumn, qint64 group)
{
    return fetch.whereSql(docColumn + QStringLiteral(" IN (SELECT pk FROM \"Doc\" WHERE \"allMailSeq\" BETWEEN ? AND ?)"),
                          {group * 1000 + 1, group * 1000 + 1000});
}

// Returns false for a type outside the three listed, so no pass runs.
bool TDWMessageRevisions::processMessageArray(const QList<TDWImapMessage> &messages, qint64 firstSequence, SyncType type, TDWSavedMailBatch *saved)
{
    switch (type) {
    case FlagsOnly:
        return syncJustFlagsWithMessageArray(messages, firstSequence);
    case FlagsAndGmailIds:
        return syncFlagsAndGmailMessageIdWithMessageArray(messages);
    case Full:
        return syncFullWithMessageArray(messages, firstSequence, saved);
    }
    return false;
}

// The account is looked up by the context's username; a missing account is logged only when
// `logMissing` is set, and the caller gets null either way.
std::shared_ptr<TDWAccount> TDWMessageRevisions::account(TDWManagedObjectContext &moc, bool logMissing) const
{
    auto account = TDWAccount::byUsername(m_context.accountUsername, moc, nullptr);
    if (!account && logMissing)
        tdwLog(QStringLiteral("ERROR: Unable to retrieve account for %1 in TDWAllMailUpdateOperation").arg(m_context.accountUsername));
    return account;
}

bool TDWMessageRevisions::iterationExists(TDWManagedObjectContext &moc) const
{
    // The backup iteration must still exist in this context; every pass except the flags-and-ids
    // pass refuses to run without it.
    if (moc.existingObjectWithID(m_context.backupIterationObjectID, nullptr))
        return true;
    tdwLog(QStringLiteral("ERROR: Unable to find backup iteration in TDWAllMailUpdateOperation"));
    return false;
}

// Resets even after a failed save, so the context never holds objects from a batch that did not
// reach the store; callers that must reuse the saved objects call saveKeepingObjects instead.
bool TDWMessageRevisions::save(TDWManagedObjectContext &moc) const
{
    const bool saved = saveKeepingObjects(moc);
    moc.reset();
    return saved;
}

bool TDWMessageRevisions::saveKeepingObjects(TDWManagedObjectContext &moc) const
{
    TDWError error;
    const bool saved = moc.save(&error);
    if (!saved)
        tdwLog(QStringLiteral("ERROR: Unable to save moc in TDWAllMailUpdateOperation -- %1").arg(error.description()));
    return saved;
}

// Null unless the account exists, the iteration exists and the label folders can be read; the
// folders themselves are discarded, only their readability is checked.
std::shared_ptr<TDWAccount> TDWMessageRevisions::flagSyncAccount(TDWManagedObjectContext &moc) const
{
    auto owner = account(moc, true);
    return owner && iterationExists(moc) && TDWMessageLabelLinks::mailFoldersByTag(m_context.store, moc) ? owner : nullptr;
}

bool TDWMessageRevisions::syncJustFlagsWithMessageArray(const QList<TDWImapMessage> &messages, qint64 firstSequence)
{
    const auto moc = m_context.engine.masterStore().newMoc();
    const auto owner = flagSyncAccount(*moc);
    if (!owner)
        return false;
    // The stored flags of the group's latest revisions in sequence order, as
    // plain values; only the revisions whose flags changed become objects.
    const qint64 group = sequenceGroupOf(firstSequence);
    QList<std::pair<qint64, qint64>> stored; // row id, flags (none reads as 0)
    TDWError error;
    // Only undeleted items of the group whose sequence lies in the group's range are read, and
    // only their latest revision, ordered by sequence then row so the rows line up with the
    // batch's messages.
    const bool read = moc->executeSql(
        m_context.store,
        QStringLiteral("SELECT t.pk, t.\"messageFlags\" FROM \"DocRev\" t JOIN \"Doc\" d ON d.pk = t.\"doc\" WHERE d.\"allMailSeq\" BETWEEN ? AND ? "
                       "AND d.\"allMailSeqGroup\" = ? AND d.\"deleted\" = 0 AND t.\"latest\" = 1 ORDER BY d.\"allMailSeq\", t.pk"),
        {group * 1000 + 1, group * 1000 + 1000, group},
        [&stored](const TDWSqliteStatement &row) {
            stored.append({row.int64At(0), row.isNull(1) ? 0 : row.int64At(1)});
            return true;
        },
        &error);
    if (!read) {
        tdwLog(QStringLiteral("ERROR: Unable to find flag info in TDWAllMailUpdateOperation: %1").arg(error.description()));
        return false;
    }
    // The consistency check has matched the rows to the messages one to one.
    const qsizetype n = std::min(stored.size(), messages.size());
    QList<FlagChange> changes;
    for (qsizetype k = 0; k < n; ++k)
        if (stored[k].second != messages[k].flags)
            changes.append({stored[k].first, messages[k].flags});
    return openRevisionsForFlags(changes, *owner, *moc);
}

// `*unknown` becomes true when some message has no undeleted item or no latest revision; the pass
// then stops, resets the context and returns false before opening any revision.
bool TDWMessageRevisions::syncFlagsOfChangedMessages(const QList<TDWImapMessage> &messages, bool *unknown)
{
    *unknown = false;
    const auto moc = m_context.engine.masterStore().newMoc();
    const auto owner = flagSyncAccount(*moc);
    if (!owner)
        return false;
    const auto lookup = TDWDocsForMessages::forMessages(messages, m_context.allMailUidValidity, m_context.store, *moc);
    if (!lookup)
        return false;
    const QHash<TDWManagedObjectID, TDWDocRev::Ptr> latest = latestRevisions(messages, *lookup, *moc);
    QList<FlagChange> changes;
    for (const TDWImapMessage &message : messages) {
        const TDWDoc::Ptr doc = lookup->docForMessage(message);
        // A deleted item is treated like a missing one, so its message makes the batch unknown.
        const TDWDocRev::Ptr revision = doc && !doc->deleted() ? latest.value(doc->objectID()) : nullptr;
        if (!revision) {
            *unknown = true;
            moc->reset();
            return false;
        }
        // No flags stored reads as none, as the light pass reads them.
        if (revision->messageFlags().toLongLong() != message.flags)
            changes.append({revision->objectID().rowId(), message.flags});
    }
    return openRevisionsForFlags(changes, *owner, *moc);
}

bool TDWMessageRevisions::syncChangedFlags(const QList<FlagChange> &changes)
{
    const auto moc = m_context.engine.masterStore().newMoc();
    const auto owner = flagSyncAccount(*moc);
    return owner && openRevisionsForFlags(changes, *owner, *moc);
}

// Changes are saved in chunks of FlagChangesPerSave in their given order: with N per save, 2N + 1
// changes make three saves. The loop stops at the first failed save, and chunks saved before it
// stay saved.
bool TDWMessageRevisions::openRevisionsForFlags(const QList<FlagChange> &changes, const TDWAccount &owner, TDWManagedObjectContext &moc) const
{
    bool saved = true;
    for (qsizetype first = 0; saved && first < changes.size(); first += FlagChangesPerSave)
        saved = saveFlagChanges(changes.mid(first, FlagChangesPerSave), owner, moc);
    // Each part saved itself; the context lets go of their objects.
    moc.reset();
    return saved;
}

bool TDWMessageRevisions::saveFlagChanges(const QList<FlagChange> &changes, const TDWAccount &owner, TDWManagedObjectContext &moc) const
{
    QList<qint64> rows;
    rows.reserve(changes.size());
    for (const FlagChange &change : changes)
        rows.append(change.revisionRow);
    TDWError error;
    // All revisions of the chunk are loaded in one query, their row ids passed as a single JSON
    // array that json_each expands.
    const auto changed = moc.objectsForSql(QStringLiteral("DocRev"), m_context.store,
                                           QStringLiteral("SELECT pk FROM \"DocRev\" WHERE pk IN (SELECT value FROM json_each(?))"),
                                           {TDWSqlValueCodec::rowIdArray(rows)}, &error);
    if (!changed) {
        tdwLog(QStringLiteral("ERROR: Unable to find flag info in TDWAllMailUpdateOperation: %1").arg(error.description()));
        return false;
    }
    QHash<qint64, TDWDocRev::Ptr> byRow;
    QList<qint64> docRows;
    QList<TDWManagedObjectID> docIds;
    for (const TDWManagedObjectPtr &object : *changed) {
        const auto revision = std::static_pointer_cast<TDWDocRev>(object);
        byRow.insert(revision->objectID().rowId(), revision);
        // A revision whose item cannot be reached adds no row to the status query; its successor
        // then falls back to a download status.
        if (const TDWDoc::Ptr doc = revision->doc()) {
            docRows.append(doc->objectID().rowId());
            docIds.append(doc->objectID());
        }
    }
    // The items in one load, which each successor reads: left as faults, each
    // would load on its own. Should this load fail, they still load so.
    (void)moc.existingObjectsWithIDs(docIds, nullptr);
    // The new revisions' export statuses in one query: this context has opened or closed no link.
    const auto statuses = TDWMessageLabelLinks::savedExportStatuses(docRows, owner.backupUnlabeled(), m_context.store, moc, &error);
    // In sequence order, as the messages came.
    for (const FlagChange &change : changes) {
        const TDWDocRev::Ptr revision = byRow.value(change.revisionRow);
        // A row that no longer exists in the store is skipped and gets no successor.
        if (!revision)
            continue;
        const TDWDocRev::Ptr successor = successorOf(revision, owner, change.flags, moc);
        const TDWDoc::Ptr doc = successor->doc();
        if (!statuses)
            tdwLog(NewRevisionStatusFailure);
        // Statuses missing altogether, or missing for this item, fall back to DownloadPending; the
        // failure is logged once per change, not once per chunk.
        successor->setExportStatus(statuses && doc ? statuses->value(doc->objectID().rowId(), TDWDocRev::DownloadPending) : TDWDocRev::DownloadPending);
    }
    return saveKeepingObjects(moc);
}

bool TDWMessageRevisions::syncFlagsAndGmailMessageIdWithMessageArray(const QList<TDWImapMessage> &messages)
{
    const auto moc = m_context.engine.masterStore().newMoc();
    // Unlike the other passes, a missing account is not logged here and the backup iteration is
    // not checked.
    const auto owner = account(*moc, false);
    if (!owner)
        return false;
    const auto lookup = TDWDocsForMessages::forMessages(messages, m_context.allMailUidValidity, m_context.store, *moc);
    if (!lookup || !TDWMessageLabelLinks::mailFoldersByTag(m_context.store, *moc))
        return false;
    QHash<TDWManagedObjectID, TDWDocRev::Ptr> latest = latestRevisions(messages, *lookup, *moc);
    for (const TDWImapMessage &message : messages) {
        const TDWDoc::Ptr doc = lookup->docForMessage(message);
        if (!doc) {
            tdwLog(QStringLiteral("ERROR: No doc found in TDWAllMailUpdateOperation syncFlagsAndGmailMessageIdWithMessageArray"));
            moc->reset();
            return false;
        }
        const TDWDocRev::Ptr revision = latest.value(doc->objectID());
        // The message, docId and thread ids are rewritten from the message on every run, including
        // items that have no latest revision.
        doc->setGmailMessageId(gmailId(message.gmailMessageID));
        doc->setDocId(gmailId(message.gmailMessageID));
        doc->setGmailThreadId(gmailId(message.gmailThreadID));
        // An item with no latest revision has nothing whose flags could change.
        if (!revision)
            continue;
        // When starred and unread are unchanged, the new flags overwrite the current revision in
        // place, so other flag bits change without a new dated revision; otherwise a successor is
        // opened.
        if (revision->isUnread() == unreadIn(message.flags) && revision->starred() == starredIn(message.flags))
            revision->setMessageFlags(message.flags);
        else
            latest.insert(doc->objectID(), newDocRevWithObsoletedDocRev(revision, *owner, message.flags, *moc));
    }
    return save(*moc);
}

bool TDWMessageRevisions::syncFullWithMessageArray(const QList<TDWImapMessage> &messages, qint64 firstSequence, TDWSavedMailBatch *saved)
{
    auto moc = m_context.engine.masterStore().newMoc();
    const auto owner = account(*moc, true);
    if (!owner || !iterationExists(*moc))
        return false;
    const auto lookup = TDWDocsForMessages::forMessages(messages, m_context.allMailUidValidity, m_context.store, *moc);
    if (!lookup || !TDWMessageLabelLinks::mailFoldersByTag(m_context.store, *moc))
        return false;
    QHash<TDWManagedObjectID, TDWDocRev::Ptr> latest = latestRevisions(messages, *lookup, *moc);
    // Whether every message got a new item, each under a Gmail id of its own.
    bool allNew = true;
    QSet<quint64> gmailIds;
    QList<TDWDoc::Ptr> docs;
    QList<TDWDocRev::Ptr> revisions;
    for (qsizetype k = 0; k < messages.size(); ++k) {
        const TDWImapMessage &message = messages[k];
        const qint64 sequence = firstSequence + k;
        TDWDoc::Ptr doc = lookup->docForMessage(message);
        TDWDocRev::Ptr revision;
        allNew = allNew && !doc && !gmailIds.contains(message.gmailMessageID);
        gmailIds.insert(message.gmailMessageID);
        if (!doc) {
            doc = newDocForMessage(message, sequence, *owner, *moc);
            revision = newDocRevForMessage(message, doc, *owner, *moc);
            if (!revision) {
                moc->reset();
                return false;
            }
        } else {
            revision = latest.value(doc->objectID());
            if (revision) {
                const QVariant stored = revision->messageFlags();
                // Revisions saved without flags can only be compared on starred and unread; once
                // flags are stored, any differing bit counts as a change.
                const bool changed = stored.isNull()
                    ? revision->starred() != starredIn(message.flags) || revision->isUnread() != unreadIn(message.flags)
                    : stored.toLongLong() != message.flags;
                if (changed)
                    revision = newDocRevWithObsoletedDocRev(revision, *owner, message.flags, *moc);
            }
            // An item marked deleted, or carrying a deleted date, is revived because its message
            // is back in All Mail.
            if (doc->deleted() || doc->deletedDate().isValid()) {
                doc->setDeleted(false);
                doc->setDeletedDate(QDateTime());
                // The revision closed when the message vanished stays closed at
                // that date, so snapshots in between show the message gone; it
                // lives on in a new revision from now.
                if (revision && revision->obsoletedDate().isValid())
                    revision = newDocRevWithObsoletedDocRev(revision, *owner, message.flags, *moc);
            }
            // An existing item with no latest revision gets a first revision built from the
            // message header, as a new item does.
            if (!revision)
                revision = newDocRevForMessage(message, doc, *owner, *moc);
            if (!revision) {
                moc->reset();
                return false;
            }
            // Stored so that a later message for the same item in this batch builds on this
            // revision.
            latest.insert(doc->objectID(), revision);
        }
        revision->setLastSeenDate(m_context.backupIterationDate);
        revision->setMessageFlags(message.flags);
        // The group is recomputed only when the sequence moves, so unchanged items are not
        // dirtied.
        if (doc->allMailSeq() != sequence) {
            doc->setAllMailSeq(sequence);
            doc->setAllMailSeqGroup(sequenceGroupOf(sequence));
        }
        doc->setGmailThreadId(gmailId(message.gmailThreadID));
        doc->setGmailMessageId(gmailId(message.gmailMessageID));
        doc->setDocId(gmailId(message.gmailMessageID));
        doc->setAllMailUid(TDWDocsForMessages::allMailKey(m_context.allMailUidValidity, message.uid));
        docs.append(doc);
        revisions.append(revision);
    }
    // Without a batch to fill, or with any existing item in the batch, the context is saved and
    // reset as usual.
    if (!saved || !allNew)
        return save(*moc);
    // Otherwise the objects are kept after saving and the context itself moves into `saved`, so
    // the label pass reuses them without fetching again; a failed save resets and hands nothing
    // over.
    if (!saveKeepingObjects(*moc)) {
        moc->reset();
        return false;
    }
    *saved = {std::move(moc), std::move(docs), std::move(revisions)};
    return true;
}

// Each item appears once in the fetch even when several messages of the batch map to it; messages
// without an item add nothing.
QHash<TDWManagedObjectID, TDWDocRev::Ptr> TDWMessageRevisions::latestRevisions(const QList<TDWImapMessage> &messages,
                                                                               const TDWDocsForMessages &lookup, TDWManagedObjectContext &moc) const
{
    QList<TDWDoc::Ptr> docs;
    QSet<TDWManagedObjectID> seen;
    for (const TDWImapMessage &message : messages)
        if (const TDWDoc::Ptr doc = lookup.docForMessage(message); doc && !seen.contains(doc->objectID())) {
            seen.insert(doc->objectID());
            docs.append(doc);
        }
    // A failed fetch (logged) leaves every item without a known revision, as the lookup one by one did.
    return TDWDocRev::latestForDocs(docs, m_context.store, moc, nullptr).value_or(QHash<TDWManagedObjectID, TDWDocRev::Ptr>());
}

TDWDoc::Ptr TDWMessageRevisions::newDocForMessage(const TDWImapMessage &message, qint64 sequence, const TDWAccount &account,
                                                  TDWManagedObjectContext &moc) const
{
    // A new item starts with no deleted date, marked unlabeled, and with its sequence group taken
    // from `sequence`.
    auto doc = TDWDoc::newWithMoc(moc, m_context.store);
    doc->setAccountUsername(account.username());
    doc->setDocId(gmailId(message.gmailMessageID));
    doc->setDocType(MessageDocType);
    doc->setDocTypeLabel(m_context.engine.serviceTable().docTypeConfig(MessageDocType).value(QStringLiteral("label")).toString());
    doc->setService(TDWServiceIds::Mail);
    doc->setAllMailUid(TDWDocsForMessages::allMailKey(m_context.allMailUidValidity, message.uid));
    doc->setAllMailSeq(sequence);
    doc->setAllMailSeqGroup(sequenceGroupOf(sequence));
    doc->setDeletedDate(QDateTime());
    doc->setIsUnlabeledMessage(true);
    doc->setGmailMessageId(gmailId(message.gmailMessageID));
    doc->setGmailThreadId(gmailId(message.gmailThreadID));
    return doc;
}

TDWDocRev::Ptr TDWMessageRevisions::newDocRevForMessage(const TDWImapMessage &message, const TDWDoc::Ptr &doc, const TDWAccount &account,
                                                        TDWManagedObjectContext &moc) const
{
    const double now = double(TDWClock::now().toMSecsSinceEpoch()) / 1000.0;
    TDWError error;
    const std::optional<TDWImapMessageHeader> parsed = message.header(&error);
    // An unreadable header is logged and yields null; each caller then resets its context and
    // fails the whole batch.
    if (!parsed) {
        tdwLog(QStringLiteral("ERROR: Unable to read the header of message %1: %2").arg(message.uid).arg(error.localizedDescription()));
        return nullptr;
    }
    const TDWImapMessageHeader &header = *parsed;
    auto revision = TDWDocRev::newWithMoc(moc, m_context.store);
    revision->setDoc(doc);
    revision->setTitle(TDWMessageText::titleFor(header));
    revision->setSortTitle(TDWMessageText::stringByRemovingSubjectPrefixesFrom(revision->title()));
    revision->setStarred(starredIn(message.flags));
    revision->setMessageFlags(message.flags);
    revision->setInternalDate(message.internalDate);
    revision->setHidden(false);
    revision->setShared(false);
    revision->setViewedByMe(false);
    revision->setIsUnread(unreadIn(message.flags));
    revision->setOwnerEmail(account.username());
    revision->setFirstSeenDate(m_context.backupIterationDate);
    revision->setTo(TDWMessageText::stringFromAddressArray(header.to));
    revision->setFrom(TDWMessageText::stringFromAddress(TDWMessageText::senderOf(header)));
    revision->setWho(TDWMessageText::whoFromMessage(header, account.username()));
    revision->setCc(TDWMessageText::stringFromAddressArray(header.cc));
    revision->setLatest(true);
    revision->setLastModifiedDate(header.date);
    // The labels decide the final status (TDWMessageLabelLinks).
    revision->setExportStatus(account.backupUnlabeled() ? TDWDocRev::DownloadPending : TDWDocRev::ExcludedByRule);
    // An invalid header date contributes 0 seconds. Example: a date of 100 seconds and a clock of
    // 5.25 seconds give first fields "100_5.250000".
    const qint64 dateSeconds = header.date.isValid() ? header.date.toSecsSinceEpoch() : 0;
    revision->setFilePath(filePathFor(account, header.subject,
                                      QStringLiteral("%1_%2").arg(dateSeconds).arg(now, 0, 'f', 6), doc->allMailUid()));
    return revision;
}

TDWDocRev::Ptr TDWMessageRevisions::newDocRevWithObsoletedDocRev(const TDWDocRev::Ptr &old, const TDWAccount &account, int messageFlags,
                                                                 TDWManagedObjectContext &moc) const
{
    TDWDocRev::Ptr revision = successorOf(old, account, messageFlags, moc);
    // Unlike the flag-change chunks, each successor here reads its item's links on its own, and
    // these may include links opened or closed in this context.
    revision->setExportStatus(TDWMessageLabelLinks::exportStatusFor(revision->doc(), account.backupUnlabeled(), NewRevisionStatusFailure, moc));
    return revision;
}

TDWDocRev::Ptr TDWMessageRevisions::successorOf(const TDWDocRev::Ptr &old, const TDWAccount &account, int messageFlags,
                                                TDWManagedObjectContext &moc) const
{
    const double now = double(TDWClock::now().toMSecsSinceEpoch()) / 1000.0;
    // The old revision is closed; an obsoleted date it already has is kept, so a revision closed
    // when its message vanished keeps that earlier date.
    old->setLatest(false);
    if (!old->obsoletedDate().isValid())
        old->setObsoletedDate(m_context.backupIterationDate);

    auto revision = TDWDocRev::newWithMoc(moc, m_context.store);
    const TDWDoc::Ptr doc = old->doc();
    revision->setDoc(doc);
    // Only the slots found by keptSlots are copied as they are; seen dates, latest, flags and the
    // values derived from them are set afresh below.
    for (const int slot : keptSlots(old->entity()))
        revision->setValueAtSlot(slot, old->valueAtSlot(slot));
    revision->setInternalDate(old->internalDate());
    revision->setFirstSeenDate(m_context.backupIterationDate);
    revision->setLastSeenDate(m_context.backupIterationDate);
    revision->setLatest(true);
    revision->setMessageFlags(messageFlags);
    revision->setIsUnread(unreadIn(messageFlags));
    revision->setStarred(starredIn(messageFlags));
    // The file name's first fields come from the predecessor's last modified date and the current
    // clock, both in seconds to six decimals, so successors of one revision get distinct names.
    const double modified = double(old->lastModifiedDate().toMSecsSinceEpoch()) / 1000.0;
    revision->setFilePath(filePathFor(account, old->title(), QString::number(modified, 'f', 6) + QLatin1Char('_') + QString::number(now, 'f', 6),
                                      doc ? doc->allMailUid() : QString()));
    return revision;
}

// Builds dir/folder/firstFields_allMailUid_ID.emlx, where ID is a fresh upper-case UUID, so two
// revisions never share a path even with equal fields.
QString TDWMessageRevisions::filePathFor(const TDWAccount &account, const QString &subject, const QString &firstFields,
                                         const QString &allMailUid) const
{
    // Made once a message: upper-cased and joined by hand (the id is hex
    // digits and dashes), which Qt's Unicode case mapping and argument
    // parsing made a good part of a new revision's cost.
    QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Only the hex letters a to f can appear, and each is shifted to upper case by the ASCII
    // distance between the cases.
    for (QChar &c : id)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            c = QChar(c.unicode() - ('a' - 'A'));
    const QString dir = account.dirPath();
    const QString folder = TDWMessageText::dirNameForSubject(subject);
    QString path;
    // The 9 covers the two slashes, the two underscores and the five characters of ".emlx", so the
    // path is allocated once.
    path.reserve(dir.size() + folder.size() + firstFields.size() + allMailUid.size() + id.size() + 9);
    path.append(dir).append(QLatin1Char('/')).append(folder).append(QLatin1Char('/'));
    path.append(firstFields).append(QLatin1Char('_')).append(allMailUid).append(QLatin1Char('_')).append(id).append(QLatin1String(".emlx"));
    return path;
}
