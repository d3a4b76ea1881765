#pragma once

#include <QString>

// One file of a whole-account export still to be copied: a backed-up file
// (checked to be a regular file inside its service's items folder) and where
// its copy goes inside the export.
struct TDWQueuedFileCopyRestore
{
    QString sourceFilePath;
    QString destFilePath;

    bool operator==(const TDWQueuedFileCopyRestore &other) const = default;
};
