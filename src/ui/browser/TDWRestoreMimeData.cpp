/*
 * Offers a drag's data as a URL list and a plain text, and makes the URL list lazily. The first
 * request for URLs creates the drag's own temporary folder, builds a restore request for it
 * through the MakeRequest callback, hands it to the enqueue callback and runs a nested event loop
 * until the restore ends. The file URLs then found in the folder are kept and returned to every
 * later request; after a failure the kept list stays empty. Failures are logged and shown in an
 * alert posted to run after the drop.
 */
#include "ui/browser/TDWRestoreMimeData.h"

#include "common/TDWFileMgr.h"
#include "platform/foundation/TDWError.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWSafeFile.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "ui/common/BKSErrorAlerts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QTimer>


namespace {

const QString UriList = QStringLiteral("text/uri-list");
const QString PlainText = QStringLiteral("text/plain");
// Each drag's folder is a temporary one named after this ("Drags/.drag.tdw-…").
const QString DragName = QStringLiteral("drag");

// Copies of drags from earlier days: their drop targets have long taken them.
// "drag-*" are the folders of earlier versions.
void forgetOldDrags(const QString &drags)
{
    // A folder counts as old when it was last modified more than 24 hours before now.
    const QDateTime dayAgo = QDateTime::currentDateTimeUtc().addDays(-1);
    const QStringList names{QStringLiteral(".%1.tdw-*").arg(DragName), QStringLiteral("drag-*")};
    for (const QFileInfo &old : QDir(drags).entryInfoList(names, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // Symbolic links are skipped, so removeRecursively never follows one into another folder
        // and empties it.
        if (!old.isSymLink() && old.lastModified().toUTC() < dayAgo)
            QDir(old.filePath()).removeRecursively();
    }
}

} // namespace

TDWRestoreMimeData::TDWRestoreMimeData(MakeRequest makeRequest, const QString &text, TDWStagedRestore::Enqueue enqueue)
    : m_makeRequest(std::move(makeRequest))
    , m_text(text)
    , m_enqueue(std::move(enqueue))
{
}

TDWRestoreMimeData::MakeRequest TDWRestoreMimeData::itemsRequest(const TDWEngineContext &engine, QList<TDWQueuedRecovery> records,
                                                                 const QDateTime &snapshotDate)
{
    // The engine is captured by reference and must outlive the drag; the records are moved into
    // the callback, and the folder comes from restoredUrls. This callback never reports an error:
    // it always returns a new operation.
    return [&engine, records = std::move(records), snapshotDate](const QString &folder, TDWError *) {
        return std::make_shared<TDWRecoveryUserOperation>(engine, records, folder, true, QString(), false, QString(), snapshotDate);
    };
}

void TDWRestoreMimeData::tellFailure(const QString &message)
{
    // After the drop: the drop target is waiting for this answer meanwhile.
    QTimer::singleShot(0, qApp, [message] { BKSErrorAlerts::showError(message, nullptr); });
}

QString TDWRestoreMimeData::dragsFolder()
{
    return QDir(TDWFileMgr::tempPath()).filePath(QStringLiteral("Drags"));
}

QStringList TDWRestoreMimeData::formats() const
{
    return {UriList, PlainText};
}

bool TDWRestoreMimeData::hasFormat(const QString &mimeType) const
{
    return mimeType == UriList || mimeType == PlainText;
}

QVariant TDWRestoreMimeData::retrieveData(const QString &mimeType, QMetaType type) const
{
    // Plain text is answered without restoring; only a URL-list request triggers the restore, and
    // its URLs go out as a QVariantList of QUrl.
    if (mimeType == PlainText)
        return m_text;
    if (mimeType != UriList)
        return QMimeData::retrieveData(mimeType, type);
    QVariantList urls;
    for (const QUrl &url : restoredUrls())
        urls << url;
    return urls;
}

QList<QUrl> TDWRestoreMimeData::restoredUrls() const
{
    // Without an enqueue callback nothing is restored: the empty list is returned and m_restored
    // stays false.
    if (m_restored || !m_enqueue)
        return m_urls;
    // Set before any work, so a failed attempt is not repeated when the target asks again; it gets
    // the same empty list.
    m_restored = true;
    const QString drags = dragsFolder();
    QDir().mkpath(drags);
    // Old drags are cleared only when a new drag's URLs are first asked for.
    forgetOldDrags(drags);
    TDWError error;
    // Each drag gets a folder of its own, made with the private folder mode, so two drags never
    // share files.
    const QString folder = TDWSafeFile::createTemporaryFolder(QDir(drags).filePath(DragName), TDWPrivateFiles::FolderMode, &error);
    if (folder.isEmpty()) {
        // The error's code is read as an errno value to get its text.
        const QString reason = TDWError::errnoText(int(error.code()));
        tdwLog(QStringLiteral("ERROR: Unable to make a folder for a drag in %1: %2").arg(drags, reason));
        tellFailure(QCoreApplication::translate("TDWRestoreMimeData", "Unable to make a folder for the dragged items in “%1”: %2").arg(drags, reason));
        return m_urls;
    }
    const std::shared_ptr<TDWRecoveryUserOperation> request = m_makeRequest(folder, &error);
    if (!request) {
        tdwLog(QStringLiteral("ERROR: Unable to restore the dragged items: %1").arg(error.localizedDescription()));
        tellFailure(QCoreApplication::translate("TDWRestoreMimeData", "Unable to restore the dragged items: %1").arg(error.localizedDescription()));
        // The unused folder is removed now rather than waiting a day for forgetOldDrags.
        QDir(folder).removeRecursively();
        return m_urls;
    }
    m_enqueue(request);
    QEventLoop loop;
    QTimer poll;
    // The request is polled every 20 ms; the loop quits only once it is finished and its progress
    // has left InProgress.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (request->isFinished() && request->progress()->state() != TDWRecoveryProgress::State::InProgress)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    const TDWRecoveryProgress::State state = request->progress()->state();
    // Any end other than Finished or FinishedNotBackedUp gives no URLs; FinishedNotBackedUp still
    // lists whatever the folder holds.
    if (state != TDWRecoveryProgress::State::Finished && state != TDWRecoveryProgress::State::FinishedNotBackedUp)
        return m_urls;
    // Top-level entries only, sorted by name: a restored folder is one URL, not its contents.
    for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
        m_urls << QUrl::fromLocalFile(QDir(folder).filePath(name));
    return m_urls;
}
