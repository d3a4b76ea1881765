#include "platform/store/TDWSqlValueCodec.h"

#include <QDateTime>
#include <QObject>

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

// Told without a call into Qt, a variant is null exactly when QVariant says so,
// and no value exactly when it is null or holds a null string, an invalid
// date or null data: variants made empty of a type, nullptr and null
// pointers included, whatever else they hold.
TEST(SqlValueCodec, NullAndNoValueAreQtsNullAndTheEmptyKinds)
{
    const struct
    {
        QVariant value;
        bool noValue;
    } cases[] = {
        {QVariant(), true},
        {QVariant(QMetaType::fromType<QString>()), true},
        {QVariant(QMetaType::fromType<qlonglong>()), true},
        {QVariant(QMetaType::fromType<QDateTime>()), true},
        {QVariant::fromValue(nullptr), true},
        {QVariant::fromValue(static_cast<QObject *>(nullptr)), true},
        {QVariant(QString()), true},
        {QVariant(QDateTime()), true},
        {QVariant(QByteArray()), true},
        {QVariant(QStringLiteral("")), false},
        {QVariant(QByteArray("")), false},
        {QVariant(QStringLiteral("t")), false},
        {QVariant(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)), false},
        {QVariant(qlonglong(0)), false},
        {QVariant(false), false},
        {QVariant(0.0), false},
        {QVariant(QStringList()), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.typeName() ? c.value.typeName() : "invalid");
        EXPECT_EQ(TDWSqlValueCodec::isNull(c.value), c.value.isNull());
        EXPECT_EQ(TDWSqlValueCodec::isNoValue(c.value), c.noValue);
    }
    QObject object;
    EXPECT_FALSE(TDWSqlValueCodec::isNull(QVariant::fromValue(&object)));
}

} // namespace
