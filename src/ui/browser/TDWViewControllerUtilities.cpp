/*
 * Routes an opened revision to a feed link, a web page or a read-only copy of its backed-up file.
 * Every link goes through openUrl, which checks it with isOpenableUrl first, and the copy comes
 * from openableCopy. So the Open and Open With paths both hand out only the copy made in the
 * scratch folder, never the backed-up file itself.
 */
#include "ui/browser/TDWViewControllerUtilities.h"

#include "browser/TDWQuickLookFolder.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/foundation/TDWLog.h"
#include "ui/common/TDWOpenFileUtils.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace {

bool isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    // A scheme-relative or hostless address, such as "http:" with no host, fails here even when
    // QUrl parses it.
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

} // namespace

bool TDWViewControllerUtilities::openDocRev(const TDWDocRev &revision)
{
    const std::shared_ptr<TDWDoc> doc = revision.doc();
    const QString docType = doc ? doc->docType() : QString();
    const QString docId = doc ? doc->docId() : QString();
    // "feed/" is five characters, so mid(5) keeps the rest: a docId "feed/X" opens as "feed:X".
    if (docType == QLatin1String("subscription") && docId.startsWith(QLatin1String("feed/")))
        return openUrl(QUrl(QStringLiteral("feed:") + docId.mid(5)));
    // A subscription whose id lacks the "feed/" prefix falls through to its page, as a bookmark
    // does.
    if ((docType == QLatin1String("subscription") || docType == QLatin1String("bookmark")) && !revision.contentUrl().isEmpty())
        return openUrl(QUrl(revision.contentUrl()));
    // Reached for every other type, and for a subscription or bookmark without a content URL.
    const QString copy = openableCopy(revision);
    return !copy.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(copy));
}

bool TDWViewControllerUtilities::openDocRevWithApplication(const TDWDocRev &revision, const QString &desktopId)
{
    const QString copy = openableCopy(revision);
    return !copy.isEmpty() && TDWOpenFileUtils::openWithApplication(copy, desktopId);
}

QString TDWViewControllerUtilities::openableCopy(const TDWDocRev &revision)
{
    const QString file = TDWQuickLookFolder::backedUpFilePath(revision);
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        tdwLog(QStringLiteral("ERROR: No backed-up file to open for “%1”").arg(revision.title()));
        return {};
    }
    return TDWQuickLookFolder::readOnlyCopy(file);
}

bool TDWViewControllerUtilities::isOpenableUrl(const QUrl &url)
{
    if (url.scheme() == QLatin1String("feed")) {
        // "feed:http://…": the address after the scheme must itself be a web address.
        const QString encoded = url.toString(QUrl::FullyEncoded);
        // Takes everything after the first colon of the encoded form and parses it strictly, so
        // "feed:" followed by an https address is judged as that https address, and "feed:"
        // followed by anything else is refused.
        return isWebUrl(QUrl(encoded.mid(encoded.indexOf(QLatin1Char(':')) + 1), QUrl::StrictMode));
    }
    return isWebUrl(url);
}

bool TDWViewControllerUtilities::openUrl(const QUrl &url)
{
    if (!isOpenableUrl(url)) {
        tdwLog(QStringLiteral("ERROR: Refused to open a link that is not a web address: %1").arg(url.toDisplayString()));
        return false;
    }
    return QDesktopServices::openUrl(url);
}
