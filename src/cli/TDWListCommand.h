#pragma once

#include "cli/TDWCommand.h"

// `list --snapshots`: the snapshots, oldest first, as --at takes them.
// `list [--account A] [--at DATE]`: the entries of the account's backup, as
// the browser's source list shows them ("MAIL/Inbox").
// `list [--account A] [--at DATE] ENTRY`: the items of one entry, with their
// dates and status.
// With --json, each as one JSON object.
class TDWListCommand : public TDWCommand
{
public:
    QString name() const override { return QStringLiteral("list"); }
    QString summary() const override;
    void addOptions(QCommandLineParser &parser) const override;
    int run(const QCommandLineParser &parser, TDWEngineContext &engine) override;

private:
    static int listSnapshots(const TDWEngineContext &engine, bool json);
};
