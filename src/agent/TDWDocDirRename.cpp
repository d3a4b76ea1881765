/*
 * Carries out item folder moves in two phases, tied together by a record: a data property named by
 * the prefix and the item id. plan() writes the record and rewrites the paths in the caller's
 * context. carryOut() then moves the folder and, in a context of its own, either drops the record
 * or, when the target name was taken, stores the next free name and tries again. recorded()
 * rebuilds pending moves from the records, and finishInterrupted() uses what lies on disk to
 * decide between moving and only dropping the record. After planning, stored paths and records
 * change only through storeTarget() and targetInContext().
 */
#include "agent/TDWDocDirRename.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "dataobjects/TDWDataProperty.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWStoreError.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <sys/stat.h>

namespace {

// A record's property name is this followed by the item's id.
const QString RecordPrefix = QStringLiteral("docDirRename:");

// The text after the last slash, or the whole path when it has none: "A/B/Plan" gives "Plan".
QString lastComponent(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

// `path` with its last component replaced by `name`.
QString withLastComponent(const QString &path, const QString &name)
{
    // With no slash the name replaces the whole path; withLastComponent("A/B", {}) gives "A/",
    // which carryOut() uses to name the account folder.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? name : path.left(slash + 1) + name;
}

// lstat does not follow links, so a symbolic link at either name counts as there even when its
// target is gone.
bool existsAt(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Compact JSON that recorded() parses back; the title is kept so that a retry after a name clash
// can choose a free name from it again.
QString recordValue(const QString &from, const QString &to, const QString &title)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("from"), from}, {QStringLiteral("to"), to}, {QStringLiteral("title"), title}})
                                 .toJson(QJsonDocument::Compact));
}

// Points the item and every one of its revisions into the folder `dirPath`;
// revision folder and file names stay.
void rewritePaths(const TDWDoc::Ptr &doc, const QString &dirPath)
{
    doc->setDirPath(dirPath);
    for (const TDWDocRev::Ptr &rev : doc->docRevs()) {
        if (rev->dirPath().isEmpty())
            continue; // nothing of it on disk yet
        // Only the last component of each revision's folder and file survives: with the item moved
        // to "A/New", "A/Old/3" becomes "A/New/3" and its file "A/Old/3/x.pdf" becomes
        // "A/New/3/x.pdf".
        const QString revDirPath = dirPath + QLatin1Char('/') + lastComponent(rev->dirPath());
        rev->setDirPath(revDirPath);
        // A revision with a folder but no file yet keeps its empty file path.
        if (!rev->filePath().isEmpty())
            rev->setFilePath(revDirPath + QLatin1Char('/') + lastComponent(rev->filePath()));
    }
}

// The item's records in `moc` (one, unless an earlier drop failed); nullopt when unreadable.
std::optional<QList<TDWDataProperty::Ptr>> recordsOf(const QString &docId, const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc,
                                                     TDWError *error)
{
    const QString name = RecordPrefix + docId;
    std::optional<QList<TDWDataProperty::Ptr>> found = TDWDataProperty::byNamePrefix(name, store, moc, error);
    // A prefix lookup also returns the records of any item whose id begins with this one, so only
    // exact names are kept.
    if (found)
        found->removeIf([&name](const TDWDataProperty::Ptr &property) { return property->tdwPropertyName() != name; });
    return found;
}

// Leaves exactly one record of the move in `moc`; false when the records cannot be read.
bool setRecord(const QString &docId, const QString &value, const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc, TDWError *error)
{
    std::optional<QList<TDWDataProperty::Ptr>> records = recordsOf(docId, store, moc, error);
    if (!records)
        return false;
    // An existing record is reused and any further ones are deleted, so a failed earlier drop
    // never leaves two targets for one item.
    TDWDataProperty::Ptr record = records->isEmpty() ? TDWDataProperty::newWithMoc(moc, store) : records->takeFirst();
    if (!record) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreNotFound, QStringLiteral("No store for the record of the move")));
        return false;
    }
    for (const TDWDataProperty::Ptr &duplicate : std::as_const(*records))
        moc.deleteObject(duplicate);
    record->setTdwPropertyName(RecordPrefix + docId);
    record->setTdwPropertyValue(value);
    return true;
}

} // namespace

