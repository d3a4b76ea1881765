/*
 * Extracts the text a reader sees from a raw message with GMime, via TDWGMimeLibrary: the bytes
 * are parsed from an in-memory stream, each part is visited in order to note the first
 * non-attachment text/plain and text/html part, and plain wins over HTML.
 */
#include "platform/imap/TDWImapMessageBody.h"

#include "platform/imap/TDWGMimeLibrary.h"

#include <memory>

namespace {

// The first displayable text part of each kind, in the message's order.
struct TextParts
{
    const TDWGMimeLibrary *gmime = nullptr;
    GMimeTextPart *plain = nullptr;
    GMimeTextPart *html = nullptr;
};

void collect(GMimeObject *, GMimeObject *part, gpointer data)
{
    auto *found = static_cast<TextParts *>(data);
    const TDWGMimeLibrary &gmime = *found->gmime;
    // Parts that are not text, and text parts marked as attachments, are skipped.
    if (!gmime.isA(part, gmime.textPartGetType) || gmime.partIsAttachment(reinterpret_cast<GMimePart *>(part)))
        return;
    GMimeContentType *type = gmime.objectGetContentType(part);
    // Only the first part of each kind is kept; later ones never replace it.
    if (!found->plain && gmime.contentTypeIsType(type, "text", "plain"))
        found->plain = reinterpret_cast<GMimeTextPart *>(part);
    else if (!found->html && gmime.contentTypeIsType(type, "text", "html"))
        found->html = reinterpret_cast<GMimeTextPart *>(part);
}

QString textOf(const TDWGMimeLibrary &gmime, GMimeTextPart *part)
{
    // GMime's string is freed when this scope ends; a null one gives an empty text.
    const std::unique_ptr<char, decltype(&g_free)> text(gmime.textPartGetText(part), gmime.glibFree);
    return text ? QString::fromUtf8(text.get()) : QString();
}

} // namespace

std::optional<TDWImapMessageBody> TDWImapMessageBody::fromMessage(const QByteArray &message, TDWError *error)
{
    TDWImapMessageBody body;
    // An empty message gives an empty plain body without loading GMime.
    if (message.isEmpty())
        return body;
    const TDWGMimeLibrary *gmime = TDWGMimeLibrary::shared(error);
    if (!gmime)
        return std::nullopt;
    GMimeStream *stream = gmime->streamMemNewWithBuffer(message.constData(), size_t(message.size()));
    GMimeParser *parser = gmime->parserNewWithStream(stream);
    gmime->objectUnref(stream);
    GMimeMessage *parsed = gmime->parserConstructMessage(parser, nullptr);
    gmime->objectUnref(parser);
    // A message GMime cannot parse is not an error: the body stays empty.
    if (!parsed)
        return body;
    TextParts parts;
    parts.gmime = gmime;
    gmime->messageForeach(parsed, collect, &parts);
    if (parts.plain) {
        body.text = textOf(*gmime, parts.plain);
    } else if (parts.html) {
        body.text = textOf(*gmime, parts.html);
        body.html = true;
    }
    gmime->objectUnref(parsed);
    return body;
}
