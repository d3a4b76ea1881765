#pragma once

#include <QTextBrowser>

// The text view of the preview window. A previewed page is a backed-up one
// (a saved article's body is the feed's HTML): it loads nothing at all, not
// from the network nor from the disk, so a remote image or a file reference in
// it stays a dead reference; it runs no scripts (QTextBrowser has none). Links
// are not followed here: a click reports the link (anchorClicked) and the
// window decides.
class TDWPreviewBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    explicit TDWPreviewBrowser(QWidget *parent = nullptr);

    // Resources asked for so far (what a page tried to load), for diagnostics and tests.
    int refusedResources() const { return m_refused; }

    QVariant loadResource(int type, const QUrl &name) override;

private:
    int m_refused = 0;
};
