/*
 * Converts old revisions into DocRevs in the store of their already converted item.
 * willStartFromSourceMoc must run first: it caches every destination Doc's object ID by account
 * username and docId, and destDocForDoc and linkParentFolders read that cache. migrateObject works
 * out the first-seen and last-seen dates, whether the revision is the latest, and its obsoleted
 * date from what each version kept. Up to version 4 that is sightings, from 5 to 10 iteration
 * links, and from 11 stored dates. It then copies that version's attributes and moves or makes
 * file paths, with folders and copies made through the run's journal. Backup iteration start dates
 * are loaded on first need, for mail obsoleted dates.
 */
#include "migration/TDWDocRevMigrationClass.h"

#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "common/TDWServiceIds.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWEntityFetch.h"
#include "migration/TDWLegacyMigrationRun.h"
#include "migration/TDWMigrationUtils.h"
#include "platform/foundation/TDWFileLock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/store/TDWJsonArchive.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// The "exportStatus" value counted as backed up: it decides whether a bookmark's paths move and
// whether a version-3 file is copied.
const int BackedUp = 3;

QString lastComponent(const QString &path)
{
    // "a/b/c" gives "c"; a path with no slash is returned whole, as lastIndexOf gives -1.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString joined(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

QDateTime startOf(const TDWManagedObjectPtr &iteration)
{
    // A null iteration gives an invalid QDateTime, which later date steps carry along.
    return iteration ? iteration->dateValue(QStringLiteral("iterationStartTime")) : QDateTime();
}

QList<TDWManagedObjectPtr> sortedByInsertDate(QList<TDWManagedObjectPtr> objects)
{
    // Stable, so revisions with equal insert dates keep their fetched order, and the last of them
    // counts as newest.
    std::stable_sort(objects.begin(), objects.end(), [](const TDWManagedObjectPtr &a, const TDWManagedObjectPtr &b) {
        return a->dateValue(QStringLiteral("insertDate")) < b->dateValue(QStringLiteral("insertDate"));
    });
    return objects;
}

// The attributes of revisions from version 5 on, as each version had them.
QStringList attributesFrom5(int sourceVersion)
{
    // Version 8, for example, gets this base list plus xmlString, photoEtag, shared and liked, but
    // not from, to and who.
    QStringList keys{QStringLiteral("etag"), QStringLiteral("dirPath"), QStringLiteral("contentUrl"), QStringLiteral("exportStatus"),
                     QStringLiteral("exportType"), QStringLiteral("filePath"), QStringLiteral("lastExportAttemptDate"),
                     QStringLiteral("lastExportFailureError"), QStringLiteral("starred"), QStringLiteral("hidden"), QStringLiteral("viewedByMe"),
                     QStringLiteral("ownerName"), QStringLiteral("ownerEmail"), QStringLiteral("lastModifiedName"),
                     QStringLiteral("lastModifiedEmail"), QStringLiteral("lastModifiedDate"), QStringLiteral("publishDate"),
                     QStringLiteral("insertDate"), QStringLiteral("modifiedDate")};
    if (sourceVersion >= 6)
        keys << QStringLiteral("xmlString") << QStringLiteral("photoEtag");
    if (sourceVersion >= 9)
        keys << QStringLiteral("from") << QStringLiteral("to") << QStringLiteral("who");
    if (sourceVersion >= 7)
        keys << QStringLiteral("shared") << QStringLiteral("liked");
    return keys;
}

// filePath is left out: version 4 copies it together with dirPath, and version 3 gets a new one.
const QStringList RevisionAttributesTo4{QStringLiteral("etag"),
                                        QStringLiteral("dirPath"),
                                        QStringLiteral("contentUrl"),
                                        QStringLiteral("exportStatus"),
                                        QStringLiteral("exportType"),
                                        QStringLiteral("lastExportAttemptDate"),
                                        QStringLiteral("lastExportFailureError"),
                                        QStringLiteral("insertDate"),
                                        QStringLiteral("modifiedDate")};

// Sighting attributes of versions 3 and 4, copied from the newest sighting onto the revision.
const QStringList SightingAttributes{QStringLiteral("hidden"),           QStringLiteral("lastModifiedDate"), QStringLiteral("lastModifiedEmail"),
                                     QStringLiteral("ownerEmail"),       QStringLiteral("ownerName"),        QStringLiteral("publishDate"),
                                     QStringLiteral("starred"),          QStringLiteral("title"),            QStringLiteral("viewedByMe"),
                                     QStringLiteral("insertDate"),       QStringLiteral("modifiedDate")};

} // namespace

