/*
 * Sets up each mail test's metadata stores in a fresh data folder, with one account and its "mail"
 * store, and offers helpers that add folder and message records to the test's context, save them,
 * and read saved records back. Records made by addFolder and addMessageIn exist only in m_moc
 * until save() runs. The read-back helpers open a new context each time, so they see only what a
 * save wrote.
 */
#include "MailStoreFixture.h"

#include "TestSupport.h"

#include "common/TDWFileMgr.h"
#include "dataobjects/TDWMailItem.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "dataobjects/TDWEntityFetch.h"

// googletest calls this to print a MailFolderRow in a failed comparison, so every field shows.
void PrintTo(const MailFolderRow &row, std::ostream *os)
{
    *os << "{" << row.encodedFolderPath.toStdString() << " type " << row.folderType << (row.backup ? " backup" : " no backup") << " tag "
        << row.messageTag.toStdString() << " seen " << row.firstSeenDate.toString(Qt::ISODate).toStdString() << ".."
        << row.lastSeenDate.toString(Qt::ISODate).toStdString() << " count " << row.numMessages << "}";
}

void MailStoreFixture::SetUp()
{
    m_folder = tdwtest::freshDir(QStringLiteral("metadata"));
    // Reset here and again in TearDown, so file manager state does not carry from one test to the
    // next.
    TDWFileMgr::reset();
    TDWFileMgr::initAltDataDir(*m_engine, m_folder);
    TDWMasterStore &master = m_engine->masterStore();
    const auto coordinator = master.persistentStoreCoordinatorMigrating(false);
    // A fatal failure ends SetUp early; googletest then skips the test body.
    ASSERT_TRUE(coordinator);
    master.setPersistentStoreCoordinator(coordinator);
    const auto storeMgr = TDWStoreMgr::initWithPersistentStoreCoordinator(coordinator, master.masterStore());
    ASSERT_TRUE(storeMgr);
    master.setStoreMgr(storeMgr);

    m_moc = master.newMoc();
    ASSERT_TRUE(TDWAccount::addAccountWithUsername(*m_engine, Alice, QString(), 1, {QStringLiteral("mail")}, false, *m_moc));
    m_account = TDWAccount::byUsername(Alice, *m_moc, nullptr);
    ASSERT_TRUE(m_account);
    m_mailStore = storeMgr->storeForAccountUsername(Alice, QStringLiteral("mail"));
    ASSERT_TRUE(m_mailStore);
}

void MailStoreFixture::TearDown()
{
    m_account.reset();
    m_moc.reset();
    m_mailStore.reset();
    TDWFileMgr::reset();
}

QDateTime MailStoreFixture::day(int n)
{
    // n is a day of March 2024, so it must be 1 to 31: day(2) gives 2024-03-02 09:00 UTC.
    return QDateTime(QDate(2024, 3, n), QTime(9, 0), Qt::UTC);
}

TDWMailFolder::Ptr MailStoreFixture::addFolder(const QString &encodedPath, const QString &folderPath, qint64 folderType, bool backup)
{
    auto folder = TDWMailFolder::newWithMoc(*m_moc, m_mailStore);
    folder->setAccountUsername(Alice);
    folder->setEncodedFolderPath(encodedPath);
    folder->setFolderPath(folderPath);
    folder->setFolderType(folderType);
    folder->setBackup(backup);
    // The tag copies the encoded path; each new folder starts current, seen on day(1), with a
    // message count of -1.
    folder->setMessageTag(encodedPath);
    folder->setCurrent(true);
    folder->setFirstSeenDate(day(1));
    folder->setLastSeenDate(day(1));
    folder->setNumMessages(-1);
    return folder;
}

TDWDoc::Ptr MailStoreFixture::addMessageIn(const QString &docId, const QList<TDWMailFolder::Ptr> &folders)
{
    auto message = TDWDoc::newWithMoc(*m_moc, m_mailStore);
    message->setDocId(docId);
    message->setIsUnlabeledMessage(false);
    // Each folder gets its own current item for the same message; an empty list leaves the message
    // without items.
    for (const TDWMailFolder::Ptr &folder : folders) {
        auto item = TDWMailItem::newWithMoc(*m_moc, m_mailStore);
        item->setMailFolder(folder);
        item->setMessageDoc(message);
        item->setCurrent(true);
        item->setFirstSeenDate(day(1));
    }
    return message;
}

void MailStoreFixture::save()
{
    TDWError error;
    ASSERT_TRUE(m_moc->save(&error)) << error.description().toStdString();
}

QMap<QString, MailStoreFixture::FolderRow> MailStoreFixture::savedCurrentFolders()
{
    const auto moc = m_engine->masterStore().newMoc();
    QMap<QString, FolderRow> rows;
    // A failed fetch gives an empty map; records sharing a readable path keep only the last one
    // inserted.
    for (const TDWMailFolder::Ptr &folder : TDWMailFolder::byStore(m_mailStore, QDateTime(), *moc, nullptr).value_or(QList<TDWMailFolder::Ptr>()))
        rows.insert(folder->folderPath(), {folder->encodedFolderPath(), folder->folderType(), folder->backup(), folder->messageTag(),
                                           folder->firstSeenDate(), folder->lastSeenDate(), folder->numMessages()});
    return rows;
}

int MailStoreFixture::savedRecordCount(const QString &folderPath)
{
    const auto moc = m_engine->masterStore().newMoc();
    // Counts current and closed records alike, in the mail store only.
    return int(TDWEntityFetch(*moc, QStringLiteral("MailFolder")).where(QStringLiteral("folderPath = %@"), {folderPath}).in(m_mailStore).count(nullptr));
}
