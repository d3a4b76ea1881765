#include "services/TDWDocListEntryProcessor.h"

#include "agent/TDWDocDirRenameHandler.h"
#include "agent/TDWRuleUpdateOperation.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWAccount.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "common/TDWServiceTable.h"
#include "common/TDWUrlEncoding.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDocParent.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/json/TDWJsonReader.h"
#include "platform/store/TDWContextReset.h"
#include "services/TDWCalendarEventStore.h"
#include "services/TDWDocListPage.h"
#include "services/TDWNewItemFolders.h"
#include "services/TDWNewRevisionArchives.h"
#include "services/TDWServiceDelegate.h"
#include "services/TDWStoredContactEntry.h"
#include "services/TDWUnchangedDocEntries.h"

#include <QDir>
#include <QFileInfo>
#include <QStringBuilder>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <iterator>
#include <sys/stat.h>

namespace {


// One allocation a path (QStringBuilder): a chain of '+' makes a string at
// every step, and a new item's paths are made several times an item.
QString joined(QStringView folder, QStringView name)
{
    return folder % QLatin1Char('/') % name;
}

// A numbered revision folder's path in its item's folder.
QString numbered(QStringView itemFolder, qint64 number)
{
    char digits[24];
    const char *const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return itemFolder % QLatin1Char('/') % QLatin1StringView(digits, end - digits);
}

QString docTypeLabel(const TDWEngineContext &engine, const QString &docType)
{
    return engine.serviceTable().docTypeConfig(docType).value(QStringLiteral("label")).toString();
}

QString pathExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

QString withoutPathExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

bool missingFix(const TDWDocRev::Ptr &revision, const QString &flag)
{
    return !revision->extensiblePropertyForKey(flag).toBool();
}

bool contactHasStructuredAddress(const QString &entryXml)
{
    TDWStoredContactEntry stored;
    return stored.parse(entryXml) && stored.entry().hasChildNamed("gd:structuredPostalAddress");
}

// Whether the revision's archived JSON object is the entry's, told from the
// two texts (reading the archive into values costs more than the rest of an
// unchanged entry); false when unsure.
bool archivedJsonMatches(const TDWDocRev::Ptr &revision, const TDWDocEntry &entry, const QString &key, TDWJsonReader &reader)
{
    const std::optional<simdjson::dom::element> root = entry.jsonObject(reader);
    return root && revision->extensiblePropertyEqualsJson(key, *root);
}

// Writes the values and the entry's JSON object into a new revision's archive
// at once, the object straight from its text (reading it into values and
// archiving those cost a new revision more than all its other values); false,
// and nothing written, when the text is no object with members or cannot be
// written so, and the caller then reads it.
bool archivedFromText(const TDWDocRev::Ptr &revision, const QVariantMap &values, const TDWDocEntry &entry, const QString &key,
                      TDWJsonReader &reader)
{
    const std::optional<simdjson::dom::element> root = entry.jsonObject(reader);
    return root && revision->setExtensiblePropertiesWithJson(values, *root, key);
}

bool needsDownload(qint64 status)
{
    return status == TDWDocRev::DownloadPending || status == TDWDocRev::DownloadFailed || status == TDWDocRev::FileMissing;
}

// Makes the first free numbered revision folder ("1", "2", ...) from `number`
// on in `itemFolder` and answers its number; *made tells whether it was made.
// mkdir itself tells what is taken (anything there, dangling links included);
// the item folder is made only when missing. A folder that cannot be made
// keeps its number: it is made again before the delegate needs it.
qint64 makeRevisionFolder(const QString &itemFolder, qint64 number, bool *made)
{
    bool itemFolderMade = false;
    *made = false;
    for (;;) {
        if (::mkdir(QFile::encodeName(numbered(itemFolder, number)).constData(), TDWPrivateFiles::FolderMode) == 0) {
            *made = true;
            return number;
        }
        const int code = errno;
        if (code == EEXIST) {
            ++number;
        } else if (code == ENOENT && !itemFolderMade) {
            itemFolderMade = true;
            TDWPrivateFiles::makeFolder(itemFolder);
        } else {
            return number;
        }
    }
}

bool savePage(TDWManagedObjectContext &moc)
{
    TDWError error;
    if (moc.save(&error))
        return true;
    tdwLog(QStringLiteral("ERROR: Unable to save in DocListRetrievalOperation processEntries: %1, details: %2")
               .arg(error.localizedDescription(), error.description()));
    return false;
}

// Puts a new item's first revision into folder "1" of the item's folder, which
// is the item's alone (its mkdir claimed the name): nothing else takes that
// "1", so the download makes it.
void placeFirstRevision(const TDWDoc::Ptr &doc, const TDWDocRev::Ptr &revision)
{
    const QString dirPath = joined(doc->dirPath(), QStringLiteral("1"));
    const QString fileName = QFileInfo(revision->filePath()).fileName();
    revision->setDirPath(dirPath);
    revision->setFilePath(joined(dirPath, fileName));
}

// The ids of the items the entries name as entries or children (with
// `parents`, as parents too), and the encoded ids calendars were once stored
// under; nullopt when a deleted entry may end links of items that no entry names.
std::optional<QSet<QString>> idsNamed(const QList<TDWDocEntry> &entries, bool parents)
{
    QSet<QString> ids;
    ids.reserve(entries.size() * (parents ? 2 : 1));
    for (const TDWDocEntry &entry : entries) {
        if (entry.deleted())
            return std::nullopt;
        ids.insert(entry.docId());
        if (parents)
            for (const QString &parent : entry.parentFolderIds())
                ids.insert(parent);
        if (!entry.childDocId().isEmpty())
            ids.insert(entry.childDocId());
        if (entry.docType() == QLatin1String("calendarmeta"))
            ids.insert(TDWUrlEncoding::stringByUrlEncoding(entry.docId()));
    }
    return ids;
}

} // namespace

