#pragma once

#include <QString>

#include <optional>

class TDWServiceTable;
struct TDWActivityMonitorBackupStatus;

// What one activity record says to a user: its line, a second line where the
// stage has one, and how far it has come where the stage knows (else it is
// only busy). The Activity window shows it with a bar per record, and the
// command line's backup on a terminal.
struct TDWActivityDescription
{
    QString text;
    QString secondLine;
    std::optional<double> fraction; // 0..1, not clamped

    static TDWActivityDescription of(const TDWServiceTable &services, const TDWActivityMonitorBackupStatus &activity);
};
