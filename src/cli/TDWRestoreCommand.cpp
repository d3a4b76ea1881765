/*
 * Turns PATH and DEST into one of the browser's two restore requests and blocks on the main thread
 * until that request ends. run resolves the account and snapshot, builds a TDWSnapshotView, and
 * first tries PATH as a whole entry. A mail entry goes to restoreMailbox, and any other entry's
 * rows go to restoreRows. If PATH is not a whole entry, it is split at its last "/" into an entry
 * and an item name matched against that entry's rows. Both restore paths finish in endedWith,
 * which turns the operation's progress into the exit status.
 */
#include "cli/TDWRestoreCommand.h"

#include "app/TDWExitStatus.h"
#include "cli/TDWCommandArguments.h"
#include "cli/TDWCommandWait.h"
#include "cli/TDWConsole.h"
#include "cli/TDWSnapshotView.h"
#include "common/TDWServiceIds.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "restore/TDWMailboxFormat.h"
#include "restore/TDWMailboxRestore.h"
#include "restore/TDWQueuedRecovery.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "restore/TDWStagedRestore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWRestoreCommand", text);
}

} // namespace

QString TDWRestoreCommand::summary() const
{
    return tr("Restores an entry of the backup (a label as a mailbox, a folder) or one item, as it stood at a snapshot.");
}

void TDWRestoreCommand::addOptions(QCommandLineParser &parser) const
{
    parser.addOption(TDWCommandArguments::accountOption());
    parser.addOption(TDWCommandArguments::atOption());
    parser.addOption(TDWCommandArguments::formatOption());
    parser.addPositionalArgument(QStringLiteral("path"), tr("An entry as `list` prints it, or an entry and an item's name: \"LABELS/Work\", \"DRIVE/Projects/Planting plan\"."),
                                 QStringLiteral("path"));
    parser.addPositionalArgument(QStringLiteral("destination"), tr("A path where nothing is yet."), QStringLiteral("destination"));
}

int TDWRestoreCommand::run(const QCommandLineParser &parser, TDWEngineContext &engine)
{
    // The first positional argument is skipped; what remains must be exactly PATH and DEST.
    const QStringList arguments = parser.positionalArguments().mid(1);
    if (arguments.size() != 2) {
        TDWConsole::error(tr("restore takes a path and a destination."));
        return TDWExitStatus::Usage;
    }
    QString failure;
    const std::optional<QString> account = TDWCommandArguments::account(engine, parser, &failure);
    // The snapshot is read only once the account is known, so `failure` holds the first error and
    // a failed account also leaves `snapshot` empty. The format is checked here so restoreMailbox
    // can dereference it without checking again.
    const std::optional<QDateTime> snapshot = account ? TDWCommandArguments::snapshot(engine, parser, &failure) : std::nullopt;
    if (!snapshot || !TDWCommandArguments::format(parser, &failure)) {
        TDWConsole::error(failure);
        return TDWExitStatus::Usage;
    }
    const QString path = arguments.at(0);
    // DEST is made absolute against the current directory and cleaned: "out/../mail" run from
    // /home/u becomes /home/u/mail.
    const QString destination = QDir::cleanPath(QDir::current().absoluteFilePath(arguments.at(1)));
    const TDWSnapshotView view(engine, *account, *snapshot);

    // A whole-entry match is tried first, so an entry whose own name holds "/" is never read as an
    // entry plus an item.
    if (const TDWTreeNode::Ptr entry = view.entry(path)) {
        if (entry->service == TDWServiceIds::Mail)
            return restoreMailbox(engine, view, path, destination, parser);
        const std::optional<QList<TDWItemRow>> rows = view.rows(entry, &failure);
        if (!rows) {
            TDWConsole::error(failure);
            return TDWExitStatus::Failed;
        }
        // rows() also gives an empty list when the entry's request yields no rows, so this case is
        // reported instead of restoring nothing.
        if (rows->isEmpty()) {
            TDWConsole::error(tr("\"%1\" lists nothing at that snapshot.").arg(path));
            return TDWExitStatus::Failed;
        }
        return restoreRows(engine, view, *rows, destination);
    }
    // An item: the entry is all but the last component (entries' own names may hold "/").
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "DRIVE/Projects/Planting plan" gives entry "DRIVE/Projects" and name "Planting plan". A path
    // with no "/", or with one only at index 0, has no entry part and fails below.
    const TDWTreeNode::Ptr entry = slash > 0 ? view.entry(path.left(slash)) : nullptr;
    if (!entry) {
        // The message names the entry part when there was one, else the whole path.
        TDWConsole::error(tr("No entry \"%1\" in this backup; `list` prints them.").arg(slash > 0 ? path.left(slash) : path));
        return TDWExitStatus::Usage;
    }
    const std::optional<QList<TDWItemRow>> rows = view.rows(entry, &failure);
    if (!rows) {
        TDWConsole::error(failure);
        return TDWExitStatus::Failed;
    }
    const QString name = path.mid(slash + 1);
    QList<TDWItemRow> named;
    // Names are compared exactly, case included.
    for (const TDWItemRow &row : *rows)
        if (row.name == name)
            named << row;
    // No match is a usage error, since `list ENTRY` shows the valid names. Several rows with the
    // same name cannot be told apart by name, so that case fails instead.
    if (named.size() != 1) {
        TDWConsole::error(named.isEmpty() ? tr("\"%1\" lists no item \"%2\"; `list \"%1\"` prints them.").arg(path.left(slash), name)
                                          : tr("\"%1\" lists %2 items named \"%3\".").arg(path.left(slash)).arg(named.size()).arg(name));
        return named.isEmpty() ? TDWExitStatus::Usage : TDWExitStatus::Failed;
    }
    return restoreRows(engine, view, named, destination);
}

