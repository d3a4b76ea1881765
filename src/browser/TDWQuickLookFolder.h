#pragma once

#include <QString>

class TDWDocRev;
class TDWManagedObjectID;

// The scratch folder of previews and of files handed to other programs
// (`TDWMasterStore::quickLookFolder`, removed whole at launch and at quit).
// A backed-up file never leaves the backup folder itself: a viewer or an
// editor gets a read-only copy here, so a program that saves by renaming over
// its file replaces the copy, never the only backup. Main thread only.
class TDWQuickLookFolder
{
public:
    // The folder, created when missing; empty (and logged) when it cannot be.
    static QString path();
    // Writes a generated page as "quicklook<n>.html" (n counts the pages of
    // this run from 1), UTF-16 with a byte-order mark; its path, or empty.
    static QString writeHtml(const QString &html);
    // A read-only copy of the regular file `source` under its own name, in a
    // new folder of its own here; its path, or empty (logged) on failure.
    static QString readOnlyCopy(const QString &source);
    // The page or copy made here for previewing the revision earlier in this
    // run, when it is still here; else empty.
    static QString previewOf(const TDWManagedObjectID &revision);
    // Remembers the preview made of a stored revision (not of one never saved).
    static void setPreviewOf(const TDWManagedObjectID &revision, const QString &path);
    // The revision's backed-up file: the service's items folder joined with
    // its filePath. Empty without a filePath or when the path leads out of
    // that folder.
    static QString backedUpFilePath(const TDWDocRev &revision);
};
