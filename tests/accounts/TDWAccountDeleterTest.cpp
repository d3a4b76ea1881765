/*
 * Checks that TDWAccountDeleter::deleteAccount removes one account's database row, store files,
 * backup folders and keychain credential, and that it leaves another account's data in place. Each
 * test builds accounts with the fixture's addAccountWithData and snapshots their stores and
 * folders. It then calls the deleter and compares the result with the snapshot. setDirPath
 * rewrites an account's stored folder name and saves it, so the deleter works from a damaged
 * value. storeFilenamesOf must run before deletion, because once the account no longer resolves it
 * returns an empty list.
 */
#include "AccountDeletionFixture.h"

#include "TestSupport.h"
#include "accounts/TDWAccountDeleter.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWStoreMgr.h"

#include <QDir>
#include <QFile>

namespace {

// Alice is the account being deleted in most tests, and Bob is the bystander whose data must
// survive.
const QString Alice = QStringLiteral("alice@example.com");
const QString Bob = QStringLiteral("bob@example.com");

class TDWAccountDeleterTest : public AccountDeletionFixture
{
protected:
    // Gives the stored account another folder name, as an older version or a
    // damaged store may have left it.
    void setDirPath(const QString &username, const QString &dirPath)
    {
        // An ASSERT inside this void helper returns only from the helper, so the calling test
        // carries on after a failed lookup.
        const TDWAccount::Ptr account = TDWAccount::byUsername(username, *stack.moc, nullptr);
        ASSERT_TRUE(account);
        account->setDirPath(dirPath);
        // Saving puts the rewritten name in the store, so the deletion under test reads it from
        // there rather than from an unsaved edit.
        ASSERT_TRUE(stack.moc->save(nullptr));
    }