struct TDWDocListEntryProcessor::Page
{
    Page(std::unique_ptr<TDWManagedObjectContext> context, const TDWPersistentStorePtr &store)
        : context(std::move(context))
        , moc(*this->context)
        , reset(this->context.get())
        , table(moc, store)
    {
    }

    // The page's objects live in its own context, reset when the page is done with.
    const std::unique_ptr<TDWManagedObjectContext> context;
    TDWManagedObjectContext &moc;
    const TDWContextReset reset;
    TDWAccount::Ptr account;
    QDateTime start;
    TDWDocListPage table;
    // Reads the entries' JSON objects, its buffers kept from one entry to the next.
    TDWJsonReader jsonReader;
    // New revisions' archives made ahead, or null.
    std::shared_ptr<const TDWNewRevisionArchives> archives;
    // The do-not-back-up rule, read once per page when a new revision first needs it.
    std::optional<TDWPredicate> exclusion;
    TDWError exclusionError;
    // Revisions the delegate backed up itself, and those of the entry at hand.
    QList<TDWDocRev::Ptr> finished;
    QList<TDWDocRev::Ptr> entryFinished;
    // Folder names the entry at hand took.
    QStringList entryDirNames;
    // Whether the entry at hand's new revision folder was just made (the
    // delegate then needs no second making of it).
    bool entryRevisionFolderMade = false;
    // New items' folders, made on worker threads while the page goes on, when
    // no delegate needs a revision's folder as it is offered (their first
    // revisions' folders are left to the download); the items whose folders
    // they are, and the entry at hand's new item whose folder is queued.
    std::unique_ptr<TDWNewItemFolders> folders;
    // The service's backed-up items folder the queued folders go into, looked up once per page.
    QString itemsPath;
    struct NewItem
    {
        TDWDoc::Ptr doc;
        TDWDocRev::Ptr revision;
        qsizetype folder = 0;
    };
    QList<NewItem> newItems;
    QList<NewItem> entryNewItems;
    TDWDoc::Ptr entryQueuedDoc;
};

TDWDocListEntryProcessor::TDWDocListEntryProcessor(TDWEngineContext &engine, const QString &accountUsername, const QString &service,
                                                   const TDWManagedObjectID &backupIterationObjectID,
                                                   TDWPersistentStorePtr accountServiceStore, const QString &serviceFolderType,
                                                   TDWServiceDelegate *serviceDelegate)
    : m_engine(engine)
    , m_accountUsername(accountUsername)
    , m_service(service)
    , m_backupIterationObjectID(backupIterationObjectID)
    , m_accountServiceStore(std::move(accountServiceStore))
    , m_serviceFolderType(serviceFolderType)
    , m_serviceDelegate(serviceDelegate)
{
}

bool TDWDocListEntryProcessor::dateIsEqualTo(const QDateTime &date, const QDateTime &other)
{
    if (!date.isValid() || !other.isValid())
        return date.isValid() == other.isValid();
    return date == other;
}

std::shared_ptr<TDWUnchangedDocEntries> TDWDocListEntryProcessor::readUnchanged(const QList<TDWDocEntry> &entries,
                                                                                const QList<QList<TDWDocEntry>> &storedMeanwhile,
                                                                                TDWError *error) const
{
    std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return nullptr;
    TDWContextReset resetOnExit(moc.get());
    auto unchanged = std::make_shared<TDWUnchangedDocEntries>(m_service, m_accountUsername, offersDownloads());
    if (!unchanged->read(*moc, m_accountServiceStore, entries, error, storedMeanwhile))
        return nullptr;
    return unchanged;
}