bool TDWDocRevMigrationClass::willStartFromSourceMoc(TDWManagedObjectContext &, int, TDWManagedObjectContext &dest)
{
    TDWFetchRequest request(QStringLiteral("Doc"));
    request.setPropertiesToFetch({TDWFetchRequest::ObjectIDKey, QStringLiteral("docId"), QStringLiteral("accountUsername")});
    TDWError error;
    const auto docs = dest.executeDictionaryFetchRequest(request, &error);
    if (!docs) {
        tdwLog(QStringLiteral("ERROR: Unable to read all docs in TDWDocRevMigrationClass"));
        return false;
    }
    m_cachedDestDocIds.clear();
    // Keyed first by username, so the same docId under two accounts stays apart; a repeated docId
    // within one account keeps the last one fetched.
    for (const QVariantMap &doc : *docs)
        m_cachedDestDocIds[doc.value(QStringLiteral("accountUsername")).toString()].insert(
            doc.value(QStringLiteral("docId")).toString(), doc.value(TDWFetchRequest::ObjectIDKey).value<TDWManagedObjectID>());
    return true;
}

QStringList TDWDocRevMigrationClass::relationshipKeyPathsForPrefetching(int sourceVersion) const
{
    // Versions 8 to 10 also read iteration links for the seen dates; below 8 nothing is
    // prefetched.
    if (sourceVersion >= 11)
        return {QStringLiteral("doc"), QStringLiteral("doc.account")};
    if (sourceVersion >= 8)
        return {QStringLiteral("doc"), QStringLiteral("doc.account"), QStringLiteral("iterationLastSeen"), QStringLiteral("iterationFirstSeen")};
    return {};
}

TDWManagedObjectPtr TDWDocRevMigrationClass::destDocForDoc(const TDWManagedObjectPtr &oldDoc, TDWManagedObjectContext &dest) const
{
    // A null old item, no account, an unknown username and an unknown docId all give null.
    const TDWManagedObjectPtr account = oldDoc ? oldDoc->objectValue(QStringLiteral("account")) : nullptr;
    if (!account)
        return nullptr;
    const auto byDocId = m_cachedDestDocIds.constFind(account->stringValue(QStringLiteral("username")));
    if (byDocId == m_cachedDestDocIds.constEnd())
        return nullptr;
    const auto id = byDocId->constFind(oldDoc->stringValue(QStringLiteral("docId")));
    return id == byDocId->constEnd() ? nullptr : dest.existingObjectWithID(*id, nullptr);
}

