#pragma once

#include "migration/TDWEntityMigrator.h"

#include <QHash>

// Old items, into the account-and-service store of their account and
// service. Items of version-3 stores get a folder of their own in their
// account's folder; bookmarks with no backed-up revision get a new folder
// whose name has no line break (the old one stays); up to version 7 the
// "deleted" flag is worked out from the last list iteration.
class TDWDocMigrationClass : public TDWEntityMigrator
{
public:
    using TDWEntityMigrator::TDWEntityMigrator;
    bool newBatch(TDWManagedObjectContext &source, TDWManagedObjectContext &dest) override;
    bool migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &source, int sourceVersion,
                       TDWManagedObjectContext &dest) override;

    // The item's newest sighting record (versions 3 and 4); null when none.
    static TDWManagedObjectPtr mostRecentDocMetaRevForDoc(const TDWManagedObjectPtr &doc, TDWManagedObjectContext &moc);
    // Sets the new item deleted unless one of its revisions (sightings when
    // usesMetaRevs) was seen in the last list iteration of its service.
    static void setDeletedOnNewDoc(const TDWManagedObjectPtr &newDoc, const TDWManagedObjectPtr &oldDoc, bool usesMetaRevs);

private:
    bool giveVersion3Folder(const TDWManagedObjectPtr &object, const TDWManagedObjectPtr &doc, const QString &username,
                            TDWManagedObjectContext &source);
    void giveBookmarkFolder(const TDWManagedObjectPtr &object, const TDWManagedObjectPtr &doc, const QString &service);

    QHash<QString, TDWManagedObjectPtr> m_accountsByUsername;
};
