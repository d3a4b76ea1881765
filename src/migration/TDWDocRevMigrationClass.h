#pragma once

#include "migration/TDWEntityMigrator.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <optional>

// Old revisions, into the store of their item. The validity dates and the
// "latest" flag come from the iterations (or, before version 5, the sighting
// records) the old models kept; version-3 revisions get folders of their own
// and a copy of their backed-up file; bookmark revisions move under their
// item's new folder; current revisions of stores up to version 10 get dated
// links to their parent folders.
class TDWDocRevMigrationClass : public TDWEntityMigrator
{
public:
    using TDWEntityMigrator::TDWEntityMigrator;
    bool willStartFromSourceMoc(TDWManagedObjectContext &source, int sourceVersion, TDWManagedObjectContext &dest) override;
    QStringList relationshipKeyPathsForPrefetching(int sourceVersion) const override;
    bool migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &source, int sourceVersion,
                       TDWManagedObjectContext &dest) override;

    // The new item of the old one (by account and "docId"); null when none.
    TDWManagedObjectPtr destDocForDoc(const TDWManagedObjectPtr &oldDoc, TDWManagedObjectContext &dest) const;
    // When the next revision of the same item was first seen; null when none (logged).
    static QDateTime getNextRevisionDate(const TDWManagedObjectPtr &rev);
    // The latest iteration start not later than the time (the earliest start
    // when all are later); null when the old store has no iterations.
    QDateTime getAppropriateObsoletedDateFor(const QDateTime &time, TDWManagedObjectContext &source);
    void loadBackupIterationDates(TDWManagedObjectContext &source);

private:
    bool migrateVersion3And4Paths(const TDWManagedObjectPtr &object, const TDWManagedObjectPtr &rev, const TDWManagedObjectPtr &doc,
                                  int sourceVersion);
    void moveBookmarkPaths(const TDWManagedObjectPtr &object, const TDWManagedObjectPtr &rev, const TDWManagedObjectPtr &doc);
    void linkParentFolders(const TDWManagedObjectPtr &doc, const QVariantList &parentFolders, TDWManagedObjectContext &source,
                           TDWManagedObjectContext &dest);

    QHash<QString, QHash<QString, TDWManagedObjectID>> m_cachedDestDocIds;
    std::optional<QList<QDateTime>> m_backupIterationDates;
};
