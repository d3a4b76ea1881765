#pragma once

#include "platform/foundation/TDWOperation.h"

#include <QString>

#include <mutex>

class TDWEngineContext;
class TDWError;

// Moves the whole backup folder `src` to `dest` (absolute paths; nothing may
// be at `dest`) and names `dest` the backup folder (no chosen folder when
// `dest` is the default one). Revisions keep their paths relative to the
// backup folder, so no store changes.
//
// On one file system the move is one rename that never replaces anything.
// Across file systems the folder is copied to a temporary folder beside
// `dest` (data, permission bits, modification times, user.* attributes,
// links as links) and synced, the copy is checked against the source entry by
// entry, renamed into place, `dest` is saved as the backup folder, and only
// then is the source removed. A failure on the way removes the partial copy
// and leaves the source as it was; the settings name a complete folder at
// every moment. The move is recorded in the settings while it runs, so that
// finishInterruptedMove() can end one that a kill cut short.
//
// Files are unlocked before the move and locked again after it, at `dest` on
// success and at `src` on failure, as "lockBackupFiles" says.
class TDWMoveBackupsOperation : public TDWOperation
{
    Q_OBJECT

public:
    TDWMoveBackupsOperation(const TDWEngineContext &engine, QString src, QString dest);

    const QString &src() const { return m_src; }
    const QString &dest() const { return m_dest; }
    // NO until the move has succeeded; the message of a failed move.
    bool success() const;
    QString errorMessage() const;

    static void unlockAllInPath(const QString &path);
    static void lockAllInPath(const TDWEngineContext &engine, const QString &path);

    // At start-up, before the backup folder is used: removes a half-made copy
    // of a move a kill cut short, adopts the destination of a rename whose
    // new place was not saved yet, and removes what is left of the source
    // once the destination is saved (it was checked before it was saved).
    // Only the tree the move itself put at the destination is adopted or
    // removed, never what was there before.
    static void finishInterruptedMove(const TDWEngineContext &engine);

protected:
    void main() override;

private:
    // Records the move in the settings; `made` is the identity of the tree
    // the move puts at `dest` (the source itself when renamed, the copy when
    // copied), empty once nothing at `dest` is the move's.
    void recordMove(const QString &made);
    bool move(TDWError *error);
    bool moveByCopy(TDWError *error);

    const TDWEngineContext &m_engine;
    const QString m_src;
    const QString m_dest;
    QString m_made; // as last recorded; the operation's thread only
    mutable std::mutex m_mutex; // guards the outcome, read from other threads
    bool m_success = false;
    QString m_errorMessage;
};