int TDWRestoreCommand::restoreMailbox(const TDWEngineContext &engine, const TDWSnapshotView &view, const QString &entryPath, const QString &destination,
                                      const QCommandLineParser &parser)
{
    QString ignored;
    // run already validated the format, so the optional is set; the second error text is not
    // needed.
    const TDWMailboxFormat format = *TDWCommandArguments::format(parser, &ignored);
    TDWError error;
    const std::shared_ptr<TDWRecoveryUserOperation> request
        = TDWMailboxRestore::request(engine, *view.entry(entryPath), view.accountUsername(), view.snapshotDate(), destination, false, &error, format);
    if (!request) {
        TDWConsole::error(error.localizedDescription());
        return TDWExitStatus::Failed;
    }
    // Returns once the operation has ended, so the progress state read next is final.
    TDWCommandWait::forOperation(engine, request);
    const TDWRecoveryProgress::State state = request->progress()->state();
    // Both finished states count as placed; endedWith then tells them apart for the exit status.
    return endedWith(request, state == TDWRecoveryProgress::State::Finished || state == TDWRecoveryProgress::State::FinishedNotBackedUp);
}

int TDWRestoreCommand::restoreRows(const TDWEngineContext &engine, const TDWSnapshotView &view, const QList<TDWItemRow> &rows, const QString &destination)
{
    // What the browser's Restore to file… and Restore to folder… ask for.
    TDWStagedRestore::Request request;
    QList<TDWManagedObjectID> revisions;
    for (const TDWItemRow &row : rows)
        revisions << row.docRevId;
    // Every row's document revision becomes a top-level record of the request.
    request.records = TDWQueuedRecovery::topLevel(revisions);
    request.path = destination;
    request.snapshotDate = view.snapshotDate();
    // Several rows go into DEST as a folder. A single row, whether a named item or an entry
    // listing just one, is written as a file titled with that row's name.
    request.multipleTopLevel = rows.size() > 1;
    request.kind = request.multipleTopLevel ? TDWRestoreTarget::Kind::Folder : TDWRestoreTarget::Kind::File;
    if (rows.size() == 1)
        request.title = rows.first().name;

    TDWOperationQueue queue;
    // The started restore hands its operation to this local queue. The queue outlives the
    // operation's run because loop.exec() below does not return before `ended`.
    TDWStagedRestore *restore = TDWStagedRestore::start(engine, request, [&queue](const std::shared_ptr<TDWRecoveryUserOperation> &operation) {
        queue.addOperation(operation);
    });
    std::shared_ptr<TDWRecoveryUserOperation> operation;
    bool placed = false;
    TDWError error;
    QEventLoop loop;
    // The handler captures locals by reference. This holds because `ended` is delivered while
    // loop.exec() is still running in this frame.
    QObject::connect(restore, &TDWStagedRestore::ended, &loop, [&](bool wasPlaced, const TDWError &failure) {
        operation = restore->operation();
        placed = wasPlaced;
        error = failure;
        loop.quit();
    });
    // Blocks here until `ended` quits the loop.
    loop.exec();
    // Refused, or nothing could be made next to the destination: the request never ran.
    if (!operation) {
        TDWConsole::error(error.localizedDescription());
        return TDWExitStatus::Failed;
    }
    return endedWith(operation, placed);
}

int TDWRestoreCommand::endedWith(const std::shared_ptr<TDWRecoveryUserOperation> &request, bool placed)
{
    const TDWRecoveryProgress &progress = *request->progress();
    if (!placed) {
        // A null failure error leaves `why` empty, and the message then points to the log file
        // instead.
        const QString why = progress.failureError().isNull() ? QString() : progress.failureError().localizedDescription();
        TDWConsole::error(why.isEmpty() ? tr("The restore failed; see %1.").arg(TDWLog::logFile()) : tr("The restore failed: %1").arg(why));
        return TDWExitStatus::Failed;
    }
    // The progress text is printed even when some items were skipped.
    TDWConsole::out(progress.text());
    // FinishedNotBackedUp means the restore ran but some items have no backup, so it exits
    // NeedsAttention rather than failing.
    if (progress.state() == TDWRecoveryProgress::State::FinishedNotBackedUp) {
        TDWConsole::error(tr("Some items were not restored: they have no backup."));
        return TDWExitStatus::NeedsAttention;
    }
    return TDWExitStatus::AllBackedUp;
}
