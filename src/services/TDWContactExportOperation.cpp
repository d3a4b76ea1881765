/*
 * Exports one contact revision as a vCard, fetching its photo first when it has one. main looks
 * the revision up in a fresh context, returns early for an excluded revision, reports the download
 * start, then either writes a card without a photo at once or closes the context and fetches the
 * photo over HTTP with backoff. writeCard opens its own context to write the file and reports
 * success or failure. After a fetched photo the operation waits PhotoPause, a wait that cancel
 * cuts short by notifying m_cancelled under m_mutex.
 */
#include "services/TDWContactExportOperation.h"

#include "common/BKSExpBackoffConnectionDelegateWrapper.h"
#include "common/TDWEngineContext.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "services/TDWCardWriter.h"
#include "status/TDWActivityMonitor.h"

void TDWContactExportOperation::cancel()
{
    TDWExportOperation::cancel();
    // Taking the mutex before notifying means a waiter in pauseAfterPhoto is either already
    // waiting or will check isCancelled under the lock, so the wake-up is not lost.
    std::lock_guard lock(m_mutex);
    m_cancelled.notify_all();
}

void TDWContactExportOperation::main()
{
    if (isCancelled())
        return;
    // Only the URL leaves the scope below: the context is reset before the network request, so no
    // store objects are held while it runs.
    QString photoUrl;
    {
        const std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
        TDWContextReset reset(moc.get());
        // Kept as the message when newMoc gives no context and fetchDocRev is never called.
        QString failure = QStringLiteral("no store");
        const std::shared_ptr<TDWDocRev> rev = moc ? fetchDocRev(*moc, &failure) : nullptr;
        if (!rev) {
            tdwLog(QStringLiteral("ERROR: Unable to find docRev in TDWContactExportOperation: %1").arg(failure));
            return;
        }
        if (rev->exportStatus() == TDWDocRev::ExcludedByRule)
            return;
        if (TDWActivityMonitor *monitor = engine().activityMonitor())
            monitor->downloadBeganForDocRevObjectId(docRevObjectID());
        if (rev->photoEtag().isEmpty()) {
            writeCard(std::nullopt, QString());
            return;
        }
        photoUrl = rev->contentUrl();
    }
    fetchPhotoAndWriteCard(photoUrl);
}

void TDWContactExportOperation::fetchPhotoAndWriteCard(const QString &contentUrl)
{
    TDWHttpRequest request = contentRequest(contentUrl);
    request.setTotalTimeout(PhotoTimeout);
    const auto photo = std::make_shared<BKSExpBackoffConnectionDelegateWrapper>(request);
    const TDWHttpResponse response = photo->run();
    if (!response.hasResponse()) {
        // A cancelled operation whose photo could not be had records nothing.
        if (!isCancelled())
            handleUnableToRetrieveDoc(response.error().description(), response.error());
        return;
    }
    const int status = response.statusCode();
    // Any status other than 200 or 404 is a retrieval failure and writes no card.
    if (status != 200 && status != 404) {
        handleUnableToRetrieveDoc(tr("ERROR: Unexpected status code (%1) when retrieving contact image.").arg(status), response.statusError());
        return;
    }
    // A photo that is gone (404) leaves a card without one.
    if (status == 200)
        writeCard(response.body(), QString::fromUtf8(response.header("Content-Type")));
    else
        writeCard(std::nullopt, QString());
    // The pause follows both 200 and 404, but not the failure paths above.
    pauseAfterPhoto();
}

void TDWContactExportOperation::writeCard(const std::optional<QByteArray> &imageData, const QString &contentType)
{
    bool written = false;
    {
        const std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
        TDWContextReset reset(moc.get());
        QString failure;
        const std::shared_ptr<TDWDocRev> rev = moc ? fetchDocRev(*moc, &failure) : nullptr;
        // The folder for the revision's file is made before writing; if it cannot be made, written
        // stays false and the failure is reported.
        if (rev && makeFolderForFile(fullPathOfDocRev(*rev), &failure)) {
            TDWCardWriter writer(engine(), rev);
            if (imageData)
                writer.setImageData(*imageData, contentType);
            written = writer.writeContactFile();
        }
    }
    if (written)
        handleSuccessfulRetrieval();
    else
        handleUnableToRetrieveDoc(tr("Error writing VCard file"));
}

void TDWContactExportOperation::pauseAfterPhoto()
{
    std::unique_lock lock(m_mutex);
    // The predicate ends the wait early once cancelled and guards against spurious wake-ups.
    m_cancelled.wait_for(lock, TDWClock::duration(PhotoPause), [this] { return isCancelled(); });
}
