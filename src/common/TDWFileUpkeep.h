#pragma once

#include <QString>

class TDWEngineContext;

// What the program does to its folders when it starts, before anything else
// writes there: the data folder, the settings folder and the backup folder
// the user chose (the default one lies inside the data folder).
// Only the one running instance may call it: another's files may be
// half-written at this very moment.
class TDWFileUpkeep
{
public:
    // Removes the half-written files a killed run left in those folders (the
    // files they were to replace are intact, so the leftovers are only in the
    // way) and the staging folders a killed restore or export left beside its
    // destination, wherever that was; makes private, once for each folder,
    // what earlier versions left readable by others there. A folder where
    // some entry could not be changed is walked again at the next start.
    static void atStartup(const TDWEngineContext &engine, const QString &dataDir, const QString &configDir);
};
