/*
 * Provides shared helpers for data-object tests: fixed instants, a MetadataStack that builds a
 * file manager, persistent store coordinator, store manager and managed object context over one
 * data folder, an sqlite3 shell runner, and a routine that makes backed-up DocRev rows unreadable.
 * MetadataStack's constructor points the file manager at its folder and then opens the stores.
 * reopen() and the destructor release the object context first and clear the master store's
 * references before anything else is reset.
 */
#include "DataObjectsTestSupport.h"

#include "TestSupport.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace dotest {

QDateTime at(int hour)
{
    // Each hour adds 3600 seconds to one fixed UTC midnight, so at(2) - at(1) is exactly one hour.
    return QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC).addSecs(3600LL * hour);
}

MetadataStack::MetadataStack()
    : MetadataStack(tdwtest::freshDir(QStringLiteral("metadata")))
{
}

MetadataStack::MetadataStack(const QString &existingFolder)
    : folder(existingFolder)
{
    // The file manager is reset and pointed at this stack's folder before open() creates stores
    // there.
    TDWFileMgr::reset();
    TDWFileMgr::initAltDataDir(*engine, folder);
    open();
}

MetadataStack::~MetadataStack()
{
    // The context goes first, then the master store's references and the file manager; members
    // then destroy in reverse order, so the engine is released last.
    moc.reset();
    engine->masterStore().setStoreMgr(nullptr);
    engine->masterStore().setPersistentStoreCoordinator(nullptr);
    TDWFileMgr::reset();
}

void MetadataStack::open()
{
    TDWMasterStore &master = engine->masterStore();
    coordinator = master.persistentStoreCoordinatorMigrating(false);
    // ASSERT returns from open() on failure, leaving storeMgr and moc unset.
    ASSERT_TRUE(coordinator);
    master.setPersistentStoreCoordinator(coordinator);
    storeMgr = TDWStoreMgr::initWithPersistentStoreCoordinator(coordinator, master.masterStore());
    ASSERT_TRUE(storeMgr);
    master.setStoreMgr(storeMgr);
    moc = master.newMoc();
}

// Releases this stack's references and the master store's before reopening, so the new coordinator
// opens the same folder afresh.
void MetadataStack::reopen()
{
    moc.reset();
    storeMgr.reset();
    coordinator.reset();
    engine->masterStore().setStoreMgr(nullptr);
    engine->masterStore().setPersistentStoreCoordinator(nullptr);
    open();
}

void MetadataStack::addAccount(const QString &username, const QStringList &services)
{
    ASSERT_TRUE(TDWAccount::addAccountWithUsername(*engine, username, {}, 1, services, false, *moc));
}

TDWPersistentStorePtr MetadataStack::store(const QString &username, const QString &service)
{
    return storeMgr->storeForAccountUsername(username, service);
}

QString sqlite(const QString &path, const QString &sql)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {path, sql});
    shell.waitForFinished(30000);
    // Standard error is appended to standard output, so an empty result means the command printed
    // nothing and reported no error.
    return (QString::fromUtf8(shell.readAllStandardOutput()) + QString::fromUtf8(shell.readAllStandardError())).trimmed();
}

void makeBackedUpRevisionsUnreadable(const QString &storePath)
{
    // Reads the DocRev column names so the view below can list every column.
    const QStringList columns =
        sqlite(storePath, QStringLiteral("SELECT group_concat(name, ',') FROM pragma_table_info('DocRev')")).split(QLatin1Char(','));
    ASSERT_TRUE(columns.contains(QStringLiteral("filePath"))) << columns.join(QLatin1Char(',')).toStdString();
    QStringList selected;
    for (const QString &column : columns)
        selected << (column == QLatin1String("filePath") ? QStringLiteral("CASE WHEN exportStatus = %1 THEN json('unreadable') ELSE filePath END AS filePath")
                                                               .arg(int(TDWDocRev::BackedUp))
                                                         : QStringLiteral("\"%1\"").arg(column));
    // DocRev is renamed and replaced by a view with the same name and columns, so the store's
    // queries still reach it; an empty shell output confirms both statements ran.
    ASSERT_EQ(sqlite(storePath, QStringLiteral("ALTER TABLE DocRev RENAME TO DocRevRows; CREATE VIEW DocRev AS SELECT %1 FROM DocRevRows;")
                                    .arg(selected.join(QLatin1Char(',')))),
              QString());
}

} // namespace dotest
