#pragma once

#include "platform/foundation/TDWError.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

// Where a restore may read and write. Names of restored items come from
// remote titles and from the caller, so every component of a target passes
// through the one safe file-name function, and nothing is written outside the
// folder the user chose nor through a link found on the way.
namespace TDWRestorePaths {

// `component` as one safe name: itself when it already is one
// ("Work.mbox", "Report-1.pdf"), else reduced to one.
QString safeComponent(const QString &component);
// A relative path ("a/b") as safe components; empty components are dropped,
// so "/abs" is "abs" and "a//b" is "a", "b".
QStringList safeComponents(const QString &relativePath);

// The extension of the last component of `path` ("pdf" of "a/b.pdf"); empty
// for none, and for a leading dot alone (".profile").
QString extensionOf(const QString &path);

// `name` made unique among `usedNames` (the lower-cased names of one folder),
// case aside, by a counter from 1 after a hyphen before the extension
// ("Report-1.pdf"; "Notes-1" for a name without one). The answer enters the set.
QString uniqueName(const QString &name, const QString &extension, QSet<QString> &usedNames);

// `folder` with `components` appended.
QString join(const QString &folder, const QStringList &components);
// Whether `root` joined with `components` names something below `root`, and
// names it plainly: each component one name, neither empty, "." nor "..",
// and without a separator, so each folder on the way is opened by name.
bool isBelow(const QString &root, const QStringList &components);

// Makes each of `components` below `root` as a folder, one under the other,
// keeping those already there. A link or anything but a folder at one of the
// names is refused (ENOTDIR), never followed, so the chain stays below
// `root`. `made`, when given, receives the identity of the last folder.
bool makeFolders(const QString &root, const QStringList &components, TDWError *error, struct stat *made = nullptr);

// Opens `relativePath` below the folder `folderFd` (`flags` as for open) in
// one call that refuses a link anywhere on the way and any way out of the
// folder. -1 with errno set when it cannot; ENOSYS (or EPERM from a sandbox's
// filter) where the kernel lacks the call (before Linux 5.6).
int openBeneath(int folderFd, const QString &relativePath, int flags);

// The backed-up file `filePath` names in `itemsFolder`: an empty string with
// `error` set unless it is a regular file inside that folder, reached from
// the folder without a link on the way (neither the file nor a folder
// between them may be one). `size`, when given, receives the file's size.
QString sourceInItemsFolder(const QString &itemsFolder, const QString &filePath, TDWError *error, qint64 *size = nullptr);
// `itemsFolder` opened to look below it (a link at the folder itself is
// followed: a backup folder chosen through one); -1 when it cannot be.
int openItemsFolder(const QString &itemsFolder);
// As sourceInItemsFolder, with `itemsFolder` held open as `itemsFolderFd` (see openItemsFolder).
QString sourceBelow(int itemsFolderFd, const QString &itemsFolder, const QString &filePath, TDWError *error, qint64 *size = nullptr);

// The size of the regular file at `path`; 0 when it cannot be read.
qint64 fileSize(const QString &path);

} // namespace TDWRestorePaths
