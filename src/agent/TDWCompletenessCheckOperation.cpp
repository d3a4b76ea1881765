/*
 * Gives its answer by one of two routes, each on a fresh context. When no snapshot date is given
 * and the account service setting says its counters are up to date, all three download counters
 * must be zero. Otherwise the account must exist and the store's count of revisions needing
 * retrieval must be zero. Every failure returns early, so m_complete keeps its false.
 */
#include "agent/TDWCompletenessCheckOperation.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"

TDWCompletenessCheckOperation::TDWCompletenessCheckOperation(const TDWEngineContext &engine, QString accountUsername, QString service,
                                                             QDateTime snapshotDate)
    : m_engine(engine)
    , m_accountUsername(std::move(accountUsername))
    , m_service(std::move(service))
    , m_snapshotDate(std::move(snapshotDate))
{
}

void TDWCompletenessCheckOperation::main()
{
    std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return;
    // A valid snapshot date always goes to the store count; the counters are consulted only when
    // no date is given.
    if (!m_snapshotDate.isValid()) {
        const TDWAccountServiceSetting::Ptr setting = TDWAccountServiceSetting::byAccountUsername(m_accountUsername, m_service, *moc);
        if (setting && setting->downloadCountsUpToDate()) {
            m_complete = setting->numDownloadsPending() == 0 && setting->numDownloadsFailed() == 0 && setting->numDownloadsMissing() == 0;
            return;
        }
    }
    if (!TDWAccount::byUsername(m_accountUsername, *moc, nullptr)) {
        tdwLog(QStringLiteral("ERROR: Unable to find account in TDWCompletenessCheckOperation."));
        return;
    }
    const std::shared_ptr<TDWStoreMgr> storeMgr = m_engine.masterStore().storeMgr();
    // A missing store manager passes a null store on to the count instead of stopping here.
    const TDWPersistentStorePtr store = storeMgr ? storeMgr->storeForAccountUsername(m_accountUsername, m_service) : nullptr;
    TDWError error;
    const qint64 count = TDWDocRev::countNeedingRetrievalByStore(store, *moc, &error);
    // NotFound is the count's failure value, kept apart from a real zero; the error it filled is
    // logged.
    if (count == TDWManagedObjectContext::NotFound) {
        tdwLog(QStringLiteral("ERROR: Unable to determine number of objects needing retrieval: %1").arg(error.description()));
        return;
    }
    m_complete = count == 0;
}
