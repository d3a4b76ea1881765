#pragma once

#include "cli/TDWCommand.h"

// `status [--json]`: how each account's services stand, as the status menu
// tells it, and the newest snapshot; exits 0 when all is backed up.
class TDWStatusCommand : public TDWCommand
{
public:
    QString name() const override { return QStringLiteral("status"); }
    QString summary() const override;
    void addOptions(QCommandLineParser &parser) const override;
    int run(const QCommandLineParser &parser, TDWEngineContext &engine) override;
};
