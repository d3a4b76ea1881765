#pragma once

#include "platform/foundation/TDWError.h"

#include <QString>
#include <QStringList>

#include <optional>

// Turns titles from remote data into names that are safe in the file system,
// and small directory helpers built on that rule.
class TDWFileUtils
{
public:
    // A file name made from `title`: only letters, marks, digits and ". -_"
    // are kept, the name is cut to 32 UTF-16 units on a character boundary,
    // trimmed, runs of spaces shortened, "blank" when nothing is left, and a
    // leading "." gets "_" in front (so never "." or ".."). `extension` passes
    // through the same filter and bound and is appended unless the name
    // already ends in it. The result has no "/" and no control characters.
    static QString generateFilenameFromString(const QString &title, const QString &extension = {});

    // Creates a new directory in `parent` named after `title`, numbering the
    // name ("Notes", "Notes-1", "Notes-2", ...) past anything already there.
    // Answers its full path, or an empty string with `error` set when it could
    // not be created; the failure is logged here, as its callers go on without.
    static QString createDirectoryIn(const QString &parent, const QString &title, TDWError *error = nullptr);

    // The same for a folder, or an empty file, whose name carries an
    // extension: the number goes before it, "Inbox.mbox", "Inbox-1.mbox",
    // "Inbox-2.mbox", ... Made exclusively, so two callers a moment apart
    // (two quick drops) never share a name. Logs nothing: the caller, which
    // decides what a failure means, tells it.
    enum class Entry { Folder, File };
    static QString createEntryWithExtensionIn(const QString &parent, const QString &title, const QString &extension, Entry entry,
                                              TDWError *error = nullptr);

    // The first name based on `title`, numbered as createDirectoryIn() does,
    // that nothing holds now (not even a dangling link), as a full path.
    // Nothing is made: whoever moves there must still expect the name to be
    // taken meanwhile (moveDirectory() then fails with EEXIST).
    static QString freeDirectoryPathIn(const QString &parent, const QString &title);
    // Moves the directory (or file) `from` to exactly `to` with one rename
    // that never replaces anything at `to` (EEXIST), an empty folder included.
    // Across file systems it fails with EXDEV and moves nothing.
    static bool moveDirectory(const QString &from, const QString &to, TDWError *error = nullptr);

    // The path with every link, "." and ".." resolved and no trailing "/":
    // for a path that does not exist yet, its deepest existing folder resolved
    // and the rest appended. Two spellings of one place compare equal.
    static QString canonicalPath(const QString &path);
    static bool isSamePath(const QString &a, const QString &b);
    // Whether `path` lies strictly below `folder`, both taken canonically.
    static bool isInside(const QString &path, const QString &folder);

    // Whether the directory name `name` is based on `title`: the safe name of
    // the title itself, or it followed by "-" and a number that is not zero.
    static bool dirName(const QString &name, const QString &title);

    // A new, uniquely named directory in `parent` from a template ending in
    // X characters (e.g. "tidewell.XXXXXX"); an empty string on failure.
    static QString createTempDir(const QString &parent, const QString &mask);

    // The names in the directory (without "." and ".."), sorted; nothing,
    // with `error` set, when it cannot be listed whole: never a short list.
    static std::optional<QStringList> entryNames(const QString &path, TDWError *error = nullptr);

    // True when the directory can be listed and holds nothing but entries
    // whose names begin with "."; false when it holds anything else or cannot
    // be listed. Deletes nothing.
    static bool emptyDir(const QString &path);
};
