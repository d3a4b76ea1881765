#include "restore/TDWExportDestination.h"

#include "common/TDWFileMgr.h"
#include "restore/TDWRecoveryError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

// The path with every link resolved; for a path not there yet, its nearest
// existing ancestor resolved with the rest appended.
QString resolved(const QString &path)
{
    QString rest;
    QString existing = QDir::cleanPath(path);
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        rest = QLatin1Char('/') + QFileInfo(existing).fileName() + rest;
        existing = QFileInfo(existing).path();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return QDir::cleanPath((canonical.isEmpty() ? existing : canonical) + rest);
}

bool within(const QString &inner, const QString &outer)
{
    return inner == outer || outer == QLatin1String("/") || inner.startsWith(outer + QLatin1Char('/'));
}

} // namespace

QStringList TDWExportDestination::protectedFolders()
{
    return {TDWFileMgr::backedUpItemsPath(), TDWFileMgr::appSupportDir()};
}

TDWExportDestination::Verdict TDWExportDestination::check(const QString &path, const QStringList &protectedFolders)
{
    const QString destination = resolved(path);
    // The user's home, or a folder holding it, is never an export's destination:
    // moving it aside would take everything the user has with it.
    if (within(resolved(QDir::homePath()), destination))
        return Verdict::Refused;
    for (const QString &folder : protectedFolders) {
        if (folder.isEmpty())
            continue;
        const QString kept = resolved(folder);
        if (within(destination, kept) || within(kept, destination))
            return Verdict::Refused;
    }
    const QFileInfo info(path);
    return info.exists() || info.isSymLink() ? Verdict::Exists : Verdict::Free;
}

bool TDWExportDestination::moveToTrash(const QString &path, TDWError *error)
{
    QFile file(path);
    if (file.moveToTrash())
        return true;
    tdwSetError(error, TDWRecoveryError::make(TDWRecoveryError::Code(EACCES),
                                              QStringLiteral("Unable to move “%1” to the trash: %2").arg(path, file.errorString())));
    return false;
}
