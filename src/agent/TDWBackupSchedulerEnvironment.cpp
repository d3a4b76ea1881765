/*
 * Builds the scheduler's program environment: a reachability watcher for the Google web host, a
 * logind sleep watcher, run-loop timers, and factories that make the backup, rule-update and
 * download-count operations, all bound to the engine.
 */
#include "agent/TDWBackupSchedulerEnvironment.h"

#include "agent/TDWBackupOperation.h"
#include "agent/TDWDownloadCountUpdateOperation.h"
#include "agent/TDWRuleUpdateOperation.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/foundation/TDWRunLoopTimer.h"
#include "platform/network/TDWHostReachability.h"
#include "platform/power/TDWLogindSleepWatcher.h"

TDWBackupSchedulerEnvironment TDWBackupSchedulerEnvironment::standard(TDWEngineContext &engine)
{
    TDWBackupSchedulerEnvironment environment;
    environment.reachability = std::make_unique<TDWHostReachability>(TDWDocRev::GoogleWebHost);
    environment.sleepNotices = std::make_unique<TDWLogindSleepWatcher>();
    environment.makeTimer = &TDWRunLoopTimer::scheduled;
    // Each factory captures `engine` by reference, so every operation made later through it relies
    // on the engine still being alive at that moment; the global status is left unset here.
    environment.makeBackupOperation = [&engine] { return std::make_shared<TDWBackupOperation>(engine); };
    environment.makeRuleUpdate = [&engine](const std::optional<QStringList> &usernames, const QStringList &services) {
        return std::make_shared<TDWRuleUpdateOperation>(engine, usernames, services);
    };
    environment.makeDownloadCountUpdate = [&engine](const QString &username, const QString &service) {
        return std::make_shared<TDWDownloadCountUpdateOperation>(engine, username, service);
    };
    return environment;
}