bool TDWDocListEntryProcessor::loadFolderNamesFor(const TDWDocListPage &table, const QList<TDWDocEntry> &changed)
{
    if (!m_folderNamesLoader || m_folderNamesLoaded)
        return true;
    // An entry without an item of the page's may make one (a calendar stored
    // under its encoded id too: it asks once more than it needs).
    if (std::none_of(changed.cbegin(), changed.cend(), [&table](const TDWDocEntry &entry) { return !entry.deleted() && !table.item(entry.docId()); }))
        return true;
    std::optional<QSet<QString>> names = m_folderNamesLoader();
    if (!names)
        return false;
    const std::lock_guard lock(m_dirNamesMutex);
    m_currentDocDirNames = std::move(*names);
    m_folderNamesLoaded = true;
    return true;
}

bool TDWDocListEntryProcessor::offersDownloads() const
{
    return m_serviceDelegate && m_serviceDelegate->finishesFoundRevisions();
}

bool TDWDocListEntryProcessor::processEntries(const QList<TDWDocEntry> &entries, std::shared_ptr<TDWUnchangedDocEntries> unchanged,
                                              std::shared_ptr<const TDWNewRevisionArchives> archives)
{
    const std::shared_ptr<Page> page = processPage(entries, std::move(unchanged), {}, std::move(archives));
    return page && storePage(*page);
}

std::shared_ptr<TDWDocListEntryProcessor::Page> TDWDocListEntryProcessor::processPage(const QList<TDWDocEntry> &entries,
                                                                                      std::shared_ptr<TDWUnchangedDocEntries> unchanged,
                                                                                      const std::function<void()> &waitForPageBefore,
                                                                                      std::shared_ptr<const TDWNewRevisionArchives> archives)
{
    // Of an item a page names only as a parent, one stored before it, the page
    // changes nothing the next page reads (the links it makes are its
    // children's): the pages meet where one reads what the other creates or
    // changes. A page processed without a wait is saved before the next one comes.
    if (waitForPageBefore) {
        const std::optional<QSet<QString>> named = idsNamed(entries, true);
        if (!named || !m_idsChangedBefore || named->intersects(*m_idsChangedBefore))
            waitForPageBefore();
        m_idsChangedBefore = idsNamed(entries, false);
    } else {
        m_idsChangedBefore = QSet<QString>();
    }
    std::unique_ptr<TDWManagedObjectContext> context = m_engine.masterStore().newMoc();
    if (!context)
        return nullptr;
    const auto page = std::make_shared<Page>(std::move(context), m_accountServiceStore);
    page->archives = std::move(archives);
    TDWManagedObjectContext *const moc = &page->moc;
    page->account = TDWAccount::byUsername(m_accountUsername, *moc, nullptr);
    if (!page->account)
        return nullptr;
    const auto iteration = std::dynamic_pointer_cast<TDWBackupIteration>(moc->existingObjectWithID(m_backupIterationObjectID, nullptr));
    if (!iteration) {
        tdwLog(QStringLiteral("ERROR: Unable to find the backup iteration in DocListRetrievalOperation processEntries"));
        return nullptr;
    }
    page->start = iteration->iterationStartTime();
    if (!offersDownloads()) {
        page->folders = std::make_unique<TDWNewItemFolders>(m_engine);
        page->itemsPath = TDWFileMgr::backedUpItemsPathForService(m_service);
        // The queued folders go into the account's folder, there from the first page on.
        TDWPrivateFiles::makeFolder(joined(page->itemsPath, page->account->dirPath()));
    }
    // Entries the stored rows already describe only have their sighting
    // written (one statement per page); the rest are made into objects.
    const auto isUsed = [this, &page](const TDWDocEntry &entry) {
        return !m_serviceDelegate || m_serviceDelegate->useEntry(entry, page->account);
    };
    // Most pages use every entry: then the page's own list is shared, not copied entry by entry.
    QList<TDWDocEntry> used = entries;
    const auto firstUnused = std::find_if_not(entries.cbegin(), entries.cend(), isUsed);
    if (firstUnused != entries.cend()) {
        used = entries.first(firstUnused - entries.cbegin());
        std::copy_if(std::next(firstUnused), entries.cend(), std::back_inserter(used), isUsed);
    }
    if (unchanged) {
        // Read ahead from the whole page: the entries left out here are not written.
        if (used.size() != entries.size())
            unchanged->keepOnly(used);
    } else {
        TDWError readError;
        unchanged = readUnchanged(used, {}, &readError);
        if (!unchanged) {
            tdwLog(QStringLiteral("ERROR: Unable to locate candidateDocRev: %1").arg(readError.localizedDescription()));
            return nullptr;
        }
    }
    QList<TDWDocEntry> changed;
    changed.reserve(entries.size());
    for (const TDWDocEntry &entry : entries)
        if (!unchanged->contains(entry))
            changed.append(entry);
    if (!page->table.load(changed, nullptr))
        return nullptr;
    if (!loadFolderNamesFor(page->table, changed))
        return nullptr;
    unchanged->addSightingsToSave(*moc, m_accountServiceStore, page->start);

    for (const TDWDocEntry &entry : std::as_const(changed)) {
        // One savepoint per entry: a failed entry changes nothing, the others are kept.
        moc->beginSavepoint();
        page->table.beginEntry();
        page->entryFinished.clear();
        page->entryDirNames.clear();
        page->entryRevisionFolderMade = false;
        page->entryNewItems.clear();
        page->entryQueuedDoc.reset();
        QString failure;
        try {
            TDWError error;
            const Outcome outcome = processEntry(*page, entry, &error);
            if (outcome == Outcome::DropPage)
                return nullptr;
            if (outcome == Outcome::Failed)
                failure = error.localizedDescription();
        } catch (const std::exception &exception) {
            failure = QString::fromUtf8(exception.what());
        } catch (...) {
            failure = QStringLiteral("unknown exception");
        }
        if (failure.isNull()) {
            moc->releaseSavepoint();
            page->table.commitEntry();
            page->finished.append(page->entryFinished);
            page->newItems.append(page->entryNewItems);
            continue;
        }
        tdwLog(QStringLiteral("Exception processing entry -- type: %1, id: %2, exception: %3").arg(entry.docType(), entry.docId(), failure));
        moc->rollbackToSavepoint();
        page->table.undoEntry();
        const std::lock_guard lock(m_dirNamesMutex);
        for (const QString &name : std::as_const(page->entryDirNames))
            m_currentDocDirNames.remove(name);
    }
    return page;
}

