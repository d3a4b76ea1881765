#pragma once

#include <QString>

class TDWEngineContext;

// The start-up steps every program on the engine takes, with windows or
// without: the desktop program (TDWProgram, TDWAppController) and the command
// line run the very same ones, so both see the same settings and stores.
namespace TDWEngineStartup {

// The application's names and version, which the settings and folders go by.
void setApplicationNames();
// "$XDG_DATA_HOME/Tidewell" and "$XDG_CONFIG_HOME/Tidewell".
QString dataFolder();
QString configFolder();
// The user's settings, "defaults.plist" in the config folder: each engine
// context reads and writes this file.
QString settingsFile();
// The log file in the data folder; done by the one running instance first,
// before anything is logged.
void startLog();

// Whether the service table could be read; nothing works without it.
bool serviceTableLoaded(const TDWEngineContext &engine);
// Before anything makes an object by a name the service table gives: the
// class registries, the folder layout, the registered settings, the password
// cache, and the process's signal and random-number settings.
void prepareEngine(TDWEngineContext &engine);
// What only the one running instance does, before anything uses the backup
// folder: the end of a backup folder move a kill cut short, and the list of
// known services in the settings.
void upkeepAtStartup(const TDWEngineContext &engine);

// Opens the master store as the program finds it (no upgrade of an old one).
// Fails with a text for the user when there is no data folder, or the stores
// need the upgrade that only the desktop program runs.
bool openMasterStore(const TDWEngineContext &engine, QString *failure);
// The store manager over the open master store; false when it cannot be read.
bool openStoreMgr(const TDWEngineContext &engine);

} // namespace TDWEngineStartup
