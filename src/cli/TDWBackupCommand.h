#pragma once

#include "cli/TDWCommand.h"

#include <optional>

class TDWBackupScope;

// `backup [--account A] [--service S]...`: one backup run of every account (or
// of the one named, of the services named), as Back Up Now starts it, to its
// end, with its progress on a terminal; then the status as `status` prints it,
// of what it backed up. Exits 0 when that is all backed up, 1 when some
// service needs attention. Ctrl-C or SIGTERM cancels the run as Stop does; it
// then exits 128 and the signal's number (130, 143).
class TDWBackupCommand : public TDWCommand
{
public:
    QString name() const override { return QStringLiteral("backup"); }
    QString summary() const override;
    void addOptions(QCommandLineParser &parser) const override;
    bool holdsInstance() const override { return true; }
    int run(const QCommandLineParser &parser, TDWEngineContext &engine) override;

private:
    // What --account and --service name; nothing, with the usage error
    // written, when they name nothing there is to back up.
    static std::optional<TDWBackupScope> scope(const QCommandLineParser &parser, const TDWEngineContext &engine);
};
