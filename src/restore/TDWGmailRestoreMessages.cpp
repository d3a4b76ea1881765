/*
 * Reads, for each revision id given, the backed-up message that a restore into a mail account will
 * send. One managed object context, reset on leaving, fetches each revision and its document, and
 * the first revision seen of a document stands for that message. A revision not marked backed up
 * is swapped for its best retrieval candidate. Labels come from the document's mail items valid at
 * the snapshot date, and the file path, IMAP flags and internal date come from TDWMailboxMessage.
 */
#include "restore/TDWGmailRestoreMessages.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMailItem.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "restore/TDWMailboxMessage.h"
#include "restore/TDWRecoveryError.h"
#include "restore/TDWRestorePaths.h"

#include <QSet>

namespace {

// The tag of All Mail's folder record: every message has it, Gmail has no such label.
const QString AllMailTag = QStringLiteral("-----allmail-----");

TDWError notBackedUp()
{
    return TDWRecoveryError::make(TDWRecoveryError::SourceNotInBackup, QStringLiteral("The message is not backed up."));
}

// An invalid date means now, so the link's own current flag decides. Otherwise a link first seen
// on day 1 and obsoleted on day 10 counts on day 5 but not on day 10, since the obsoleted date
// must be strictly later.
bool validAt(const TDWMailItem &link, const QDateTime &snapshotDate)
{
    if (!snapshotDate.isValid())
        return link.current();
    const QDateTime obsoleted = link.obsoletedDate();
    return link.firstSeenDate() <= snapshotDate && (!obsoleted.isValid() || obsoleted > snapshotDate);
}

// The labels the message carried at the date, as X-GM-LABELS names them, in a stable order.
QStringList labelsAt(const TDWDoc &doc, const QDateTime &snapshotDate)
{
    QStringList labels;
    for (const TDWMailItem::Ptr &link : doc.mailItems()) {
        const TDWMailFolder::Ptr folder = link ? link->mailFolder() : nullptr;
        // Links without a folder, or not valid at the date, add nothing. A tag reached through
        // several links is kept once, and empty and All Mail tags are never kept.
        if (!folder || !validAt(*link, snapshotDate))
            continue;
        const QString tag = folder->messageTag();
        if (!tag.isEmpty() && tag != AllMailTag && !labels.contains(tag))
            labels << tag;
    }
    // Sorting makes the result independent of the order in which mailItems returns the links.
    labels.sort();
    return labels;
}

} // namespace

std::optional<QList<TDWGmailRestoreMessages::Entry>> TDWGmailRestoreMessages::read(const TDWEngineContext &engine,
                                                                                   const QList<TDWManagedObjectID> &docRevIds,
                                                                                   const QDateTime &snapshotDate,
                                                                                   const std::function<bool()> &cancelled, TDWError *error)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const TDWContextReset resetContext(moc.get());
    QList<Entry> entries;
    QSet<TDWManagedObjectID> docsSeen;
    for (const TDWManagedObjectID &id : docRevIds) {
        // Asked before each id, so a message already being read is finished first.
        if (cancelled && cancelled())
            return std::nullopt;
        TDWDocRev::Ptr revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(id, nullptr));
        const TDWDoc::Ptr doc = revision ? revision->doc() : nullptr;
        Entry entry;
        // An id that no longer gives a revision with a document still yields an entry, which the
        // operation counts as failed.
        if (!doc) {
            entry.sourceError = notBackedUp();
            entries << entry;
            continue;
        }
        // Only the first revision of a document makes an entry. Later ids of the same document add
        // nothing, not even an error.
        if (docsSeen.contains(doc->objectID()))
            continue;
        docsSeen.insert(doc->objectID());
        if (revision->exportStatus() != TDWDocRev::BackedUp) {
            TDWError lookupError;
            revision = TDWDocRev::bestRetrievalCandidateForDocRevId(revision->objectID(), *moc, &lookupError);
            // A lookup error means the store cannot be read, so the whole read stops. A null
            // candidate without an error only fails this message, below.
            if (!lookupError.isNull()) {
                tdwSetError(error, lookupError);
                return std::nullopt;
            }
        }
        // Set before the revision check, so an entry without a backup still carries its labels.
        entry.message.gmailLabels = labelsAt(*doc, snapshotDate);
        if (!revision) {
            entry.sourceError = notBackedUp();
            entries << entry;
            continue;
        }
        // sourceInItemsFolder may set the entry's sourceError. The entry is still added, and the
        // operation then skips sending it.
        const QString sourcePath = TDWRestorePaths::sourceInItemsFolder(TDWFileMgr::backedUpItemsPathForService(doc->service()),
                                                                        revision->filePath(), &entry.sourceError);
        const TDWMailboxMessage message = TDWMailboxMessage::forRevision(*revision, sourcePath);
        entry.message.storedPath = sourcePath;
        entry.message.imapFlags = int(message.imapFlags);
        entry.message.internalDate = message.internalDate;
        entries << entry;
    }
    return entries;
}
