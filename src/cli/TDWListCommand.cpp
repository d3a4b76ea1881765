/*
 * Carries out the list command in three forms: with --snapshots, every snapshot's start time; with
 * no entry, the entry paths of an account's backup at a snapshot; with an entry, that entry's item
 * rows. Each form prints text lines or, with --json, one JSON object. The entry forms read through
 * a TDWSnapshotView built for the chosen account and snapshot.
 */
#include "cli/TDWListCommand.h"

#include "app/TDWExitStatus.h"
#include "cli/TDWCommandArguments.h"
#include "cli/TDWConsole.h"
#include "cli/TDWSnapshotView.h"
#include "common/TDWEngineContext.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/store/TDWContextReset.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWListCommand", text);
}

} // namespace

QString TDWListCommand::summary() const
{
    return tr("Lists the snapshots, the entries of a backup, or the items of an entry.");
}

void TDWListCommand::addOptions(QCommandLineParser &parser) const
{
    parser.addOption(QCommandLineOption(QStringLiteral("snapshots"), tr("Lists the snapshots, oldest first.")));
    parser.addOption(TDWCommandArguments::accountOption());
    parser.addOption(TDWCommandArguments::atOption());
    parser.addOption(TDWCommandArguments::jsonOption());
    parser.addPositionalArgument(QStringLiteral("entry"), tr("An entry as `list` prints it, such as \"MAIL/Inbox\"."), QStringLiteral("[entry]"));
}

// Dates come in the order allSnapshots gives and in dateText's UTC form, so each can be passed
// back to --at.
int TDWListCommand::listSnapshots(const TDWEngineContext &engine, bool json)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const TDWContextReset reset(moc.get());
    const auto snapshots = moc ? TDWBackupIteration::allSnapshots(*moc) : std::nullopt;
    if (!snapshots) {
        TDWConsole::error(tr("Unable to read the snapshots."));
        return TDWExitStatus::Failed;
    }
    QStringList dates;
    for (const TDWBackupIteration::Ptr &snapshot : *snapshots)
        dates << TDWCommandArguments::dateText(snapshot->iterationStartTime());
    // As JSON the dates sit in one array under a snapshots key.
    if (json)
        TDWConsole::json(QJsonObject{{QStringLiteral("snapshots"), QJsonArray::fromStringList(dates)}});
    else
        for (const QString &date : std::as_const(dates))
            TDWConsole::out(date);
    return TDWExitStatus::AllBackedUp;
}

int TDWListCommand::run(const QCommandLineParser &parser, TDWEngineContext &engine)
{
    // Skips the command's own name; the count is checked before --snapshots, so an extra entry is
    // refused in every form.
    const QStringList arguments = parser.positionalArguments().mid(1);
    if (arguments.size() > 1) {
        TDWConsole::error(tr("list takes one entry at most."));
        return TDWExitStatus::Usage;
    }
    const bool json = parser.isSet(QStringLiteral("json"));
    // --snapshots takes precedence over an entry and over --account and --at, which are then not
    // read.
    if (parser.isSet(QStringLiteral("snapshots")))
        return listSnapshots(engine, json);
    QString failure;
    const std::optional<QString> account = TDWCommandArguments::account(engine, parser, &failure);
    // The snapshot is read only once an account was found, so failure holds the first error.
    const std::optional<QDateTime> snapshot = account ? TDWCommandArguments::snapshot(engine, parser, &failure) : std::nullopt;
    if (!snapshot) {
        TDWConsole::error(failure);
        return TDWExitStatus::Usage;
    }
    const TDWSnapshotView view(engine, *account, *snapshot);
    // at is null when no --at was given and the view shows the current state.
    QJsonObject answer{{QStringLiteral("account"), *account},
                       {QStringLiteral("at"), snapshot->isValid() ? QJsonValue(TDWCommandArguments::dateText(*snapshot)) : QJsonValue()}};
    if (arguments.isEmpty()) {
        QStringList paths;
        for (const TDWTreeNode::Ptr &entry : view.entries())
            paths << TDWSnapshotView::pathOf(*entry);
        if (json) {
            answer.insert(QStringLiteral("entries"), QJsonArray::fromStringList(paths));
            TDWConsole::json(answer);
        } else {
            for (const QString &path : std::as_const(paths))
                TDWConsole::out(path);
        }
        return TDWExitStatus::AllBackedUp;
    }
    // The entry is looked up by the path that the entry listing prints, such as MAIL/Inbox.
    const TDWTreeNode::Ptr entry = view.entry(arguments.first());
    if (!entry) {
        TDWConsole::error(tr("No entry \"%1\" in this backup; `list` prints them.").arg(arguments.first()));
        return TDWExitStatus::Usage;
    }
    const std::optional<QList<TDWItemRow>> rows = view.rows(entry, &failure);
    // A failure reading the rows is Failed, not Usage, since the entry itself exists.
    if (!rows) {
        TDWConsole::error(failure);
        return TDWExitStatus::Failed;
    }
    // JSON marks grouping rows with a folder flag, while the text lines below end their names in a
    // slash instead.
    if (json) {
        QJsonArray items;
        // JSON dates use the UTC form of lastMod and are null when it is invalid, while the text
        // lines print the row's own date field.
        for (const TDWItemRow &row : *rows)
            items.append(QJsonObject{{QStringLiteral("name"), row.name},
                                     {QStringLiteral("folder"), row.isGrouping},
                                     {QStringLiteral("who"), row.typeOrWho},
                                     {QStringLiteral("date"), row.lastMod.isValid() ? QJsonValue(TDWCommandArguments::dateText(row.lastMod)) : QJsonValue()},
                                     {QStringLiteral("status"), row.status}});
        answer.insert(QStringLiteral("entry"), TDWSnapshotView::pathOf(*entry));
        answer.insert(QStringLiteral("items"), items);
        TDWConsole::json(answer);
        return TDWExitStatus::AllBackedUp;
    }
    // Name, date and status, a tab between, so that scripts can cut them apart.
    for (const TDWItemRow &row : *rows)
        TDWConsole::out(QStringList{row.isGrouping ? row.name + QLatin1Char('/') : row.name, row.date, row.status}.join(QLatin1Char('\t')));
    return TDWExitStatus::AllBackedUp;
}
