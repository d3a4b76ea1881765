#pragma once

#include <QCommandLineOption>
#include <QDateTime>
#include <QString>

#include <optional>

class TDWEngineContext;

class QCommandLineParser;
enum class TDWMailboxFormat;

// The options several commands share, and how they are read: the account
// (--account, or the only one there is) and the snapshot (--at, or the
// current state). A value that names nothing gives a usage error's text.
namespace TDWCommandArguments {

QCommandLineOption accountOption();
QCommandLineOption atOption();
QCommandLineOption formatOption();
QCommandLineOption jsonOption();

// The account the command concerns; nothing, with `error` set, when --account
// names none, or none was given and there is not exactly one.
std::optional<QString> account(const TDWEngineContext &engine, const QCommandLineParser &parser, QString *error);
// The snapshot --at names (its start time, as `list --snapshots` prints it,
// or any later moment before the next one: the newest snapshot begun by
// then); an invalid date for the current state when --at is not given.
std::optional<QDateTime> snapshot(const TDWEngineContext &engine, const QCommandLineParser &parser, QString *error);
// The mail layout --format names (the mailbox folder when not given).
std::optional<TDWMailboxFormat> format(const QCommandLineParser &parser, QString *error);
// A snapshot's date as the commands print and read it.
QString dateText(const QDateTime &date);

} // namespace TDWCommandArguments
