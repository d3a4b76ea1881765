/*
 * Recounts one account service's download counters from its store and keeps them in that service's
 * setting, with a flag saying whether they are up to date. main looks up the store and the
 * setting, counts revisions by export status, writes five counters through setCounts and saves.
 * The static helpers each open their own context: moveBy shifts the stored counters by deltas, and
 * markStale and markUpToDate only flip the flag through setUpToDate, which reports its previous
 * value. Failures are logged; only moveBy, markStale and setUpToDate also report them to the
 * caller.
 */
#include "agent/TDWDownloadCountUpdateOperation.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWStoreError.h"

TDWDownloadCountUpdateOperation::TDWDownloadCountUpdateOperation(const TDWEngineContext &engine, QString accountUsername, QString service)
    : m_engine(engine)
    , m_accountUsername(std::move(accountUsername))
    , m_service(std::move(service))
{
}

void TDWDownloadCountUpdateOperation::main()
{
    const std::shared_ptr<TDWStoreMgr> storeMgr = m_engine.masterStore().storeMgr();
    // A missing store manager or store leaves `store` null, which leads to the StoreNotFound error
    // below rather than a count over every store.
    const TDWPersistentStorePtr store = storeMgr ? storeMgr->storeForAccountUsername(m_accountUsername, m_service) : nullptr;
    std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    // Without a context or a setting there is nowhere to write counters, so the operation returns
    // without logging.
    const TDWAccountServiceSetting::Ptr setting = moc ? TDWAccountServiceSetting::byAccountUsername(m_accountUsername, m_service, *moc) : nullptr;
    if (!setting)
        return;

    TDWError error;
    // Stays empty on both failure paths: the count failed, or there was no store.
    std::optional<QHash<qint64, qint64>> counts;
    if (store) {
        counts = TDWDocRev::countsOfCountedByExportStatus(store, *moc, &error);
    } else {
        // Counting without a store would count every store's revisions.
        error = TDWStoreError::make(TDWStoreError::StoreNotFound,
                                    QStringLiteral("No store for account %1 and service %2").arg(m_accountUsername, m_service));
    }
    // Every failure returns before setCounts, so the saved counters and their up-to-date mark keep
    // their old values.
    if (!counts) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve download counts: %1").arg(error.description()));
        return;
    }

    // Changes stay in the context until the save, and a failed save is only logged.
    setCounts(*setting, *counts);
    if (!moc->save(&error))
        tdwLog(QStringLiteral("ERROR: Unable to save download counts: %1").arg(error.description()));
}

void TDWDownloadCountUpdateOperation::setCounts(TDWAccountServiceSetting &setting, const QHash<qint64, qint64> &counts)
{
    // QHash::value gives 0 for an absent key, so a status with no revisions zeroes its counter:
    // counts {DownloadPending: 3} sets pending to 3 and the other four to 0.
    setting.setNumDownloadsPending(counts.value(TDWDocRev::DownloadPending));
    setting.setNumDownloadsFailed(counts.value(TDWDocRev::DownloadFailed));
    setting.setNumDownloadsDone(counts.value(TDWDocRev::BackedUp));
    setting.setNumDownloadsMissing(counts.value(TDWDocRev::FileMissing));
    setting.setNumDownloadsNoBackup(counts.value(TDWDocRev::ExcludedByRule));
    setting.setDownloadCountsUpToDate(true);
}

bool TDWDownloadCountUpdateOperation::moveBy(const TDWEngineContext &engine, const QString &accountUsername, const QString &service,
                                             const QHash<qint64, qint64> &changes)
{
    std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const TDWAccountServiceSetting::Ptr setting = moc ? TDWAccountServiceSetting::byAccountUsername(accountUsername, service, *moc) : nullptr;
    if (!setting)
        return false;
    // Each counter is the stored value plus its change, and a missing change adds 0: pending 5
    // with change -2 becomes 3, while change -6 gives -1 and rejects the whole update.
    const QHash<qint64, qint64> counts{
        {TDWDocRev::DownloadPending, setting->numDownloadsPending() + changes.value(TDWDocRev::DownloadPending)},
        {TDWDocRev::DownloadFailed, setting->numDownloadsFailed() + changes.value(TDWDocRev::DownloadFailed)},
        {TDWDocRev::BackedUp, setting->numDownloadsDone() + changes.value(TDWDocRev::BackedUp)},
        {TDWDocRev::FileMissing, setting->numDownloadsMissing() + changes.value(TDWDocRev::FileMissing)},
        {TDWDocRev::ExcludedByRule, setting->numDownloadsNoBackup() + changes.value(TDWDocRev::ExcludedByRule)},
    };
    // Checked before setCounts, so a rejected update writes nothing and the discarded context
    // saves nothing.
    for (const qint64 count : counts)
        if (count < 0)
            return false;
    setCounts(*setting, counts);
    TDWError error;
    if (!moc->save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save download counts: %1").arg(error.description()));
        return false;
    }
    return true;
}

bool TDWDownloadCountUpdateOperation::markStale(const TDWEngineContext &engine, const QString &accountUsername, const QString &service)
{
    TDWError error;
    const std::optional<bool> upToDate = setUpToDate(engine, accountUsername, service, false, &error);
    // The error is set only by a failed save; a missing setting returns nullopt with no error and
    // ends as false.
    if (!error.isNull())
        tdwLog(QStringLiteral("ERROR: Unable to save downloads up to date: %1").arg(error.localizedDescription()));
    return upToDate.value_or(false);
}

void TDWDownloadCountUpdateOperation::markUpToDate(const TDWEngineContext &engine, const QString &accountUsername, const QString &service)
{
    TDWError error;
    // The previous mark is not needed here.
    setUpToDate(engine, accountUsername, service, true, &error);
    if (!error.isNull())
        tdwLog(QStringLiteral("ERROR: Unable to save download counts: %1").arg(error.description()));
}

std::optional<bool> TDWDownloadCountUpdateOperation::setUpToDate(const TDWEngineContext &engine, const QString &accountUsername,
                                                                 const QString &service, bool upToDate, TDWError *saveError)
{
    std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const TDWAccountServiceSetting::Ptr setting = moc ? TDWAccountServiceSetting::byAccountUsername(accountUsername, service, *moc) : nullptr;
    if (!setting)
        return std::nullopt;
    // Read before the change, so the caller learns whether the counters were already up to date.
    const bool before = setting->downloadCountsUpToDate();
    setting->setDownloadCountsUpToDate(upToDate);
    (void)moc->save(saveError);
    return before;
}
