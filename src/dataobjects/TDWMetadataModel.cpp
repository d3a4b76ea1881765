#include "dataobjects/TDWMetadataModel.h"

#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWBackupSettingHistory.h"
#include "dataobjects/TDWDataProperty.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocParent.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMailItem.h"
#include "platform/foundation/TDWLog.h"

namespace {

using Type = TDWAttributeType;

template<class T>
TDWObjectFactory factory()
{
    return [] { return std::make_shared<T>(); };
}

// Every entity carries its insert and save stamps.
TDWEntityDescription &stamped(TDWEntityDescription &entity)
{
    return entity.addAttribute(QStringLiteral("insertDate"), Type::Date).addAttribute(QStringLiteral("modifiedDate"), Type::Date);
}

// Entities whose classes keep extra named values beside their attributes.
TDWEntityDescription &extensible(TDWEntityDescription &entity)
{
    return stamped(entity).addAttribute(QStringLiteral("extensiblePropertiesData"), Type::Json);
}

// Flags that fetches test with "= 0" or "= 1" get a value from the start, so a
// record nobody set still answers those tests.
TDWAttributeOptions flag(bool value)
{
    return {.defaultValue = value};
}

void addMasterEntities(TDWManagedObjectModel &model)
{
    const QStringList master{TDWMetadataModel::MasterConfiguration};
    extensible(model.addEntity(QStringLiteral("Account"), master, factory<TDWAccount>()))
        .addAttribute(QStringLiteral("username"), Type::String, {.indexed = true})
        .addAttribute(QStringLiteral("lastStatus"), Type::Integer)
        .addAttribute(QStringLiteral("dirPath"), Type::String)
        .addAttribute(QStringLiteral("backupUnlabeled"), Type::Boolean)
        .addAttribute(QStringLiteral("autoAddNewLabels"), Type::Boolean)
        .addToMany(QStringLiteral("serviceSettings"), QStringLiteral("AccountServiceSetting"), QStringLiteral("account"),
                   TDWDeleteRule::Cascade);

    extensible(model.addEntity(QStringLiteral("AccountServiceSetting"), master, factory<TDWAccountServiceSetting>()))
        .addAttribute(QStringLiteral("service"), Type::String)
        .addAttribute(QStringLiteral("enabled"), Type::Boolean, flag(false))
        .addAttribute(QStringLiteral("firstIterationStartTime"), Type::Date)
        .addAttribute(QStringLiteral("storeFilename"), Type::String)
        .addAttribute(QStringLiteral("downloadCountsUpToDate"), Type::Boolean, flag(false))
        .addAttribute(QStringLiteral("numDownloadsPending"), Type::Integer, {.defaultValue = 0})
        .addAttribute(QStringLiteral("numDownloadsFailed"), Type::Integer, {.defaultValue = 0})
        .addAttribute(QStringLiteral("numDownloadsDone"), Type::Integer, {.defaultValue = 0})
        .addAttribute(QStringLiteral("numDownloadsMissing"), Type::Integer, {.defaultValue = 0})
        .addAttribute(QStringLiteral("numDownloadsNoBackup"), Type::Integer, {.defaultValue = 0})
        .addToOne(QStringLiteral("account"), QStringLiteral("Account"), QStringLiteral("serviceSettings"))
        .addToOne(QStringLiteral("lastListIteration"), QStringLiteral("BackupIteration"));

    stamped(model.addEntity(QStringLiteral("BackupIteration"), master, factory<TDWBackupIteration>()))
        .addAttribute(QStringLiteral("iterationStartTime"), Type::Date, {.indexed = true})
        .addAttribute(QStringLiteral("iterationEndTime"), Type::Date)
        .addAttribute(QStringLiteral("outdated"), Type::Boolean, flag(false));
}

void addItemEntities(TDWManagedObjectModel &model)
{
    const QStringList accountService{TDWMetadataModel::AccountServiceConfiguration};
    extensible(model.addEntity(QStringLiteral("Doc"), accountService, factory<TDWDoc>()))
        .addAttribute(QStringLiteral("service"), Type::String)
        .addAttribute(QStringLiteral("accountUsername"), Type::String)
        .addAttribute(QStringLiteral("docId"), Type::String, {.indexed = true})
        .addAttribute(QStringLiteral("docType"), Type::String)
        .addAttribute(QStringLiteral("docTypeLabel"), Type::String)
        .addAttribute(QStringLiteral("dirPath"), Type::String)
        .addAttribute(QStringLiteral("includeInStatus"), Type::Boolean, flag(true))
        .addAttribute(QStringLiteral("deleted"), Type::Boolean, flag(false))
        .addAttribute(QStringLiteral("deletedDate"), Type::Date)
        .addAttribute(QStringLiteral("messageHash"), Type::String)
        .addAttribute(QStringLiteral("allMailUid"), Type::String)
        .addAttribute(QStringLiteral("allMailSeq"), Type::Integer)
        .addAttribute(QStringLiteral("allMailSeqGroup"), Type::Integer)
        .addAttribute(QStringLiteral("isUnlabeledMessage"), Type::Boolean, flag(false))
        .addAttribute(QStringLiteral("gmailMessageId"), Type::String, {.indexed = true})
        .addAttribute(QStringLiteral("gmailThreadId"), Type::String)
        .addAttribute(QStringLiteral("databaseFilePath"), Type::String)
        .addAttribute(QStringLiteral("databaseLastUpdatedTime"), Type::Date)
        .addToMany(QStringLiteral("docRevs"), QStringLiteral("DocRev"), QStringLiteral("doc"), TDWDeleteRule::Cascade)
        .addToMany(QStringLiteral("mailItems"), QStringLiteral("MailItem"), QStringLiteral("messageDoc"), TDWDeleteRule::Cascade)
        // A link names two items; without either it names nothing, so it goes with them.
        .addToMany(QStringLiteral("parentDocs"), QStringLiteral("DocParent"), QStringLiteral("doc"), TDWDeleteRule::Cascade)
        .addToMany(QStringLiteral("childDocs"), QStringLiteral("DocParent"), QStringLiteral("parentDoc"), TDWDeleteRule::Cascade)
        // Items by All Mail sequence number; with the deleted flag beside it, a
        // warm pass over All Mail checks that the live items are numbered 1 to
        // their count from the index alone. Not the flag first: the planner
        // would then start every join on live items from it.
        .addIndex({QStringLiteral("allMailSeq"), QStringLiteral("deleted")});

    extensible(model.addEntity(QStringLiteral("DocRev"), accountService, factory<TDWDocRev>()))
        .addAttribute(QStringLiteral("etag"), Type::String)
        .addAttribute(QStringLiteral("dirPath"), Type::String)
        .addAttribute(QStringLiteral("filePath"), Type::String)
        .addAttribute(QStringLiteral("contentUrl"), Type::String)
        .addAttribute(QStringLiteral("contentUrlDate"), Type::Date)
        .addAttribute(QStringLiteral("exportStatus"), Type::Integer, {.defaultValue = 0})
        .addAttribute(QStringLiteral("exportType"), Type::String)
        .addAttribute(QStringLiteral("lastExportAttemptDate"), Type::Date)
        .addAttribute(QStringLiteral("lastExportFailureError"), Type::String)
        .addAttribute(QStringLiteral("title"), Type::String, {.caseInsensitiveKey = true})
        .addAttribute(QStringLiteral("sortTitle"), Type::String)
        .addAttribute(QStringLiteral("starred"), Type::Boolean)
        .addAttribute(QStringLiteral("hidden"), Type::Boolean)
        .addAttribute(QStringLiteral("shared"), Type::Boolean)
        .addAttribute(QStringLiteral("liked"), Type::Boolean)
        .addAttribute(QStringLiteral("viewedByMe"), Type::Boolean)
        .addAttribute(QStringLiteral("isUnread"), Type::Boolean)
        .addAttribute(QStringLiteral("ownerName"), Type::String)
        .addAttribute(QStringLiteral("ownerEmail"), Type::String)
        .addAttribute(QStringLiteral("lastModifiedName"), Type::String)
        .addAttribute(QStringLiteral("lastModifiedEmail"), Type::String)
        .addAttribute(QStringLiteral("lastModifiedDate"), Type::Date)
        .addAttribute(QStringLiteral("publishDate"), Type::Date)
        .addAttribute(QStringLiteral("firstSeenDate"), Type::Date)
        .addAttribute(QStringLiteral("lastSeenDate"), Type::Date)
        .addAttribute(QStringLiteral("obsoletedDate"), Type::Date)
        .addAttribute(QStringLiteral("latest"), Type::Boolean, flag(false))
        .addAttribute(QStringLiteral("xmlString"), Type::String)
        .addAttribute(QStringLiteral("photoEtag"), Type::String)
        .addAttribute(QStringLiteral("to"), Type::String)
        .addAttribute(QStringLiteral("from"), Type::String)
        .addAttribute(QStringLiteral("cc"), Type::String)
        .addAttribute(QStringLiteral("who"), Type::String)
        .addAttribute(QStringLiteral("content"), Type::String)
        .addAttribute(QStringLiteral("summary"), Type::String)
        .addAttribute(QStringLiteral("location"), Type::String)
        .addAttribute(QStringLiteral("timeZone"), Type::String)
        .addAttribute(QStringLiteral("accessRole"), Type::String)
        .addAttribute(QStringLiteral("messageFlags"), Type::Integer)
        // The backed-up file's length and SHA-256 digest as it was written (none before they were recorded).
        .addAttribute(QStringLiteral("fileSize"), Type::Integer)
        .addAttribute(QStringLiteral("fileDigest"), Type::Binary)
        .addToOne(QStringLiteral("doc"), QStringLiteral("Doc"), QStringLiteral("docRevs"))
        // An item's revisions by date: the revision at a snapshot, the retrieval candidate.
        .addIndex({QStringLiteral("doc"), QStringLiteral("firstSeenDate")})
        // Revisions by what they await (the download queue, the rule update, the
        // counts): in a store where nearly all are backed up, the few waiting are
        // found without reading every latest revision; with the item at hand the
        // counts are read from the index alone.
        .addIndex({QStringLiteral("exportStatus"), QStringLiteral("latest"), QStringLiteral("doc")})
        // The check for missing files: the backed-up revisions' paths in row order,
        // a batch after another, from the index alone (a fifth of the table's pages);
        // new rows land at the end of their status's range.
        .addIndex({QStringLiteral("exportStatus"), QStringLiteral("pk"), QStringLiteral("filePath")})
        // Pages of revisions in title order (ties by row id, as fetches break them),
        // with the validity dates at hand, so a page is read from the index alone.
        .addIndex({QStringLiteral("title[c]"), QStringLiteral("pk"), QStringLiteral("firstSeenDate"), QStringLiteral("obsoletedDate")})
        // The item list's default order (newest first, then title, ties by row id),
        // so a page is read from the index on from the row before it; with the
        // current flag and the validity dates at hand, a row outside the list
        // (not current, not valid at the snapshot, not ended by it) is passed over
        // without reading it from the table.
        .addIndex({QStringLiteral("lastModifiedDate DESC"), QStringLiteral("title[c]"), QStringLiteral("pk"), QStringLiteral("latest"),
                   QStringLiteral("firstSeenDate"), QStringLiteral("obsoletedDate")})
        // The revisions ended before a date (the purges): a seek among the ended
        // ones alone. Only ended revisions are in it, so the counts at a snapshot
        // (no end date, or a later one) cannot take it and keep their plans.
        .addIndexWhereSet({QStringLiteral("obsoletedDate")}, QStringLiteral("obsoletedDate"));

    stamped(model.addEntity(QStringLiteral("DocParent"), accountService, factory<TDWDocParent>()))
        .addAttribute(QStringLiteral("assocCurrent"), Type::Boolean, flag(false))
        .addAttribute(QStringLiteral("firstSeenDate"), Type::Date)
        .addAttribute(QStringLiteral("lastSeenDate"), Type::Date)
        .addAttribute(QStringLiteral("obsoletedDate"), Type::Date)
        .addToOne(QStringLiteral("doc"), QStringLiteral("Doc"), QStringLiteral("parentDocs"))
        .addToOne(QStringLiteral("parentDoc"), QStringLiteral("Doc"), QStringLiteral("childDocs"));
}

void addMailAndBookkeepingEntities(TDWManagedObjectModel &model)
{
    const QStringList accountService{TDWMetadataModel::AccountServiceConfiguration};
    stamped(model.addEntity(QStringLiteral("MailFolder"), accountService, factory<TDWMailFolder>()))
        .addAttribute(QStringLiteral("accountUsername"), Type::String)
        .addAttribute(QStringLiteral("folderPath"), Type::String, {.indexed = true, .caseInsensitiveKey = true})
        .addAttribute(QStringLiteral("encodedFolderPath"), Type::String)
        .addAttribute(QStringLiteral("messageTag"), Type::String)
        .addAttribute(QStringLiteral("folderType"), Type::Integer)
        .addAttribute(QStringLiteral("numMessages"), Type::Integer)
        .addAttribute(QStringLiteral("backup"), Type::Boolean, flag(false))
        .addAttribute(QStringLiteral("current"), Type::Boolean, flag(false))
        .addAttribute(QStringLiteral("firstSeenDate"), Type::Date)
        .addAttribute(QStringLiteral("lastSeenDate"), Type::Date)
        .addAttribute(QStringLiteral("obsoletedDate"), Type::Date)
        // What the server said of the folder when the last complete pass over
        // it ended (All Mail only; none before one did): a warm pass asks only
        // for what changed since.
        .addAttribute(QStringLiteral("uidValidity"), Type::Integer)
        .addAttribute(QStringLiteral("uidNext"), Type::Integer)
        .addAttribute(QStringLiteral("highestModSeq"), Type::Integer)
        .addAttribute(QStringLiteral("modSeqKeptDate"), Type::Date)
        .addAttribute(QStringLiteral("fullPassDate"), Type::Date)
        .addToMany(QStringLiteral("mailItems"), QStringLiteral("MailItem"), QStringLiteral("mailFolder"), TDWDeleteRule::Cascade);

    stamped(model.addEntity(QStringLiteral("MailItem"), accountService, factory<TDWMailItem>()))
        .addAttribute(QStringLiteral("messageHash"), Type::String)
        .addAttribute(QStringLiteral("current"), Type::Boolean, flag(false))
        .addAttribute(QStringLiteral("firstSeenDate"), Type::Date)
        .addAttribute(QStringLiteral("obsoletedDate"), Type::Date)
        .addAttribute(QStringLiteral("sequenceNumber"), Type::Integer)
        .addAttribute(QStringLiteral("sequenceGroup"), Type::Integer)
        .addAttribute(QStringLiteral("gmailMessageId"), Type::String, {.indexed = true})
        .addToOne(QStringLiteral("mailFolder"), QStringLiteral("MailFolder"), QStringLiteral("mailItems"))
        .addToOne(QStringLiteral("messageDoc"), QStringLiteral("Doc"), QStringLiteral("mailItems"))
        // A folder's messages by sequence number: the All Mail walk in batches.
        .addIndex({QStringLiteral("mailFolder"), QStringLiteral("sequenceNumber")})
        // The links ended before a date, which every listing deletes: a seek among
        // the ended ones alone, where the table held every message's links.
        .addIndexWhereSet({QStringLiteral("obsoletedDate")}, QStringLiteral("obsoletedDate"));

    stamped(model.addEntity(QStringLiteral("BackupSettingHistory"), accountService, factory<TDWBackupSettingHistory>()))
        .addAttribute(QStringLiteral("service"), Type::String)
        .addAttribute(QStringLiteral("settingName"), Type::String, {.indexed = true})
        .addAttribute(QStringLiteral("backupEnabled"), Type::Boolean, flag(false))
        .addAttribute(QStringLiteral("current"), Type::Boolean, flag(false))
        .addAttribute(QStringLiteral("firstSeenDate"), Type::Date)
        .addAttribute(QStringLiteral("obsoletedDate"), Type::Date);

    stamped(model.addEntity(QStringLiteral("DataProperty"), accountService, factory<TDWDataProperty>()))
        .addAttribute(QStringLiteral("tdwPropertyName"), Type::String, {.indexed = true})
        .addAttribute(QStringLiteral("tdwPropertyValue"), Type::String);
}

// The layouts stores were written with before the current one, oldest first,
// each with the step to the next.
void addEarlierLayouts(TDWManagedObjectModel &model)
{
    // Layout 1 of the account-and-service stores: revisions without their file's length and digest.
    model.addEarlierLayout(TDWMetadataModel::AccountServiceConfiguration, QStringLiteral("c9b3bad2e037cc750358bb2aca80a3e9feceaff730cb36e9472b0a36778e6869"),
                           TDWStoreLayoutStep::addingAttributes(QStringLiteral("DocRev"), {QStringLiteral("fileSize"), QStringLiteral("fileDigest")}));
    // Layout 2: mail folders without the state of the last pass over them.
    model.addEarlierLayout(TDWMetadataModel::AccountServiceConfiguration, QStringLiteral("5c3b38c600a0036213469c66512d98ce8a120da1f08f82d99f8e9378cd528b03"),
                           TDWStoreLayoutStep::addingAttributes(QStringLiteral("MailFolder"),
                                                                {QStringLiteral("uidValidity"), QStringLiteral("uidNext"), QStringLiteral("highestModSeq"),
                                                                 QStringLiteral("modSeqKeptDate"), QStringLiteral("fullPassDate")}));
}

} // namespace

std::shared_ptr<const TDWManagedObjectModel> TDWMetadataModel::build(const std::function<void(TDWManagedObjectModel &model)> &extend)
{
    auto model = std::make_shared<TDWManagedObjectModel>(TDWMetadataModel::VersionIdentifier);
    addMasterEntities(*model);
    addItemEntities(*model);
    addMailAndBookkeepingEntities(*model);
    addEarlierLayouts(*model);
    if (extend)
        extend(*model);
    TDWError error;
    if (!model->finalize(&error)) {
        // Only a wrong declaration above gets here; the tests build the model first of all.
        tdwLog(QStringLiteral("ERROR: The metadata model is inconsistent: %1").arg(error.description()));
        return nullptr;
    }
    return model;
}

std::shared_ptr<const TDWManagedObjectModel> TDWMetadataModel::model()
{
    static const std::shared_ptr<const TDWManagedObjectModel> shared = build({});
    return shared;
}
