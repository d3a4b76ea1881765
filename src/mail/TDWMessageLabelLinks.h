#pragma once

#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMailItem.h"
#include "mail/TDWAllMailSyncContext.h"
#include "mail/TDWSavedMailBatch.h"
#include "platform/imap/TDWImapMessage.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class TDWDoc;

// The dated links between message items and the label folders they carry:
// one MailItem per (message, label) while the membership lasts, closed when
// the label is gone, and the download decision of a message whose labels
// changed.
class TDWMessageLabelLinks
{
public:
    explicit TDWMessageLabelLinks(TDWAllMailSyncContext context);

    // The current folders of the store by the label string messages carry;
    // null when they cannot be read (logged).
    static std::optional<QHash<QString, TDWMailFolder::Ptr>> mailFoldersByTag(const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc);

    // Opens and closes the links of one batch of All Mail messages (their
    // labels as All Mail shows them: every label) and saves. False on failure;
    // nothing of the batch is saved then.
    bool syncFoldersForMessageArray(const QList<TDWImapMessage> &messages);
    // The same for a batch its full pass saved a moment ago, in that pass's
    // context and with its items and revisions, which are not fetched again.
    // `onlyLinksOfSavedBatches`: every link in the store was made by the label
    // pass of a saved batch this run (the store held none when it began).
    // Then no link is under the docId of this batch's items, and none is read:
    // a link's item holds its docId as its Gmail id, and an item stored under
    // one of the batch's Gmail ids would have been found by its full pass,
    // which then saves no batch of new items.
    bool syncFoldersForSavedBatch(const QList<TDWImapMessage> &messages, const TDWSavedMailBatch &saved, bool onlyLinksOfSavedBatches);

    // Whether a message's latest revision is to be downloaded, from its links
    // as the context holds them: 1 when it is in a current folder that is
    // backed up, or in no current folder while the account backs up unlabeled
    // mail; else 5. Links to folders that have closed do not count. A failed
    // count is logged with `failureLog` and answers 1 (downloading too much
    // loses nothing). `labelled` tells whether it is in some current folder.
    static qint64 exportStatusFor(const std::shared_ptr<TDWDoc> &doc, bool backupUnlabeled, const QString &failureLog,
                                  TDWManagedObjectContext &moc, bool *labelled = nullptr);
    // The same decision from what is known of the item's current links.
    static qint64 exportStatusFrom(bool inBackedUpFolder, bool labelled, bool backupUnlabeled);
    // The same for many items of `store` at once (by row id), from their
    // saved links in one query: for a context that has opened or closed no
    // link. Null when the links cannot be read.
    static std::optional<QHash<qint64, qint64>> savedExportStatuses(const QList<qint64> &docRows, bool backupUnlabeled,
                                                                    const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc,
                                                                    TDWError *error);

private:
    // syncFoldersForMessageArray() in `moc`, with the items and revisions of
    // `saved` when it is given; with `noLinksStored`, as if the batch's items
    // had no links in the store, without reading them.
    bool syncFolders(const QList<TDWImapMessage> &messages, TDWManagedObjectContext &moc, const TDWSavedMailBatch *saved, bool noLinksStored);

    // Whether the current links of the batch's items already stand for the
    // messages' labels, read as plain (docId, label) rows; null when they
    // cannot be read (logged).
    std::optional<bool> linksMatchLabels(const QList<TDWImapMessage> &messages, const QHash<QString, TDWMailFolder::Ptr> &foldersByTag,
                                         TDWManagedObjectContext &moc) const;

    // The download decision of each item whose links changed, from `links`
    // (every link of the items whose docIds are in `linksRead`, as the walk
    // left them), with the items' latest revisions from `latest` when known,
    // else read in one fetch.
    void updateExportStatuses(const QList<std::shared_ptr<TDWDoc>> &docs, const QSet<QString> &linksRead, const QList<TDWMailItem::Ptr> &links,
                              const QHash<TDWManagedObjectID, TDWDocRev::Ptr> *latest, TDWManagedObjectContext &moc) const;

    TDWAllMailSyncContext m_context;
};