    QStringList storeFilenamesOf(const QString &username)
    {
        const TDWAccount::Ptr account = TDWAccount::byUsername(username, *stack.moc, nullptr);
        return account ? TDWStoreMgr::storeFilenames(*account) : QStringList();
    }
};

TEST_F(TDWAccountDeleterTest, RemovesTheRecordStoresFoldersAndCredentialOfThatAccountOnly)
{
    addAccountWithData(Alice);
    addAccountWithData(Bob);
    // Taken before deletion, because afterwards the account no longer resolves and the helper
    // yields an empty list.
    const QStringList aliceStores = storeFilenamesOf(Alice);
    const QStringList bobStores = storeFilenamesOf(Bob);
    // Two stores make the loop below check more than one file.
    ASSERT_EQ(aliceStores.size(), 2);
    const QStringList aliceFolders = accountFolders(dirPathOf(Alice));
    const QStringList bobFolders = accountFolders(dirPathOf(Bob));
    // The folders must exist beforehand, or the empty result after deletion would prove nothing.
    ASSERT_EQ(existing(aliceFolders), aliceFolders);

    TDWError error;
    ASSERT_TRUE(TDWAccountDeleter::deleteAccount(*stack.engine, Alice, &error)) << error.description().toStdString();

    // accountRows reports the count as text, so "0" means no record is left.
    EXPECT_EQ(accountRows(Alice), QStringLiteral("0"));
    EXPECT_EQ(existing(aliceFolders), QStringList());
    for (const QString &name : aliceStores)
        EXPECT_FALSE(storeFiles().contains(name)) << name.toStdString();
    EXPECT_FALSE(hasCredential(Alice));
    // The store manager no longer hands the deleted stores out.
    EXPECT_FALSE(stack.store(Alice, QStringLiteral("mail")));

    EXPECT_EQ(accountRows(Bob), QStringLiteral("1"));
    EXPECT_EQ(existing(bobFolders), bobFolders);
    for (const QString &name : bobStores)
        EXPECT_TRUE(storeFiles().contains(name)) << name.toStdString();
    EXPECT_TRUE(hasCredential(Bob));
}

TEST_F(TDWAccountDeleterTest, AFailedSaveKeepsTheAccountWithItsStoresFilesAndCredential)
{
    addAccountWithData(Alice);
    const QStringList stores = storeFilenamesOf(Alice);
    const QStringList folders = accountFolders(dirPathOf(Alice));
    // The save that removes the record is made to fail, and the checks below require that no
    // folder, store file or credential is removed in that case.
    refuseAccountDeletion();
    tdwtest::LogCapture log;

    TDWError error;
    EXPECT_FALSE(TDWAccountDeleter::deleteAccount(*stack.engine, Alice, &error));

    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: error deleting account: ")));
    EXPECT_EQ(accountRows(Alice), QStringLiteral("1"));
    EXPECT_EQ(existing(folders), folders);
    for (const QString &name : stores)
        EXPECT_TRUE(storeFiles().contains(name)) << name.toStdString();
    EXPECT_TRUE(hasCredential(Alice));
    // Its history is still there to read.
    EXPECT_TRUE(TDWDoc::byDocId(Alice + QStringLiteral("docs"), stack.store(Alice, QStringLiteral("docs")), *stack.moc, nullptr));
}

// Alice is never added here, so the deleter meets a username with no record and must still report
// success with a null error.
TEST_F(TDWAccountDeleterTest, AnAccountAlreadyGoneCountsAsDeleted)
{
    addAccountWithData(Bob);
    TDWError error;
    EXPECT_TRUE(TDWAccountDeleter::deleteAccount(*stack.engine, Alice, &error));
    EXPECT_TRUE(error.isNull());
    // Compares only counts: every one of Bob's folders must still exist.
    EXPECT_EQ(existing(accountFolders(dirPathOf(Bob))).size(), accountFolders(dirPathOf(Bob)).size());
    EXPECT_TRUE(hasCredential(Bob));
}

// Folder names that are not one account's own folder: joined with a service
// folder they name the service folder itself, its parent, or nothing of its own.
TEST_F(TDWAccountDeleterTest, FoldersThatAreNotTheAccountsOwnStay)
{
    // The fixture's folder name for Bob, which must survive whatever Alice's name resolves to.
    const QString bobDir = QStringLiteral("bob at example dot com");
    for (const QString &unsafe : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../.."), QStringLiteral("x/../..")}) {
        SCOPED_TRACE(unsafe.toStdString());
        // Both accounts are added again on each pass, because each pass ends with both of them
        // deleted.
        addAccountWithData(Alice);
        addAccountWithData(Bob);
        setDirPath(Alice, unsafe);
        const QStringList bobFolders = accountFolders(bobDir);
        tdwtest::LogCapture log;

        // Deletion still succeeds: the record and credential go, and only the folder removal is
        // skipped and logged.
        EXPECT_TRUE(TDWAccountDeleter::deleteAccount(*stack.engine, Alice, nullptr));

        EXPECT_EQ(accountRows(Alice), QStringLiteral("0"));
        EXPECT_FALSE(hasCredential(Alice));
        EXPECT_EQ(existing(bobFolders), bobFolders);
        // The data file above the service folders survives names such as ".." or "../..", which
        // point upward.
        EXPECT_TRUE(QFileInfo::exists(TDWFileMgr::dataFilePath()));
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Not removing the backup folders of alice@example.com")));
        // Clears Bob so that the next pass can add both accounts from scratch.
        ASSERT_TRUE(TDWAccountDeleter::deleteAccount(*stack.engine, Bob, nullptr));
    }
}

TEST_F(TDWAccountDeleterTest, AFolderAnotherAccountSharesStays)
{
    addAccountWithData(Alice);
    addAccountWithData(Bob);
    // Older versions gave "o'brien@x.com" and "o_brien@x.com" one folder.
    setDirPath(Bob, dirPathOf(Alice).toUpper());
    const QStringList shared = accountFolders(dirPathOf(Alice));

    EXPECT_TRUE(TDWAccountDeleter::deleteAccount(*stack.engine, Alice, nullptr));

    EXPECT_EQ(accountRows(Alice), QStringLiteral("0"));
    EXPECT_EQ(existing(shared), shared);
}

TEST_F(TDWAccountDeleterTest, ALinkedAccountFolderGoesWithoutWhatItLinksTo)
{
    addAccountWithData(Alice);
    // Alice's docs folder is replaced by a symlink to a folder outside the service tree that holds
    // a file.
    const QString items = TDWFileMgr::backedUpItemsPathForService(QStringLiteral("docs"));
    const QString link = QDir(items).filePath(dirPathOf(Alice));
    const QString elsewhere = tdwtest::freshDir(QStringLiteral("elsewhere"));
    // Opening for writing creates the empty file that must outlive the deletion.
    QFile(elsewhere + QStringLiteral("/keep.txt")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir(link).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, link));

    EXPECT_TRUE(TDWAccountDeleter::deleteAccount(*stack.engine, Alice, nullptr));

    // The link itself is gone, while the file it pointed at remains, so the removal did not follow
    // the link.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/keep.txt")));
}

} // namespace