bool TDWDocRevMigrationClass::migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &source, int sourceVersion,
                                            TDWManagedObjectContext &dest)
{
    const TDWManagedObjectPtr oldDoc = object->objectValue(QStringLiteral("doc"));
    if (!m_run.storeForOldDoc(oldDoc, sourceVersion)) {
        // Its item was not converted: neither is the revision.
        const TDWManagedObjectPtr account = oldDoc ? oldDoc->objectValue(QStringLiteral("account")) : nullptr;
        m_run.reportUnconverted(QStringLiteral("the revision of item"),
                                QStringLiteral("%1 of %2").arg(oldDoc ? oldDoc->stringValue(QStringLiteral("docId")) : QString(),
                                                               account ? account->stringValue(QStringLiteral("username")) : QString()));
        return true;
    }
    const TDWManagedObjectPtr doc = destDocForDoc(oldDoc, dest);
    // A stored item with no cached Doc makes the run fail rather than leave an orphan revision.
    if (!doc) {
        tdwLog(QStringLiteral("ERROR: DocRevMigrationClass -- no doc"));
        return false;
    }
    // Put in the store of its Doc, so the relationship stays within one store.
    const TDWManagedObjectPtr rev = dest.insertNewObject(QStringLiteral("DocRev"), doc->persistentStore());
    if (sourceVersion >= 7)
        TDWMigrationUtils::copyValues(object, rev, {QStringLiteral("extensiblePropertiesData")});

    // When the revision was first and last seen, and the folders it was in.
    QDateTime firstSeen;
    QDateTime lastSeen;
    QByteArray parentFolders;
    // Before version 5 both dates come from sightings: the first-seen iteration of the oldest
    // sighting and the first-seen iteration of the newest one.
    if (sourceVersion < 5) {
        const QList<TDWManagedObjectPtr> sightings = sortedByInsertDate(object->objectsValue(QStringLiteral("docMetaRevs")));
        if (sightings.isEmpty()) {
            tdwLog(QStringLiteral("ERROR: No docMetaRevs found."));
            // With no sightings both dates are now; migrateVersion3And4Paths then returns false
            // for this same revision.
            firstSeen = lastSeen = QDateTime::currentDateTimeUtc();
        } else {
            firstSeen = startOf(sightings.first()->objectValue(QStringLiteral("iterationFirstSeen")));
            lastSeen = startOf(sightings.last()->objectValue(QStringLiteral("iterationFirstSeen")));
            parentFolders = sightings.last()->dataValue(QStringLiteral("parentFolders"));
        }
    } else if (sourceVersion <= 10) {
        firstSeen = startOf(object->objectValue(QStringLiteral("iterationFirstSeen")));
        lastSeen = startOf(object->objectValue(QStringLiteral("iterationLastSeen")));
        parentFolders = object->dataValue(QStringLiteral("parentFolders"));
    } else {
        firstSeen = object->dateValue(QStringLiteral("firstSeenDate"));
        lastSeen = object->dateValue(QStringLiteral("lastSeenDate"));
    }
    rev->setObjectValue(QStringLiteral("doc"), doc);
    rev->setValue(QStringLiteral("firstSeenDate"), firstSeen);
    rev->setValue(QStringLiteral("lastSeenDate"), lastSeen);

    bool latest = false;
    if (sourceVersion >= 8) {
        latest = object->boolValue(QStringLiteral("latest"));
    } else {
        // Before version 8 the latest is the revision with the newest insertDate among its item's
        // revisions.
        const QList<TDWManagedObjectPtr> revs = sortedByInsertDate(oldDoc->objectsValue(QStringLiteral("docRevs")));
        latest = !revs.isEmpty() && revs.last()->objectID() == object->objectID();
    }
    rev->setValue(QStringLiteral("latest"), latest);

    std::optional<bool> deleted;
    // Worked out at most once, and only when needed: `!latest ||` skips it for revisions that are
    // not the latest.
    const auto docDeleted = [&] {
        if (!deleted)
            deleted = TDWMigrationUtils::docIsDeleted(oldDoc, sourceVersion);
        return *deleted;
    };
    // Before version 11, a latest revision of an item that is not deleted gets no obsoletedDate.
    if (sourceVersion >= 11) {
        TDWMigrationUtils::copyValues(object, rev, {QStringLiteral("obsoletedDate")});
    } else if (!latest || docDeleted()) {
        // One millisecond after the start of the iteration last seen in: a start at 10:00:00.000
        // gives 10:00:00.001.
        const QDateTime lastSeenEnd = startOf(object->objectValue(QStringLiteral("iterationLastSeen"))).addMSecs(1);
        QDateTime obsoleted;
        // Mail from version 5 on uses notLatestDate, else the item's deletedDate, moved to a
        // backup iteration start.
        if (sourceVersion >= 5 && oldDoc->stringValue(QStringLiteral("service")) == TDWServiceIds::Mail) {
            QDateTime reference = object->dateValue(QStringLiteral("notLatestDate"));
            if (!reference.isValid())
                reference = oldDoc->dateValue(QStringLiteral("deletedDate"));
            // A mail revision with neither date ends where the others do: after it was last seen.
            obsoleted = reference.isValid() ? getAppropriateObsoletedDateFor(reference, source) : lastSeenEnd;
        } else {
            // Others, from version 9 and when not latest, end where the next revision was first
            // seen; otherwise, or when none is found, they end at lastSeenEnd.
            if (sourceVersion >= 9 && !latest)
                obsoleted = getNextRevisionDate(object);
            if (!obsoleted.isValid())
                obsoleted = lastSeenEnd;
        }
        rev->setValue(QStringLiteral("obsoletedDate"), obsoleted);
    }

    if (sourceVersion >= 5) {
        TDWMigrationUtils::copyValues(object, rev, attributesFrom5(sourceVersion));
        // shared and liked did not exist before version 7, so they start out false.
        if (sourceVersion < 7) {
            rev->setValue(QStringLiteral("shared"), false);
            rev->setValue(QStringLiteral("liked"), false);
        }
        // Line breaks are dropped, as they are from bookmark folder names.
        QString title = object->stringValue(QStringLiteral("title"));
        title.remove(QLatin1Char('\r'));
        title.remove(QLatin1Char('\n'));
        rev->setValue(QStringLiteral("title"), title);
        if (oldDoc->stringValue(QStringLiteral("docType")) == QLatin1String("bookmark")
            && object->integerValue(QStringLiteral("exportStatus")) != BackedUp)
            moveBookmarkPaths(object, rev, doc);
    } else if (!migrateVersion3And4Paths(object, rev, doc, sourceVersion)) {
        return false;
    }

    // Links are made only for the latest revision of an item that is not deleted, up to version
    // 10; from 11 on none are made here.
    if (sourceVersion <= 10 && latest && !parentFolders.isEmpty() && !docDeleted())
        linkParentFolders(doc, TDWJsonArchive::unarchive(parentFolders, nullptr).toList(), source, dest);

    const QString docType = oldDoc->stringValue(QStringLiteral("docType"));
    // Grouping types get exportStatus 0, overriding any value copied above.
    if (TDWDoc::isGroupingType(m_engine.serviceTable(), docType))
        rev->setValue(QStringLiteral("exportStatus"), 0);
    // Only messages keep their own sortTitle and unread flag; every other type sorts by title and
    // is marked read.
    if (docType == QLatin1String("message")) {
        TDWMigrationUtils::copyValues(object, rev, {QStringLiteral("sortTitle"), QStringLiteral("isUnread")});
    } else {
        rev->setValue(QStringLiteral("sortTitle"), rev->value(QStringLiteral("title")));
        rev->setValue(QStringLiteral("isUnread"), false);
    }
    return true;
}

