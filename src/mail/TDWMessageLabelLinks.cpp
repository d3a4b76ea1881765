#include "mail/TDWMessageLabelLinks.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "mail/TDWDocsForMessages.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMailItem.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWJsonArchive.h"
#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWSqliteStatement.h"

#include <QSet>


TDWMessageLabelLinks::TDWMessageLabelLinks(TDWAllMailSyncContext context)
    : m_context(std::move(context))
{
}

namespace {

} // namespace

std::optional<QHash<QString, TDWMailFolder::Ptr>> TDWMessageLabelLinks::mailFoldersByTag(const TDWPersistentStorePtr &store,
                                                                                        TDWManagedObjectContext &moc)
{
    TDWError error;
    const auto folders = TDWEntityFetch(moc, QStringLiteral("MailFolder")).where(QStringLiteral("current = 1")).in(store).objects<TDWMailFolder>(&error);
    if (!folders) {
        tdwLog(QStringLiteral("ERROR: Unable to find folders: %1").arg(error.description()));
        return std::nullopt;
    }
    QHash<QString, TDWMailFolder::Ptr> byTag;
    for (const TDWMailFolder::Ptr &folder : *folders)
        byTag.insert(folder->messageTag(), folder);
    return byTag;
}

qint64 TDWMessageLabelLinks::exportStatusFor(const std::shared_ptr<TDWDoc> &doc, bool backupUnlabeled, const QString &failureLog,
                                             TDWManagedObjectContext &moc, bool *labelled)
{
    const QVariantList arguments = {TDWEntityFetch::argument(doc)};
    TDWError error;
    const qint64 backedUp = TDWEntityFetch(moc, QStringLiteral("MailItem"))
                                .where(QStringLiteral("messageDoc = %@ and current = 1 and mailFolder.current = 1 and mailFolder.backup = 1"), arguments)
                                .inStoreOf(doc)
                                .count(&error);
    const qint64 inFolders = backedUp == TDWManagedObjectContext::NotFound
        ? TDWManagedObjectContext::NotFound
        : TDWEntityFetch(moc, QStringLiteral("MailItem"))
              .where(QStringLiteral("messageDoc = %@ and current = 1 and mailFolder.current = 1"), arguments)
              .inStoreOf(doc)
              .count(&error);
    if (inFolders == TDWManagedObjectContext::NotFound) {
        tdwLog(failureLog.contains(QLatin1String("%1")) ? failureLog.arg(error.description()) : failureLog);
        if (labelled)
            *labelled = true;
        return TDWDocRev::DownloadPending;
    }
    if (labelled)
        *labelled = inFolders > 0;
    return exportStatusFrom(backedUp > 0, inFolders > 0, backupUnlabeled);
}

std::optional<QHash<qint64, qint64>> TDWMessageLabelLinks::savedExportStatuses(const QList<qint64> &docRows, bool backupUnlabeled,
                                                                               const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc,
                                                                               TDWError *error)
{
    QHash<qint64, std::pair<qint64, qint64>> counts; // item row id: links to folders backed up, links to current folders
    // The predicate's terms in SQL: a flag stored as NULL is no flag set.
    if (!docRows.isEmpty()
        && !moc.executeSql(store,
                           QStringLiteral("SELECT t.\"messageDoc\", sum(f.\"backup\" = 1), count(*) FROM \"MailItem\" t JOIN \"MailFolder\" f "
                                          "ON f.pk = t.\"mailFolder\" WHERE t.\"messageDoc\" IN (SELECT value FROM json_each(?)) AND t.\"current\" = 1 "
                                          "AND f.\"current\" = 1 GROUP BY t.\"messageDoc\""),
                           {TDWSqlValueCodec::rowIdArray(docRows)},
                           [&counts](const TDWSqliteStatement &row) {
                               counts.insert(row.int64At(0), {row.isNull(1) ? 0 : row.int64At(1), row.int64At(2)});
                               return true;
                           },
                           error))
        return std::nullopt;
    QHash<qint64, qint64> statuses;
    for (const qint64 row : docRows) {
        const auto [backedUp, inFolders] = counts.value(row);
        statuses.insert(row, exportStatusFrom(backedUp > 0, inFolders > 0, backupUnlabeled));
    }
    return statuses;
}

qint64 TDWMessageLabelLinks::exportStatusFrom(bool inBackedUpFolder, bool labelled, bool backupUnlabeled)
{
    if (inBackedUpFolder)
        return TDWDocRev::DownloadPending;
    if (labelled)
        return TDWDocRev::ExcludedByRule;
    return backupUnlabeled ? TDWDocRev::DownloadPending : TDWDocRev::ExcludedByRule;
}

