/*
 * Holds static fix-ups that work on the engine context's master store and settings. run() deletes
 * leftover list folders and rewrites keyring credentials not yet marked as locked down. It also
 * clears the Docs store's last change id, once, until a save succeeds. Each store step opens its
 * own managed object context, works through the accounts, saves if needed and resets the context
 * before returning. The remaining members are called on their own: a count of Reader-service
 * settings, deleting the previews folder, and copying screenshot settings from a resource into the
 * user defaults.
 */
#include "app/TDWStartupFixups.h"

#include "accounts/TDWKeychainMgr.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDataProperty.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPropertyList.h"
#include "platform/foundation/TDWResources.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/predicate/TDWPredicate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

void TDWStartupFixups::run(const TDWEngineContext &engine)
{
    // These two steps run on every launch and skip work that is already done.
    deleteOldDocListXmlFolders();
    lockDownKeychainItems(engine);
    // Done once: the flag is set only when the reset was saved, so a failed
    // one is tried again at the next launch.
    if (!engine.defaults().boolForKey(TDWSettingsKeys::GDriveAll252) && resetGoogleDriveBackup(engine))
        engine.defaults().setBool(true, TDWSettingsKeys::GDriveAll252);
}

bool TDWStartupFixups::hasGoogleReaderBackups(const TDWEngineContext &engine)
{
    std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    TDWFetchRequest request(QStringLiteral("AccountServiceSetting"));
    // Counts only Reader-service settings whose lastListIteration has been set.
    request.setPredicate(TDWPredicate::parse(QStringLiteral("service = %@ and lastListIteration != nil"), {TDWServiceIds::Reader}));
    TDWError error;
    const qint64 count = moc->countForFetchRequest(request, &error);
    moc->reset();
    // NotFound signals a failed count, with error filled in. That case is logged and answered as
    // "no backups".
    if (count == TDWManagedObjectContext::NotFound) {
        tdwLog(QStringLiteral("ERROR: Unable to determine whether there are Google Reader backups in showGoogleReaderMenuItemsIfNecessary: %1")
                   .arg(error.description()));
        return false;
    }
    return count > 0;
}

void TDWStartupFixups::deleteOldDocListXmlFolders()
{
    // Folders of list pages that older versions kept; failures are tried again next time.
    for (const char *name : {"doclistxml", "readerlistxml", "calendarlistxml"}) {
        // Each path is a child of the application support folder. An absent folder is skipped, and
        // a failed removal is not logged.
        const QString path = QDir(TDWMasterStore::applicationSupportFolder()).filePath(QString::fromLatin1(name));
        if (QFileInfo::exists(path))
            QDir(path).removeRecursively();
    }
}

void TDWStartupFixups::lockDownKeychainItems(const TDWEngineContext &engine)
{
    TDWKeychainMgr *keychain = &engine.keychain();
    std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    // A failed fetch yields no list, and value_or turns that into an empty loop, so nothing is
    // changed or saved.
    const auto accounts = TDWAccount::all(*moc, nullptr);
    for (const TDWAccount::Ptr &account : accounts.value_or(QList<TDWAccount::Ptr>())) {
        // Accounts already marked are skipped, so a credential is rewritten only until one write
        // succeeds.
        if (account->lockedDownKeychain())
            continue;
        const QString username = account->username();
        const std::shared_ptr<TDWCredential> credential = keychain->credentialForUsername(username);
        // With no credential the account stays unmarked, and the next launch tries it again.
        if (!credential) {
            tdwLog(QStringLiteral("Unable to find credential for %1").arg(username));
            continue;
        }
        tdwLog(QStringLiteral("Updating credential for %1").arg(username));
        // Writing it again gives the item the keyring's current access settings.
        if (keychain->setCredential(credential, username, false))
            account->setLockedDownKeychain(true);
        else
            tdwLog(QStringLiteral("Unable to update credential for %1").arg(username));
    }
    TDWError error;
    // Saves only when some account was marked. If the save fails, the marks are not stored, so
    // those credentials are written again at the next launch.
    if (moc->hasChanges() && !moc->save(&error))
        tdwLog(QStringLiteral("ERROR: Unable to save in lockDownKeychainItems: %1").arg(error.description()));
    moc->reset();
}

bool TDWStartupFixups::resetGoogleDriveBackup(const TDWEngineContext &engine)
{
    std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const std::shared_ptr<TDWStoreMgr> storeMgr = engine.masterStore().storeMgr();
    TDWError error;
    const auto accounts = TDWAccount::all(*moc, &error);
    bool saved = false;
    // Either failure skips the save and returns false, which leaves run()'s flag clear for the
    // next launch.
    if (!accounts || !storeMgr) {
        tdwLog(QStringLiteral("ERROR: Unable to save in resetGoogleDriveBackup: %1").arg(error.description()));
    } else {
        // Accounts with no Docs store are skipped. Every removal goes through moc, so the single
        // save below covers all accounts.
        for (const TDWAccount::Ptr &account : *accounts) {
            // Without its Drive store the account has no change id to forget.
            if (const TDWPersistentStorePtr store = storeMgr->storeForAccountUsername(account->username(), TDWServiceIds::Docs))
                TDWDataProperty::removePropertyForName(QStringLiteral("lastChangeId"), store, *moc);
        }
        // Only this save's result decides whether run() sets its done flag.
        saved = moc->save(&error);
        if (!saved)
            tdwLog(QStringLiteral("ERROR: Unable to save in resetGoogleDriveBackup: %1").arg(error.description()));
    }
    moc->reset();
    return saved;
}

void TDWStartupFixups::deleteQuickLookFolder()
{
    const QString folder = TDWMasterStore::quickLookFolder();
    if (!QFileInfo::exists(folder))
        return;
    // removeRecursively gives no reason, so a partial removal is logged with a fixed translated
    // message.
    if (!QDir(folder).removeRecursively())
        tdwLog(QStringLiteral("ERROR: Unable to delete Quick Look folder at %1: %2")
                   .arg(folder, QCoreApplication::translate("TDWAppController", "Some files could not be removed.")));
}

void TDWStartupFixups::copyScreenShotPrefs(const TDWEngineContext &engine)
{
    const QString path = TDWResources::path(TDWSettingsKeys::ScreenshotPrefs, QStringLiteral("plist"));
    // An empty path means the resource is absent, and nothing is copied.
    if (path.isEmpty())
        return;
    // Each top-level key is written into the user defaults under the same key, replacing any value
    // already there. An unreadable or non-dictionary file becomes an empty map and changes
    // nothing.
    const QVariantMap settings = TDWPropertyList::readFile(path, nullptr).toMap();
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        engine.defaults().setObject(it.value(), it.key());
}