bool TDWDocListEntryProcessor::storePage(Page &page)
{
    // The item folders are waited for here, so that the next page's
    // processing goes on meanwhile.
    makeQueuedItemFolders(page);
    if (!savePage(page.moc))
        return false;
    for (const TDWDocRev::Ptr &revision : std::as_const(page.finished))
        TDWDocDirRenameHandler::considerDocDirRenameForDocRevId(m_engine, revision->objectID());
    return true;
}

TDWDocListEntryProcessor::Outcome TDWDocListEntryProcessor::processEntry(Page &page, TDWDocEntry entry, TDWError *error)
{
    if (m_serviceDelegate && !m_serviceDelegate->useEntry(entry, page.account))
        return Outcome::Done;
    if (entry.ownerEmail().isEmpty() && entry.accessRole() == QLatin1String("owner"))
        entry.setOwnerEmail(m_accountUsername);

    TDWDoc::Ptr doc = page.table.item(entry.docId());
    if (!doc && entry.docType() == QLatin1String("calendarmeta")) {
        // Calendars were once stored under their encoded ids.
        const QString encoded = TDWUrlEncoding::stringByUrlEncoding(entry.docId());
        if (encoded != entry.docId())
            doc = TDWDoc::byDocId(encoded, m_accountServiceStore, page.moc, nullptr);
        if (doc) {
            doc->setDocId(entry.docId());
            page.table.renameItem(encoded, doc);
        }
    }

    if (entry.deleted()) {
        if (doc)
            obsoleteDoc(doc, page.table.latestRevision(doc, nullptr), page.start);
        return Outcome::Done;
    }

    const bool reappeared = doc && doc->deleted();
    if (reappeared)
        doc->setDeleted(false);

    TDWDocRev::Ptr candidate;
    if (!doc) {
        doc = newDocForEntry(page, entry);
        page.table.addItem(doc);
    } else {
        TDWError error;
        candidate = page.table.latestRevision(doc, &error);
        if (!error.isNull()) {
            tdwLog(QStringLiteral("ERROR: Unable to locate candidateDocRev: %1").arg(error.localizedDescription()));
            return Outcome::DropPage;
        }
    }

    bool reuse = false;
    if (candidate && decideReuse(entry, doc, candidate, reappeared, &reuse) == Outcome::DropPage)
        return Outcome::DropPage;

    TDWDocRev::Ptr revision = candidate;
    if (!reuse) {
        revision = newDocRevForEntry(page, entry, doc);
        if (candidate) {
            candidate->setLatest(false);
            if (!candidate->obsoletedDate().isValid())
                candidate->setObsoletedDate(page.start);
        }
        page.table.setLatestRevision(doc, revision);
    }
    updateDocRev(page, revision, entry);
    revision->setLastSeenDate(page.start);
    const bool grouping = doc->isGrouping(m_engine.serviceTable());
    // The rule sees the revision complete: flags, people, dates and content included.
    if (!reuse && !grouping && !applyExclusionRule(page, revision, error))
        return Outcome::Failed;
    if (!grouping && needsDownload(revision->exportStatus()))
        offerToDelegate(page, revision, doc);
    return Outcome::Done;
}

