#pragma once

#include "agent/TDWBackupScope.h"

#include <QJsonObject>
#include <QStringList>

class TDWEngineContext;

// How each account's enabled services stand, as the status menu tells it (the
// status manager's codes and texts), and the exit status that goes with it:
// what `status` prints, and `backup` after its run.
class TDWStatusReport
{
public:
    // Read now, in a context of its own; of the accounts and services of
    // `scope` only (the exit status too).
    static TDWStatusReport read(const TDWEngineContext &engine, const TDWBackupScope &scope = {});

    // "demo@example.com  Mail  Backed up" lines, then the newest snapshot.
    QStringList lines() const;
    QJsonObject json() const { return m_json; }
    // TDWExitStatus: all backed up, or some need attention (nothing to back
    // up, or the accounts unreadable, needs attention too).
    int exitStatus() const { return m_exitStatus; }

private:
    QJsonObject m_json;
    QStringList m_lines;
    int m_exitStatus = 0;
};