bool TDWDocRevMigrationClass::migrateVersion3And4Paths(const TDWManagedObjectPtr &object, const TDWManagedObjectPtr &rev,
                                                       const TDWManagedObjectPtr &doc, int sourceVersion)
{
    TDWMigrationUtils::copyValues(object, rev, RevisionAttributesTo4);
    const QList<TDWManagedObjectPtr> sightings = sortedByInsertDate(object->objectsValue(QStringLiteral("docMetaRevs")));
    if (sightings.isEmpty()) {
        tdwLog(QStringLiteral("ERROR: DocRevMigrationClass -- no docmetarev's"));
        return false;
    }
    const TDWManagedObjectPtr newest = sightings.last();
    const TDWManagedObjectPtr oldDoc = object->objectValue(QStringLiteral("doc"));
    const QDateTime inserted = object->dateValue(QStringLiteral("insertDate"));
    // One more than the number of the item's revisions inserted strictly earlier: revisions
    // inserted at 1, 2 and 3 get 1, 2 and 3, and equal insert dates share a number.
    qint64 number = 1;
    for (const auto &other : oldDoc->objectsValue(QStringLiteral("docRevs")))
        if (other->dateValue(QStringLiteral("insertDate")) < inserted)
            ++number;
    // Version 4 already has per-revision paths; version-3 items other than folders get a numbered
    // folder inside the folder giveVersion3Folder made.
    if (sourceVersion == 4) {
        TDWMigrationUtils::copyValues(object, rev, {QStringLiteral("dirPath"), QStringLiteral("filePath")});
    } else if (oldDoc->stringValue(QStringLiteral("docType")) != QLatin1String("folder")) {
        const QString items = TDWFileMgr::backedUpItemsPathForService(TDWServiceIds::Docs);
        const QString docDir = doc->stringValue(QStringLiteral("dirPath"));
        TDWError error;
        const QString folder = m_run.journal().createDirectoryIn(QDir(items).filePath(docDir), QString::number(number), &error);
        if (folder.isEmpty()) {
            tdwLog(QStringLiteral("ERROR: Unable to create the folder of a revision of %1: %2").arg(docDir, error.description()));
            return false;
        }
        const QString oldFile = object->stringValue(QStringLiteral("filePath"));
        // The file name comes from the newest sighting's title plus the old file's extension.
        const QString fileName =
            TDWFileUtils::generateFilenameFromString(newest->stringValue(QStringLiteral("title")), QFileInfo(oldFile).suffix());
        const QString dirPath = joined(docDir, QFileInfo(folder).fileName());
        const QString filePath = joined(dirPath, fileName);
        rev->setValue(QStringLiteral("dirPath"), dirPath);
        rev->setValue(QStringLiteral("filePath"), filePath);
        // Only backed-up revisions have a file to copy. The old file stays in place, and the copy
        // goes through the journal so a failed run takes it away.
        if (object->integerValue(QStringLiteral("exportStatus")) == BackedUp) {
            const QString from = QDir(items).filePath(oldFile);
            const QString to = QDir(items).filePath(filePath);
            if (!m_run.journal().copyFile(from, to, &error)) {
                tdwLog(QStringLiteral("ERROR: DocRevMigrationClass -- Unable to copy \u201c%1\u201d to \u201c%2\u201d").arg(from, to));
                return false;
            }
            // Not an error: the file is there, only its lock differs.
            TDWFileLock::setLocked(to, m_engine.defaults().boolForKey(TDWSettingsKeys::LockBackupFiles));
        }
    }
    // Done last, so the newest sighting's title, insertDate and modifiedDate replace those copied
    // from the revision earlier.
    TDWMigrationUtils::copyValues(newest, rev, SightingAttributes);
    return true;
}