TDWDocListEntryProcessor::Outcome TDWDocListEntryProcessor::decideReuse(const TDWDocEntry &entry, const TDWDoc::Ptr &doc,
                                                                        const TDWDocRev::Ptr &candidate, bool reappeared, bool *reuse)
{
    *reuse = false;
    const QString title = candidate->title();
    if (title.isNull() || entry.title().isNull() || title != entry.title())
        return Outcome::Done;
    const QDateTime entryDate = entry.lastModifiedDate();
    const QDateTime candidateDate = candidate->lastModifiedDate();
    if (!entryDate.isValid() && !candidateDate.isValid()) {
        if (candidate->etag() != entry.etag() || candidate->etag().isNull() != entry.etag().isNull())
            return Outcome::Done;
    } else {
        // An entry without a date leaves the date out of the test: a date kept
        // from earlier runs must not force a new revision.
        if (entryDate.isValid() && candidateDate.isValid() && candidateDate < entryDate)
            return Outcome::Done;
        const bool sameEtag = !candidate->etag().isNull() && !entry.etag().isNull() && candidate->etag() == entry.etag();
        if (!sameEtag && candidate->extensiblePropertyForKey(QStringLiteral("jsonDictionary")).isValid())
            return Outcome::Done;
    }

    if (m_service == TDWServiceIds::Calendar && (entry.accessRole().isNull() || entry.accessRole() != candidate->accessRole()))
        return Outcome::Done;
    if (reappeared)
        return Outcome::Done;
    const QString exportType = candidate->exportType();
    // The export type first: the fix flags are read from the archive.
    if ((exportType == QLatin1String("word") || exportType == QLatin1String("xls") || exportType == QLatin1String("ppt"))
        && missingFix(candidate, QStringLiteral("has216fix")))
        return Outcome::Done;
    if (exportType == QLatin1String("calendar") && missingFix(candidate, QStringLiteral("has252calendarfix"))) {
        // The event store predates a fix: its events are fetched again in full.
        if (!doc->databaseFilePath().isEmpty()) {
            const QString path = TDWCalendarEventStore::absolutePath(doc->databaseFilePath());
            if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
                if (!QFile::remove(path)) {
                    tdwLog(QStringLiteral("ERROR: Unable to delete file at %1").arg(path));
                    return Outcome::DropPage;
                }
            }
        }
        doc->setDatabaseFilePath(QString());
        doc->setDatabaseLastUpdatedTime(QDateTime());
        return Outcome::Done;
    }
    if (entry.docType() == QLatin1String("contact") && missingFix(candidate, QStringLiteral("contactHasStructuredAddress"))) {
        if (contactHasStructuredAddress(entry.xmlString()))
            return Outcome::Done;
        candidate->setExtensibleProperty(true, QStringLiteral("contactHasStructuredAddress"));
    }
    if (candidate->starred() != entry.starred() || candidate->hidden() != entry.hidden() || candidate->shared() != entry.shared()
        || candidate->liked() != entry.liked() || candidate->viewedByMe() != entry.viewedByMe())
        return Outcome::Done;
    if (m_service != TDWServiceIds::Calendar && entryDate.isValid() && !dateIsEqualTo(candidateDate, entryDate))
        return Outcome::Done;
    *reuse = true;
    return Outcome::Done;
}

void TDWDocListEntryProcessor::obsoleteDoc(const TDWDoc::Ptr &doc, const TDWDocRev::Ptr &latestRev, const QDateTime &obsoletedDate)
{
    QList<TDWDocParent::Ptr> links = doc->parentDocs();
    links.append(doc->childDocs());
    for (const TDWDocParent::Ptr &link : std::as_const(links)) {
        if (link->obsoletedDate().isValid())
            continue;
        link->setAssocCurrent(false);
        link->setObsoletedDate(obsoletedDate);
    }
    doc->setDeleted(true);
    if (latestRev && !latestRev->obsoletedDate().isValid())
        latestRev->setObsoletedDate(obsoletedDate);
}

