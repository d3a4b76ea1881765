#pragma once

#include <QString>

// A page of our own for the preview window on the "previewbookmark" template:
// the title, then tables of labelled fields, subheadings and texts in the
// order added. Every text given is escaped; only addHtml takes markup.
class TDWPreviewPage
{
public:
    explicit TDWPreviewPage(QString title);

    void addSubheading(const QString &text);
    // A row of the current table (a new one after anything else); nothing
    // for an empty value. Line breaks in the value are kept.
    void addField(const QString &label, const QString &value);
    // Plain text, its line breaks and spaces kept.
    void addText(const QString &text);
    // Markup shown as given (a message with no plain text): the preview
    // browser loads nothing and runs nothing of it.
    void addHtml(const QString &html);
    // The filled template; empty when the template cannot be read.
    QString html() const;

    // The template with every placeholder filled.
    static QString fillTemplate(const QString &title, const QString &header, const QString &base, const QString &body);
    // The page's heading, a link to `link` when there is one.
    static QString titleHeader(const QString &title, const QString &link);

private:
    void closeTable();

    QString m_title;
    QString m_body;
    bool m_inTable = false;
};
