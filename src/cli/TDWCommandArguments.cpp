/*
 * Builds the options that several commands share and turns their values into an account name, a
 * snapshot start time or a mail layout. account and snapshot each open a fresh managed object
 * context on the master store, read every account or snapshot, and match the parsed value against
 * them; format only compares text. Each reader returns nothing and fills the caller's error string
 * when the value names nothing, so commands can chain them and report the first failure as a usage
 * error. dateText gives the UTC form that snapshot parses back.
 */
#include "cli/TDWCommandArguments.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/store/TDWContextReset.h"
#include "restore/TDWMailboxFormat.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimeZone>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWCommandArguments", text);
}

} // namespace

namespace TDWCommandArguments {

QCommandLineOption accountOption()
{
    return QCommandLineOption(QStringLiteral("account"), tr("The account (its address); not needed when there is only one."), tr("address"));
}

QCommandLineOption atOption()
{
    return QCommandLineOption(QStringLiteral("at"), tr("The snapshot, as `list --snapshots` prints it; the current state when not given."),
                              tr("date"));
}

QCommandLineOption formatOption()
{
    return QCommandLineOption(QStringLiteral("format"), tr("How mail is laid out: maildir, mbox or mailbox (a folder of message files)."),
                              tr("format"), QStringLiteral("mailbox"));
}

QCommandLineOption jsonOption()
{
    return QCommandLineOption(QStringLiteral("json"), tr("Prints JSON instead of text."));
}

std::optional<QString> account(const TDWEngineContext &engine, const QCommandLineParser &parser, QString *error)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const TDWContextReset reset(moc.get());
    // A null context and a failed read end in the same error, before any matching is tried.
    const std::optional<QList<TDWAccount::Ptr>> accounts = moc ? TDWAccount::all(*moc, nullptr) : std::nullopt;
    if (!accounts) {
        *error = tr("Unable to read the accounts.");
        return std::nullopt;
    }
    // An empty value means --account was not given.
    const QString asked = parser.value(QStringLiteral("account"));
    QStringList names;
    for (const TDWAccount::Ptr &account : *accounts) {
        if (!asked.isEmpty() && account->username().compare(asked, Qt::CaseInsensitive) == 0)
            return account->username();
        names << account->username();
    }
    // Without --account the outcome rests on the count: none is an error, exactly one is returned,
    // two or more ask the user to choose and list them.
    if (!asked.isEmpty())
        *error = tr("No account \"%1\"; the accounts are: %2.").arg(asked, names.isEmpty() ? tr("none") : names.join(QStringLiteral(", ")));
    else if (names.isEmpty())
        *error = tr("There is no account yet: add one in Tidewell.");
    else if (names.size() > 1)
        *error = tr("Choose an account with --account: %1.").arg(names.join(QStringLiteral(", ")));
    else
        return names.first();
    return std::nullopt;
}

std::optional<QDateTime> snapshot(const TDWEngineContext &engine, const QCommandLineParser &parser, QString *error)
{
    // An invalid QDateTime, not nothing, stands for the current state, so callers can tell it
    // apart from a failure.
    if (!parser.isSet(QStringLiteral("at")))
        return QDateTime();
    const QString text = parser.value(QStringLiteral("at"));
    // Only ISO dates with milliseconds are read, and the text must parse before any snapshot is
    // looked at.
    const QDateTime asked = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!asked.isValid()) {
        *error = tr("\"%1\" is not a date such as 2026-03-14T09:26:53.000Z.").arg(text);
        return std::nullopt;
    }
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const TDWContextReset reset(moc.get());
    const auto snapshots = moc ? TDWBackupIteration::allSnapshots(*moc) : std::nullopt;
    if (!snapshots) {
        *error = tr("Unable to read the snapshots.");
        return std::nullopt;
    }
    // Keeps the last start time not after the asked moment; with snapshots read oldest first this
    // is the newest begun by then. Snapshots at 09:00, 12:00 and 15:00 with --at 13:00 give 12:00;
    // --at 08:00 finds none and is an error.
    QDateTime found;
    for (const TDWBackupIteration::Ptr &iteration : *snapshots)
        if (iteration->iterationStartTime() <= asked)
            found = iteration->iterationStartTime();
    if (!found.isValid())
        *error = tr("No snapshot was begun by %1.").arg(text);
    return found.isValid() ? std::optional<QDateTime>(found) : std::nullopt;
}

std::optional<TDWMailboxFormat> format(const QCommandLineParser &parser, QString *error)
{
    const QString name = parser.value(QStringLiteral("format"));
    // Names are compared exactly, so MBox is refused; the option's default of mailbox gives the
    // mailbox folder.
    if (name == QLatin1String("maildir"))
        return TDWMailboxFormat::Maildir;
    if (name == QLatin1String("mbox"))
        return TDWMailboxFormat::Mbox;
    if (name == QLatin1String("mailbox"))
        return TDWMailboxFormat::MailboxFolder;
    *error = tr("Unknown format \"%1\"; use maildir, mbox or mailbox.").arg(name);
    return std::nullopt;
}

QString dateText(const QDateTime &date)
{
    // Converting to UTC first makes every printed date end in Z, the form snapshot accepts back.
    return date.toTimeZone(QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

} // namespace TDWCommandArguments
