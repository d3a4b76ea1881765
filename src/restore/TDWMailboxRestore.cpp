/*
 * Sets up the restore of one mail entry. It resolves the destination to an absolute path, stages a
 * target beside it through TDWRestoreTarget, and builds a TDWRecoveryUserOperation whose records
 * come from a callback run later. Without replace, the destination must be absent, or be an empty
 * placeholder of the kind being made. The request writes into the staged path, and setReplacing()
 * hands it the target that later takes the destination.
 */
#include "restore/TDWMailboxRestore.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "restore/TDWRecoveryError.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "restore/TDWRestoreTarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace {

TDWError notCreated(const QString &path)
{
    return TDWRecoveryError::make(TDWRecoveryError::MailboxNotCreated,
                                  QCoreApplication::translate("TDWMailboxRestore", "Unable to create mailbox at %1").arg(path));
}

} // namespace

std::shared_ptr<TDWRecoveryUserOperation> TDWMailboxRestore::request(const TDWEngineContext &engine, const TDWTreeNode &entry,
                                                                     const QString &accountUsername, const QDateTime &snapshotDate,
                                                                     const QString &destination, bool replace, TDWError *error, TDWMailboxFormat format)
{
    // cleanPath drops "." and ".." parts and doubled separators before the path is made absolute.
    const QString path = QFileInfo(QDir::cleanPath(destination)).absoluteFilePath();
    // One id names both the staged target and the request.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The mailbox is filled beside the path and takes it only once the restore succeeded.
    TDWRestoreTarget target;
    const TDWRestoreTarget::Kind kind = TDWRestoreTarget::kindOfMailbox(format);
    if (replace) {
        if (!target.prepare(path, kind, uuid, error))
            return nullptr;
    } else {
        // Free, or the empty folder a drop reserved for it, taken back should the restore fail.
        const QFileInfo existing(path);
        // A placeholder must match the kind being made and be empty: a zero-byte file for the File
        // kind, an empty folder otherwise. A symbolic link never qualifies.
        const bool reserved = !existing.isSymLink()
                              && (kind == TDWRestoreTarget::Kind::File ? existing.isFile() && existing.size() == 0
                                                                       : existing.isDir() && QDir(path).isEmpty());
        // isSymLink is tested on its own because exists() follows the link and is false for a
        // dangling one.
        if (TDWRestoreTarget::isRefused(path) || ((existing.exists() || existing.isSymLink()) && !reserved)) {
            tdwSetError(error, notCreated(path));
            return nullptr;
        }
        target.setPlaceholder(reserved);
        // prepare's own error is dropped, so the caller gets the same notCreated message as for a
        // refused or occupied path.
        TDWError prepareError;
        if (!target.prepare(path, kind, uuid, &prepareError)) {
            target.discard();
            tdwSetError(error, notCreated(path));
            return nullptr;
        }
    }
    const QString mailboxPath = target.stagedPath();

    // The record list starts empty; the records come from the source set below when the request
    // runs.
    auto request = std::make_shared<TDWRecoveryUserOperation>(engine, QList<TDWQueuedRecovery>(), mailboxPath, true, entry.nodeTitle, true, uuid,
                                                              snapshotDate);
    // What the entry lists, for this account only, in the order the store gives it.
    const TDWPredicate predicate =
        TDWPredicate::andPredicate({entry.predicate, TDWPredicate::parse(QStringLiteral("doc.accountUsername = %@"), {accountUsername})});
    const TDWPersistentStorePtr store = entry.store;
    // engine is captured by reference, so it must outlive the request. Each call fetches with a
    // fresh context and resets it once the ids are taken, so only ids leave the call.
    request->setRecordsSource([&engine, predicate, store](TDWError *fetchError) -> std::optional<QList<TDWQueuedRecovery>> {
        const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
        const std::optional<QList<TDWManagedObjectID>> ids = TDWDocRev::idsWithPredicate(predicate, store, *moc, fetchError);
        moc->reset();
        if (!ids)
            return std::nullopt;
        return TDWQueuedRecovery::topLevel(*ids);
    });
    request->setReplacing(target);
    request->setMailboxFormat(format);
    return request;
}