TDWDoc::Ptr TDWDocListEntryProcessor::newDocForEntry(Page &page, const TDWDocEntry &entry)
{
    TDWDoc::Ptr doc = TDWDoc::newWithMoc(page.moc, m_accountServiceStore);
    doc->setAccountUsername(page.account->username());
    doc->setDocId(entry.docId());
    doc->setDocType(entry.docType());
    doc->setDocTypeLabel(docTypeLabel(m_engine, entry.docType()));
    doc->setService(m_service);
    doc->setIsUnlabeledMessage(false);
    if (!doc->isGrouping(m_engine.serviceTable())) {
        const QString name = newItemFolderName(page, entry.title());
        doc->setDirPath(joined(page.account->dirPath(), name));
        if (page.folders)
            page.entryQueuedDoc = doc;
    }
    doc->setDeleted(false);
    return doc;
}

QString TDWDocListEntryProcessor::newItemFolderName(Page &page, const QString &title)
{
    const QString base = TDWFileUtils::generateFilenameFromString(withoutPathExtension(title));
    QString candidate = base;
    // Names are compared without regard to case; the folded name is made once per candidate.
    QString key = candidate.toLower();
    std::unique_lock lock(m_dirNamesMutex);
    for (qint64 n = 1; m_currentDocDirNames.contains(key); ++n) {
        candidate = QStringLiteral("%1-%2").arg(base).arg(n);
        key = candidate.toLower();
    }
    if (!page.folders) {
        lock.unlock();
        const QString made = makeItemFolder(page.account->dirPath(), candidate);
        page.entryDirNames.append(made == candidate ? key : made.toLower());
        return made;
    }
    // Made with the page's other new folders; a name found taken on disk then
    // is replaced before the save.
    m_currentDocDirNames.insert(key);
    page.entryDirNames.append(key);
    return candidate;
}

QString TDWDocListEntryProcessor::makeItemFolder(const QString &accountDirPath, const QString &candidate)
{
    const QString parent = joined(TDWFileMgr::backedUpItemsPathForService(m_service), accountDirPath);
    // A folder that cannot be made is made again before the delegate needs it;
    // the name stands all the same.
    const QString made = TDWFileUtils::createDirectoryIn(parent, candidate);
    const QString name = made.isEmpty() ? candidate : QFileInfo(made).fileName();
    const std::lock_guard lock(m_dirNamesMutex);
    m_currentDocDirNames.insert(name.toLower());
    return name;
}

TDWDocRev::Ptr TDWDocListEntryProcessor::newDocRevForEntry(Page &page, const TDWDocEntry &entry, const TDWDoc::Ptr &doc)
{
    TDWDocRev::Ptr revision = TDWDocRev::newWithMoc(page.moc, m_accountServiceStore);
    revision->setEtag(entry.etag());
    revision->setDoc(doc);
    revision->setXmlString(entry.xmlString());
    revision->setIsUnread(false);
    revision->setAccessRole(entry.accessRole());
    revision->setTitle(entry.title());
    if (!doc->isGrouping(m_engine.serviceTable())) {
        // After the latest revision's number, whether or not its folder is
        // there yet: a revision awaiting its download may have none.
        qint64 number = 1;
        if (const TDWDocRev::Ptr latest = page.table.latestRevision(doc, nullptr)) {
            const qint64 previous = QFileInfo(latest->dirPath()).fileName().toLongLong();
            if (previous > 0)
                number = previous + 1;
        }
        if (page.folders && doc == page.entryQueuedDoc)
            page.entryNewItems.append({doc, revision, page.folders->add(joined(page.itemsPath, doc->dirPath()))});
        else
            number = makeRevisionFolder(joined(TDWFileMgr::backedUpItemsPathForService(doc->service()), doc->dirPath()), number,
                                        &page.entryRevisionFolderMade);
        revision->setDirPath(numbered(doc->dirPath(), number));

        const QVariantMap config = m_engine.serviceTable().docTypeConfig(doc->docType());
        const QStringList exportTypes = m_engine.serviceTable().exportTypes(doc->docType());
        if (!exportTypes.isEmpty()) {
            const QString exportType = exportTypes.first();
            const QString suffix =
                config.value(QStringLiteral("exports")).toMap().value(exportType).toMap().value(QStringLiteral("suffix")).toString();
            revision->setExportType(exportType);
            revision->setFilePath(joined(revision->dirPath(), TDWFileUtils::generateFilenameFromString(entry.title(), suffix)));
        } else {
            revision->setExportType(QString());
            const QString extension = entry.filenameExtension().isNull() ? pathExtension(entry.title()) : entry.filenameExtension();
            revision->setFilePath(joined(revision->dirPath(), TDWFileUtils::generateFilenameFromString(entry.title(), extension)));
        }
    }
    revision->setSortTitle(entry.title());
    revision->setFirstSeenDate(page.start);
    // The fix flags are archived with "jsonDictionary" (updateDocRev follows at once).
    return revision;
}

