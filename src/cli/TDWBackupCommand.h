#pragma once

#include "cli/TDWCommand.h"

// `backup`: one backup run of every account, as Back Up Now starts it, to its
// end; then the status as `status` prints it. Exits 0 when all is backed up,
// 1 when some service needs attention. Ctrl-C or SIGTERM cancels the run as
// Stop does; it then exits 128 and the signal's number (130, 143).
class TDWBackupCommand : public TDWCommand
{
public:
    QString name() const override { return QStringLiteral("backup"); }
    QString summary() const override;
    bool holdsInstance() const override { return true; }
    int run(const QCommandLineParser &parser, TDWEngineContext &engine) override;
};
