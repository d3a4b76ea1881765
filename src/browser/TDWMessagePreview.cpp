/*
 * Turns a stored message file into a preview page. The file is read up to MessageLimit bytes, and
 * its header block and body are parsed separately. The sender, recipients, date and subject become
 * labelled fields of a TDWPreviewPage, placed ahead of the body. A failed read or parse yields an
 * empty string.
 */
#include "browser/TDWMessagePreview.h"

#include "browser/TDWPreviewPage.h"
#include "common/BKSDateFormatUtils.h"
#include "mail/TDWMessageText.h"
#include "mail/TDWStoredMessageFile.h"
#include "platform/foundation/TDWLog.h"
#include "platform/imap/TDWImapMessageBody.h"
#include "platform/imap/TDWImapMessageHeader.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWMessagePreview", text);
}

// "Name <address>", or whichever of the two there is.
QString addressText(const TDWImapAddress &address)
{
    // A name and a mailbox together are combined with angle brackets; with either one missing, the
    // address's own string form is used instead.
    if (address.displayName.isEmpty() || address.mailbox.isEmpty())
        return TDWMessageText::stringFromAddress(address);
    return QStringLiteral("%1 <%2>").arg(address.displayName, address.mailbox);
}

QString addressesText(const QList<TDWImapAddress> &addresses)
{
    QStringList texts;
    for (const TDWImapAddress &address : addresses)
        texts << addressText(address);
    // An empty list joins to an empty string, which addField drops, so a message with no Cc shows
    // no Cc row.
    return texts.join(QStringLiteral(", "));
}

} // namespace

QString TDWMessagePreview::html(const QString &messageFile)
{
    const std::optional<QByteArray> message = TDWStoredMessageFile::readMessage(messageFile, MessageLimit);
    if (!message)
        return {};
    // The header block ends at the first empty line.
    const qsizetype headerEnd = message->startsWith('\n') ? 0 : message->indexOf("\n\n");
    TDWError error;
    // With no empty line (headerEnd -1), the whole message is parsed as header; otherwise the cut
    // keeps the header's final newline, so headerEnd 40 keeps 41 bytes.
    const std::optional<TDWImapMessageHeader> parsedHeader = TDWImapMessageHeader::fromBytes(headerEnd < 0 ? *message : message->left(headerEnd + 1), &error);
    const std::optional<TDWImapMessageBody> body = TDWImapMessageBody::fromMessage(*message, &error);
    if (!parsedHeader || !body) {
        // Shown as the file it is instead.
        tdwLog(QStringLiteral("ERROR: Unable to read message for preview: %1").arg(error.localizedDescription()));
        return {};
    }
    const TDWImapMessageHeader &header = *parsedHeader;
    TDWPreviewPage page(TDWMessageText::titleFor(header));
    page.addField(localized("From:"), addressText(TDWMessageText::senderOf(header)));
    page.addField(localized("To:"), addressesText(header.to));
    page.addField(localized("Cc:"), addressesText(header.cc));
    page.addField(localized("Date:"), BKSDateFormatUtils::formatDate(header.date.toLocalTime(), true));
    page.addField(localized("Subject:"), header.subject);
    if (body->html)
        page.addHtml(body->text);
    else
        page.addText(body->text);
    return page.html();
}
