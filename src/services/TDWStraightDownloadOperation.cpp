/*
 * Downloads one revision's content URL straight into the revision's file. main reads the revision
 * in a short-lived context, records its file path under the mutex, takes the URL and derives the
 * size, size limit and MD5 check, then leaves the context before download runs. download makes the
 * file's folder, performs one GET with that check and reports success only on status 200.
 * filePath() reads the path under the same mutex main writes it under.
 */
#include "services/TDWStraightDownloadOperation.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/foundation/TDWLog.h"
#include "platform/http/TDWHttpClient.h"
#include "platform/store/TDWContextReset.h"
#include "status/TDWActivityMonitor.h"

#include <QRegularExpression>

#include <limits>


QString TDWStraightDownloadOperation::filePath() const
{
    std::lock_guard lock(m_mutex);
    return m_filePath;
}

// Drive's listing may give a checksum; every revision gets at least a size limit.
TDWHttpRequest::DownloadCheck TDWStraightDownloadOperation::downloadCheckFor(const TDWDocRev &rev)
{
    // Drive's file object as the listing gave it; other services list no size.
    const QVariantMap listed = rev.extensiblePropertyForKey(QStringLiteral("jsonDictionary")).toMap();
    TDWHttpRequest::DownloadCheck check;
    const std::optional<qint64> size = rev.listedFileSize();
    // A listed size of 1000 gives size 1000 and limit 1000 + SizeMargin; no listed size, or one so
    // large that adding SizeMargin would pass the qint64 maximum, sets only the limit,
    // UnknownSizeLimit.
    if (size && *size <= std::numeric_limits<qint64>::max() - SizeMargin) {
        check.size = *size;
        check.limit = *size + SizeMargin;
    } else {
        check.limit = UnknownSizeLimit;
    }
    static const QRegularExpression md5Form(QStringLiteral("^[0-9a-fA-F]{32}$"));
    const QString md5 = listed.value(QStringLiteral("md5Checksum")).toString();
    // Only a checksum of exactly 32 hex digits is passed on; anything else leaves check.md5 empty.
    if (md5Form.match(md5).hasMatch())
        check.md5 = md5.toLatin1();
    return check;
}

void TDWStraightDownloadOperation::main()
{
    if (isCancelled())
        return;
    QString contentUrl;
    TDWHttpRequest::DownloadCheck check;
    {
        const std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
        TDWContextReset reset(moc.get());
        // Stays "no store" when no context could be made; fetchDocRev replaces it with its own
        // reason otherwise.
        QString failure = QStringLiteral("no store");
        const std::shared_ptr<TDWDocRev> rev = moc ? fetchDocRev(*moc, &failure) : nullptr;
        if (!rev) {
            tdwLog(QStringLiteral("ERROR: Unable to find docRev in TDWDocExportOperation: %1").arg(failure));
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            // Set under the mutex because filePath() may read it while main runs.
            m_filePath = fullPathOfDocRev(*rev);
        }
        contentUrl = rev->contentUrl();
        if (contentUrl.isEmpty()) {
            handleUnableToRetrieveDoc(QStringLiteral("No URL specified."));
            return;
        }
        // An excluded revision returns here with its path set but no download and no status
        // written.
        if (rev->exportStatus() == TDWDocRev::ExcludedByRule)
            return;
        check = downloadCheckFor(*rev);
    }
    if (TDWActivityMonitor *monitor = engine().activityMonitor())
        monitor->downloadBeganForDocRevObjectId(docRevObjectID());
    // Runs after the context is gone; only the URL and check copied out above are used.
    download(contentUrl, check);
}

void TDWStraightDownloadOperation::download(const QString &contentUrl, const TDWHttpRequest::DownloadCheck &check)
{
    const QString path = filePath();
    // The temporary file is made beside the revision's file, so its folder comes first.
    QString failure;
    if (!makeFolderForFile(path, &failure)) {
        handleUnableToRetrieveDoc(failure);
        return;
    }
    // One GET of the content URL written to the revision's path, with the size and checksum check
    // attached.
    TDWHttpRequest request = contentRequest(contentUrl);
    request.setDownloadPath(path);
    request.setDownloadCheck(check);
    TDWHttpClient client;
    const TDWHttpResponse response = client.perform(request);
    // No response reports the transport error; any status other than 200, including other 2xx
    // ones, reports a failure with its status error; only 200 counts as retrieved.
    if (!response.hasResponse())
        handleUnableToRetrieveDoc(response.error().description(), response.error());
    else if (response.statusCode() != 200)
        handleUnableToRetrieveDoc(QStringLiteral("Unexpected status: %1").arg(response.statusCode()), response.statusError());
    else
        handleSuccessfulRetrieval();
}
