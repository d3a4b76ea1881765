#pragma once

#include "platform/foundation/TDWError.h"

#include <QString>

// A restore whose destination may already exist: it writes into a staging
// folder beside the destination, and only a restore that succeeded takes the
// destination's place. What was there is moved aside first and removed only
// once the new item is in place, so a failed, cancelled or killed restore
// leaves the user's item as it was (a killed one leaves its hidden staging
// folder beside it).
class TDWReplacingDestination
{
public:
    // Makes the staging folder beside `target`. Refuses the backup folder, a
    // folder holding it and anything inside it: a restore must never write
    // over the backup it reads. Empty (invalid) with `error` set on failure.
    static TDWReplacingDestination prepare(const QString &target, TDWError *error);
    // Whether `target` is the backup folder, holds it or lies inside it.
    static bool touchesBackupFolder(const QString &target);

    bool isValid() const { return !m_staging.isEmpty(); }
    const QString &target() const { return m_target; }
    // Where the restore writes: the staging folder joined with the target's name.
    QString stagingPath() const;

    // Moves the staged item to the target; what was at the target is removed
    // afterwards. On failure the target is as it was and the staging remains
    // for discard().
    bool commit(TDWError *error) const;
    // Removes the staging folder and what it holds.
    void discard() const;

private:
    QString m_target;
    QString m_staging;
};