std::optional<bool> TDWMessageLabelLinks::linksMatchLabels(const QList<TDWImapMessage> &messages, const QHash<QString, TDWMailFolder::Ptr> &foldersByTag,
                                                           TDWManagedObjectContext &moc) const
{
    // The links of the batch's items by docId, which the walk below looks up
    // by Gmail id alone.
    QVariantList keys;
    keys.reserve(messages.size());
    for (const TDWImapMessage &message : messages)
        keys.append(TDWDocsForMessages::gmailKey(message.gmailMessageID));
    const QString placeholders = QStringList(keys.size(), QStringLiteral("?")).join(QLatin1Char(','));
    QHash<QString, QSet<QString>> tagsByDocId;
    TDWError error;
    const bool read = moc.executeSql(
        m_context.store,
        QStringLiteral("SELECT d.\"docId\", f.\"messageTag\" FROM \"MailItem\" t JOIN \"Doc\" d ON d.pk = t.\"messageDoc\" "
                       "JOIN \"MailFolder\" f ON f.pk = t.\"mailFolder\" WHERE t.\"current\" = 1 AND f.\"current\" = 1 AND d.\"docId\" IN (%1)")
            .arg(placeholders),
        keys,
        [&tagsByDocId](const TDWSqliteStatement &row) {
            tagsByDocId[row.textAt(0)].insert(row.textAt(1));
            return true;
        },
        &error);
    if (!read) {
        tdwLog(QStringLiteral("ERROR: Unable to get existing docId->messageTag mappings: %1").arg(error.description()));
        return std::nullopt;
    }
    // The same walk as below, without changing anything.
    for (const TDWImapMessage &message : messages) {
        QSet<QString> linked = tagsByDocId.value(TDWDocsForMessages::gmailKey(message.gmailMessageID));
        for (const QString &label : message.gmailLabels)
            if (!linked.remove(label) && foldersByTag.contains(label))
                return false;
        if (!linked.isEmpty())
            return false;
    }
    return true;
}

bool TDWMessageLabelLinks::syncFoldersForMessageArray(const QList<TDWImapMessage> &messages)
{
    const auto moc = m_context.engine.masterStore().newMoc();
    return syncFolders(messages, *moc, nullptr, false);
}

bool TDWMessageLabelLinks::syncFoldersForSavedBatch(const QList<TDWImapMessage> &messages, const TDWSavedMailBatch &saved, bool onlyLinksOfSavedBatches)
{
    return syncFolders(messages, *saved.moc, &saved, onlyLinksOfSavedBatches);
}

