#include "browser/TDWPreviewItem.h"

#include "browser/TDWQuickLookFolder.h"
#include "common/TDWHTMLEscaping.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWResources.h"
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
    return QByteArrayLiteral("<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:media=\"http://search.yahoo.com/mrss/\" "
                             "xmlns:gr=\"http://www.google.com/schemas/reader/atom/\" xmlns:idx=\"urn:atom-extension:indexing\" "
                             "idx:index=\"no\" gr:dir=\"ltr\">")
           + entry.toUtf8() + QByteArrayLiteral("</feed>");
}

QString titleHeader(const QString &title, const QString &link)
{
    if (link.isEmpty())
        return QStringLiteral("<h1 class=\"twheader\">%1</h1>").arg(escaped(title));
    return QStringLiteral("<h1 class=\"twheader\"><a href=\"%1\">%2</a></h1>").arg(escaped(link), escaped(title));
}

} // namespace

TDWPreviewItem::TDWPreviewItem(QString title, QUrl url)
    : m_title(std::move(title))
    , m_url(std::move(url))
{
}

TDWPreviewItem TDWPreviewItem::previewItemForDocRev(const TDWDocRev &revision)
{
    const std::shared_ptr<TDWDoc> doc = revision.doc();
    const QString docType = doc ? doc->docType() : QString();
    QString page;
    if (docType == QLatin1String("bookmark"))
        page = htmlForBookmark(revision);
    else if (docType == QLatin1String("subscription"))
        page = htmlForSubscription(revision);
    if (!page.isEmpty()) {
        if (const QString path = TDWQuickLookFolder::writeHtml(page); !path.isEmpty())
            return TDWPreviewItem(revision.title(), QUrl::fromLocalFile(path));
    }
    const QString file = TDWQuickLookFolder::backedUpFilePath(revision);
    if (file.isEmpty() || !QFile::exists(file))
        return TDWPreviewItem(revision.title(), QUrl());
    const QString copy = TDWQuickLookFolder::readOnlyCopy(file);
    return TDWPreviewItem(revision.title(), copy.isEmpty() ? QUrl() : QUrl::fromLocalFile(copy));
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
    const TDWXMLElement bodyElement = content.isNull() ? summary : content;
    const QString body = bodyElement.isNull() ? QString() : bodyElement.stringValue();
    if (body.isEmpty())
        return {};
    const QString baseAddress = bodyElement.attribute("xml:base");
    QString header = titleHeader(revision.title(), revision.contentUrl());
    // The feed's title is text from the feed: escaped like every other.
    if (!feedTitle.isEmpty() && !feedLink.isEmpty())
        header += QStringLiteral("<p class=\"twfeedinfo\">via <a href=\"%1\">%2</a></p>").arg(escaped(feedLink), escaped(feedTitle));
    const QString base = baseAddress.isEmpty() ? QString() : QStringLiteral("<base href=\"%1\"/>").arg(escaped(baseAddress));
    return fillTemplate(revision.title(), header, base, body);
}

QString TDWPreviewItem::htmlForSubscription(const TDWDocRev &revision)
{
    const std::shared_ptr<TDWDoc> doc = revision.doc();
    const QString docId = doc ? doc->docId() : QString();
    QString body;
    if (docId.startsWith(QLatin1String("feed/"))) {
        const QString feed = docId.mid(5);
        body = QStringLiteral("<p class=\"twfeedinfo\"><a href=\"%1\">%2</a></p>").arg(escaped(feed), escaped(feed));
    }
    return fillTemplate(revision.title(), titleHeader(revision.title(), revision.contentUrl()), QString(), body);
}

QString TDWPreviewItem::fillTemplate(const QString &title, const QString &header, const QString &base, const QString &body)
{
    QFile file(TDWResources::path(QStringLiteral("previewbookmark"), QStringLiteral("html")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString page = QString::fromUtf8(file.readAll());
    // The body last, so placeholders inside it stay as the article wrote them.
    page.replace(QStringLiteral("<title/>"), escaped(title));
    page.replace(QStringLiteral("<header/>"), header);
    page.replace(QStringLiteral("<base/>"), base);
    page.replace(QStringLiteral("<body/>"), body);
    return page;
}
