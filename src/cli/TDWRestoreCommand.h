#pragma once

#include "cli/TDWCommand.h"

#include <memory>

class TDWRecoveryUserOperation;
class TDWSnapshotView;
struct TDWItemRow;

// `restore [--account A] [--at DATE] [--format F] PATH DEST`: what the
// browser restores, written to DEST (a free path), by the same requests:
//   a mail entry ("LABELS/Work"): one mailbox of every message it lists, in
//     the chosen format;
//   another entry ("DRIVE/Projects"): every item it lists, into the folder DEST;
//   an item of an entry ("DRIVE/Projects/Planting plan", as `list ENTRY`
//     names it): that item (a folder with what it held at the snapshot).
class TDWRestoreCommand : public TDWCommand
{
public:
    QString name() const override { return QStringLiteral("restore"); }
    QString summary() const override;
    void addOptions(QCommandLineParser &parser) const override;
    int run(const QCommandLineParser &parser, TDWEngineContext &engine) override;

private:
    static int restoreMailbox(const TDWEngineContext &engine, const TDWSnapshotView &view, const QString &entryPath, const QString &destination,
                              const QCommandLineParser &parser);
    static int restoreRows(const TDWEngineContext &engine, const TDWSnapshotView &view, const QList<TDWItemRow> &rows, const QString &destination);
    static int endedWith(const std::shared_ptr<TDWRecoveryUserOperation> &request, bool placed);
};
