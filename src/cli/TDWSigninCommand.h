#pragma once

#include "cli/TDWCommand.h"

// `signin [--account A]`: signs an account in again (Google refused its
// sign-in: the status says "Login required") by the same sign-in as the
// account window's: the address of Google's page is printed, the user opens it
// in a browser, and the redirect comes back to a listener on 127.0.0.1.
// Accounts are added in Tidewell itself.
class TDWSigninCommand : public TDWCommand
{
public:
    QString name() const override { return QStringLiteral("signin"); }
    QString summary() const override;
    void addOptions(QCommandLineParser &parser) const override;
    // It replaces the account's credential.
    bool holdsInstance() const override { return true; }
    int run(const QCommandLineParser &parser, TDWEngineContext &engine) override;
};