void TDWDocRevMigrationClass::moveBookmarkPaths(const TDWManagedObjectPtr &object, const TDWManagedObjectPtr &rev, const TDWManagedObjectPtr &doc)
{
    const QString docDir = doc->stringValue(QStringLiteral("dirPath"));
    const QString oldDir = object->stringValue(QStringLiteral("dirPath"));
    // Checked with a trailing "/", so "acct/Page2/5" is not taken to be inside "acct/Page". A path
    // already under the item's folder is kept.
    if (oldDir.startsWith(docDir + QLatin1Char('/')))
        return;
    // docDir "acct/Page", old dir "acct/Old/5" and an old file "x.html" give dirPath "acct/Page/5"
    // and filePath "acct/Page/5/Page.html"; with no suffix the file is "Page".
    const QString dirPath = joined(docDir, lastComponent(oldDir));
    const QString suffix = QFileInfo(object->stringValue(QStringLiteral("filePath"))).suffix();
    const QString fileName = suffix.isEmpty() ? lastComponent(docDir) : QStringLiteral("%1.%2").arg(lastComponent(docDir), suffix);
    rev->setValue(QStringLiteral("dirPath"), dirPath);
    rev->setValue(QStringLiteral("filePath"), joined(dirPath, fileName));
    TDWError error;
    // Not an error: the revision has no file yet, the folder is made again when it gets one.
    if (!m_run.journal().makePath(QDir(TDWFileMgr::backedUpItemsPathForService(doc->stringValue(QStringLiteral("service")))).filePath(dirPath), &error))
        tdwLog(QStringLiteral("ERROR: Unable to create the folder of a bookmark revision: %1").arg(error.description()));
}

