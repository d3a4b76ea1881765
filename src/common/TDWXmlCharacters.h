#pragma once

#include <QString>

// The characters an XML 1.0 document can carry: tab, line feed, carriage
// return, U+0020 to U+D7FF, U+E000 to U+FFFD and U+10000 up. Text from a
// backup (a feed's title, say) may hold others, such as U+0001; a file that
// holds one is refused by every reader, so writers of files that readers
// must accept leave them out.
namespace TDWXmlCharacters {

// `text` without the characters XML 1.0 cannot carry (lone surrogates included).
QString withoutInvalid(const QString &text);

} // namespace TDWXmlCharacters
