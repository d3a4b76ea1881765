/*
 * Queues the restore of an account's contacts: the groups first, then every contact, each doc type
 * into a folder of its own below the top-level directory. The folder is made before the fetch, so
 * it exists even when nothing is found. A failure or a cancel in addDocType ends main without
 * results.
 */
#include "restore/TDWContactRestoreQueueOperation.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "restore/TDWRestorePaths.h"

#include <QCoreApplication>

void TDWContactRestoreQueueOperation::main()
{
    if (isCancelled())
        return;
    QList<TDWQueuedFileCopyRestore> results;
    // Groups come first; a failure there skips the contacts entirely.
    if (!addDocType(QStringLiteral("group"), QCoreApplication::translate("TDWContactRestoreQueueOperation", "Contact Groups"), results))
        return;
    if (!addDocType(QStringLiteral("contact"), QCoreApplication::translate("TDWContactRestoreQueueOperation", "All Contacts"), results))
        return;
    setResults(std::move(results));
}

bool TDWContactRestoreQueueOperation::addDocType(const QString &docType, const QString &folderName, QList<TDWQueuedFileCopyRestore> &results)
{
    TDWError error;
    // The log names the top-level path rather than the folder that could not be made.
    if (!TDWRestorePaths::makeFolders(topLevelDirPath(), {folderName}, &error)) {
        tdwLog(QStringLiteral("ERROR: Unable to create directory at %1").arg(topLevelDirPath()));
        return false;
    }
    // A cancel here leaves the folder already made in place.
    if (isCancelled())
        return false;
    const std::unique_ptr<TDWManagedObjectContext> moc = engine().masterStore().newMoc();
    const TDWContextReset resetContext(moc.get());
    const std::shared_ptr<TDWStoreMgr> storeMgr = engine().masterStore().storeMgr();
    const TDWPersistentStorePtr store = storeMgr ? storeMgr->storeForAccountUsername(accountUsername(), service()) : nullptr;
    const std::optional<QList<TDWDocRev::Ptr>> items = TDWDocRev::byDocType(docType, store, snapshotDate(), *moc, &error);
    if (!items) {
        tdwLog(QStringLiteral("Unable to queue restore for export because unable to contact groups: %1").arg(error.description()));
        return false;
    }
    return addExportsFor(*items, results, folderName);
}
