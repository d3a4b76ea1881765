/*
 * Builds a push button styled as a link, with no border or padding, underlined text and a blue
 * button-text colour. Each click opens the stored address.
 */
#include "ui/common/TDWHyperlinkButton.h"

#include <QDesktopServices>
#include <QUrl>

TDWHyperlinkButton::TDWHyperlinkButton(const QString &title, const QString &url, QWidget *parent)
    : QPushButton(title, parent)
    , m_url(url)
{
    setFlat(true);
    setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    QFont linkFont = font();
    linkFont.setUnderline(true);
    setFont(linkFont);
    QPalette linkPalette = palette();
    linkPalette.setColor(QPalette::ButtonText, QColor::fromRgbF(0.1f, 0.1f, 1.0f, 1.0f));
    setPalette(linkPalette);
    setCursor(Qt::PointingHandCursor);
    // Run after the font change so the size fits the underlined text, with no padding left by the
    // style sheet.
    adjustSize();
    connect(this, &QPushButton::clicked, this, &TDWHyperlinkButton::openURL);
}

void TDWHyperlinkButton::openURL()
{
    // The result of opening is dropped, so a failure shows nothing to the user.
    QDesktopServices::openUrl(QUrl(m_url));
}
