#include "platform/imap/TDWImapMessageBody.h"

#include "platform/imap/TDWImapGMime.h"

#include <gmime/gmime.h>

#include <memory>

namespace {

// The first displayable text part of each kind, in the message's order.
struct TextParts
{
    GMimeTextPart *plain = nullptr;
    GMimeTextPart *html = nullptr;
};

void collect(GMimeObject *, GMimeObject *part, gpointer data)
{
    auto *found = static_cast<TextParts *>(data);
    if (!GMIME_IS_TEXT_PART(part) || g_mime_part_is_attachment(GMIME_PART(part)))
        return;
    GMimeContentType *type = g_mime_object_get_content_type(part);
    if (!found->plain && g_mime_content_type_is_type(type, "text", "plain"))
        found->plain = GMIME_TEXT_PART(part);
    else if (!found->html && g_mime_content_type_is_type(type, "text", "html"))
        found->html = GMIME_TEXT_PART(part);
}

QString textOf(GMimeTextPart *part)
{
    const std::unique_ptr<char, decltype(&g_free)> text(g_mime_text_part_get_text(part), &g_free);
    return text ? QString::fromUtf8(text.get()) : QString();
}

} // namespace

TDWImapMessageBody TDWImapMessageBody::fromMessage(const QByteArray &message)
{
    TDWImapMessageBody body;
    if (message.isEmpty())
        return body;
    TDWImapGMime::ensureInitialized();
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(message.constData(), size_t(message.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    GMimeMessage *parsed = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (!parsed)
        return body;
    TextParts parts;
    g_mime_message_foreach(parsed, collect, &parts);
    if (parts.plain) {
        body.text = textOf(parts.plain);
    } else if (parts.html) {
        body.text = textOf(parts.html);
        body.html = true;
    }
    g_object_unref(parsed);
    return body;
}
