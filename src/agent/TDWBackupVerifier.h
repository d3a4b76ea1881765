#pragma once

#include "platform/foundation/TDWAsyncOperation.h"
#include "platform/foundation/TDWError.h"
#include "platform/store/TDWManagedObjectID.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>

class TDWEngineContext;

// Reads every backed-up file (the file of each revision whose export status
// is "backed up") of one account or of all, and compares it with the length
// and SHA-256 digest its revision recorded when it was written. A revision
// backed up before digests were recorded is checked by presence, and by the
// size Drive's listing gave where it gave one.
//
// The files of a batch of revisions are read several at once on the worker
// pool, each through one fixed buffer, so memory stays flat whatever the
// backup's size and the disk is kept busy. A file whose length already
// differs is not read.
//
// With repair, the revisions of the files found missing or damaged are
// marked missing, as the check before each backup marks a file it cannot
// find: the next backup downloads the latest revision of each item again,
// replacing the damaged file whole.
class TDWBackupVerifier
{
public:
    struct Problem
    {
        enum Kind { Missing, Truncated, Damaged, Unreadable };
        Kind kind = Missing;
        QString accountUsername;
        QString service;
        QString docId;
        QString title;
        QString path;
        // The length recorded (or listed) and found; -1 where not known.
        qint64 expectedSize = -1;
        qint64 foundSize = -1;
        // The system's words, for an unreadable file.
        QString reason;
        TDWManagedObjectID docRevId;

        // "missing", "truncated", "damaged" or "unreadable".
        QString kindName() const;
        // One line for the user: the item, what is wrong, the file's path.
        QString description() const;
    };

    struct Report
    {
        // Every backed-up file looked at.
        qint64 filesChecked = 0;
        // Of those, the ones whose revision recorded no digest (backed up by
        // an earlier version): checked by presence, and size where known.
        qint64 filesWithoutDigest = 0;
        QList<Problem> problems;
        // With repair: how many revisions were marked for download again.
        qint64 markedForDownload = 0;
    };

    struct Options
    {
        // Empty: every account.
        QString accountUsername;
        bool repair = false;
    };

    // Revisions are read this many at a time, each batch in a fresh context.
    static constexpr qsizetype BatchSize = 1000;
    // Files read at once.
    static constexpr int Lanes = 4;

    // The whole verification on the calling thread; stops between files once
    // `cancelled` is set (the Cancelled error). A store that cannot be read,
    // an account that is not there or an absent backup folder fail it.
    static Report verify(const TDWEngineContext &engine, const Options &options, const std::atomic<bool> &cancelled, TDWError *error);

    // verify() on a thread of the worker pool, its report delivered on the
    // main thread; run() waits for it on a worker thread instead, and
    // cancel() stops it between files.
    static std::shared_ptr<TDWAsyncOperation<Report>> operation(const TDWEngineContext &engine, const Options &options);
};
