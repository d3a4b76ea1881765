#pragma once

#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "mail/TDWAllMailSyncContext.h"
#include "mail/TDWSavedMailBatch.h"
#include "platform/imap/TDWImapMessage.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QHash>
#include <QList>

class TDWAccount;
class TDWDocsForMessages;
class TDWEntityFetch;

// The message items of one batch of All Mail and their revisions: a new item
// and first revision for a new message, a new revision when a message's flags
// changed or when a message marked deleted is listed again, and the stamp of
// the revisions this run saw. One handler per fetch depth; each saves once and
// answers whether the save succeeded (nothing of the batch is saved otherwise),
// but for the flags-only handlers, which save FlagChangesPerSave changes at a
// time: a failed save leaves those before it saved, each new revision with its
// predecessor closed, and a pass that failed finds the rest again.
class TDWMessageRevisions
{
public:
    // How much of each message was fetched.
    enum SyncType : qint32 {
        FlagsOnly = 0,
        FlagsAndGmailIds = 1,
        Full = 2,
    };

    // A latest revision whose message's flags changed: its row id and the new flags.
    struct FlagChange
    {
        qint64 revisionRow = 0;
        int flags = 0;
    };

    // Flag changes per save. Each change writes a new revision and closes its
    // predecessor, touching leaves all over the revisions' indexes (about four
    // pages a change): a save of more pages than a connection's page cache
    // holds (1 MB) spills them to the log and reads them back while it goes on.
    static constexpr qsizetype FlagChangesPerSave = 32;

    explicit TDWMessageRevisions(TDWAllMailSyncContext context);

    // The message at position k has the sequence number first + k. A full
    // fetch's batch of messages all new, with distinct Gmail ids, is left in
    // `saved` when one is given: its context and objects stay in hand.
    bool processMessageArray(const QList<TDWImapMessage> &messages, qint64 firstSequence, SyncType type, TDWSavedMailBatch *saved = nullptr);
    bool syncJustFlagsWithMessageArray(const QList<TDWImapMessage> &messages, qint64 firstSequence);
    // The flags-only handler for a batch whose changed revisions are known
    // already (the stored batch paired its revisions with the messages).
    bool syncChangedFlags(const QList<FlagChange> &changes);
    bool syncFlagsAndGmailMessageIdWithMessageArray(const QList<TDWImapMessage> &messages);
    // The flags-only handler for messages a server named as changed, in any
    // order and with gaps: a new revision for each whose stored item's latest
    // revision has other flags. Sets `unknown` (and saves nothing) when a
    // message has no live stored item with a latest revision.
    bool syncFlagsOfChangedMessages(const QList<TDWImapMessage> &messages, bool *unknown);
    bool syncFullWithMessageArray(const QList<TDWImapMessage> &messages, qint64 firstSequence, TDWSavedMailBatch *saved = nullptr);

    TDWDoc::Ptr newDocForMessage(const TDWImapMessage &message, qint64 sequence, const TDWAccount &account, TDWManagedObjectContext &moc) const;
    // Null, logged, when the message's header cannot be parsed.
    TDWDocRev::Ptr newDocRevForMessage(const TDWImapMessage &message, const TDWDoc::Ptr &doc, const TDWAccount &account,
                                       TDWManagedObjectContext &moc) const;
    // Closes `old` (its obsoletedDate is kept when it has one: the date the
    // message vanished) and opens its successor with the flags, which gets a
    // file of its own to download.
    TDWDocRev::Ptr newDocRevWithObsoletedDocRev(const TDWDocRev::Ptr &old, const TDWAccount &account, int messageFlags,
                                                TDWManagedObjectContext &moc) const;

    // The sequence group of an All Mail sequence number: the batch it falls in.
    static qint64 sequenceGroupOf(qint64 sequence) { return (sequence - 1) / 1000; }
    // Narrows a fetch to rows whose item (`docColumn` of the fetch's table "t")
    // has an All Mail sequence number in the group, through the index on the
    // number: a predicate on the group through a relationship is tested row by
    // row over the whole store. The predicate still decides.
    static TDWEntityFetch &inSequenceGroup(TDWEntityFetch &fetch, const QString &docColumn, qint64 group);

private:
    // The latest revision of each stored item of the messages, by item.
    QHash<TDWManagedObjectID, TDWDocRev::Ptr> latestRevisions(const QList<TDWImapMessage> &messages, const TDWDocsForMessages &lookup,
                                                             TDWManagedObjectContext &moc) const;
    // A new revision for each change, in their order, saved FlagChangesPerSave
    // at a time; `moc` is reset at the end.
    bool openRevisionsForFlags(const QList<FlagChange> &changes, const TDWAccount &owner, TDWManagedObjectContext &moc) const;
    // One part of openRevisionsForFlags(): its new revisions, then their save.
    bool saveFlagChanges(const QList<FlagChange> &changes, const TDWAccount &owner, TDWManagedObjectContext &moc) const;
    // The account, once the flags-only handlers' checks passed; null otherwise (logged).
    std::shared_ptr<TDWAccount> flagSyncAccount(TDWManagedObjectContext &moc) const;
    // newDocRevWithObsoletedDocRev() but for the export status, which the caller sets.
    TDWDocRev::Ptr successorOf(const TDWDocRev::Ptr &old, const TDWAccount &account, int messageFlags, TDWManagedObjectContext &moc) const;
    // Saves (a failure logged), then resets `moc`.
    bool save(TDWManagedObjectContext &moc) const;
    // Saves (a failure logged), keeping `moc`'s objects.
    bool saveKeepingObjects(TDWManagedObjectContext &moc) const;
    std::shared_ptr<TDWAccount> account(TDWManagedObjectContext &moc, bool logMissing) const;
    bool iterationExists(TDWManagedObjectContext &moc) const;
    QString filePathFor(const TDWAccount &account, const QString &subject, const QString &firstFields, const QString &allMailUid) const;

    TDWAllMailSyncContext m_context;
};
