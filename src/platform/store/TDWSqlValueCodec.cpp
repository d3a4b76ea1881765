/*
 * Converts values between their in-memory form and the SQLite storage convention: numbers become
 * qlonglong or double, dates become REAL seconds from the 2001 reference date, and object
 * identifiers become their row id. coerce turns whatever a caller passes into an attribute's
 * in-memory type; a mismatch gives a null value and clears *ok. caseFolded supplies the folded
 * text that case-insensitive ordering compares, and rowIdArray formats row ids for a json_each
 * binding.
 */
#include "platform/store/TDWSqlValueCodec.h"

#include "platform/foundation/TDWNumber.h"
#include "platform/store/TDWManagedObjectID.h"

#include <cmath>

namespace {
// 2001-01-01T00:00:00Z in milliseconds since the Unix epoch.
constexpr qint64 ReferenceDateMSecs = 978307200000LL;

// Whether an Integer attribute holds the number without changing it: an integer in
// the signed 64-bit range, or a finite real that rounds into it.
bool fitsInteger(const TDWNumber &number)
{
    // An integer fits only when toSigned accepts it, so an unsigned 2^63 is refused.
    if (number.isInteger())
        return number.toSigned().has_value();
    // Reals are judged after rounding, so 2.6 fits as 3 while 1e19 does not; the upper bound is
    // exclusive because 2^63 itself exceeds qint64.
    const double rounded = std::round(number.toDouble());
    return rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0;
}
} // namespace

double TDWSqlValueCodec::secondsSinceReferenceDate(const QDateTime &date)
{
    // For example, 2001-01-01T00:00:01.500Z gives 1.5, and earlier dates give negative seconds.
    return double(date.toMSecsSinceEpoch() - ReferenceDateMSecs) / 1000.0;
}

QDateTime TDWSqlValueCodec::dateFromSecondsSinceReferenceDate(double seconds)
{
    // Rounds to the nearest millisecond, so 1.0004 seconds becomes 1000 ms after the reference
    // date.
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0) + ReferenceDateMSecs, Qt::UTC);
}

QVariant TDWSqlValueCodec::storageValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (const std::optional<TDWNumber> number = TDWNumber::of(value)) {
        // Non-integral numbers are stored as REAL.
        if (!number->isInteger())
            return number->toDouble();
        // An unsigned value above 2^63-1 keeps its 64 bits as the negative integer
        // stored files already hold for it; attributes refuse such values (coerce).
        const std::optional<qint64> integer = number->toSigned();
        return qlonglong(integer ? *integer : qint64(*number->toUnsigned()));
    }
    switch (value.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return value;
    case QMetaType::QDateTime:
        return secondsSinceReferenceDate(value.toDateTime());
    default:
        break;
    }
    // Checked after the switch because a managed-object identifier has no built-in type id.
    if (value.metaType() == QMetaType::fromType<TDWManagedObjectID>())
        return qlonglong(value.value<TDWManagedObjectID>().rowId());
    return value.toString();
}

QVariant TDWSqlValueCodec::coerce(const QVariant &value, TDWAttributeType type, bool *ok)
{
    if (ok)
        *ok = true;
    // A null string, invalid date or null data yields null while *ok stays true.
    if (isNoValue(value))
        return {};
    const int id = value.metaType().id();
    auto refuse = [ok]() {
        if (ok)
            *ok = false;
        return QVariant();
    };
    switch (type) {
    case TDWAttributeType::String:
        if (id == QMetaType::QString)
            return value;
        return id == QMetaType::QByteArray ? refuse() : QVariant(value.toString());
    case TDWAttributeType::Integer:
    case TDWAttributeType::Double:
    case TDWAttributeType::Boolean: {
        // Text, bytes and dates are refused rather than parsed, so "1" never becomes an Integer.
        if (id == QMetaType::QString || id == QMetaType::QByteArray || id == QMetaType::QDateTime)
            return refuse();
        const std::optional<TDWNumber> number = TDWNumber::of(value);
        // The range check runs before toLongLong so that a value too large for qint64 is refused
        // instead of converted.
        if (type == TDWAttributeType::Integer && number && !fitsInteger(*number))
            return refuse();
        bool converted = false;
        QVariant result;
        if (type == TDWAttributeType::Integer)
            result = qlonglong(value.toLongLong(&converted));
        else if (type == TDWAttributeType::Double)
            result = value.toDouble(&converted);
        else {
            // Success comes from canConvert, because toBool reports no failure of its own.
            converted = value.canConvert<bool>();
            result = value.toBool();
        }
        return converted ? result : refuse();
    }
    case TDWAttributeType::Date:
        return id == QMetaType::QDateTime ? value : refuse();
    case TDWAttributeType::Binary:
    case TDWAttributeType::Json:
        if (id == QMetaType::QByteArray)
            return value;
        // A string given for Binary or Json is kept as its UTF-8 bytes.
        return id == QMetaType::QString ? QVariant(value.toString().toUtf8()) : refuse();
    }
    return refuse();
}

QString TDWSqlValueCodec::caseFolded(const QString &text)
{
    // ASCII text (most titles and paths) folds by its capitals alone; Qt's
    // folding looks each character up in the Unicode tables, about twenty times
    // the work, for the same result there.
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype size = text.size();
    qsizetype firstCapital = -1;
    for (qsizetype i = 0; i < size; ++i) {
        // Any non-ASCII unit switches to Qt's full Unicode folding for the whole text.
        if (units[i] >= 0x80)
            return text.toCaseFolded();
        if (firstCapital < 0 && units[i] >= u'A' && units[i] <= u'Z')
            firstCapital = i;
    }
    if (firstCapital < 0)
        return text;
    // Lowering starts at the first capital, so "abC" becomes "abc" with only index 2 changed.
    QString folded = text;
    char16_t *out = reinterpret_cast<char16_t *>(folded.data());
    for (qsizetype i = firstCapital; i < size; ++i)
        if (out[i] >= u'A' && out[i] <= u'Z')
            out[i] = char16_t(out[i] + (u'a' - u'A'));
    return folded;
}

QString TDWSqlValueCodec::rowIdArray(const QList<qint64> &rowIds)
{
    // For example, {3, 7} gives "[3,7]", and an empty list gives "[]".
    QString text = QStringLiteral("[");
    for (qsizetype i = 0; i < rowIds.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += QString::number(rowIds[i]);
    }
    return text + QLatin1Char(']');
}
