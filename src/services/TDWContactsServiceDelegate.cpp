/*
 * Handles a contact revision found during the listing. A revision with no photo etag gets its card
 * written; on success it is marked backed up and its file recorded at its path under the service's
 * backed-up items folder. The lock setting is then applied to that path.
 */
#include "services/TDWContactsServiceDelegate.h"

#include "agent/TDWLockUnlockAllBackupFilesOperation.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWDoc.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "services/TDWCardWriter.h"

void TDWContactsServiceDelegate::docRevFound(const TDWDocRev::Ptr &docRev)
{
    if (!docRev->photoEtag().isEmpty())
        return;
    // The path is built before the write because it is needed for the lock step whether or not the
    // write succeeds.
    const QString path = TDWFileMgr::backedUpItemsPathForService(docRev->doc()->service()) + QLatin1Char('/') + docRev->filePath();
    if (TDWCardWriter(m_engine, docRev).writeContactFile()) {
        docRev->setExportStatus(TDWDocRev::BackedUp);
        docRev->recordFileAt(path);
    }
    // Locking is best effort: a file that cannot be changed stays as it is.
    TDWLockUnlockAllBackupFilesOperation::lock(m_engine.defaults().boolForKey(TDWSettingsKeys::LockBackupFiles), path);
}
