/*
 * Turns the exclusion rules into status changes on stored revisions. main() builds the user names
 * (those given, or every account read from the master store) and the services (those given, or
 * every one in the service table). For each pair it asks
 * shouldNotBackUpPredicateForAccountUsername for the exclusion: mail builds it from the account's
 * labels, and every other service parses it from the settings. updateAccountService joins that
 * exclusion to two fixed predicates, one for candidates to exclude and one for revisions already
 * excluded. setDocRevsWithPredicate then writes the new status in batched SQL updates, and the
 * download counters are marked stale before and after the change.
 */
#include "agent/TDWRuleUpdateOperation.h"

#include "agent/TDWDownloadCountUpdateOperation.h"

#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWStoreError.h"

#include <algorithm>

namespace {


// A label link counts when it is current and its folder record is current; a
// label is selected when its folder is backed up.
const QString UnselectedLabelsPredicate =
    QStringLiteral("(subquery(doc.mailItems, $x, $x.current = 1 and $x.mailFolder.current = 1).@count != 0) and "
                   "(subquery(doc.mailItems, $x, $x.current = 1 and $x.mailFolder.current = 1 and $x.mailFolder.backup = 1).@count = 0)");
const QString UnselectedOrNoLabelsPredicate =
    QStringLiteral("(subquery(doc.mailItems, $x, $x.current = 1 and $x.mailFolder.current = 1).@count = 0) or "
                   "(subquery(doc.mailItems, $x, $x.current = 1 and $x.mailFolder.current = 1 and $x.mailFolder.backup = 1).@count = 0)");

// Reads the account in a context of its own on each call, so it sees the store as it is now rather
// than as the operation found it.
TDWPredicate mailPredicate(const TDWEngineContext &engine, const QString &username, TDWError *error)
{
    std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    if (!moc) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreNotFound, QStringLiteral("No store is open")));
        return {};
    }
    TDWError failure;
    const TDWAccount::Ptr account = TDWAccount::byUsername(username, *moc, &failure);
    if (!account && !failure.isNull()) {
        // A failed read says nothing about the labels: nothing is re-included on a guess.
        tdwSetError(error, failure);
        return {};
    }
    // The account is absent but the read did not fail: the false predicate excludes nothing, so
    // the re-include step returns every excluded revision of this account to "to download".
    if (!account) {
        tdwLog(QStringLiteral("ERROR: Unable to find account in TDWRuleUpdateOperation shouldNotBackUpPredicateForAccountUsername:service:"));
        return TDWPredicate::falsePredicate();
    }
    // When the account backs up unlabeled messages, only a message whose current labels are all
    // unselected is excluded. Otherwise a message with no current label is excluded too. A parse
    // failure gives a null predicate with the error set.
    return TDWPredicate::parse(account->backupUnlabeled() ? UnselectedLabelsPredicate : UnselectedOrNoLabelsPredicate, {}, error);
}

TDWPredicate rulePredicate(const TDWEngineContext &engine, TDWError *error)
{
    const QString rule = engine.defaults().stringForKey(TDWSettingsKeys::DontBackupPredicate);
    // An emptied rule excludes nothing, as a removed one does.
    if (rule.trimmed().isEmpty())
        return TDWPredicate::falsePredicate();
    // Text that does not parse gives a null predicate, which updateAccountService treats as a
    // failure for this account service.
    return TDWPredicate::parse(rule, {}, error);
}

// Yields the ids in the table's own order; main() uses it only when no services were given.
QStringList allServiceIds(const TDWServiceTable &serviceTable)
{
    QStringList ids;
    for (const TDWServiceConfig &config : serviceTable.serviceConfigs())
        ids.append(config.id);
    return ids;
}

} // namespace

TDWRuleUpdateOperation::TDWRuleUpdateOperation(const TDWEngineContext &engine, std::optional<QStringList> accountUsernames,
                                               std::optional<QStringList> services)
    : m_engine(engine)
    , m_accountUsernames(std::move(accountUsernames))
    , m_services(std::move(services))
{
}

TDWPredicate TDWRuleUpdateOperation::shouldNotBackUpPredicateForAccountUsername(const TDWEngineContext &engine, const QString &username,
                                                                                const QString &service, TDWError *error)
{
    // Only mail depends on the account. Every other service gets the same settings rule whatever
    // the user name.
    return service == TDWServiceIds::Mail ? mailPredicate(engine, username, error) : rulePredicate(engine, error);
}

void TDWRuleUpdateOperation::main()
{
    QStringList usernames;
    if (m_accountUsernames) {
        usernames = *m_accountUsernames;
    } else {
        std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
        // Without a context or a successful read there is no account list to work from, so no
        // service of any account is updated.
        const auto accounts = moc ? TDWAccount::all(*moc, nullptr) : std::nullopt;
        if (!accounts) {
            tdwLog(QStringLiteral("ERROR: Did not perform rule updates because unable to find accounts."));
            return;
        }
        for (const TDWAccount::Ptr &account : *accounts)
            usernames.append(account->username());
    }
    const QStringList services = m_services ? *m_services : allServiceIds(m_engine.serviceTable());

    // The statuses a revision holds before it is backed up. Only these may turn into "excluded",
    // so a backed-up revision is never taken.
    const QVariantList toExclude{qlonglong(TDWDocRev::DownloadPending), qlonglong(TDWDocRev::DownloadFailed), qlonglong(TDWDocRev::FileMissing)};
    const TDWPredicate candidates = TDWPredicate::parse(
        QStringLiteral("(exportStatus == %@ or exportStatus == %@ or exportStatus == %@) and (doc.deleted == 0) and (latest == 1)"), toExclude);
    const TDWPredicate excluded =
        TDWPredicate::parse(QStringLiteral("(exportStatus == %@) and (doc.deleted == 0) and (latest == 1)"), {qlonglong(TDWDocRev::ExcludedByRule)});

    // Each pair succeeds or fails on its own: a failure is logged and the next pair still runs.
    for (const QString &username : std::as_const(usernames)) {
        for (const QString &service : services) {
            TDWError error;
            if (!updateAccountService(username, service, candidates, excluded, &error))
                tdwLog(QStringLiteral("ERROR: Unable to perform TDWRuleUpdateOperation: %1").arg(error.description()));
        }
    }
}

