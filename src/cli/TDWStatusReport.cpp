/*
 * Builds the status report. It walks every account and, for each enabled service in scope, asks
 * the status manager for a code and a label, filling the text lines and the JSON object side by
 * side. It then adds the newest snapshot. Next it decides `allBackedUp`, from the global status
 * when the scope covers everything and from the per-service codes otherwise. Unreadable accounts
 * end the report early with an error and NeedsAttention.
 */
#include "cli/TDWStatusReport.h"

#include "app/TDWExitStatus.h"
#include "cli/TDWCommandArguments.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/store/TDWContextReset.h"
#include "status/TDWStatusMgr.h"

#include <QCoreApplication>
#include <QJsonArray>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWStatusReport", text);
}

// The status codes by name, for the JSON output.
QString statusName(qint32 status)
{
    // Any code not named here shows as "unknown" in the JSON.
    switch (status) {
    case TDWStatusMgr::LoginRequired: return QStringLiteral("loginRequired");
    case TDWStatusMgr::ListRetrievalFailed: return QStringLiteral("listRetrievalFailed");
    case TDWStatusMgr::ListRetrievalCancelled: return QStringLiteral("listRetrievalCancelled");
    case TDWStatusMgr::ItemsNotBackedUp: return QStringLiteral("itemsNotBackedUp");
    case TDWStatusMgr::DownloadCountsStale: return QStringLiteral("downloadCountsStale");
    case TDWStatusMgr::BackupInProgress: return QStringLiteral("backupInProgress");
    case TDWStatusMgr::BackedUp: return QStringLiteral("backedUp");
    case TDWStatusMgr::MailAwaitingQuota: return QStringLiteral("mailAwaitingQuota");
    case TDWStatusMgr::ServiceDisabled: return QStringLiteral("serviceDisabled");
    case TDWStatusMgr::BackupDirMissing: return QStringLiteral("backupDirMissing");
    default: return QStringLiteral("unknown");
    }
}

} // namespace

TDWStatusReport TDWStatusReport::read(const TDWEngineContext &engine, const TDWBackupScope &scope)
{
    TDWStatusReport report;
    const TDWStatusMgr statusMgr(engine);
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const TDWContextReset reset(moc.get());
    // No context and a failed read both give nullopt, and both are handled below.
    const auto accounts = moc ? TDWAccount::all(*moc, nullptr) : std::nullopt;
    if (!accounts) {
        report.m_lines << tr("Unable to read the accounts.");
        report.m_json.insert(QStringLiteral("error"), tr("Unable to read the accounts."));
        report.m_exitStatus = TDWExitStatus::NeedsAttention;
        return report;
    }
    QJsonArray accountsJson;
    bool scopeBackedUp = true;
    for (const TDWAccount::Ptr &account : *accounts) {
        if (!scope.includesAccount(account->username()))
            continue;
        QJsonArray services;
        for (const TDWServiceConfig &config : engine.serviceTable().serviceConfigs()) {
            // A service is reported only if it is enabled in the service table, enabled for the
            // account, and inside the scope.
            if (config.disabled || !account->enabledForService(config.id) || !scope.includesService(config.id))
                continue;
            const qint32 status = statusMgr.statusForAccount(account, config.id, *moc);
            // Mail waiting on quota still counts as backed up.
            scopeBackedUp = scopeBackedUp && (status == TDWStatusMgr::BackedUp || status == TDWStatusMgr::MailAwaitingQuota);
            const QString text = statusMgr.labelForStatus(status, account, config);
            report.m_lines << QStringLiteral("%1  %2  %3").arg(account->username(), config.serviceLabel, text);
            services.append(QJsonObject{{QStringLiteral("service"), config.id},
                                        {QStringLiteral("label"), config.serviceLabel},
                                        {QStringLiteral("status"), statusName(status)},
                                        {QStringLiteral("text"), text}});
        }
        // An account with no reported service still gets a text line and a JSON entry with an
        // empty `services` array.
        if (services.isEmpty())
            report.m_lines << QStringLiteral("%1  %2").arg(account->username(), tr("No service is backed up."));
        accountsJson.append(QJsonObject{{QStringLiteral("account"), account->username()}, {QStringLiteral("services"), services}});
    }
    report.m_json.insert(QStringLiteral("accounts"), accountsJson);

    // `moc` is non-null here because the accounts were read from it. The list's last snapshot is
    // taken as the newest.
    const auto snapshots = TDWBackupIteration::allSnapshots(*moc);
    const QDateTime newest = snapshots && !snapshots->isEmpty() ? snapshots->last()->iterationStartTime() : QDateTime();
    report.m_lines << (newest.isValid() ? tr("Newest snapshot: %1").arg(TDWCommandArguments::dateText(newest)) : tr("No snapshot yet."));
    // With no snapshot the JSON value is null, not an empty string.
    report.m_json.insert(QStringLiteral("newestSnapshot"), newest.isValid() ? QJsonValue(TDWCommandArguments::dateText(newest)) : QJsonValue());

    const qint32 global = statusMgr.globalStatus();
    // The whole program's state where the report covers it all; else the
    // state of each service it covers.
    const bool allBackedUp = scope.isEverything() ? global == TDWStatusMgr::AllBackedUp || global == TDWStatusMgr::BackedUpMailAwaitingQuota
                                                  : scopeBackedUp;
    report.m_json.insert(QStringLiteral("allBackedUp"), allBackedUp);
    // The JSON flag and the exit status always agree.
    report.m_exitStatus = allBackedUp ? TDWExitStatus::AllBackedUp : TDWExitStatus::NeedsAttention;
    return report;
}

QStringList TDWStatusReport::lines() const
{
    return m_lines;
}
