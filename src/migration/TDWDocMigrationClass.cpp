/*
 * Converts each old item into a new Doc, in the store the run picks for its account username and
 * service. It copies the attributes each source version had and fills in the ones it lacked.
 * newBatch must run before migrateObject, because giveVersion3Folder finds the account folder in
 * the username-to-account cache it fills. Version-3 items get a fresh folder, and bookmarks with
 * no backed-up revision get a new folder beside their old one; both are made through the run's
 * journal. The "deleted" flag is copied from version 8 on. Before that it depends on whether a
 * revision or sighting was seen in the account's last list iteration.
 */
#include "migration/TDWDocMigrationClass.h"

#include "common/TDWFileMgr.h"
#include "common/TDWServiceIds.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWEntityFetch.h"
#include "migration/TDWLegacyMigrationRun.h"
#include "migration/TDWMigrationUtils.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWEntityDescription.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The "exportStatus" value counted as backed up: one such revision keeps a bookmark's dirPath as
// copied from the old item.
const int BackedUp = 3;

// The folder part and the last component of a relative path ("" and the path when it has no "/").
QString folderPart(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString lastComponent(const QString &path)
{
    // For "a/b/c", lastIndexOf gives 3 and mid(4) is "c"; with no slash, -1 + 1 = 0 returns the
    // whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString joined(const QString &folder, const QString &name)
{
    // An empty folder stands for the items folder itself, so no leading "/" is added: joined("",
    // "x") is "x", joined("acct", "x") is "acct/x".
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

} // namespace

// Reloads the destination accounts before a batch; when they cannot be read it returns false and
// leaves the previous cache as it was.
bool TDWDocMigrationClass::newBatch(TDWManagedObjectContext &, TDWManagedObjectContext &dest)
{
    auto accounts = TDWMigrationUtils::accountsByUsername(dest);
    if (!accounts)
        return false;
    m_accountsByUsername = std::move(*accounts);
    return true;
}

bool TDWDocMigrationClass::migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &source, int sourceVersion,
                                         TDWManagedObjectContext &dest)
{
    const TDWManagedObjectPtr oldAccount = object->objectValue(QStringLiteral("account"));
    // An item with no account gets an empty username, which then goes into the store lookup and
    // into "accountUsername".
    const QString username = oldAccount ? oldAccount->stringValue(QStringLiteral("username")) : QString();
    const QString service = TDWMigrationUtils::serviceOfDoc(object, sourceVersion);
    const TDWPersistentStorePtr store = m_run.storeForAccountUsername(username, service);
    // An item with no store is reported and skipped, but true is returned so the batch goes on;
    // only a version-3 folder failure returns false.
    if (!store) {
        m_run.reportUnconverted(QStringLiteral("the item"), QStringLiteral("%1 of %2 (%3)").arg(object->stringValue(QStringLiteral("docId")), username, service));
        return true;
    }
    const TDWManagedObjectPtr doc = dest.insertNewObject(QStringLiteral("Doc"), store);
    // "extensiblePropertiesData" exists only from version 7 on.
    if (sourceVersion >= 7)
        TDWMigrationUtils::copyValues(object, doc, {QStringLiteral("extensiblePropertiesData")});
    doc->setValue(QStringLiteral("accountUsername"), username);
    // Version-3 items have no dirPath, service or includeInStatus of their own: the service is
    // fixed to Docs, status inclusion is on, a folder is made, and deletion is judged from
    // sightings.
    if (sourceVersion == 3) {
        TDWMigrationUtils::copyValues(object, doc, {QStringLiteral("docId"), QStringLiteral("docType")});
        doc->setValue(QStringLiteral("includeInStatus"), true);
        doc->setValue(QStringLiteral("service"), TDWServiceIds::Docs);
        if (!giveVersion3Folder(object, doc, username, source))
            return false;
        setDeletedOnNewDoc(doc, object, true);
    } else {
        TDWMigrationUtils::copyValues(object, doc,
                                      {QStringLiteral("dirPath"), QStringLiteral("docId"), QStringLiteral("docType"), QStringLiteral("includeInStatus")});
        doc->setValue(QStringLiteral("service"), service);
        // From version 8 the deletion comes from the old item itself; version 4 keeps its
        // iteration links on sightings, versions 5 to 7 on revisions.
        if (sourceVersion >= 8)
            doc->setValue(QStringLiteral("deleted"), TDWMigrationUtils::docIsDeleted(object, sourceVersion));
        else
            setDeletedOnNewDoc(doc, object, sourceVersion == 4);
        if (object->stringValue(QStringLiteral("docType")) == QLatin1String("bookmark"))
            giveBookmarkFolder(object, doc, service);
    }
    TDWMigrationUtils::copyValues(object, doc, {QStringLiteral("insertDate"), QStringLiteral("modifiedDate")});
    // docType was set in both branches above, so it is read back from the new Doc to look up its
    // label in the service table.
    doc->setValue(QStringLiteral("docTypeLabel"),
                  m_engine.serviceTable().docTypeConfig(doc->stringValue(QStringLiteral("docType"))).value(QStringLiteral("label")).toString());
    // Mail fields exist only from version 10; for example allMailSeq 1001 gives 1000 / 1000 =
    // group 1, and 2001 gives group 2.
    if (sourceVersion >= 10) {
        TDWMigrationUtils::copyValues(object, doc,
                                      {QStringLiteral("messageHash"), QStringLiteral("allMailUid"), QStringLiteral("allMailSeq"),
                                       QStringLiteral("deletedDate"), QStringLiteral("isUnlabeledMessage")});
        // Truncating division, as the groups were first made: 0 and 1 to 1000 are group 0.
        doc->setValue(QStringLiteral("allMailSeqGroup"), (object->integerValue(QStringLiteral("allMailSeq")) - 1) / 1000);
    } else {
        // Earlier stores had no such flag, so every older item is marked labeled.
        doc->setValue(QStringLiteral("isUnlabeledMessage"), false);
    }
    return true;
}

bool TDWDocMigrationClass::giveVersion3Folder(const TDWManagedObjectPtr &object, const TDWManagedObjectPtr &doc, const QString &username,
                                              TDWManagedObjectContext &source)
{
    // The sighting and account are checked before the folder test, so a version-3 folder item with
    // neither still makes migrateObject return false.
    const TDWManagedObjectPtr sighting = mostRecentDocMetaRevForDoc(object, source);
    if (!sighting) {
        tdwLog(QStringLiteral("ERROR: Unable to find sourceDocMetaRev"));
        return false;
    }
    const TDWManagedObjectPtr account = m_accountsByUsername.value(username);
    if (!account) {
        tdwLog(QStringLiteral("ERROR: Unable to find destination account"));
        return false;
    }
    // A folder item has no files of its own.
    if (object->stringValue(QStringLiteral("docType")) == QLatin1String("folder"))
        return true;
    const QString accountDir = account->stringValue(QStringLiteral("dirPath"));
    const QString docsFolder = TDWFileMgr::backedUpItemsPathForService(TDWServiceIds::Docs);
    // Only the last extension goes: a sighting titled "Report.final.doc" gives the folder name
    // "Report.final".
    const QString title = QFileInfo(sighting->stringValue(QStringLiteral("title"))).completeBaseName();
    TDWError error;
    // Made through the journal, so an interrupted run takes it away again; the name made may
    // differ from title when that name is taken.
    const QString folder = m_run.journal().createDirectoryIn(QDir(docsFolder).filePath(accountDir), title, &error);
    if (folder.isEmpty()) {
        tdwLog(QStringLiteral("ERROR: Unable to create the folder of item %1: %2").arg(object->stringValue(QStringLiteral("docId")), error.description()));
        return false;
    }
    // Stored relative to the docs items folder, using the name actually made rather than title.
    doc->setValue(QStringLiteral("dirPath"), joined(accountDir, QFileInfo(folder).fileName()));
    return true;
}

void TDWDocMigrationClass::giveBookmarkFolder(const TDWManagedObjectPtr &object, const TDWManagedObjectPtr &doc, const QString &service)
{
    // Any backed-up revision leaves the copied dirPath in place and makes no folder.
    for (const auto &rev : object->objectsValue(QStringLiteral("docRevs")))
        if (rev->integerValue(QStringLiteral("exportStatus")) == BackedUp)
            return;
    const QString oldDir = object->stringValue(QStringLiteral("dirPath"));
    QString name = lastComponent(oldDir);
    name.remove(QLatin1Char('\r'));
    name.remove(QLatin1Char('\n'));
    // Cut to 32 characters before trimming, so spaces at the cut are dropped too: " My\r\nPage "
    // becomes "MyPage", and a name of only spaces and line breaks becomes "blank".
    name = name.left(32).trimmed();
    if (name.isEmpty())
        name = QStringLiteral("blank");
    // The new folder goes in the same parent as the old one, under the service's items folder; the
    // old folder is left as it is.
    const QString parent = folderPart(oldDir);
    TDWError error;
    const QString folder = m_run.journal().createDirectoryIn(QDir(TDWFileMgr::backedUpItemsPathForService(service)).filePath(parent), name, &error);
    // Without a new folder the bookmark keeps its old one.
    if (folder.isEmpty()) {
        tdwLog(QStringLiteral("ERROR: Unable to create the folder of bookmark %1: %2").arg(object->stringValue(QStringLiteral("docId")), error.description()));
        return;
    }
    doc->setValue(QStringLiteral("dirPath"), joined(parent, QFileInfo(folder).fileName()));
}

TDWManagedObjectPtr TDWDocMigrationClass::mostRecentDocMetaRevForDoc(const TDWManagedObjectPtr &doc, TDWManagedObjectContext &moc)
{
    // Sorted newest first by insertDate and limited to one; a failed fetch and an empty result
    // both give null.
    const auto found = TDWEntityFetch(moc, QStringLiteral("DocMetaRev"))
                           .where(QStringLiteral("docRev.doc = %@"), {TDWEntityFetch::argument(doc)})
                           .sortedBy({TDWSortDescriptor(QStringLiteral("insertDate"), false)})
                           .limit(1)
                           .objects(nullptr);
    return found && !found->isEmpty() ? found->first() : nullptr;
}

void TDWDocMigrationClass::setDeletedOnNewDoc(const TDWManagedObjectPtr &newDoc, const TDWManagedObjectPtr &oldDoc, bool usesMetaRevs)
{
    const TDWManagedObjectPtr account = oldDoc->objectValue(QStringLiteral("account"));
    // The service is read from the new Doc, so it must be set before this call; migrateObject sets
    // it first in both branches.
    const QString key = TDWMigrationUtils::lastListIterationKey(newDoc->stringValue(QStringLiteral("service")));
    // A null object ID stands in when there is no account or its entity lacks this service's
    // iteration relationship.
    const TDWManagedObjectID reference =
        account && account->entity().relationship(key) ? account->objectIDValue(key) : TDWManagedObjectID();
    bool seen = false;
    for (const auto &rev : oldDoc->objectsValue(QStringLiteral("docRevs"))) {
        if (!usesMetaRevs) {
            seen = seen || rev->objectIDValue(QStringLiteral("iterationLastSeen")) == reference;
            continue;
        }
        for (const auto &sighting : rev->objectsValue(QStringLiteral("docMetaRevs")))
            seen = seen || sighting->objectIDValue(QStringLiteral("iterationLastSeen")) == reference;
    }
    // The item counts as deleted unless at least one revision or sighting points at the reference
    // iteration.
    newDoc->setValue(QStringLiteral("deleted"), !seen);
}
