/*
 * Describes in code the schema of the old master store at each supported version, so an old
 * store's version can be recognised and its objects read under the matching model. build assembles
 * a model in three steps, iterations and accounts, then items and revisions, then mail, each
 * adding entities, attributes and relationships by version ranges, and then finalizes it. model
 * caches one finished model per version behind a mutex, and versionOfStoreMetadata tries the
 * versions in order against a store's metadata. Every entity is placed in the single Configuration
 * configuration.
 */
#include "migration/TDWLegacyModels.h"

#include "platform/foundation/TDWLog.h"

#include <QHash>

#include <mutex>

namespace {

using Type = TDWAttributeType;

// Every entity declared here carries these two dates; the entity is returned so further attributes
// chain on.
TDWEntityDescription &stamped(TDWEntityDescription &entity)
{
    return entity.addAttribute(QStringLiteral("insertDate"), Type::Date).addAttribute(QStringLiteral("modifiedDate"), Type::Date);
}

// From version 7 on every entity the migrators copy it from kept its extra
// named values as an archived dictionary.
TDWEntityDescription &extensibleFrom7(TDWEntityDescription &entity, int version)
{
    if (version >= 7)
        entity.addAttribute(QStringLiteral("extensiblePropertiesData"), Type::Json);
    return entity;
}

// Iterations gain outdated only at 11. Account flags and last-list links each live over a range of
// versions: version 6, for example, has dirPath, docsEnabled, calendarEnabled and contactsEnabled
// with lastDocListIteration, lastCalendarListIteration and lastContactListIteration, and no
// enabled. From 8 those flags and links are gone and the account has serviceSettings instead.
void addIterationsAndAccounts(TDWManagedObjectModel &model, int version)
{
    const QStringList master{TDWLegacyModels::Configuration};
    auto &iteration = stamped(model.addEntity(QStringLiteral("BackupIteration"), master))
                          .addAttribute(QStringLiteral("iterationStartTime"), Type::Date)
                          .addAttribute(QStringLiteral("iterationEndTime"), Type::Date);
    extensibleFrom7(iteration, version);
    if (version >= 11)
        iteration.addAttribute(QStringLiteral("outdated"), Type::Boolean);

    // docs names Doc, which addDocs declares later; finalize checks the pair with its inverse
    // account.
    auto &account = stamped(model.addEntity(QStringLiteral("Account"), master))
                        .addAttribute(QStringLiteral("username"), Type::String)
                        .addAttribute(QStringLiteral("lastStatus"), Type::Integer)
                        .addToMany(QStringLiteral("docs"), QStringLiteral("Doc"), QStringLiteral("account"), TDWDeleteRule::Cascade);
    extensibleFrom7(account, version);
    if (version >= 4)
        account.addAttribute(QStringLiteral("dirPath"), Type::String);
    // Version 4 has both dirPath and enabled; enabled ends there.
    if (version <= 4)
        account.addAttribute(QStringLiteral("enabled"), Type::Boolean);
    // The last-list links name no inverse, so BackupIteration gets no relationship back.
    if (version <= 7)
        account.addToOne(QStringLiteral("lastDocListIteration"), QStringLiteral("BackupIteration"));
    if (version >= 5 && version <= 7)
        account.addAttribute(QStringLiteral("docsEnabled"), Type::Boolean)
            .addAttribute(QStringLiteral("calendarEnabled"), Type::Boolean)
            .addToOne(QStringLiteral("lastCalendarListIteration"), QStringLiteral("BackupIteration"));
    if (version >= 6 && version <= 7)
        account.addAttribute(QStringLiteral("contactsEnabled"), Type::Boolean)
            .addToOne(QStringLiteral("lastContactListIteration"), QStringLiteral("BackupIteration"));
    if (version == 7)
        account.addToOne(QStringLiteral("lastReaderListIteration"), QStringLiteral("BackupIteration"));
    if (version >= 10)
        account.addAttribute(QStringLiteral("autoAddNewLabels"), Type::Boolean).addAttribute(QStringLiteral("backupUnlabeled"), Type::Boolean);

    if (version >= 8) {
        account.addToMany(QStringLiteral("serviceSettings"), QStringLiteral("AccountServiceSetting"), QStringLiteral("account"),
                          TDWDeleteRule::Cascade);
        auto &setting = stamped(model.addEntity(QStringLiteral("AccountServiceSetting"), master))
                            .addAttribute(QStringLiteral("service"), Type::String)
                            .addAttribute(QStringLiteral("enabled"), Type::Boolean)
                            // Named by the old release, never read: the store manager names new store files.
                            .addAttribute(QStringLiteral("storeFilename"), Type::String)
                            .addAttribute(QStringLiteral("extensiblePropertiesData"), Type::Json)
                            .addToOne(QStringLiteral("account"), QStringLiteral("Account"), QStringLiteral("serviceSettings"))
                            .addToOne(QStringLiteral("lastListIteration"), QStringLiteral("BackupIteration"));
        if (version >= 11)
            setting.addAttribute(QStringLiteral("firstIterationStartTime"), Type::Date);
    }
}

// Items (Doc) and their revisions (DocRev). Revision dating changes at 11: up to 10 a revision
// points at the iterations it was first and last seen in, from 11 it holds firstSeenDate,
// lastSeenDate and obsoletedDate itself. Parent folders split the same way: versions 5 to 10 keep
// a parentFolders list on the revision, 11 has DocParent rows between two Docs, and up to 4
// titles, folders and flags live on DocMetaRev sightings of each revision.
void addDocs(TDWManagedObjectModel &model, int version)
{
    const QStringList master{TDWLegacyModels::Configuration};
    auto &doc = stamped(model.addEntity(QStringLiteral("Doc"), master))
                    .addAttribute(QStringLiteral("docId"), Type::String)
                    .addAttribute(QStringLiteral("docType"), Type::String)
                    .addToOne(QStringLiteral("account"), QStringLiteral("Account"), QStringLiteral("docs"))
                    .addToMany(QStringLiteral("docRevs"), QStringLiteral("DocRev"), QStringLiteral("doc"), TDWDeleteRule::Cascade);
    extensibleFrom7(doc, version);
    if (version >= 4)
        doc.addAttribute(QStringLiteral("dirPath"), Type::String).addAttribute(QStringLiteral("includeInStatus"), Type::Boolean);
    if (version >= 5)
        doc.addAttribute(QStringLiteral("service"), Type::String);
    if (version >= 10)
        doc.addAttribute(QStringLiteral("messageHash"), Type::String)
            .addAttribute(QStringLiteral("allMailUid"), Type::String)
            .addAttribute(QStringLiteral("allMailSeq"), Type::Integer)
            .addAttribute(QStringLiteral("deletedDate"), Type::Date)
            .addAttribute(QStringLiteral("isUnlabeledMessage"), Type::Boolean);
    if (version >= 11)
        doc.addAttribute(QStringLiteral("deleted"), Type::Boolean)
            .addToMany(QStringLiteral("parentDocs"), QStringLiteral("DocParent"), QStringLiteral("doc"), TDWDeleteRule::Cascade)
            .addToMany(QStringLiteral("childDocs"), QStringLiteral("DocParent"), QStringLiteral("parentDoc"), TDWDeleteRule::Cascade);

    auto &rev = stamped(model.addEntity(QStringLiteral("DocRev"), master))
                    .addAttribute(QStringLiteral("etag"), Type::String)
                    .addAttribute(QStringLiteral("dirPath"), Type::String)
                    .addAttribute(QStringLiteral("filePath"), Type::String)
                    .addAttribute(QStringLiteral("contentUrl"), Type::String)
                    .addAttribute(QStringLiteral("exportStatus"), Type::Integer)
                    .addAttribute(QStringLiteral("exportType"), Type::String)
                    .addAttribute(QStringLiteral("lastExportAttemptDate"), Type::Date)
                    .addAttribute(QStringLiteral("lastExportFailureError"), Type::String)
                    .addToOne(QStringLiteral("doc"), QStringLiteral("Doc"), QStringLiteral("docRevs"));
    extensibleFrom7(rev, version);
    if (version <= 10)
        rev.addToOne(QStringLiteral("iterationFirstSeen"), QStringLiteral("BackupIteration"))
            .addToOne(QStringLiteral("iterationLastSeen"), QStringLiteral("BackupIteration"));
    // Our store keeps no many-to-many relationship: the parent folders of a
    // revision (or sighting) are kept as the list of those items' "docId", all
    // their readers need (the parent lies in the revision's own account).
    if (version >= 5 && version <= 10)
        rev.addAttribute(QStringLiteral("parentFolders"), Type::Json);
    // From 5 the revision itself holds the descriptive fields that up to 4 only DocMetaRev holds,
    // plus lastModifiedName.
    if (version >= 5)
        rev.addAttribute(QStringLiteral("title"), Type::String)
            .addAttribute(QStringLiteral("starred"), Type::Boolean)
            .addAttribute(QStringLiteral("hidden"), Type::Boolean)
            .addAttribute(QStringLiteral("viewedByMe"), Type::Boolean)
            .addAttribute(QStringLiteral("ownerName"), Type::String)
            .addAttribute(QStringLiteral("ownerEmail"), Type::String)
            .addAttribute(QStringLiteral("lastModifiedName"), Type::String)
            .addAttribute(QStringLiteral("lastModifiedEmail"), Type::String)
            .addAttribute(QStringLiteral("lastModifiedDate"), Type::Date)
            .addAttribute(QStringLiteral("publishDate"), Type::Date);
    if (version >= 6)
        rev.addAttribute(QStringLiteral("xmlString"), Type::String).addAttribute(QStringLiteral("photoEtag"), Type::String);
    if (version >= 7)
        rev.addAttribute(QStringLiteral("shared"), Type::Boolean).addAttribute(QStringLiteral("liked"), Type::Boolean);
    if (version >= 8)
        rev.addAttribute(QStringLiteral("latest"), Type::Boolean);
    if (version >= 10)
        rev.addAttribute(QStringLiteral("from"), Type::String)
            .addAttribute(QStringLiteral("to"), Type::String)
            .addAttribute(QStringLiteral("who"), Type::String)
            .addAttribute(QStringLiteral("notLatestDate"), Type::Date)
            .addAttribute(QStringLiteral("sortTitle"), Type::String)
            .addAttribute(QStringLiteral("isUnread"), Type::Boolean);
    if (version >= 11)
        rev.addAttribute(QStringLiteral("firstSeenDate"), Type::Date)
            .addAttribute(QStringLiteral("lastSeenDate"), Type::Date)
            .addAttribute(QStringLiteral("obsoletedDate"), Type::Date);

    // Both ends of the DocMetaRev link are declared, docMetaRevs here and docRev on the new
    // entity, each naming the other as inverse.
    if (version <= 4) {
        rev.addToMany(QStringLiteral("docMetaRevs"), QStringLiteral("DocMetaRev"), QStringLiteral("docRev"), TDWDeleteRule::Cascade);
        stamped(model.addEntity(QStringLiteral("DocMetaRev"), master))
            .addAttribute(QStringLiteral("title"), Type::String)
            .addAttribute(QStringLiteral("parentFolders"), Type::Json)
            .addAttribute(QStringLiteral("hidden"), Type::Boolean)
            .addAttribute(QStringLiteral("starred"), Type::Boolean)
            .addAttribute(QStringLiteral("viewedByMe"), Type::Boolean)
            .addAttribute(QStringLiteral("ownerName"), Type::String)
            .addAttribute(QStringLiteral("ownerEmail"), Type::String)
            .addAttribute(QStringLiteral("lastModifiedEmail"), Type::String)
            .addAttribute(QStringLiteral("lastModifiedDate"), Type::Date)
            .addAttribute(QStringLiteral("publishDate"), Type::Date)
            .addToOne(QStringLiteral("docRev"), QStringLiteral("DocRev"), QStringLiteral("docMetaRevs"))
            .addToOne(QStringLiteral("iterationFirstSeen"), QStringLiteral("BackupIteration"))
            .addToOne(QStringLiteral("iterationLastSeen"), QStringLiteral("BackupIteration"));
    }
    // A DocParent row joins a child Doc (doc) to a parent Doc (parentDoc) with its own dating and
    // assocCurrent; the inverse lists parentDocs and childDocs are added to Doc above under the
    // same version check.
    if (version >= 11)
        stamped(model.addEntity(QStringLiteral("DocParent"), master))
            .addAttribute(QStringLiteral("assocCurrent"), Type::Boolean)
            .addAttribute(QStringLiteral("firstSeenDate"), Type::Date)
            .addAttribute(QStringLiteral("lastSeenDate"), Type::Date)
            .addAttribute(QStringLiteral("obsoletedDate"), Type::Date)
            .addToOne(QStringLiteral("doc"), QStringLiteral("Doc"), QStringLiteral("parentDocs"))
            .addToOne(QStringLiteral("parentDoc"), QStringLiteral("Doc"), QStringLiteral("childDocs"));
}

// Mail exists only from 10. It extends Account, so build must run addIterationsAndAccounts first.
// Version 10 has folders and items, with the folder's extra values in its archived dictionary; 11
// adds dating and current flags to both, the folder's type and encoded path, and the
// BackupSettingHistory entity.
void addMail(TDWManagedObjectModel &model, int version)
{
    if (version < 10)
        return;
    const QStringList master{TDWLegacyModels::Configuration};
    model.declaredEntity(QStringLiteral("Account"))
        ->addToMany(QStringLiteral("mailFolders"), QStringLiteral("MailFolder"), QStringLiteral("account"), TDWDeleteRule::Cascade);
    auto &folder = stamped(model.addEntity(QStringLiteral("MailFolder"), master))
                       .addAttribute(QStringLiteral("folderPath"), Type::String)
                       .addAttribute(QStringLiteral("backup"), Type::Boolean)
                       // Up to version 10 the folder's count, type and encoded path lived here.
                       .addAttribute(QStringLiteral("extensiblePropertiesData"), Type::Json)
                       .addToOne(QStringLiteral("account"), QStringLiteral("Account"), QStringLiteral("mailFolders"))
                       .addToMany(QStringLiteral("mailItems"), QStringLiteral("MailItem"), QStringLiteral("mailFolder"), TDWDeleteRule::Cascade);
    auto &item = stamped(model.addEntity(QStringLiteral("MailItem"), master))
                     .addAttribute(QStringLiteral("messageHash"), Type::String)
                     .addToOne(QStringLiteral("mailFolder"), QStringLiteral("MailFolder"), QStringLiteral("mailItems"));
    if (version < 11)
        return;
    folder.addAttribute(QStringLiteral("firstSeenDate"), Type::Date)
        .addAttribute(QStringLiteral("lastSeenDate"), Type::Date)
        .addAttribute(QStringLiteral("obsoletedDate"), Type::Date)
        .addAttribute(QStringLiteral("current"), Type::Boolean)
        .addAttribute(QStringLiteral("folderType"), Type::Integer)
        .addAttribute(QStringLiteral("encodedFolderPath"), Type::String);
    item.addAttribute(QStringLiteral("current"), Type::Boolean)
        .addAttribute(QStringLiteral("firstSeenDate"), Type::Date)
        .addAttribute(QStringLiteral("obsoletedDate"), Type::Date);

    model.declaredEntity(QStringLiteral("Account"))
        ->addToMany(QStringLiteral("settingHistories"), QStringLiteral("BackupSettingHistory"), QStringLiteral("account"),
                    TDWDeleteRule::Cascade);
    stamped(model.addEntity(QStringLiteral("BackupSettingHistory"), master))
        .addAttribute(QStringLiteral("service"), Type::String)
        .addAttribute(QStringLiteral("settingName"), Type::String)
        .addAttribute(QStringLiteral("current"), Type::Boolean)
        .addAttribute(QStringLiteral("backupEnabled"), Type::Boolean)
        .addAttribute(QStringLiteral("firstSeenDate"), Type::Date)
        .addAttribute(QStringLiteral("obsoletedDate"), Type::Date)
        .addToOne(QStringLiteral("account"), QStringLiteral("Account"), QStringLiteral("settingHistories"));
}

// The steps run in this order because addMail extends Account, which the first step declares. A
// model named by its version, as v8, that fails to finalize is logged and answered as null.
std::shared_ptr<const TDWManagedObjectModel> build(int version)
{
    auto model = std::make_shared<TDWManagedObjectModel>(QStringLiteral("v%1").arg(version));
    addIterationsAndAccounts(*model, version);
    addDocs(*model, version);
    addMail(*model, version);
    TDWError error;
    if (!model->finalize(&error)) {
        tdwLog(QStringLiteral("ERROR: The model v%1 is inconsistent: %2").arg(version).arg(error.description()));
        return nullptr;
    }
    return model;
}

} // namespace

// The versions with a known model, lowest first; versionOfStoreMetadata depends on that order.
QList<int> TDWLegacyModels::versions()
{
    return {3, 4, 5, 6, 7, 8, 10, 11};
}

std::shared_ptr<const TDWManagedObjectModel> TDWLegacyModels::model(int version)
{
    // Function-local statics, created on first use; the mutex guards the hash and the build of a
    // missing model. An unknown version returns null before locking. A failed build leaves null in
    // the hash, so the next call for that version builds again.
    static std::mutex mutex;
    static QHash<int, std::shared_ptr<const TDWManagedObjectModel>> models;
    if (!versions().contains(version))
        return nullptr;
    std::lock_guard lock(mutex);
    auto &model = models[version];
    if (!model)
        model = build(version);
    return model;
}

int TDWLegacyModels::versionOfStoreMetadata(const QVariantMap &metadata)
{
    // The first version, lowest first, whose model matches the Configuration part of the metadata
    // wins; models that failed to build are skipped, and 0 means no version matched.
    for (int version : versions()) {
        const auto candidate = model(version);
        if (candidate && candidate->isConfigurationCompatibleWithStoreMetadata(Configuration, metadata))
            return version;
    }
    return 0;
}
