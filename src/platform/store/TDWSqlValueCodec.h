#pragma once

#include "platform/store/TDWAttributeType.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

// The storage convention shared by every piece of SQL that touches our stores:
// dates are REAL seconds since 2001-01-01T00:00:00Z, booleans INTEGER 0/1, strings
// TEXT, data BLOB, integers INTEGER, object identifiers their row id.
class TDWSqlValueCodec
{
public:
    static double secondsSinceReferenceDate(const QDateTime &date);
    static QDateTime dateFromSecondsSinceReferenceDate(double seconds);

    // The value as SQLite stores it: a null QVariant, qlonglong, double, QString or QByteArray.
    static QVariant storageValue(const QVariant &value);
    // A value of the attribute's in-memory type made from a value of any type a caller
    // may pass (an int for an Integer, a QString for a Date is refused: null). A null
    // string, an invalid date and null data are no value (null), not "", 1970 or an empty blob.
    static QVariant coerce(const QVariant &value, TDWAttributeType type, bool *ok = nullptr);
    // Whether coerce makes the value null whatever the type.
    static bool isNoValue(const QVariant &value);
    // QVariant::isNull(), told without a call into Qt: every value set and every
    // slot bound asks one of these, millions of times in a large listing.
    static bool isNull(const QVariant &value);

    // The case-folded form used for case-insensitive ordering and the hidden key columns.
    static QString caseFolded(const QString &text);

    // Row ids as the JSON array that "pk IN (SELECT value FROM json_each(?))" binds.
    static QString rowIdArray(const QList<qint64> &rowIds);
};

inline bool TDWSqlValueCodec::isNull(const QVariant &value)
{
    const QVariant::Private &held = value.data_ptr();
    if (held.is_null || !held.typeInterface())
        return true;
    return (held.type().flags() & QMetaType::IsPointer) && held.get<void *>() == nullptr;
}

inline bool TDWSqlValueCodec::isNoValue(const QVariant &value)
{
    if (isNull(value))
        return true;
    // Qt 6 variants holding a null string, an invalid date or null data are not
    // null themselves, but they mean "no value": stored, they would become "",
    // a date in 1970 or an empty blob.
    switch (value.data_ptr().typeId()) {
    case QMetaType::QString:
        return static_cast<const QString *>(value.constData())->isNull();
    case QMetaType::QDateTime:
        return !static_cast<const QDateTime *>(value.constData())->isValid();
    case QMetaType::QByteArray:
        return static_cast<const QByteArray *>(value.constData())->isNull();
    default:
        return false;
    }
}
