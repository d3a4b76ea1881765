/*
 * Chooses and builds what the preview window opens for a revision. previewItemForDocRev first asks
 * TDWQuickLookFolder for a preview already made in this run; otherwise makePreview picks a builder
 * by the item's docType. Saved articles and subscriptions are built from stored data, while
 * messages, contacts, calendars and task lists need the backed-up file on disk. A built page is
 * written to the scratch folder. Without a page, the backed-up file is copied read-only instead,
 * and the resulting path is remembered for the revision.
 */
#include "browser/TDWPreviewItem.h"

#include "browser/TDWCardCalPreview.h"
#include "browser/TDWMessagePreview.h"
#include "browser/TDWPreviewPage.h"
#include "browser/TDWQuickLookFolder.h"
#include "common/TDWHTMLEscaping.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/foundation/TDWLog.h"
#include "platform/xml/TDWXMLDocument.h"

#include <QFile>

namespace {

QString escaped(const QString &text)
{
    return TDWHTMLEscaping::gtm_stringByEscapingForHTML(text);
}

// The stored entry alone declares none of the namespaces its prefixes use.
QByteArray wrappedEntry(const QString &entry)
{
    // The namespaces and the prefixes an entry may use are declared on a surrounding feed element,
    // so the entry parses as that feed's child.
    return QByteArrayLiteral("<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:media=\"http://search.yahoo.com/mrss/\" "
                             "xmlns:gr=\"http://www.google.com/schemas/reader/atom/\" xmlns:idx=\"urn:atom-extension:indexing\" "
                             "idx:index=\"no\" gr:dir=\"ltr\">")
           + entry.toUtf8() + QByteArrayLiteral("</feed>");
}

} // namespace

TDWPreviewItem::TDWPreviewItem(QString title, QUrl url)
    : m_title(std::move(title))
    , m_url(std::move(url))
{
}

TDWPreviewItem TDWPreviewItem::previewItemForDocRev(const TDWDocRev &revision)
{
    // A revision never changes: what was made of it before is shown again.
    if (const QString made = TDWQuickLookFolder::previewOf(revision.objectID()); !made.isEmpty())
        return TDWPreviewItem(revision.title(), QUrl::fromLocalFile(made));
    // Only a non-empty path is remembered, so a revision with nothing to show is tried again the
    // next time it is previewed.
    const QString path = makePreview(revision);
    if (!path.isEmpty())
        TDWQuickLookFolder::setPreviewOf(revision.objectID(), path);
    return TDWPreviewItem(revision.title(), path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
}

QString TDWPreviewItem::makePreview(const TDWDocRev &revision)
{
    const std::shared_ptr<TDWDoc> doc = revision.doc();
    const QString docType = doc ? doc->docType() : QString();
    const QString file = TDWQuickLookFolder::backedUpFilePath(revision);
    // The file must exist as well as have a path; when it is missing, the file-based kinds build
    // nothing and no copy is made.
    const bool backedUp = !file.isEmpty() && QFile::exists(file);
    QString page;
    // Articles and subscriptions are built without the backed-up file; the other kinds are tried
    // only when that file exists, and any other docType builds no page.
    if (docType == QLatin1String("bookmark"))
        page = htmlForBookmark(revision);
    else if (docType == QLatin1String("subscription"))
        page = htmlForSubscription(revision);
    else if (backedUp && docType == QLatin1String("message"))
        page = TDWMessagePreview::html(file);
    else if (backedUp && docType == QLatin1String("contact"))
        page = TDWCardCalPreview::htmlForCard(file, revision.title());
    else if (backedUp && (docType == QLatin1String("calendarmeta") || docType == QLatin1String("tasklist")))
        page = TDWCardCalPreview::htmlForCalendar(file, revision.title());
    if (!page.isEmpty()) {
        if (const QString path = TDWQuickLookFolder::writeHtml(page); !path.isEmpty())
            return path;
    }
    // A file that does not read as its kind is shown as it is.
    return backedUp ? TDWQuickLookFolder::readOnlyCopy(file) : QString();
}

QString TDWPreviewItem::htmlForBookmark(const TDWDocRev &revision)
{
    TDWXMLDocument document;
    if (!document.parse(wrappedEntry(revision.xmlString()))) {
        tdwLog(QStringLiteral("ERROR: Unable to parse XML for article: %1").arg(document.errorDescription()));
        return {};
    }
    TDWXMLElement content;
    TDWXMLElement summary;
    QString feedTitle;
    QString feedLink;
    // Each entry's children are scanned in turn, and a later content, summary or source value
    // replaces an earlier one, so with several entries the last one found wins.
    for (const TDWXMLElement &entry : document.rootElement().childrenNamed("entry")) {
        for (const TDWXMLElement &child : entry.children()) {
            if (child.hasName("content"))
                content = child;
            else if (child.hasName("summary"))
                summary = child;
            else if (child.hasName("source")) {
                for (const TDWXMLElement &sourceChild : child.children()) {
                    if (sourceChild.hasName("title"))
                        feedTitle = sourceChild.stringValue();
                    else if (sourceChild.hasName("link") && sourceChild.attribute("rel") == QLatin1String("alternate"))
                        feedLink = sourceChild.attribute("href");
                }
            }
        }
    }
    // Content is preferred; the summary is used only when no content element was found.
    const TDWXMLElement bodyElement = content.isNull() ? summary : content;
    const QString body = bodyElement.isNull() ? QString() : bodyElement.stringValue();
    if (body.isEmpty())
        return {};
    // The base comes from the chosen element's xml:base, so the article's relative links resolve
    // against its own site.
    const QString baseAddress = bodyElement.attribute("xml:base");
    QString header = TDWPreviewPage::titleHeader(revision.title(), revision.contentUrl());
    // The feed's title is text from the feed: escaped like every other.
    if (!feedTitle.isEmpty() && !feedLink.isEmpty())
        header += QStringLiteral("<p class=\"twfeedinfo\">via <a href=\"%1\">%2</a></p>").arg(escaped(feedLink), escaped(feedTitle));
    const QString base = baseAddress.isEmpty() ? QString() : QStringLiteral("<base href=\"%1\"/>").arg(escaped(baseAddress));
    return TDWPreviewPage::fillTemplate(revision.title(), header, base, body);
}

QString TDWPreviewItem::htmlForSubscription(const TDWDocRev &revision)
{
    const std::shared_ptr<TDWDoc> doc = revision.doc();
    const QString docId = doc ? doc->docId() : QString();
    QString body;
    if (docId.startsWith(QLatin1String("feed/"))) {
        // Five characters strip the prefix: an id "feed/abc" gives "abc", which is used as both
        // the link and its text.
        const QString feed = docId.mid(5);
        body = QStringLiteral("<p class=\"twfeedinfo\"><a href=\"%1\">%2</a></p>").arg(escaped(feed), escaped(feed));
    }
    return TDWPreviewPage::fillTemplate(revision.title(), TDWPreviewPage::titleHeader(revision.title(), revision.contentUrl()), QString(), body);
}
