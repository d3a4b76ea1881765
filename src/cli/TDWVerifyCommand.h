#pragma once

#include "cli/TDWCommand.h"

// `verify [--account A] [--repair]`: reads every backed-up file of the account
// (or of all) against the length and digest its revision recorded
// (TDWBackupVerifier). Each missing or damaged file is one line on standard
// error, naming its item; --repair has the next backup download them again.
// Exits 1 when any file is missing or damaged.
class TDWVerifyCommand : public TDWCommand
{
public:
    QString name() const override { return QStringLiteral("verify"); }
    QString summary() const override;
    void addOptions(QCommandLineParser &parser) const override;
    // Never beside a backup: a file replaced a moment before its record is
    // saved would look damaged, and the repair writes to the stores.
    bool holdsInstance() const override { return true; }
    int run(const QCommandLineParser &parser, TDWEngineContext &engine) override;
};
