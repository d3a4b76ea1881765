/*
 * Lists every stored account's user name and marks as failed those the keyring reports it has no
 * credential for; false when the accounts cannot be read.
 */
#include "migration/TDWSignInSurvey.h"

#include "accounts/TDWKeychainMgr.h"
#include "common/TDWEngineContext.h"
#include "dataobjects/TDWAccount.h"
#include "platform/foundation/TDWLog.h"

bool TDWSignInSurvey::take(const TDWEngineContext &engine, TDWManagedObjectContext &moc, TDWSignInSurvey *survey)
{
    TDWError error;
    const auto accounts = TDWAccount::all(moc, &error);
    if (!accounts) {
        tdwLog(QStringLiteral("ERROR: Unable to find accounts: %1").arg(error.localizedDescription()));
        return false;
    }
    for (const TDWAccount::Ptr &account : *accounts) {
        const QString username = account->username();
        survey->allUsernames.append(username);
        // Starts as Unavailable, so a lookup that leaves the outcome untouched counts as
        // unanswered and does not mark the account as failed.
        TDWKeychainLookup outcome = TDWKeychainLookup::Unavailable;
        engine.keychain().credentialForUsername(username, &outcome);
        if (outcome == TDWKeychainLookup::NotFound)
            survey->failedUsernames.append(username);
    }
    return true;
}