void TDWDocRevMigrationClass::linkParentFolders(const TDWManagedObjectPtr &doc, const QVariantList &parentFolders, TDWManagedObjectContext &source,
                                                TDWManagedObjectContext &dest)
{
    // Each link is dated at the start of the source's last backup iteration, and every parent id
    // gives one current link.
    const QDateTime seen = m_run.lastBackupIterationStartDate(source);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto byDocId = m_cachedDestDocIds.value(doc->stringValue(QStringLiteral("accountUsername")));
    for (const QVariant &parentId : parentFolders) {
        const TDWManagedObjectPtr link = dest.insertNewObject(QStringLiteral("DocParent"), doc->persistentStore());
        link->setValue(QStringLiteral("assocCurrent"), true);
        link->setValue(QStringLiteral("firstSeenDate"), seen);
        link->setValue(QStringLiteral("lastSeenDate"), seen);
        link->setObjectValue(QStringLiteral("doc"), doc);
        const auto id = byDocId.constFind(parentId.toString());
        // A parent id not found among the same account's new Docs leaves parentDoc empty; the link
        // is still made.
        if (id != byDocId.constEnd())
            link->setObjectValue(QStringLiteral("parentDoc"), dest.existingObjectWithID(*id, nullptr));
        link->setValue(QStringLiteral("insertDate"), now);
        link->setValue(QStringLiteral("modifiedDate"), now);
    }
}

QDateTime TDWDocRevMigrationClass::getNextRevisionDate(const TDWManagedObjectPtr &rev)
{
    const QDateTime lastSeen = startOf(rev->objectValue(QStringLiteral("iterationLastSeen")));
    QDateTime next;
    // Picks the smallest first-seen start strictly after this revision's last-seen start: with a
    // last-seen start of 200 and first-seen starts of 100, 300 and 700, it gives 300.
    for (const auto &other : rev->objectValue(QStringLiteral("doc"))->objectsValue(QStringLiteral("docRevs"))) {
        const QDateTime firstSeen = startOf(other->objectValue(QStringLiteral("iterationFirstSeen")));
        if (firstSeen > lastSeen && (!next.isValid() || firstSeen < next))
            next = firstSeen;
    }
    // Invalid when nothing later is found; the caller then falls back to lastSeenEnd.
    if (!next.isValid())
        tdwLog(QStringLiteral("WARNING: Expected next revision but did not find one."));
    return next;
}

QDateTime TDWDocRevMigrationClass::getAppropriateObsoletedDateFor(const QDateTime &time, TDWManagedObjectContext &source)
{
    // Loaded on first use; when loading fails the dates stay unset, so each later call tries again
    // and gets an invalid date.
    if (!m_backupIterationDates)
        loadBackupIterationDates(source);
    if (!m_backupIterationDates)
        return {};
    const QList<QDateTime> &dates = *m_backupIterationDates;
    // The last start not later than the time; the earliest when all are later.
    const auto after = std::upper_bound(dates.cbegin(), dates.cend(), time);
    return after == dates.cbegin() ? dates.first() : *(after - 1);
}

void TDWDocRevMigrationClass::loadBackupIterationDates(TDWManagedObjectContext &source)
{
    TDWError error;
    // Sorted by iterationStartTime, the order upper_bound in getAppropriateObsoletedDateFor relies
    // on.
    const auto iterations = TDWEntityFetch(source, QStringLiteral("BackupIteration"))
                                .sortedBy({TDWSortDescriptor(QStringLiteral("iterationStartTime"))})
                                .objects(&error);
    if (!iterations) {
        tdwLog(QStringLiteral("ERROR: Unable to find backup iterations: %1").arg(error.description()));
        return;
    }
    // An empty list is not stored, so an unset value always means there are no dates to choose
    // from.
    if (iterations->isEmpty()) {
        tdwLog(QStringLiteral("ERROR: No backup iterations were found in TDWDocRevMigrationClass."));
        return;
    }
    QList<QDateTime> dates;
    for (const auto &iteration : *iterations)
        dates.append(iteration->dateValue(QStringLiteral("iterationStartTime")));
    m_backupIterationDates = dates;
}