TDWDocDirRename::TDWDocDirRename(const TDWEngineContext &engine, std::unique_lock<std::mutex> lock, const TDWPersistentStorePtr &store,
                                 const QString &service, const QString &docId, const QString &from, const QString &to, const QString &title)
    : m_engine(&engine)
    , m_lock(std::move(lock))
    , m_store(store)
    , m_service(service)
    , m_docId(docId)
    , m_from(from)
    , m_to(to)
    , m_title(title)
{
}

std::optional<TDWDocDirRename> TDWDocDirRename::plan(const TDWEngineContext &engine, std::unique_lock<std::mutex> lock, TDWManagedObjectContext &moc,
                                                     const TDWDoc::Ptr &doc, const QString &accountDirPath, const QString &title)
{
    // The free name is chosen against the disk, in the account's folder within the service's
    // backup folder, while the held lock keeps other renames from taking it first.
    const QString accountPath = QDir(TDWFileMgr::backedUpItemsPathForService(doc->service())).filePath(accountDirPath);
    const QString from = doc->dirPath();
    const QString to = accountDirPath + QLatin1Char('/') + lastComponent(TDWFileUtils::freeDirectoryPathIn(accountPath, title));
    TDWError error;
    // The record is written before the paths are rewritten; if it cannot be, the paths in moc stay
    // as they were and the lock is released on return.
    if (!setRecord(doc->docId(), recordValue(from, to, title), doc->persistentStore(), moc, &error)) {
        tdwLog(QStringLiteral("ERROR: Unable to record the move of “%1”; document directory not renamed: %2").arg(from, error.description()));
        return std::nullopt;
    }
    rewritePaths(doc, to);
    // The lock moves into the returned object, so other renames wait for as long as that object
    // holds it.
    return TDWDocDirRename(engine, std::move(lock), doc->persistentStore(), doc->service(), doc->docId(), from, to, title);
}

std::optional<std::vector<TDWDocDirRename>> TDWDocDirRename::recorded(const TDWEngineContext &engine, const QString &service, const TDWPersistentStorePtr &store,
                                                                      TDWError *error)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    if (!moc) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreNotFound, QStringLiteral("No store to read the recorded moves from")));
        return std::nullopt;
    }
    const TDWContextReset reset(moc.get());
    // One read returns the records of every item in the store.
    const std::optional<QList<TDWDataProperty::Ptr>> records = TDWDataProperty::byNamePrefix(RecordPrefix, store, *moc, error);
    if (!records)
        return std::nullopt;
    std::vector<TDWDocDirRename> renames;
    for (const TDWDataProperty::Ptr &record : *records) {
        // A value that is not a JSON object yields an empty object, so its from and to are empty
        // and the check below skips it.
        const QJsonObject move = QJsonDocument::fromJson(record->tdwPropertyValue().toUtf8()).object();
        const QString from = move.value(QStringLiteral("from")).toString();
        const QString to = move.value(QStringLiteral("to")).toString();
        // Empty paths would name the backup folder itself.
        if (from.isEmpty() || to.isEmpty()) {
            tdwLog(QStringLiteral("ERROR: Ignoring the unreadable record of a document directory rename: %1").arg(record->tdwPropertyValue()));
            continue;
        }
        // Recorded renames hold no lock of their own, because the caller holds the mutex for all
        // of them; the item id is the property name with the prefix cut off.
        renames.push_back(TDWDocDirRename(engine, {}, store, service, record->tdwPropertyName().mid(RecordPrefix.size()), from, to,
                                          move.value(QStringLiteral("title")).toString()));
    }
    return renames;
}

