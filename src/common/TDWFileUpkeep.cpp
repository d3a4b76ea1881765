#include "common/TDWFileUpkeep.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWSafeFile.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QDir>

namespace {

// The data and settings folders, and the backup folder the user chose if
// any (the default one lies inside the data folder).
QStringList foldersAtStartup(const TDWUserDefaults &defaults, const QString &dataDir, const QString &configDir)
{
    QStringList folders = {dataDir, configDir};
    const QString chosen = TDWFileMgr::altBackupLocation(defaults);
    if (!chosen.isEmpty())
        folders.append(chosen);
    return folders;
}

} // namespace

void TDWFileUpkeep::atStartup(const TDWEngineContext &engine, const QString &dataDir, const QString &configDir)
{
    TDWUserDefaults &defaults = engine.defaults();
    const QStringList folders = foldersAtStartup(defaults, dataDir, configDir);
    for (const QString &folder : folders)
        TDWSafeFile::sweepTemporaryFiles(folder);
    // Restores and exports stage beside destinations anywhere: their list says where.
    TDWSafeFile::sweepStagingFolders(QDir(dataDir).filePath(TDWFileMgr::StagingRecordName));

    // Each folder is walked once, however large: the files made since are
    // private from their creation. A newly chosen backup folder is walked at
    // the first start that finds it chosen.
    QStringList done = defaults.stringArrayForKey(TDWSettingsKeys::FoldersMadePrivate);
    const qsizetype doneBefore = done.size();
    for (const QString &folder : folders) {
        const QString path = QDir::cleanPath(folder);
        if (done.contains(path))
            continue;
        if (const qint64 failed = TDWPrivateFiles::makePrivate(path)) {
            tdwLog(QStringLiteral("ERROR: Unable to make %1 files private in %2").arg(failed).arg(path));
            continue;
        }
        done.append(path);
    }
    if (done.size() != doneBefore) {
        QVariantList list;
        for (const QString &path : std::as_const(done))
            list.append(path);
        defaults.setObject(list, TDWSettingsKeys::FoldersMadePrivate);
        defaults.synchronize();
    }
}
