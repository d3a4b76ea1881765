#pragma once

#include "cli/TDWCommand.h"

// `export [--account A] [--at DATE] [--service S]... [--format F] DEST`: the
// account's backup at the snapshot written to DEST (a free path), as the
// Export window writes it: each service in its own folder, the mail as
// mailboxes of the chosen format.
class TDWExportCommand : public TDWCommand
{
public:
    QString name() const override { return QStringLiteral("export"); }
    QString summary() const override;
    void addOptions(QCommandLineParser &parser) const override;
    int run(const QCommandLineParser &parser, TDWEngineContext &engine) override;
};
