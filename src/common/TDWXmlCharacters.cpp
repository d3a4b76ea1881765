/*
 * Filters a string down to the characters XML 1.0 allows, working unit by unit over UTF-16. A high
 * surrogate followed by a low one is kept as one character. Every other unit is checked on its
 * own.
 */
#include "common/TDWXmlCharacters.h"

namespace TDWXmlCharacters {

namespace {

bool isValidUnit(char16_t u)
{
    // Surrogates (U+D800 to U+DFFF), U+FFFE and U+FFFF fall outside every range here, so a lone
    // surrogate is dropped.
    return u == u'\t' || u == u'\n' || u == u'\r' || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD);
}

} // namespace

QString withoutInvalid(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.append(c);
            out.append(text[++i]);
        } else if (isValidUnit(c.unicode())) {
            out.append(c);
        }
    }
    return out;
}

} // namespace TDWXmlCharacters
