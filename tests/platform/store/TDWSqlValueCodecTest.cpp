#include "platform/store/TDWSqlValueCodec.h"

#include <gtest/gtest.h>

namespace {

// The folded copies in the "__ci" columns and the TDW_NOCASE collation must fold
// exactly as Unicode folding does, whichever way a text takes.
TEST(SqlValueCodec, CaseFoldingIsUnicodeFoldingForEveryText)
{
    QString ascii;
    for (char16_t unit = 0; unit < 0x80; ++unit)
        ascii.append(QChar(unit));
    const QString texts[] = {ascii,
                             QString(),
                             QStringLiteral(""),
                             QStringLiteral("already folded 12.pdf"),
                             QStringLiteral("Quarterly REPORT 12.PDF"),
                             QStringLiteral("Z@[`az{"),
                             QStringLiteral("ABC \u00c4 def"),
                             QStringLiteral("\u00dcnal"),
                             QStringLiteral("\u03a3\u0391\u03a3 stra\u00dfe"),
                             QStringLiteral("\u0130stanbul KELVIN \u212a"),
                             QStringLiteral("Tail ") + QChar(0xD800)};
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QString folded = TDWSqlValueCodec::caseFolded(text);
        EXPECT_EQ(folded, text.toCaseFolded());
        EXPECT_EQ(folded.isNull(), text.isNull());
    }
}

} // namespace