bool TDWDocListEntryProcessor::applyExclusionRule(Page &page, const TDWDocRev::Ptr &docRev, TDWError *error)
{
    if (!page.exclusion)
        page.exclusion = TDWRuleUpdateOperation::shouldNotBackUpPredicateForAccountUsername(m_engine, m_accountUsername, m_service, &page.exclusionError);
    const auto fail = [error](const QString &what, const TDWError &cause) {
        tdwSetError(error, TDWError::withDescription(cause.domain(), cause.code(), what + cause.localizedDescription(), cause.userInfo()));
        return false;
    };
    if (!page.exclusionError.isNull())
        return fail(QStringLiteral("invalid do-not-back-up rule: "), page.exclusionError);
    TDWError evaluationError;
    const bool excluded = page.exclusion->evaluate(*docRev, &evaluationError);
    if (!evaluationError.isNull())
        return fail(QStringLiteral("do-not-back-up rule cannot be evaluated: "), evaluationError);
    docRev->setExportStatus(excluded ? TDWDocRev::ExcludedByRule : TDWDocRev::DownloadPending);
    return true;
}

void TDWDocListEntryProcessor::updateDocRev(Page &page, const TDWDocRev::Ptr &docRev, const TDWDocEntry &entry)
{
    docRev->setStarred(entry.starred());
    docRev->setHidden(entry.hidden());
    docRev->setShared(entry.shared());
    docRev->setLiked(entry.liked());
    docRev->setViewedByMe(entry.viewedByMe());
    docRev->setOwnerName(entry.ownerName());
    docRev->setOwnerEmail(entry.ownerEmail());
    docRev->setLastModifiedName(entry.lastModifiedName());
    docRev->setLastModifiedEmail(entry.lastModifiedEmail());
    // No date is invented for an entry without one: a stamped "now" would
    // differ from the next run's entry and force a new revision every run.
    if (entry.lastModifiedDate().isValid())
        docRev->setLastModifiedDate(entry.lastModifiedDate());
    docRev->setPublishDate(entry.publishDate());
    docRev->setLatest(true);
    docRev->setContent(entry.content());
    docRev->setSummary(entry.summary());
    docRev->setLocation(entry.location());
    docRev->setPhotoEtag(entry.photoEtag());

    linkToParents(page, docRev->doc(), entry);

    QString contentUrl = entry.contentUrl();
    if (!contentUrl.isNull() && contentUrl.startsWith(QLatin1String("http:"), Qt::CaseInsensitive))
        contentUrl = QStringLiteral("https:") + contentUrl.mid(5);
    docRev->setContentUrl(contentUrl);
    docRev->setContentUrlDate(TDWClock::now());
    const QString jsonKey = QStringLiteral("jsonDictionary");
    // Rewriting the archive costs more than comparing, and comparing the text
    // with the stored values costs less than reading it: most entries are unchanged.
    // A new revision's fix flags and JSON object are archived once, the object from the text.
    bool archived = false;
    if (docRev->isInserted()) {
        const QByteArray ahead = page.archives ? page.archives->archiveFor(entry) : QByteArray();
        archived = !ahead.isNull() && docRev->setExtensiblePropertiesArchive(ahead);
        if (!archived) {
            const QVariantMap fixes = TDWNewRevisionArchives::fixesFor(entry);
            archived = archivedFromText(docRev, fixes, entry, jsonKey, page.jsonReader);
            if (!archived)
                docRev->setExtensibleProperties(fixes);
        }
    } else {
        archived = archivedJsonMatches(docRev, entry, jsonKey, page.jsonReader);
    }
    if (!archived) {
        const QVariant stored = docRev->extensiblePropertyForKey(jsonKey);
        if (!entry.jsonDictionaryMatches(stored)) {
            const QVariantMap json = entry.jsonDictionary();
            if (json.isEmpty() ? stored.isValid() : stored != QVariant(json))
                docRev->setExtensibleProperty(json.isEmpty() ? QVariant() : QVariant(json), jsonKey);
        }
    }
    docRev->setEtag(entry.etag());
}

