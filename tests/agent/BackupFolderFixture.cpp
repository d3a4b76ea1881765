/*
 * Points the backup folder at a fresh directory through the altbackuploc default and gives one
 * account, Alice, a Docs store. addItem builds an item whose revisions lie in numbered folders
 * under the account folder, writing each revision's file on request. storedPaths and
 * storedExportStatus read the saved state back through a fresh context. refuseRevisionUpdates
 * makes later saves of revisions fail in the store itself.
 */
#include "BackupFolderFixture.h"

#include "TestSupport.h"

#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/store/TDWManagedObjectModel.h"
#include "platform/store/TDWStoreSchema.h"

#include <QDir>
#include <QFile>

#include <algorithm>

void BackupFolderFixture::SetUp()
{
    m_backupFolder = tdwtest::freshDir(QStringLiteral("backups"));
    m_stack.engine->defaults().setString(m_backupFolder, QStringLiteral("altbackuploc"));
    m_stack.addAccount(Alice, {Docs});
    // Borrowed from the stack, which keeps owning the context.
    m_moc = m_stack.moc.get();
    const TDWAccount::Ptr account = TDWAccount::byUsername(Alice, *m_moc, nullptr);
    ASSERT_TRUE(account);
    m_accountDir = account->dirPath();
    ASSERT_FALSE(m_accountDir.isEmpty());
    m_store = m_stack.store(Alice, Docs);
    ASSERT_TRUE(m_store);
}

void BackupFolderFixture::TearDown()
{
    m_stack.engine->defaults().removeObjectForKey(QStringLiteral("altbackuploc"));
}

QString BackupFolderFixture::itemsPath() const
{
    return TDWFileMgr::backedUpItemsPathForService(Docs);
}

QString BackupFolderFixture::onDisk(const QString &relative) const
{
    // Resolves a path as stored on a revision against the service's backed-up items folder.
    return QDir(itemsPath()).filePath(relative);
}

QList<TDWDocRev::Ptr> BackupFolderFixture::addItem(const QString &docId, const QString &folderName, const QList<Revision> &revisions)
{
    const TDWDoc::Ptr doc = TDWDoc::newWithMoc(*m_moc, m_store);
    doc->setDocId(docId);
    doc->setService(Docs);
    doc->setAccountUsername(Alice);
    doc->setDocType(QStringLiteral("document"));
    doc->setDirPath(m_accountDir + QLatin1Char('/') + folderName);
    QList<TDWDocRev::Ptr> added;
    for (int i = 0; i < revisions.size(); ++i) {
        const Revision &revision = revisions[i];
        const TDWDocRev::Ptr rev = TDWDocRev::newWithMoc(*m_moc, m_store);
        rev->setDoc(doc);
        rev->setTitle(revision.title);
        rev->setExportStatus(revision.exportStatus);
        // Only the last revision is latest, and folders count from 1: three revisions under folder
        // Report land in account folder/Report/1 to 3, and the third is the latest.
        rev->setLatest(i == revisions.size() - 1);
        rev->setDirPath(doc->dirPath() + QLatin1Char('/') + QString::number(i + 1));
        rev->setFilePath(rev->dirPath() + QLatin1Char('/') + TDWFileUtils::generateFilenameFromString(revision.title));
        if (revision.fileOnDisk) {
            QDir().mkpath(onDisk(rev->dirPath()));
            QFile file(onDisk(rev->filePath()));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            // The file holds the title's UTF-8 bytes.
            file.write(revision.title.toUtf8());
        }
        added.append(rev);
    }
    TDWError error;
    EXPECT_TRUE(m_moc->save(&error)) << error.description().toStdString();
    return added;
}

BackupFolderFixture::StoredPaths BackupFolderFixture::storedPaths(const QString &docId)
{
    std::unique_ptr<TDWManagedObjectContext> moc = m_stack.engine->masterStore().newMoc();
    StoredPaths paths;
    const TDWDoc::Ptr doc = TDWDoc::byDocId(docId, m_store, *moc, nullptr);
    // An unknown docId gives empty paths rather than a failure.
    if (!doc)
        return paths;
    paths.docDirPath = doc->dirPath();
    QList<TDWDocRev::Ptr> revs = doc->docRevs();
    // Sorted as strings, so a tenth revision's folder 10 sorts before 2.
    std::sort(revs.begin(), revs.end(), [](const TDWDocRev::Ptr &a, const TDWDocRev::Ptr &b) { return a->dirPath() < b->dirPath(); });
    for (const TDWDocRev::Ptr &rev : revs) {
        paths.revDirPaths.append(rev->dirPath());
        paths.revFilePaths.append(rev->filePath());
    }
    return paths;
}

qint64 BackupFolderFixture::storedExportStatus(const TDWManagedObjectID &revId)
{
    std::unique_ptr<TDWManagedObjectContext> moc = m_stack.engine->masterStore().newMoc();
    const auto rev = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(revId, nullptr));
    return rev ? rev->exportStatus() : -1;
}

void BackupFolderFixture::refuseRevisionUpdates()
{
    // The DocRev table's name comes from the schema. The trigger aborts every UPDATE on that table
    // with the message disk full, so a save that changes a stored revision fails.
    const QString table = TDWStoreSchema::tableName(*m_moc->model().entity(QStringLiteral("DocRev")));
    // The sqlite3 shell prints nothing when the statement succeeds.
    EXPECT_EQ(dotest::sqlite(m_store->path(),
                             QStringLiteral("CREATE TRIGGER refuse_revision_updates BEFORE UPDATE ON %1 BEGIN SELECT RAISE(ABORT, 'disk full'); END;")
                                 .arg(table)),
              QString());
}