QString TDWDocDirRename::onDisk(const QString &relative) const
{
    return QDir(TDWFileMgr::backedUpItemsPathForService(m_service)).filePath(relative);
}

void TDWDocDirRename::carryOut()
{
    // Loops only while the target name turns out to be taken (EEXIST). Each turn stores a new free
    // name and retries, and the loop ends on success or on any other failure.
    for (;;) {
        TDWError error;
        if (TDWFileUtils::moveDirectory(onDisk(m_from), onDisk(m_to), &error)) {
            // Unsaved, the record stays for the next run, which finds the folder moved.
            storeTarget(m_to, false);
            return;
        }
        if (error.code() != EEXIST) {
            tdwLog(QStringLiteral("ERROR: Unable to move “%1” to “%2”.  Aborting rename.  Error: %3")
                       .arg(onDisk(m_from), onDisk(m_to), error.localizedDescription()));
            // Any other failure means the folder never left, so the paths go back to the old
            // folder and the record is dropped.
            storeTarget(m_from, false);
            return;
        }
        // Taken since it was chosen: the next free name is stored before the folder moves there.
        const QString next = withLastComponent(m_to, lastComponent(TDWFileUtils::freeDirectoryPathIn(onDisk(withLastComponent(m_to, {})), m_title)));
        // If the new target cannot be saved, the folder has not moved yet, so the item is pointed
        // back at its old folder.
        if (!storeTarget(next, true)) {
            storeTarget(m_from, false);
            return;
        }
        m_to = next;
    }
}

void TDWDocDirRename::finishInterrupted()
{
    // The old name is never given to another item while the record lives, so
    // a folder there is still this item's.
    if (existsAt(onDisk(m_from))) {
        carryOut();
        return;
    }
    // With the old folder gone, it either moved already or both names are gone; in both cases the
    // paths take the target and the record goes.
    if (!existsAt(onDisk(m_to)))
        tdwLog(QStringLiteral("ERROR: Neither “%1” nor “%2” is there to finish a document directory rename.").arg(onDisk(m_from), onDisk(m_to)));
    storeTarget(m_to, false);
}

bool TDWDocDirRename::storeTarget(const QString &dirPath, bool keepRecord)
{
    // A context of its own, so these saves never carry the caller's unsaved changes.
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine->masterStore().newMoc();
    if (!moc) {
        tdwLog(QStringLiteral("ERROR: No store to save a document directory rename in."));
        return false;
    }
    const TDWContextReset reset(moc.get());
    TDWError error;
    if (!targetInContext(*moc, dirPath, keepRecord, &error) || !moc->save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save after document directory rename: %1").arg(error.localizedDescription()));
        // Rolls back the partly applied path and record changes so that the context leaves nothing
        // half done.
        moc->rollback();
        return false;
    }
    return true;
}

bool TDWDocDirRename::targetInContext(TDWManagedObjectContext &moc, const QString &dirPath, bool keepRecord, TDWError *error) const
{
    // An item gone from the store meanwhile needs no paths, only the record dropped.
    const TDWDoc::Ptr doc = TDWDoc::byDocId(m_docId, m_store, moc, error);
    // A null item with an error set means the read failed, not that the item is gone.
    if (!doc && !error->isNull())
        return false;
    if (doc)
        rewritePaths(doc, dirPath);
    // The rewritten record keeps the original from and names dirPath as its to, so a later
    // finishInterrupted() still knows which old folder to look for.
    if (keepRecord)
        return setRecord(m_docId, recordValue(m_from, dirPath, m_title), m_store, moc, error);
    // Every record with this item's exact name is deleted, including any duplicates.
    const std::optional<QList<TDWDataProperty::Ptr>> records = recordsOf(m_docId, m_store, moc, error);
    if (!records)
        return false;
    for (const TDWDataProperty::Ptr &record : *records)
        moc.deleteObject(record);
    return true;
}