bool TDWMessageLabelLinks::syncFolders(const QList<TDWImapMessage> &messages, TDWManagedObjectContext &moc, const TDWSavedMailBatch *saved,
                                       bool noLinksStored)
{
    const auto foldersByTag = mailFoldersByTag(m_context.store, moc);
    if (!foldersByTag)
        return false;
    // Labels seldom change between runs: then nothing is loaded as objects.
    // Without stored links the walk below finds what the comparison would.
    const std::optional<bool> unchanged = noLinksStored ? std::optional<bool>(false) : linksMatchLabels(messages, *foldersByTag, moc);
    if (!unchanged)
        return false;
    if (*unchanged) {
        moc.reset();
        return true;
    }
    // A saved batch's items are all new and saved under their messages' Gmail
    // ids: the lookup a fetch would build finds these same items, and their
    // revisions are the latest. Keyed now that the save gave them their
    // lasting identifiers.
    QHash<TDWManagedObjectID, TDWDocRev::Ptr> savedLatest;
    if (saved)
        for (qsizetype k = 0; k < saved->docs.size(); ++k)
            savedLatest.insert(saved->docs[k]->objectID(), saved->revisions[k]);
    const auto lookup = saved ? TDWDocsForMessages::fromDocs(saved->docs, m_context.allMailUidValidity)
                              : TDWDocsForMessages::forMessages(messages, m_context.allMailUidValidity, m_context.store, moc);
    if (!lookup)
        return false;
    const QHash<TDWManagedObjectID, TDWDocRev::Ptr> *latest = saved ? &savedLatest : nullptr;

    QStringList docIds;
    for (const auto &doc : lookup->allDocs())
        docIds.append(doc->docId());
    // Links to folders that have closed are history: they neither match a
    // label of the message nor keep it to be backed up.
    TDWError error;
    // The items by their indexed docId first: the predicate alone reads every
    // link of the store. The names bound as one JSON array: a list of two
    // thousand placeholders compiled to three quarters of a megabyte of statement.
    const auto links = noLinksStored ? std::optional<QList<TDWMailItem::Ptr>>(QList<TDWMailItem::Ptr>())
                                     : TDWEntityFetch(moc, QStringLiteral("MailItem"))
                           .whereSql(QStringLiteral("t.\"messageDoc\" IN (SELECT pk FROM \"Doc\" WHERE \"docId\" IN (SELECT value FROM json_each(?)))"),
                                     {TDWJsonArchive::stringArray(docIds)})
                           .where(QStringLiteral("current = 1 and mailFolder.current = 1"))
                           .in(m_context.store)
                           .prefetching({QStringLiteral("messageDoc"), QStringLiteral("mailFolder")})
                           .objects<TDWMailItem>(&error);
    if (!links) {
        tdwLog(QStringLiteral("ERROR: Unable to get existing docId->messageTag mappings: %1").arg(error.description()));
        return false;
    }
    QHash<QString, QHash<QString, TDWMailItem::Ptr>> linkedByDocId;
    for (const TDWMailItem::Ptr &link : *links)
        linkedByDocId[link->messageDoc()->docId()].insert(link->mailFolder()->messageTag(), link);

    // The items whose links changed, in the batch's order.
    QList<std::shared_ptr<TDWDoc>> changedDocs;
    QList<TDWMailItem::Ptr> newLinks;
    for (const TDWImapMessage &message : messages) {
        const QString docId = TDWDocsForMessages::gmailKey(message.gmailMessageID);
        QHash<QString, TDWMailItem::Ptr> linked = linkedByDocId.value(docId);
        std::shared_ptr<TDWDoc> doc;
        bool changed = false;
        for (const QString &label : message.gmailLabels) {
            if (linked.remove(label))
                continue;
            const TDWMailFolder::Ptr folder = foldersByTag->value(label);
            if (!folder)
                continue;
            if (!doc)
                doc = lookup->docForMessage(message);
            if (!doc)
                doc = TDWDoc::byDocId(docId, m_context.store, moc, nullptr);
            if (!doc)
                continue;
            auto link = TDWMailItem::newWithMoc(moc, m_context.store);
            link->setMailFolder(folder);
            link->setMessageDoc(doc);
            link->setFirstSeenDate(m_context.backupIterationDate);
            link->setCurrent(true);
            newLinks.append(link);
            changed = true;
        }
        for (const TDWMailItem::Ptr &link : std::as_const(linked)) {
            link->setObsoletedDate(m_context.backupIterationDate);
            link->setCurrent(false);
            if (!doc)
                doc = link->messageDoc();
            changed = true;
        }
        if (changed && doc)
            changedDocs.append(doc);
    }
    if (!changedDocs.isEmpty())
        updateExportStatuses(changedDocs, QSet<QString>(docIds.cbegin(), docIds.cend()), *links + newLinks, latest, moc);

    if (!moc.save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save in syncFoldersForMessageArray: %1, %2").arg(error.localizedDescription(), error.description()));
        return false;
    }
    moc.reset();
    return true;
}

void TDWMessageLabelLinks::updateExportStatuses(const QList<std::shared_ptr<TDWDoc>> &docs, const QSet<QString> &linksRead,
                                                const QList<TDWMailItem::Ptr> &links, const QHash<TDWManagedObjectID, TDWDocRev::Ptr> *latest,
                                                TDWManagedObjectContext &moc) const
{
    // The links read for the batch were every current link of its items to a
    // current folder; with the walk's changes they are what the store's
    // counts would find, so no item is counted by a query of its own.
    QSet<TDWManagedObjectID> labelled;
    QSet<TDWManagedObjectID> inBackedUpFolder;
    for (const TDWMailItem::Ptr &link : links) {
        if (!link->current())
            continue;
        const std::shared_ptr<TDWDoc> doc = link->messageDoc();
        const TDWMailFolder::Ptr folder = link->mailFolder();
        if (!doc || !folder)
            continue;
        labelled.insert(doc->objectID());
        if (folder->backup())
            inBackedUpFolder.insert(doc->objectID());
    }
    // A failed fetch (logged) leaves every status as it was, as a failed lookup one by one did.
    const auto fetched = latest ? QHash<TDWManagedObjectID, TDWDocRev::Ptr>()
                                : TDWDocRev::latestForDocs(docs, m_context.store, moc, nullptr).value_or(QHash<TDWManagedObjectID, TDWDocRev::Ptr>());
    for (const std::shared_ptr<TDWDoc> &doc : docs) {
        const TDWDocRev::Ptr revision = (latest ? *latest : fetched).value(doc->objectID());
        if (!revision || revision->exportStatus() == TDWDocRev::BackedUp)
            continue;
        bool isLabelled = labelled.contains(doc->objectID());
        // An item found only by its docId had its links not read with the batch's: the store counts them.
        const qint64 status = linksRead.contains(doc->docId())
            ? exportStatusFrom(inBackedUpFolder.contains(doc->objectID()), isLabelled, m_context.backupUnlabeled)
            : exportStatusFor(doc, m_context.backupUnlabeled, QStringLiteral("ERROR: Unable to determine whether message should be backed up: %1"),
                              moc, &isLabelled);
        revision->setExportStatus(status);
        doc->setIsUnlabeledMessage(!isLabelled);
    }
}
