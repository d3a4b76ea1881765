/*
 * Runs the accounts command. It reads every account from a fresh store context, collects the
 * services each has enabled among those the service table does not disable, and asks the keychain
 * whether a usable sign-in is kept. Output is one console line per account, or a single JSON
 * object when --json is set.
 */
#include "cli/TDWAccountsCommand.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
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
#include <QJsonArray>
#include <QJsonObject>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWAccountsCommand", text);
}

} // namespace

QString TDWAccountsCommand::summary() const
{
    return tr("The accounts and the services each backs up.");
}

void TDWAccountsCommand::addOptions(QCommandLineParser &parser) const
{
    parser.addOption(TDWCommandArguments::jsonOption());
}

int TDWAccountsCommand::run(const QCommandLineParser &parser, TDWEngineContext &engine)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const TDWContextReset reset(moc.get());
    // No context, or a failed read, gives nullopt: an error and the Failed exit status.
    const auto accounts = moc ? TDWAccount::all(*moc, nullptr) : std::nullopt;
    if (!accounts) {
        TDWConsole::error(tr("Unable to read the accounts."));
        return TDWExitStatus::Failed;
    }
    QJsonArray json;
    for (const TDWAccount::Ptr &account : *accounts) {
        QStringList ids;
        QStringList labels;
        // Listed in the service table's order. A disabled config is left out even when the account
        // enables it.
        for (const TDWServiceConfig &config : engine.serviceTable().serviceConfigs()) {
            if (!config.disabled && account->enabledForService(config.id)) {
                ids << config.id;
                labels << config.serviceLabel;
            }
        }
        // Whether a sign-in is kept, never what it holds.
        const std::shared_ptr<TDWCredential> credential = engine.keychain().credentialForUsername(account->username());
        // Signed in only when a credential exists and its refresh token is not marked invalid.
        const bool signedIn = credential && !credential->refreshTokenInvalid();
        // Built on every pass, with service ids rather than labels, even when only the text lines
        // are printed.
        json.append(QJsonObject{{QStringLiteral("account"), account->username()},
                                {QStringLiteral("services"), QJsonArray::fromStringList(ids)},
                                {QStringLiteral("signedIn"), signedIn}});
        if (!parser.isSet(QStringLiteral("json")))
            TDWConsole::out(QStringLiteral("%1  %2  %3").arg(account->username(), labels.isEmpty() ? tr("no service") : labels.join(QStringLiteral(", ")),
                                                             signedIn ? tr("signed in") : tr("sign-in needed")));
    }
    if (parser.isSet(QStringLiteral("json")))
        TDWConsole::json(QJsonObject{{QStringLiteral("accounts"), json}});
    // Success is reported with the AllBackedUp status; no backup state is read here.
    return TDWExitStatus::AllBackedUp;
}
