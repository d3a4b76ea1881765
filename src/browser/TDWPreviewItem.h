#pragma once

#include <QString>
#include <QUrl>

class TDWDocRev;

// What the preview window shows of one revision: its title and a local file.
// Nothing here points at the network: a saved article becomes a page of our
// own from its stored entry, a subscription a page with its addresses as
// links, a message, a contact card, a calendar or a task list a page of its
// fields and text read from its backed-up file, anything else (or a file that
// does not read as its kind) a read-only copy of its backed-up file in the
// scratch folder (`TDWQuickLookFolder`). What is made of a revision is made
// once a run. Main thread only.
class TDWPreviewItem
{
public:
    TDWPreviewItem() = default;
    TDWPreviewItem(QString title, QUrl url);

    const QString &previewItemTitle() const { return m_title; }
    // A local file, or empty when there is nothing to show.
    const QUrl &previewItemURL() const { return m_url; }

    static TDWPreviewItem previewItemForDocRev(const TDWDocRev &revision);
    // The page of a saved article from its stored Atom entry, or empty (no
    // content and no summary, an entry that does not parse, no template).
    static QString htmlForBookmark(const TDWDocRev &revision);
    // The page of a subscription: its title, site and feed as links.
    static QString htmlForSubscription(const TDWDocRev &revision);

private:
    // The page or copy of the revision in the scratch folder; empty when there is none.
    static QString makePreview(const TDWDocRev &revision);

    QString m_title;
    QUrl m_url;
};
