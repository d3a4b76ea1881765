#pragma once

#include <functional>
#include <memory>

class TDWBackupScheduler;
class TDWOperation;

// What the preferences act on beyond the settings file, handed over by the
// application's delegate at start-up: each may be empty (nothing to act on).
struct TDWPrefsEnvironment
{
    // The backup scheduler, or null before start-up has made it.
    std::function<TDWBackupScheduler *()> backupScheduler;
    std::function<bool()> recoveryInProgress;
    // Queues work on the restore queue.
    std::function<void(const std::shared_ptr<TDWOperation> &)> addRecoveryOperation;
    // Starting at login.
    std::function<bool()> inLoginItems;
    std::function<void()> addToLoginItems;
    std::function<void()> removeFromLoginItems;
    // Starts the new instance of a restart (TDWRelaunch); false when it could not.
    std::function<bool()> startNewInstance;
    // Quits for a restart: nothing is asked on the way out.
    std::function<void()> quitForRestart;
    // Whether the desktop has a tray to show the status icon in (taken as
    // there when empty).
    std::function<bool()> trayAvailable;
};