void TDWDocListEntryProcessor::linkToParents(Page &page, const TDWDoc::Ptr &doc, const TDWDocEntry &entry)
{
    for (const QString &parentId : entry.parentFolderIds()) {
        TDWDoc::Ptr parent = page.table.item(parentId);
        if (parent) {
            if (parent->docType() == QLatin1String("tag")) {
                if (const TDWDocRev::Ptr latest = page.table.latestRevision(parent, nullptr))
                    latest->setLastSeenDate(page.start);
            }
        } else if (m_serviceFolderType.isEmpty()) {
            tdwLog(QStringLiteral("ERROR: Ignoring folder reference for ID “%1” because service “%2” does not have a folder type.")
                       .arg(parentId, m_service));
            continue;
        } else {
            parent = newPlaceholderParent(page, parentId, entry);
        }
        confirmLink(page, doc, parent);
    }

    if (!entry.childDocId().isEmpty()) {
        const TDWDoc::Ptr child = page.table.item(entry.childDocId());
        if (!child)
            tdwLog(QStringLiteral("ERROR: Ignoring child document because unable to find reference to %1").arg(entry.childDocId()));
        else
            confirmLink(page, child, doc);
    }

    const std::optional<QList<TDWDocParent::Ptr>> stale = page.table.currentLinksNotSeenAt(doc, page.start);
    if (!stale) {
        tdwLog(QStringLiteral("ERROR: Unable to find TDWDocParent that we should be obsoleting in TDWDocListRetrievalOperation"));
        return;
    }
    for (const TDWDocParent::Ptr &link : *stale) {
        link->setAssocCurrent(false);
        link->setObsoletedDate(page.start);
    }
}

TDWDoc::Ptr TDWDocListEntryProcessor::newPlaceholderParent(Page &page, const QString &docId, const TDWDocEntry &entry)
{
    TDWDoc::Ptr parent = TDWDoc::newWithMoc(page.moc, m_accountServiceStore);
    parent->setAccountUsername(m_accountUsername);
    parent->setDocId(docId);
    const QString docType = entry.docType() == QLatin1String("comment") ? QStringLiteral("photo") : m_serviceFolderType;
    parent->setDocType(docType);
    parent->setDocTypeLabel(docTypeLabel(m_engine, docType));
    parent->setService(m_service);
    parent->setDeleted(false);
    page.table.addItem(parent);
    if (m_idsChangedBefore)
        m_idsChangedBefore->insert(docId);
    if (m_serviceFolderType == QLatin1String("tag")) {
        TDWDocRev::Ptr revision = TDWDocRev::newWithMoc(page.moc, m_accountServiceStore);
        revision->setTitle(docId.mid(4));
        revision->setLatest(true);
        revision->setFirstSeenDate(page.start);
        revision->setLastSeenDate(page.start);
        revision->setExportStatus(TDWDocRev::NothingToDownload);
        revision->setHidden(false);
        revision->setIsUnread(false);
        revision->setLiked(false);
        revision->setShared(false);
        revision->setStarred(false);
        revision->setViewedByMe(false);
        revision->setDoc(parent);
        page.table.setLatestRevision(parent, revision);
    }
    return parent;
}

void TDWDocListEntryProcessor::confirmLink(Page &page, const TDWDoc::Ptr &child, const TDWDoc::Ptr &parent)
{
    TDWDocParent::Ptr link = page.table.currentLink(child, parent);
    if (!link) {
        link = TDWDocParent::newWithMoc(page.moc, m_accountServiceStore);
        link->setDoc(child);
        link->setParentDoc(parent);
        link->setFirstSeenDate(page.start);
        link->setAssocCurrent(true);
        page.table.addLink(link);
    }
    link->setLastSeenDate(page.start);
}

void TDWDocListEntryProcessor::makeQueuedItemFolders(Page &page)
{
    if (!page.folders)
        return;
    page.folders->waitForItemFolders();
    for (const Page::NewItem &item : std::as_const(page.newItems)) {
        if (page.folders->itemFolderMade(item.folder))
            continue;
        // Made one at a time as without the queue: a name taken on disk gives way to the next free one.
        const QString name = makeItemFolder(page.account->dirPath(), QFileInfo(item.doc->dirPath()).fileName());
        item.doc->setDirPath(joined(page.account->dirPath(), name));
        placeFirstRevision(item.doc, item.revision);
    }
}

void TDWDocListEntryProcessor::offerToDelegate(Page &page, const TDWDocRev::Ptr &docRev, const TDWDoc::Ptr &doc)
{
    if (!m_serviceDelegate)
        return;
    // A delegate that finishes nothing it is offered leaves the folder to the
    // download, which makes the folder of the file it writes.
    if (offersDownloads() && !page.entryRevisionFolderMade)
        TDWPrivateFiles::makeFolder(joined(TDWFileMgr::backedUpItemsPathForService(doc->service()), docRev->dirPath()));
    m_serviceDelegate->docRevFound(docRev);
    if (docRev->exportStatus() == TDWDocRev::BackedUp)
        page.entryFinished.append(docRev);
}
