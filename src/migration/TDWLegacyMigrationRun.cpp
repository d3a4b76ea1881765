/*
 * Shared state of one legacy migration: finds target stores through the store manager once it is
 * installed, caches the newest iteration start of the old store, and counts the rows left
 * unconverted.
 */
#include "migration/TDWLegacyMigrationRun.h"

#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWStoreMgr.h"
#include "migration/TDWMigrationUtils.h"
#include "platform/foundation/TDWLog.h"

TDWLegacyMigrationRun::TDWLegacyMigrationRun(QString journalPath)
    : m_journal(std::move(journalPath))
{
}

TDWLegacyMigrationRun::~TDWLegacyMigrationRun() = default;

TDWPersistentStorePtr TDWLegacyMigrationRun::storeForAccountUsername(const QString &username, const QString &service)
{
    return m_storeMgr ? m_storeMgr->storeForAccountUsername(username, service) : nullptr;
}

TDWPersistentStorePtr TDWLegacyMigrationRun::storeForOldDoc(const TDWManagedObjectPtr &oldDoc, int sourceVersion)
{
    // A null doc, or a doc with no account, yields null before any store lookup; otherwise the
    // account's username and the doc's service pick the store.
    const TDWManagedObjectPtr account = oldDoc ? oldDoc->objectValue(QStringLiteral("account")) : nullptr;
    return account ? storeForAccountUsername(account->stringValue(QStringLiteral("username")), TDWMigrationUtils::serviceOfDoc(oldDoc, sourceVersion))
                   : nullptr;
}

QDateTime TDWLegacyMigrationRun::lastBackupIterationStartDate(TDWManagedObjectContext &source)
{
    // The first answer is cached, whether read from the store or the fallback to now, so the fetch
    // and any error log happen once per run.
    if (m_lastIterationStart)
        return *m_lastIterationStart;
    TDWError error;
    // Sorting iterationStartTime descending and keeping one row gives the newest start.
    const auto newest = TDWEntityFetch(source, QStringLiteral("BackupIteration"))
                            .sortedBy({TDWSortDescriptor(QStringLiteral("iterationStartTime"), false)})
                            .limit(1)
                            .objects(&error);
    if (!newest)
        tdwLog(QStringLiteral("ERROR: Unable to find last backup iteration: %1").arg(error.description()));
    else if (newest->isEmpty())
        tdwLog(QStringLiteral("ERROR: No backup iterations found"));
    m_lastIterationStart = newest && !newest->isEmpty() ? newest->first()->dateValue(QStringLiteral("iterationStartTime"))
                                                        : QDateTime::currentDateTimeUtc();
    return *m_lastIterationStart;
}

void TDWLegacyMigrationRun::reportUnconverted(const QString &entity, const QString &what)
{
    ++m_unconverted;
    tdwLog(QStringLiteral("WARNING: Not converted: %1 %2; it stays in the dated copy of the old store.").arg(entity, what));
}
