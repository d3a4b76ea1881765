/*
 * Runs an account's sign-in again from a terminal. It finds the services the account backs up and
 * prints the sign-in address instead of opening a browser. It then waits in a local event loop
 * until the sign-in reports. Bad arguments exit Usage; no services or a sign-in error exit Failed;
 * success exits AllBackedUp.
 */
#include "cli/TDWSigninCommand.h"

#include "accounts/TDWOAuthSignIn.h"
#include "app/TDWExitStatus.h"
#include "cli/TDWCommandArguments.h"
#include "cli/TDWConsole.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/store/TDWContextReset.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>

#include <optional>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWSigninCommand", text);
}

// The services the account backs up: the sign-in asks access for those.
QStringList enabledServices(const TDWEngineContext &engine, const QString &username)
{
    QStringList ids;
    // A context of its own, reset when the function leaves. A missing context or an unknown
    // username yields an empty list.
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const TDWContextReset reset(moc.get());
    const TDWAccount::Ptr account = moc ? TDWAccount::byUsername(username, *moc, nullptr) : nullptr;
    if (!account)
        return ids;
    // A service is kept only if the service table has it enabled and the account does too.
    for (const TDWServiceConfig &config : engine.serviceTable().serviceConfigs())
        if (!config.disabled && account->enabledForService(config.id))
            ids << config.id;
    return ids;
}

} // namespace

QString TDWSigninCommand::summary() const
{
    return tr("Signs an account in again, through a web browser, once Google has refused its sign-in.");
}

void TDWSigninCommand::addOptions(QCommandLineParser &parser) const
{
    parser.addOption(TDWCommandArguments::accountOption());
}

int TDWSigninCommand::run(const QCommandLineParser &parser, TDWEngineContext &engine)
{
    // One positional argument is the most allowed; any more is rejected.
    if (parser.positionalArguments().size() > 1) {
        TDWConsole::error(tr("signin takes no arguments; choose the account with --account."));
        return TDWExitStatus::Usage;
    }
    QString failure;
    const std::optional<QString> account = TDWCommandArguments::account(engine, parser, &failure);
    if (!account) {
        TDWConsole::error(failure);
        return TDWExitStatus::Usage;
    }
    const QStringList services = enabledServices(engine, *account);
    // With no services there is no access to ask for, so the sign-in is never started.
    if (services.isEmpty()) {
        TDWConsole::error(tr("%1 backs up no service; choose some in Tidewell.").arg(*account));
        return TDWExitStatus::Failed;
    }

    TDWOAuthSignIn signIn(engine, *account, services);
    signIn.setUrlOpener([&](const QUrl &url) {
        TDWConsole::out(tr("To let Tidewell back up %1, open this address in a web browser on this computer:").arg(*account));
        // Printed fully encoded so the address can be copied and opened as is.
        TDWConsole::out(url.toString(QUrl::FullyEncoded));
        return true;
    });
    std::optional<TDWError> outcome;
    QEventLoop loop;
    signIn.start([&](const TDWError &error) {
        outcome = error;
        loop.quit();
    });
    // The callback may already have run inside start(). Calling quit() on a loop that is not
    // running does not stop a later exec(), so entering the loop then would wait forever.
    if (!outcome)
        loop.exec();
    // A null error means the sign-in succeeded.
    if (!outcome->isNull()) {
        TDWConsole::error(outcome->localizedDescription());
        return TDWExitStatus::Failed;
    }
    TDWConsole::out(tr("Signed in %1.").arg(*account));
    return TDWExitStatus::AllBackedUp;
}
