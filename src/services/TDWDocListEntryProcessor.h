#pragma once

#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/store/TDWManagedObjectID.h"
#include "platform/store/TDWPersistentStore.h"
#include "services/TDWDocEntry.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TDWDocListPage;
class TDWEngineContext;
class TDWNewRevisionArchives;
class TDWServiceDelegate;
class TDWUnchangedDocEntries;

// Turns the parsed entries of one list page into items, revisions and parent
// links of the account-and-service store, saved as one unit per page. An item's
// latest revision is reused while it still describes the entry; otherwise a new
// revision, with its own numbered folder, replaces it. Every validity date a
// page writes is the iteration's start time. Owned by the list retrieval: its
// pages are processed on one thread, one after another, and saved in the same
// order, a page's save possibly beside the next page's processing; only
// readUnchanged() and the save run beside the processing. The save may take an
// item folder name (when the one queued was found taken on disk) while the
// next page takes others: the names in use are shared under a lock.
class TDWDocListEntryProcessor
{
public:
    // A page made into objects, not yet saved; its context passes to the
    // thread that saves it once the processing is done.
    struct Page;

    TDWDocListEntryProcessor(TDWEngineContext &engine, const QString &accountUsername, const QString &service, const TDWManagedObjectID &backupIterationObjectID,
                             TDWPersistentStorePtr accountServiceStore, const QString &serviceFolderType,
                             TDWServiceDelegate *serviceDelegate /* may be null */);

    // Lower-cased item folder names in use: filled by the loader, when one is
    // set, else by the caller before any page is processed.
    QSet<QString> &currentDocDirNames() { return m_currentDocDirNames; }
    // Reads the folder names in use, nullopt when they cannot be read. Called
    // on the processing's thread once the first page with a new item comes (a
    // listing with nothing new never reads them); a page that cannot have
    // them is not stored.
    void setFolderNamesLoader(std::function<std::optional<QSet<QString>>()> loader) { m_folderNamesLoader = std::move(loader); }
    // Which of a page's entries the stored rows already describe, read ahead of
    // the page's processing while `storedMeanwhile` (the pages before that may
    // be unsaved, empty for none) may still be stored; callable on another
    // thread than the processing (it reads with a context of its own). Null
    // when the rows cannot be read: the processing then reads them itself.
    std::shared_ptr<TDWUnchangedDocEntries> readUnchanged(const QList<TDWDocEntry> &entries,
                                                          const QList<QList<TDWDocEntry>> &storedMeanwhile, TDWError *error = nullptr) const;
    // One parsed page: true when processed and saved; false = nothing of the page stored.
    // An entry that fails is logged and leaves no change; the others are saved.
    // `unchanged`, when given, is readUnchanged()'s answer for these entries,
    // `archives` the new revisions' archives made ahead from them and it.
    bool processEntries(const QList<TDWDocEntry> &entries, std::shared_ptr<TDWUnchangedDocEntries> unchanged = nullptr,
                        std::shared_ptr<const TDWNewRevisionArchives> archives = nullptr);
    // processEntries() in two steps, so that a page can be processed while the
    // one before is saved: the page made into objects, null when nothing of it
    // may be stored. `waitForPageBefore` (when given) is called before the
    // page's first read of the store if the page names an item that the page
    // processed before it named as an entry or a child, or created, or when
    // either page may change what it does not name (a deleted entry ends its
    // children's links); it returns once that page is saved. Every other read
    // of the page touches nothing that page changed.
    std::shared_ptr<Page> processPage(const QList<TDWDocEntry> &entries, std::shared_ptr<TDWUnchangedDocEntries> unchanged,
                                      const std::function<void()> &waitForPageBefore,
                                      std::shared_ptr<const TDWNewRevisionArchives> archives = nullptr);
    // Saves a processed page, with its item folders (waited for first), its
    // revision folders and the steps after the save; false = nothing of the
    // page stored.
    bool storePage(Page &page);
    // Whether a page may be processed while the one before is saved: not when
    // a delegate may finish what it is offered, which may rely on the pages before.
    bool savesBesideProcessing() const { return !offersDownloads(); }
    // Marks an item deleted as of the date (also used by the completion for unseen items).
    void obsoleteDoc(const TDWDoc::Ptr &doc, const TDWDocRev::Ptr &latestRev, const QDateTime &obsoletedDate);

    // Equal when both are missing, unequal when one is.
    static bool dateIsEqualTo(const QDateTime &date, const QDateTime &other);

private:
    // Failed: the entry cannot be processed (the error says why); the others still are.
    enum class Outcome { Done, Failed, DropPage };

    Outcome processEntry(Page &page, TDWDocEntry entry, TDWError *error);
    // Whether the candidate still stands for the entry; DropPage when a stale
    // calendar event store could not be removed.
    Outcome decideReuse(const TDWDocEntry &entry, const TDWDoc::Ptr &doc, const TDWDocRev::Ptr &candidate, bool reappeared,
                        bool *reuse);
    TDWDoc::Ptr newDocForEntry(Page &page, const TDWDocEntry &entry);
    TDWDocRev::Ptr newDocRevForEntry(Page &page, const TDWDocEntry &entry, const TDWDoc::Ptr &doc);
    void updateDocRev(Page &page, const TDWDocRev::Ptr &docRev, const TDWDocEntry &entry);
    void linkToParents(Page &page, const TDWDoc::Ptr &doc, const TDWDocEntry &entry);
    TDWDoc::Ptr newPlaceholderParent(Page &page, const QString &docId, const TDWDocEntry &entry);
    void confirmLink(Page &page, const TDWDoc::Ptr &child, const TDWDoc::Ptr &parent);
    // The first free item folder name based on the title, made on disk (or
    // queued with the page's other new folders) and counted as the entry's.
    QString newItemFolderName(Page &page, const QString &title);
    // The folder made under the candidate name, or the next free one; the name taken.
    QString makeItemFolder(const QString &accountDirPath, const QString &candidate);
    // Before the page's save, waits for its queued item folders; the items
    // whose folders could not be made so are given them one at a time, renamed
    // where a name was taken.
    void makeQueuedItemFolders(Page &page);
    void offerToDelegate(Page &page, const TDWDocRev::Ptr &docRev, const TDWDoc::Ptr &doc);
    // False when the do-not-back-up rule cannot be read or evaluated.
    bool applyExclusionRule(Page &page, const TDWDocRev::Ptr &docRev, TDWError *error);
    // Whether a revision awaiting its download is offered to a delegate that may finish it.
    bool offersDownloads() const;
    // Has the loader fill the folder names in use if the page's changed
    // entries make an item and it has not yet; false when it could not.
    bool loadFolderNamesFor(const TDWDocListPage &table, const QList<TDWDocEntry> &changed);

    TDWEngineContext &m_engine;
    const QString m_accountUsername;
    const QString m_service;
    const TDWManagedObjectID m_backupIterationObjectID;
    const TDWPersistentStorePtr m_accountServiceStore;
    const QString m_serviceFolderType;
    TDWServiceDelegate *const m_serviceDelegate;
    QSet<QString> m_currentDocDirNames;
    // Guards m_currentDocDirNames once pages are processed.
    std::mutex m_dirNamesMutex;
    std::function<std::optional<QSet<QString>>()> m_folderNamesLoader;
    bool m_folderNamesLoaded = false;
    // The ids of the items the page processed last names as entries or
    // children, or creates, for the next page's wait (with a wait only);
    // nullopt when it may change items it does not name.
    std::optional<QSet<QString>> m_idsChangedBefore = QSet<QString>();
};
