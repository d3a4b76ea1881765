#pragma once

#include "migration/TDWCreatedPathsJournal.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "platform/store/TDWPersistentStore.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class TDWStoreMgr;

// What the entity migrators of one legacy migration share: the store manager
// of the new store, the journal of what they make in the backup folder, the
// newest iteration start of the old store, and the rows they could not convert.
class TDWLegacyMigrationRun
{
public:
    explicit TDWLegacyMigrationRun(QString journalPath);
    ~TDWLegacyMigrationRun();

    // Installed once the accounts are converted, before the entities that
    // live in account-and-service stores.
    void setStoreMgr(std::shared_ptr<TDWStoreMgr> storeMgr) { m_storeMgr = std::move(storeMgr); }

    // The account-and-service store of the new store; null when the account
    // has no setting for the service (or before the store manager is installed).
    TDWPersistentStorePtr storeForAccountUsername(const QString &username, const QString &service);
    // The store the new item of the old Doc `oldDoc` goes to; null when the
    // item has none, and is therefore not converted (nor what hangs off it).
    TDWPersistentStorePtr storeForOldDoc(const TDWManagedObjectPtr &oldDoc, int sourceVersion);
    TDWCreatedPathsJournal &journal() { return m_journal; }

    // The start of the newest iteration of the old store, read once per
    // migration; now when there is none or it cannot be read (logged).
    QDateTime lastBackupIterationStartDate(TDWManagedObjectContext &source);

    // A row the new model has no place for: it is not converted, and stays in
    // the dated copy of the old store. Logged; counted for the closing report.
    void reportUnconverted(const QString &entity, const QString &what);
    int unconvertedCount() const { return m_unconverted; }

private:
    std::shared_ptr<TDWStoreMgr> m_storeMgr;
    TDWCreatedPathsJournal m_journal;
    std::optional<QDateTime> m_lastIterationStart;
    int m_unconverted = 0;
};
