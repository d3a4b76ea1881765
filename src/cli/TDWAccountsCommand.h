#pragma once

#include "cli/TDWCommand.h"

// `accounts [--json]`: the accounts, the services each backs up, and whether
// Tidewell holds a sign-in for it.
class TDWAccountsCommand : public TDWCommand
{
public:
    QString name() const override { return QStringLiteral("accounts"); }
    QString summary() const override;
    void addOptions(QCommandLineParser &parser) const override;
    int run(const QCommandLineParser &parser, TDWEngineContext &engine) override;
};
