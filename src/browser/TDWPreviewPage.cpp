/*
 * Assembles preview HTML. A TDWPreviewPage collects rows, subheadings and text into m_body.
 * m_inTable tracks whether a table is open, so consecutive fields share one table and anything
 * else closes it first. html() and the static helpers pour the title, heading and body into the
 * bundled template.
 */
#include "browser/TDWPreviewPage.h"

#include "common/TDWHTMLEscaping.h"
#include "platform/foundation/TDWResources.h"

#include <QFile>

namespace {

QString escaped(const QString &text)
{
    return TDWHTMLEscaping::gtm_stringByEscapingForHTML(text);
}

QString escapedLines(const QString &text)
{
    // Escaping comes first, so the inserted <br/> tags stay markup.
    return escaped(text).replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
}

} // namespace

TDWPreviewPage::TDWPreviewPage(QString title)
    : m_title(std::move(title))
{
}

void TDWPreviewPage::closeTable()
{
    // std::exchange clears the flag and returns its old value, so the closing tag is added only
    // when a table was open.
    if (std::exchange(m_inTable, false))
        m_body += QStringLiteral("</table>\n");
}

void TDWPreviewPage::addSubheading(const QString &text)
{
    closeTable();
    m_body += QStringLiteral("<h2 class=\"twsubheader\">%1</h2>\n").arg(escaped(text));
}

void TDWPreviewPage::addField(const QString &label, const QString &value)
{
    if (value.trimmed().isEmpty())
        return;
    if (!std::exchange(m_inTable, true))
        m_body += QStringLiteral("<table class=\"twfields\">\n");
    m_body += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(escaped(label), escapedLines(value));
}

void TDWPreviewPage::addText(const QString &text)
{
    closeTable();
    m_body += QStringLiteral("<p class=\"twtext\">%1</p>\n").arg(escaped(text));
}

void TDWPreviewPage::addHtml(const QString &html)
{
    closeTable();
    m_body += html;
}

QString TDWPreviewPage::html() const
{
    QString body = m_body;
    // The closing tag goes on a copy, which leaves the page open for more fields after html() is
    // called.
    if (m_inTable)
        body += QStringLiteral("</table>\n");
    return fillTemplate(m_title, titleHeader(m_title, QString()), QString(), body);
}

QString TDWPreviewPage::titleHeader(const QString &title, const QString &link)
{
    if (link.isEmpty())
        return QStringLiteral("<h1 class=\"twheader\">%1</h1>").arg(escaped(title));
    return QStringLiteral("<h1 class=\"twheader\"><a href=\"%1\">%2</a></h1>").arg(escaped(link), escaped(title));
}

QString TDWPreviewPage::fillTemplate(const QString &title, const QString &header, const QString &base, const QString &body)
{
    QFile file(TDWResources::path(QStringLiteral("previewbookmark"), QStringLiteral("html")));
    // The template is read from resources on every call; a missing template makes the whole page
    // empty.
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
