/*
 * Provides drag data for a mail entry, offering its title as plain text and a URI list. The first
 * request for the URI list restores the mailbox into a folder reserved under the staging folder.
 * The restore request goes to the enqueue callback, and a nested event loop waits for it to
 * finish. The outcome is cached in the mutable members so repeated requests reuse it.
 */
#include "ui/TDWMailboxDragData.h"

#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "restore/TDWMailboxRestore.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {

const QString UriList = QStringLiteral("text/uri-list");
const QString PlainText = QStringLiteral("text/plain");

} // namespace

TDWMailboxDragData::TDWMailboxDragData(TDWTreeNode::Ptr entry, const QString &accountUsername, const QDateTime &snapshotDate,
                                       const QString &stagingFolder, Enqueue enqueue)
    : m_entry(std::move(entry))
    , m_username(accountUsername)
    , m_snapshotDate(snapshotDate)
    , m_stagingFolder(stagingFolder)
    , m_enqueue(std::move(enqueue))
{
}

QStringList TDWMailboxDragData::formats() const
{
    return {UriList, PlainText};
}

bool TDWMailboxDragData::hasFormat(const QString &mimeType) const
{
    return mimeType == UriList || mimeType == PlainText;
}

QVariant TDWMailboxDragData::retrieveData(const QString &mimeType, QMetaType type) const
{
    Q_UNUSED(type);
    // The type argument is ignored; the URI list is a list holding the one restored folder's URL,
    // and the result is empty when the restore fails.
    if (mimeType == PlainText)
        return m_entry->nodeTitle;
    if (mimeType != UriList || !restoreOnce())
        return {};
    return QVariant(QList<QVariant>{QUrl::fromLocalFile(m_restoredPath)});
}

bool TDWMailboxDragData::restoreOnce() const
{
    // A drop target may ask several times: one restore answers them all.
    if (m_tried)
        return !m_restoredPath.isEmpty();
    // Set before any work, so a failed attempt is not repeated and later requests simply get no
    // URL.
    m_tried = true;
    TDWError error;
    if (!TDWPrivateFiles::makeFolder(m_stagingFolder)) {
        tdwLog(QStringLiteral("ERROR: Unable to create the drag folder %1").arg(m_stagingFolder));
        return false;
    }
    // An empty path means no folder could be reserved; the request is then skipped and the error
    // is logged.
    const QString path = TDWMailboxRestore::reserveDropFolder(m_stagingFolder, m_entry->nodeTitle, &error);
    const std::shared_ptr<TDWRecoveryUserOperation> request =
        path.isEmpty() ? nullptr : TDWMailboxRestore::request(*m_entry, m_username, m_snapshotDate, path, false, &error);
    if (!request) {
        tdwLog(QStringLiteral("ERROR: Unable to restore the dragged mailbox: %1").arg(error.localizedDescription()));
        return false;
    }
    // Enqueued before waiting, since the loop below only ends when the request finishes.
    m_enqueue(request);
    // The drop target waits for its files: the events go on meanwhile, so the
    // restore's window and reports keep going.
    QEventLoop loop;
    QObject::connect(request.get(), &TDWOperation::finishedChanged, &loop, [&loop](bool finished) {
        if (finished)
            loop.quit();
    });
    // The loop is skipped if the request has already finished, because finishedChanged was emitted
    // before the connection and will not come again.
    if (!request->isFinished())
        loop.exec();
    // Events posted while waiting are delivered before the progress state is read.
    QCoreApplication::sendPostedEvents();
    const TDWRecoveryProgress::State state = request->progress()->state();
    // Both Finished and FinishedNotBackedUp count as success; in any other state the path stays
    // empty.
    if (state != TDWRecoveryProgress::State::Finished && state != TDWRecoveryProgress::State::FinishedNotBackedUp)
        return false;
    m_restoredPath = path;
    return true;
}
