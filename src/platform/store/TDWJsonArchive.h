#pragma once

#include "platform/foundation/TDWError.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <string_view>

namespace simdjson::dom {
class element;
}

// Archives property-list-like values (maps, lists, strings, numbers, booleans, dates,
// data) as JSON text, for attributes that hold a whole dictionary (extensible
// properties, an event's parsed JSON). Dates and data, which JSON lacks, become
// {"$date": seconds since 2001-01-01T00:00:00Z} and {"$data": "<base64>"}; a map key
// that starts with "$" is written with one more "$", so every value round-trips.
class TDWJsonArchive
{
public:
    // Arrays and maps nest at most this deep, as in the remote pages the values come from.
    static constexpr int MaxDepth = 256;

    static QByteArray archive(const QVariant &value);
    // The strings as one JSON array, for a query's "IN (SELECT value FROM
    // json_each(?))": a thousand ids bound as one text, written without making
    // a JSON value of each.
    static QString stringArray(const QStringList &strings);
    // archive() of `map` with its member `key` set to the value
    // TDWJsonObject::variant makes of `json`, written from the parsed text
    // without making that value; nothing when `json` repeats a key in an
    // object (the caller then makes the value).
    static std::optional<QByteArray> archiveWithMember(const QVariantMap &map, const QString &key, const simdjson::dom::element &json);
    // The archived value; a null QVariant and an error for text that is not an archive
    // or nests deeper than MaxDepth.
    static QVariant unarchive(const QByteArray &json, TDWError *error);
    // Whether the archived map's member `key` unarchives to just what the read
    // JSON value makes (strings, integers, reals, booleans, maps and lists),
    // told from the text without making a value. False when they differ and
    // when it cannot be told so (nulls, large unsigned numbers, repeated keys,
    // an archive only the careful reading takes): the caller then reads both.
    static bool memberEquals(const QByteArray &archive, std::string_view key, const simdjson::dom::element &json);
};
