#pragma once

#include "platform/foundation/TDWError.h"

#include <QString>

#include <functional>

class TDWEngineContext;
class TDWUserDefaults;

// The one place that knows where the program keeps its files. Every part of
// the program asks it for paths instead of building them:
//
//   data directory ($XDG_DATA_HOME/Tidewell)
//     TidewellData.sqlite3          the master store
//     Auxiliary Stores/             one store per account and service
//     backups/                      the backup folder unless the user chose one
//     backuplocation.bookmarkfile
//     stagingfolders.list           restores' and exports' staging folders, for the start-up sweep
//     <listdir of each service>/    saved list pages
//   temporary folder ($XDG_CACHE_HOME/Tidewell)
//
// The layout is one for the process, like the worker pool: a run has one data
// folder, and its paths are asked for from everywhere, on any thread, mostly
// where no engine context is at hand. What it needs of an engine context (each
// service's list and item folder, and the settings naming the chosen backup
// folder) it takes from the context that sets it up at start-up, before
// anything asks for a path; a request before that is a programming error
// (logged, answered empty). The layout goes with the context that set it.
// The paths never change once set. Only the user-chosen backup folder
// ("altbackuploc") is read afresh on each request.
class TDWFileMgr
{
public:
    // Told when a folder the program cannot run without cannot be made (the
    // "ERROR: " line is already logged). The default asks the application to
    // quit; the application installs one that shows the error first, tests
    // one that records it.
    using FatalHandler = std::function<void(const TDWError &error)>;
    static void setFatalHandler(FatalHandler handler);

    // Where the data directory and the temporary folder are by default.
    static QString defaultDataDir();
    static QString defaultTempDir();

    // Derives every path from `path` and makes sure it and the temporary
    // folder exist. False when either could not be made or is a file; the
    // paths are derived all the same, so nothing falls back to the working
    // directory while the program ends.
    // The services' folders and the settings are `engine`'s.
    static bool setDataDir(const TDWEngineContext &engine, const QString &path);
    // Creates one directory (no intermediate ones); a failure is fatal.
    static bool createDir(const QString &path);
    // Sets the data directory to the default once; concurrent first callers wait.
    static void initData(const TDWEngineContext &engine);
    // Sets the data directory to `path` instead of the default.
    static void initAltDataDir(const TDWEngineContext &engine, const QString &path);
    // Forgets the layout, so that the next initData() sets it up again (for
    // tests; no other thread may ask for paths meanwhile).
    static void reset();
    // Forgets the layout if `engine` set it up: the context is going.
    static void contextEnding(const TDWEngineContext &engine);

    static QString dataFilePath();
    // The backup folder joined with the service's "itemdir"; empty for a
    // service the service table lacks.
    static QString backedUpItemsPathForService(const QString &serviceId);
    // The user-chosen backup folder, else defaultBackupLocation().
    static QString backedUpItemsPath();
    // The user-chosen backup folder; empty when the default one is used.
    static QString altBackupLocation();
    // The same, in `defaults`, for start-up work done before the layout is set.
    static QString altBackupLocation(const TDWUserDefaults &defaults);
    // Chooses the backup folder: an absolute path, or an empty one for the
    // default folder. Clears "backupdirismissing", drops the bookmark file of
    // older releases and writes the settings through at once. False for a
    // relative path (nothing changed) and when the settings file could not be
    // written. From any thread.
    static bool saveAltBackupLocation(const QString &path);
    // Whether the backup folder is there, setting "backupdirismissing" to
    // match (written through at once when it changes). Only a chosen folder
    // can be lost: the default one is made anew by the next backup. From any
    // thread.
    static bool checkBackupFolder();
    // The data directory joined with the service's "listdir"; empty for a
    // service the service table lacks.
    static QString itemListXmlPathForService(const QString &serviceId);
    static QString tempPath();
    // Creates the folder when nothing is there; answers its path even when
    // that failed (its users then fail on their own).
    static QString auxiliaryStoresDir();
    static QString altLocBookmarkFileLocation();
    // The list of staging folders made beside restores' and exports'
    // destinations (TDWSafeFile::createStagingFolder), in the data directory.
    static inline const QString StagingRecordName = QStringLiteral("stagingfolders.list");
    static QString stagingRecordPath();

    // These two do not set the data directory up: empty until something has.
    static QString appSupportDir();
    static QString defaultBackupLocation();
};
