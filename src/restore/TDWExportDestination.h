#pragma once

#include "platform/foundation/TDWError.h"

#include <QString>
#include <QStringList>

// Where a whole-account export may go. The export replaces what is at the
// chosen path, so the folders that hold the backup itself are never a
// destination, nor any folder that holds them or lies inside them; what is
// there otherwise goes to the desktop's trash, never removed outright.
namespace TDWExportDestination {

enum class Verdict {
    Free,    // nothing there
    Exists,  // something there that may go to the trash once the user agrees
    Refused, // the backup or data folder, one holding them or inside them; home or one holding it
};

// The folders an export must never replace: the backup folder and the data folder.
QStringList protectedFolders();

// `path` (absolute) against `protectedFolders` and the home folder, links resolved.
Verdict check(const QString &path, const QStringList &protectedFolders);

// Moves what is at `path` to the freedesktop Trash of its volume.
bool moveToTrash(const QString &path, TDWError *error);

} // namespace TDWExportDestination