bool TDWRuleUpdateOperation::updateAccountService(const QString &username, const QString &service, const TDWPredicate &candidates,
                                                  const TDWPredicate &excluded, TDWError *error)
{
    // A null rule would drop out of the conjunctions below and select every candidate.
    const TDWPredicate exclusion = shouldNotBackUpPredicateForAccountUsername(m_engine, username, service, error);
    // The error was already set by mailPredicate or by the parse, so the caller can log it.
    if (exclusion.isNull())
        return false;
    const std::shared_ptr<TDWStoreMgr> storeMgr = m_engine.masterStore().storeMgr();
    const TDWPersistentStorePtr store = storeMgr ? storeMgr->storeForAccountUsername(username, service) : nullptr;
    if (!store) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreNotFound,
                                               QStringLiteral("No store for account %1 and service %2").arg(username, service)));
        return false;
    }
    // Stale before the first batch as well: a kill between batches must not
    // leave the counters marked up to date with counts the store no longer has.
    markDownloadCountsStale(username, service);
    // Excluding runs first. A revision it has just excluded matches the exclusion, so it cannot
    // match the re-include predicate that follows.
    if (setDocRevsWithPredicate(TDWPredicate::andPredicate({candidates, exclusion}), store, TDWDocRev::ExcludedByRule))
        m_someDisabled = true;
    // This catches revisions a former rule excluded that the current one no longer matches.
    if (setDocRevsWithPredicate(TDWPredicate::andPredicate({excluded, TDWPredicate::notPredicate(exclusion)}), store, TDWDocRev::DownloadPending))
        m_someEnabled = true;
    markDownloadCountsStale(username, service);
    return true;
}

bool TDWRuleUpdateOperation::setDocRevsWithPredicate(const TDWPredicate &predicate, const TDWPersistentStorePtr &store, qint64 exportStatus)
{
    // The identifiers are read once, in one context; each batch below writes through a fresh
    // context.
    std::optional<QList<TDWManagedObjectID>> ids;
    if (std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc())
        ids = TDWDocRev::idsWithRulePredicate(predicate, store, *moc, nullptr);
    // A missing context, a failed read or no match all return false, and the caller's flag stays
    // as it was.
    if (!ids || ids->isEmpty())
        return false;
    // Each batch is one statement over its rows, not its revisions loaded and
    // saved one by one: the status is all that changes, and the rows' other
    // columns need not be read. The date is stamped as a saved revision's would be.
    const QString sql = QStringLiteral("UPDATE \"DocRev\" SET \"exportStatus\" = ?, \"modifiedDate\" = ? WHERE pk IN (SELECT value FROM json_each(?)) "
                                       "AND \"exportStatus\" IS NOT ? AND \"exportStatus\" IS NOT ?");
    // With 250 identifiers the batches start at 0, 100 and 200, and std::min limits the last one
    // to rows 200 to 249.
    for (qsizetype start = 0; start < ids->size(); start += BatchSize) {
        std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
        // A batch that cannot get a context ends the loop. The revisions still to come keep their
        // old status.
        if (!moc)
            break;
        QList<qint64> rows;
        rows.reserve(BatchSize);
        for (qsizetype i = start; i < std::min(start + BatchSize, ids->size()); ++i)
            rows.append(ids->at(i).rowId());
        // A download that finished since the identifiers were read stands; a
        // revision that holds the status already is left as it is.
        moc->addSqlToSave(store, sql,
                          {exportStatus, TDWSqlValueCodec::storageValue(TDWClock::now()), TDWSqlValueCodec::rowIdArray(rows), exportStatus,
                           qlonglong(TDWDocRev::BackedUp)});
        TDWError error;
        if (!moc->save(&error)) {
            tdwLog(QStringLiteral("ERROR: Unable to save in setDocRevsWithPredicate -- %1").arg(error.description()));
            break;
        }
        // Cancellation is checked only after a save, so a batch in progress is always written
        // whole.
        if (isCancelled())
            break;
    }
    return true;
}

void TDWRuleUpdateOperation::markDownloadCountsStale(const QString &username, const QString &service)
{
    TDWError error;
    // The error is checked afterwards rather than through a return value, so any error the call
    // records is logged.
    TDWDownloadCountUpdateOperation::setUpToDate(m_engine, username, service, false, &error);
    if (!error.isNull())
        tdwLog(QStringLiteral("ERROR: Unable to save download counts not up-to-date in TDWRuleUpdateOperation: %1").arg(error.description()));
}
