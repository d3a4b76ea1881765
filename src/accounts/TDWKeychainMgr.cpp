/*
 * Keeps each account's OAuth credential and legacy password in the keyring through
 * EMGenericKeychainItem, with in-memory caches in front. Every public method holds m_mutex for its
 * whole run, keyring calls included, so lookups, writes and deletions happen one at a time. The
 * credential item's service name comes from oauthServiceNameForUsername and the password item's
 * from passwordServiceNameForUsername; the username is the item's account. The credential cache is
 * keyed by service name and the password cache by username. logKeyringFailure logs keyring
 * failures, and setOutcome tells lookups whether an item was found, absent or unreadable.
 */
#include "accounts/TDWKeychainMgr.h"

#include "accounts/emkeychain/EMGenericKeychainItem.h"
#include "platform/foundation/TDWLog.h"

namespace {

// Keyring failures other than a missing item are engine errors; the error
// text names the store's problem, never a secret.
void logKeyringFailure(const QString &action, const QString &username, const TDWError &error)
{
    tdwLog(QStringLiteral("ERROR: Unable to %1 the keychain item for %2: %3").arg(action, username, error.localizedDescription()));
}

// A null outcome is allowed, as the header's default arguments expect; nothing is reported then.
void setOutcome(TDWKeychainLookup *outcome, TDWKeychainLookup value)
{
    if (outcome)
        *outcome = value;
}

} // namespace

QString TDWKeychainMgr::oauthServiceNameForUsername(const QString &username)
{
    return QStringLiteral("Tidewell credential for %1 (Google Account)").arg(username);
}

QString TDWKeychainMgr::passwordServiceNameForUsername(const QString &username)
{
    return QStringLiteral("Tidewell: %1 (Google Account)").arg(username);
}

bool TDWKeychainMgr::setCredential(const std::shared_ptr<TDWCredential> &credential, const QString &username, bool allowUpdate)
{
    Q_UNUSED(allowUpdate);
    if (!credential)
        return false;
    const QString serviceName = oauthServiceNameForUsername(username);
    // Stored as the credential's JSON text, the form credentialForUsername parses back with
    // fromJsonText.
    const QString text = QString::fromUtf8(credential->jsonText());

    // Held across the write, so the cache always holds what was stored last.
    std::lock_guard lock(m_mutex);
    TDWKeyringStatus status = TDWKeyringStatus::NotFound;
    TDWError error;
    // When the lookup fails with a status other than NotFound, nothing is written and this stays
    // false, so an item that may still exist is never added a second time.
    bool stored = false;
    // The existing item's password is replaced in place: removing the item
    // first would lose the refresh token whenever the new one failed to go in.
    if (auto item = EMGenericKeychainItem::genericKeychainItemForService(serviceName, username, &status, &error))
        stored = item->setPassword(text, &error);
    else if (status == TDWKeyringStatus::NotFound)
        stored = EMGenericKeychainItem::addGenericKeychainItemForService(serviceName, username, text, &error) != nullptr;
    // The error then holds what setPassword, the add or the failed lookup reported.
    if (!stored) {
        logKeyringFailure(QStringLiteral("save"), username, error);
        return false;
    }
    m_credentialCache.insert(serviceName, credential);
    return true;
}

std::shared_ptr<TDWCredential> TDWKeychainMgr::credentialForUsername(const QString &username, TDWKeychainLookup *outcome)
{
    const QString serviceName = oauthServiceNameForUsername(username);
    std::lock_guard lock(m_mutex);
    // A cached credential is returned without asking the keyring, so a change made to the item
    // outside this manager is not seen during the run.
    if (const auto cached = m_credentialCache.constFind(serviceName); cached != m_credentialCache.constEnd()) {
        setOutcome(outcome, TDWKeychainLookup::Found);
        return *cached;
    }

    TDWKeyringStatus status = TDWKeyringStatus::NotFound;
    TDWError error;
    const auto item = EMGenericKeychainItem::genericKeychainItemForService(serviceName, username, &status, &error);
    if (!item) {
        if (status == TDWKeyringStatus::Unavailable)
            logKeyringFailure(QStringLiteral("read"), username, error);
        // Only a NotFound status is reported as NotFound; every other status counts as
        // Unavailable.
        setOutcome(outcome, status == TDWKeyringStatus::NotFound ? TDWKeychainLookup::NotFound : TDWKeychainLookup::Unavailable);
        return nullptr;
    }
    // An item we cannot read may hold a good credential in a form we do not
    // know: it is reported unavailable, so nobody writes over it.
    setOutcome(outcome, TDWKeychainLookup::Unavailable);
    const QString password = item->password();
    // A null password means the item's secret was not read; an empty one still goes on to
    // fromJsonText.
    if (password.isNull()) {
        tdwLog(QStringLiteral("ERROR: Found keychain item for %1 but password was nil.").arg(username));
        return nullptr;
    }
    std::shared_ptr<TDWCredential> credential = TDWCredential::fromJsonText(password.toUtf8());
    if (!credential) {
        tdwLog(QStringLiteral("ERROR: Unable to parse credentials out of keychain item."));
        return nullptr;
    }
    // Only a parsed credential is cached, so a failed read is tried again by the next lookup.
    m_credentialCache.insert(serviceName, credential);
    setOutcome(outcome, TDWKeychainLookup::Found);
    return credential;
}

