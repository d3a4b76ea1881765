/*
 * Tailors the Picasa service: comment items are marked as needing no download, and after a backup
 * iteration's lists two more rounds of list URLs are derived from the albums and photos that the
 * iteration saw.
 */
#include "services/TDWPicasaServiceDelegate.h"

#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWDoc.h"
#include "platform/foundation/TDWLog.h"

#include <QUrl>

namespace {

// Item ids come from remote data; only the "/" between an album's and a
// photo's part is structure.
QString encodedPath(const QString &docId)
{
    // Each segment is percent-encoded on its own, so "a b/c?d" becomes "a%20b/c%3Fd" and the slash
    // stays.
    QStringList segments = docId.split(QLatin1Char('/'));
    for (QString &segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}

} // namespace

void TDWPicasaServiceDelegate::docRevFound(const TDWDocRev::Ptr &docRev)
{
    if (docRev->doc()->docType() == QLatin1String("comment"))
        docRev->setExportStatus(TDWDocRev::NothingToDownload);
}

QString TDWPicasaServiceDelegate::picasaHost() const
{
    // The host of the service's first list URL; with no list URL configured it is empty.
    return QUrl(m_engine.serviceTable().serviceConfig(TDWServiceIds::PicasaWeb).listUrls.value(0).url).host();
}

std::optional<QList<TDWServiceConfig::ListUrl>> TDWPicasaServiceDelegate::moreLinksForBackupIteration(const TDWBackupIteration::Ptr &iteration,
                                                                                                      const TDWPersistentStorePtr &store,
                                                                                                      TDWManagedObjectContext &moc)
{
    // The first call lists the photo feeds of the albums seen, the second the comment feeds of the
    // photos seen; the third and later calls answer an empty list, while a failed query answers
    // none and leaves the counter unchanged.
    if (m_moreLinksCounter >= 2)
        return QList<TDWServiceConfig::ListUrl>{};
    const bool albums = m_moreLinksCounter == 0;
    TDWError error;
    // Only revisions whose lastSeenDate equals the iteration's start time, that is those seen in
    // this iteration, are used.
    const std::optional<QList<TDWDocRev::Ptr>> seen = TDWDocRev::withPredicate(
        TDWPredicate::parse(QStringLiteral("doc.docType = %@ and lastSeenDate = %@"),
                            {albums ? QStringLiteral("album") : QStringLiteral("photo"), iteration->iterationStartTime()}),
        {store}, moc, &error);
    if (!seen) {
        tdwLog(QStringLiteral("ERROR: Unable to find current photos: %1").arg(error.localizedDescription()));
        return std::nullopt;
    }
    const QString format = QStringLiteral("https://%1/data/feed/api/user/default/albumid/%2?kind=%3");
    const QString host = picasaHost();
    QList<TDWServiceConfig::ListUrl> links;
    for (const TDWDocRev::Ptr &revision : *seen)
        links.append({format.arg(host, encodedPath(revision->doc()->docId()), albums ? QStringLiteral("photo") : QStringLiteral("comment")), {}});
    ++m_moreLinksCounter;
    return links;
}
