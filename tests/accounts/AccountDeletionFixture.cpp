/*
 * Builds, for account deletion tests, the on-disk and keyring state that deleting an account has
 * to remove, and reads it back without going through the program. SetUp points the keyring at a
 * file keyring in a fresh folder, and TearDown detaches it again. addAccountWithData makes an
 * account with two stores holding an item each, writes that account's folders and stores its
 * credential. The other helpers inspect what is left: paths that still exist, store file names,
 * account rows read through the sqlite3 shell, and credentials found directly in the keyring.
 * refuseAccountDeletion installs a trigger so that deletions fail.
 */
#include "AccountDeletionFixture.h"

#include "TestSupport.h"
#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "common/TDWFileMgr.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/keychain/TDWKeyring.h"
#include "platform/store/TDWStoreSchema.h"

#include <QDir>
#include <QFile>

namespace {

// Creates any missing parent folders, writes a short fixed text and only then applies the
// permissions, so a read-only mode cannot stop the write. The default is owner read and write.
void writeFile(const QString &path, QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("backed up");
    file.close();
    ASSERT_TRUE(file.setPermissions(permissions));
}

QString accountTable(const TDWEngineContext &engine)
{
    // Takes the table name from the model's Account entity, so the SQL follows the schema rather
    // than relying on a fixed name.
    return TDWStoreSchema::tableName(*engine.masterStore().managedObjectModel()->entity(QStringLiteral("Account")));
}

} // namespace

void AccountDeletionFixture::SetUp()
{
    // Every test gets an empty keyring folder, so credentials from earlier tests cannot be found.
    keyring = std::make_shared<TDWFileKeyring>(tdwtest::freshDir(QStringLiteral("keyring")));
    TDWKeyring::setBackend(keyring);
}

void AccountDeletionFixture::TearDown()
{
    // Detaches the backend so that later code does not keep writing into this test's keyring.
    TDWKeyring::setBackend(nullptr);
}

void AccountDeletionFixture::addAccountWithData(const QString &username)
{
    stack.addAccount(username, {QStringLiteral("mail"), QStringLiteral("docs")});
    // Uses the same two services given to addAccount, and puts one document in each service's
    // store under a distinct id.
    for (const QString &service : {QStringLiteral("mail"), QStringLiteral("docs")}) {
        auto doc = TDWDoc::newWithMoc(*stack.moc, stack.store(username, service));
        doc->setDocId(username + service);
    }
    // Saving writes both documents, so each store file holds an item before deletion is tried.
    ASSERT_TRUE(stack.moc->save(nullptr));
    writeFolders(dirPathOf(username));

    auto credential = std::make_shared<TDWCredential>();
    credential->setRefreshToken(QStringLiteral("refresh-") + username);
    credential->setAccessToken(QStringLiteral("access-") + username);
    ASSERT_TRUE(stack.engine->keychain().setCredential(credential, username, true));
}

void AccountDeletionFixture::writeFolders(const QString &dirPath) const
{
    // Read-only for everyone with no write bits, so deleting the account must cope with locked
    // files inside nested folders.
    const QFileDevice::Permissions locked = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    for (const TDWServiceConfig &service : stack.engine->serviceTable().serviceConfigs()) {
        const QString items = QDir(TDWFileMgr::backedUpItemsPathForService(service.id)).filePath(dirPath);
        writeFile(items + QStringLiteral("/Plans/2024/Budget.pdf"), locked);
        writeFile(items + QStringLiteral("/Plans/notes.txt"), locked);
        writeFile(items + QStringLiteral("/top.txt"));
        writeFile(QDir(TDWFileMgr::itemListXmlPathForService(service.id)).filePath(dirPath) + QStringLiteral("/list.xml"));
    }
    // Written once per account, outside the service loop, in the application support folder.
    writeFile(QDir(TDWMasterStore::applicationSupportFolder()).filePath(QStringLiteral("calendarevents/") + dirPath) + QStringLiteral("/cal.sqlite3"));
}

QString AccountDeletionFixture::dirPathOf(const QString &username) const
{
    const TDWAccount::Ptr account = TDWAccount::byUsername(username, *stack.moc, nullptr);
    // Returns an empty string when no account has that username.
    return account ? account->dirPath() : QString();
}

QStringList AccountDeletionFixture::accountFolders(const QString &dirPath) const
{
    QStringList folders;
    for (const TDWServiceConfig &service : stack.engine->serviceTable().serviceConfigs()) {
        // The same folders that writeFolders fills, listed as folders rather than files.
        folders.append(QDir(TDWFileMgr::backedUpItemsPathForService(service.id)).filePath(dirPath));
        folders.append(QDir(TDWFileMgr::itemListXmlPathForService(service.id)).filePath(dirPath));
    }
    folders.append(QDir(TDWMasterStore::applicationSupportFolder()).filePath(QStringLiteral("calendarevents/") + dirPath));
    return folders;
}

QStringList AccountDeletionFixture::existing(const QStringList &paths)
{
    QStringList found;
    for (const QString &path : paths)
        if (QFileInfo::exists(path))
            found.append(path);
    return found;
}

QStringList AccountDeletionFixture::storeFiles()
{
    // Only files are listed, sorted by name so comparisons come out in a stable order.
    return QDir(TDWFileMgr::auxiliaryStoresDir()).entryList(QDir::Files, QDir::Name);
}

QString AccountDeletionFixture::accountRows(const QString &username) const
{
    // Returns the count exactly as the shell prints it; the username is placed straight into the
    // SQL string literal.
    return dotest::sqlite(TDWFileMgr::dataFilePath(),
                          QStringLiteral("SELECT count(*) FROM %1 WHERE username = '%2'").arg(accountTable(*stack.engine), username));
}

bool AccountDeletionFixture::hasCredential(const QString &username) const
{
    // Asks the keyring directly under the username's service name, bypassing the keychain manager.
    return keyring->find(TDWKeychainMgr::oauthServiceNameForUsername(username), username, nullptr, nullptr) == TDWKeyringStatus::Found;
}

// The trigger aborts every DELETE on the account table, so any save that removes an account row
// fails.
void AccountDeletionFixture::refuseAccountDeletion()
{
    // The sqlite3 shell prints nothing when the statement succeeds.
    EXPECT_EQ(dotest::sqlite(TDWFileMgr::dataFilePath(),
                             QStringLiteral("CREATE TRIGGER refuse_account_deletion BEFORE DELETE ON %1 BEGIN SELECT RAISE(ABORT, 'disk full'); END;")
                                 .arg(accountTable(*stack.engine))),
              QString());
}