void TDWKeychainMgr::deleteCredentialForUsername(const QString &username)
{
    const QString serviceName = oauthServiceNameForUsername(username);
    // Held throughout, so no lookup caches the item again while it goes.
    std::lock_guard lock(m_mutex);
    TDWKeyringStatus status = TDWKeyringStatus::NotFound;
    TDWError error;
    const auto item = EMGenericKeychainItem::genericKeychainItemForService(serviceName, username, &status, &error);
    // Cleared whatever the keyring then does, so after a failed removal the next lookup reads the
    // keyring again.
    m_credentialCache.remove(serviceName);
    if (item) {
        if (!item->removeFromKeychain(&error))
            logKeyringFailure(QStringLiteral("delete"), username, error);
    } else if (status == TDWKeyringStatus::Unavailable) {
        logKeyringFailure(QStringLiteral("delete"), username, error);
    } else {
        // Reached on NotFound: there is nothing to remove, and it is only logged.
        tdwLog(QStringLiteral("ERROR: Null keychainItem in deleteCredentialForUsername"));
    }
}

QString TDWKeychainMgr::passwordForUsername(const QString &username, TDWKeychainLookup *outcome)
{
    std::lock_guard lock(m_mutex);
    // A password given to cachePassword shadows the stored item for the rest of the run.
    if (const auto cached = m_passwordCache.constFind(username); cached != m_passwordCache.constEnd()) {
        setOutcome(outcome, TDWKeychainLookup::Found);
        return *cached;
    }
    TDWKeyringStatus status = TDWKeyringStatus::NotFound;
    TDWError error;
    const auto item = EMGenericKeychainItem::genericKeychainItemForService(passwordServiceNameForUsername(username), username, &status, &error);
    if (!item) {
        if (status == TDWKeyringStatus::Unavailable)
            logKeyringFailure(QStringLiteral("read"), username, error);
        setOutcome(outcome, status == TDWKeyringStatus::NotFound ? TDWKeychainLookup::NotFound : TDWKeychainLookup::Unavailable);
        return QString();
    }
    const QString password = item->password();
    // A found item whose password is null counts as Unavailable, and the null string is returned.
    setOutcome(outcome, password.isNull() ? TDWKeychainLookup::Unavailable : TDWKeychainLookup::Found);
    return password;
}

void TDWKeychainMgr::cachePassword(const QString &password, const QString &username)
{
    std::lock_guard lock(m_mutex);
    // Replaces any password remembered earlier for the same username.
    m_passwordCache.insert(username, password);
}

bool TDWKeychainMgr::deletePasswordForUsername(const QString &username)
{
    std::lock_guard lock(m_mutex);
    // Forgotten before the lookup, so even a failed removal leaves no remembered password behind.
    m_passwordCache.remove(username);
    TDWKeyringStatus status = TDWKeyringStatus::NotFound;
    TDWError error;
    const auto item = EMGenericKeychainItem::genericKeychainItemForService(passwordServiceNameForUsername(username), username, &status, &error);
    if (!item) {
        if (status == TDWKeyringStatus::Unavailable)
            logKeyringFailure(QStringLiteral("delete"), username, error);
        else
            tdwLog(QStringLiteral("ERROR: Null keychainItem in deletePasswordForUsername"));
        // False both on NotFound and when the keyring could not answer; the result alone does not
        // tell them apart.
        return false;
    }
    if (!item->removeFromKeychain(&error)) {
        logKeyringFailure(QStringLiteral("delete"), username, error);
        return false;
    }
    return true;
}
