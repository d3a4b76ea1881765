// The JSON reader of every server answer: what it refuses and why, the values
// it reads, and the typed reads and kept text of an item.
#include "platform/json/TDWJsonReader.h"

#include "platform/json/TDWJsonError.h"

#include <gtest/gtest.h>

namespace {

// Builds depth empty arrays, each inside the last: nested(3) is "[[[]]]", three levels deep.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Each text goes through the static parse, which must give a value exactly when the case is
// accepted and must leave its error code equal to the case's. Every refusal carries the JSON error
// domain and a description.
TEST(TDWJsonReader, AcceptsOneValidValueAndRefusesEverythingElseSayingWhy)
{
    using TDWJsonError::Malformed;
    using TDWJsonError::TooDeep;
    using TDWJsonError::TooLarge;
    // A read that succeeds leaves the error code at zero, which is what an accepted case expects.
    constexpr qint64 Accepted = 0;
    // Blanks fill the answer past the size limit: a valid value, refused for its size alone.
    const QByteArray tooLarge = "[" + QByteArray(TDWJsonReader::MaxBytes, ' ') + "]";
    // The whole text is checked, not only the parts a caller reads. A bad literal in an unread
    // member, a number past double range, an integer past 64 bits and a lone escaped surrogate are
    // all refused as malformed.
    const struct
    {
        const char *why;
        QByteArray text;
        qint64 code;
    } cases[] = {
        {"object", "{}", Accepted},
        {"surrounded by blanks", " \n{} \t", Accepted},
        {"after a byte order mark", "\xEF\xBB\xBF{\"a\": 1}", Accepted},
        {"nesting at the limit", nested(TDWJsonReader::MaxDepth), Accepted},
        {"nesting beyond the limit", nested(TDWJsonReader::MaxDepth + 1), TooDeep},
        {"larger than the limit", tooLarge, TooLarge},
        {"empty", "", Malformed},
        {"text after the value", "{} x", Malformed},
        {"two values", "{}{}", Malformed},
        {"a malformed member nobody reads", R"({"items": [], "x": tru})", Malformed},
        {"a number out of range", "[1E400]", Malformed},
        {"an integer beyond 64 bits", "[123456789012345678901234]", Malformed},
        {"not a number", "[NaN]", Malformed},
        {"invalid utf-8", "[\"\xC3\x28\"]", Malformed},
        {"a lone surrogate", R"(["\ud800"])", Malformed},
        {"a trailing comma", "[1,]", Malformed},
        {"truncated", R"({"items": [{"id": "1"})", Malformed},
    };
    for (const auto &c : cases) {
        TDWError error;
        EXPECT_EQ(TDWJsonReader::parse(c.text, &error).has_value(), c.code == Accepted) << c.why;
        EXPECT_EQ(error.code(), c.code) << c.why;
        if (c.code != Accepted) {
            EXPECT_EQ(error.domain(), TDWJsonError::Domain) << c.why;
            EXPECT_FALSE(error.localizedDescription().isEmpty()) << c.why;
        }
    }
}

// One reader reads every answer of a page; what it read before (a larger
// answer, a refused one) changes nothing in what it answers next.
TEST(TDWJsonReader, AReaderReadAgainAnswersAsANewOne)
{
    // The order tests reuse: a large answer comes first, then smaller ones, with refusals for
    // depth, trailing text, truncation and emptiness placed between good reads, and a byte order
    // mark near the end.
    const QByteArray texts[] = {
        "[" + QByteArray(4096, ' ') + "{\"a\": [1, 2.5, \"x\"]}]",
        "{\"b\": true}",
        nested(TDWJsonReader::MaxDepth + 1),
        nested(TDWJsonReader::MaxDepth),
        "{} x",
        R"({"items": [{"id": "1"})",
        "",
        "\xEF\xBB\xBF{\"c\": null}",
        "[7]",
    };
    // One reader is kept across every text and set against a fresh one per text, whose answer
    // counts as the expected one.
    TDWJsonReader again;
    for (const QByteArray &text : texts) {
        TDWJsonReader fresh;
        TDWError againError;
        TDWError freshError;
        const std::optional<simdjson::dom::element> read = again.read(text, &againError);
        const std::optional<simdjson::dom::element> expected = fresh.read(text, &freshError);
        ASSERT_EQ(read.has_value(), expected.has_value()) << text.left(40).constData();
        EXPECT_EQ(againError.code(), freshError.code()) << text.left(40).constData();
        if (read) {
            // Both values are compared as minified JSON text, so any part of an earlier answer
            // carried into this one would show.
            EXPECT_EQ(simdjson::minify(*read), simdjson::minify(*expected)) << text.left(40).constData();
        }
    }
}

// Both the member readObject and the static parseObject must refuse every top-level value but an
// object with NotAnObject, including a string that spells "{}".
TEST(TDWJsonReader, AnAnswerThatMustBeAnObjectRefusesEveryOtherValue)
{
    TDWJsonReader reader;
    for (const QByteArray &text : {QByteArray("[]"), QByteArray("\"{}\""), QByteArray("null"), QByteArray("7")}) {
        TDWError error;
        EXPECT_FALSE(reader.readObject(text, &error)) << text.constData();
        EXPECT_EQ(error.code(), TDWJsonError::NotAnObject) << text.constData();
        // Cleared so that only the second call's code is checked.
        error = {};
        EXPECT_FALSE(TDWJsonReader::parseObject(text, &error)) << text.constData();
        EXPECT_EQ(error.code(), TDWJsonError::NotAnObject) << text.constData();
    }
    TDWError error;
    // Depth is refused ahead of type: these nested arrays give TooDeep, not NotAnObject.
    EXPECT_FALSE(TDWJsonReader::parseObject(nested(TDWJsonReader::MaxDepth + 1), &error));
    EXPECT_EQ(error.code(), TDWJsonError::TooDeep);
    // The error argument may be left out. A nested object reads as a QVariantMap, an integer as
    // qint64, and a null member is kept as a key.
    const std::optional<QVariantMap> object = TDWJsonReader::parseObject(R"({"a": {"b": [1]}, "n": null})");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->value(QStringLiteral("a")), QVariant(QVariantMap{{QStringLiteral("b"), QVariantList{qint64(1)}}}));
    EXPECT_TRUE(object->contains(QStringLiteral("n")));
}

TEST(TDWJsonReader, ReadsPropertyListValues)
{
    // One object holds every value kind. 18446744073709551615, the largest unsigned 64-bit
    // integer, does not fit qint64 and so reads as quint64. "k", given twice, keeps its last
    // value, 2, and an escaped NUL stays inside its string.
    const std::optional<QVariant> value = TDWJsonReader::parse(
        R"({"s": "", "n": null, "i": -5, "big": 18446744073709551615, "d": 1.5, "b": true, "a": [1, "x"], "k": 1, "k": 2, "u": "\u00e9\u0000"})");
    ASSERT_TRUE(value);
    const QVariantMap map = value->toMap();
    EXPECT_TRUE(map.value(QStringLiteral("s")).toString().isEmpty());
    // An empty JSON string reads as an empty but non-null QString, and a null member as a null
    // QVariant under a key that is present.
    EXPECT_FALSE(map.value(QStringLiteral("s")).toString().isNull());
    EXPECT_TRUE(map.contains(QStringLiteral("n")));
    EXPECT_TRUE(map.value(QStringLiteral("n")).isNull());
    EXPECT_EQ(map.value(QStringLiteral("i")), QVariant(qint64(-5)));
    EXPECT_EQ(map.value(QStringLiteral("big")), QVariant(quint64(18446744073709551615ULL)));
    EXPECT_EQ(map.value(QStringLiteral("d")), QVariant(1.5));
    EXPECT_EQ(map.value(QStringLiteral("b")), QVariant(true));
    EXPECT_EQ(map.value(QStringLiteral("a")), QVariant(QVariantList{qint64(1), QStringLiteral("x")}));
    EXPECT_EQ(map.value(QStringLiteral("k")), QVariant(qint64(2)));
    EXPECT_EQ(map.value(QStringLiteral("u")), QVariant(QString(QChar(0xE9)) + QChar(0)));
}

// The quick comparison never calls different values the same; where the
// answer is not plain (a key twice, containers of other types, keys ordered
// otherwise in UTF-8 than in UTF-16) it says
// "not the same" and leaves the full comparison to the caller.
TEST(TDWJsonReader, MatchesExactlyTheValuesItWouldRead)
{
    // The stored page most cases are matched against, read once through parse; dereferencing the
    // result requires that read to succeed.
    const QByteArray stored = R"({"id": "f1", "n": 3, "d": 1.5, "b": false, "z": null, "s": "",)"
                              R"( "parents": [{"id": "p1"}, {"id": "p2"}], "labels": {"starred": true}})";
    const QVariant value = *TDWJsonReader::parse(stored);
    // With "a", "a" against a two-key map, the member count equals the map's size, yet the answer
    // must be no. With "a": 2, "a": 1, parse gives the same map, yet the quick answer is still no.
    // U+FFFF is the single UTF-16 unit FFFF, while the emoji starts with D83D, so QString puts the
    // emoji first; in UTF-8, EF BF BF comes before F0 9F 98 80.
    const struct
    {
        const char *why;
        QByteArray text;
        QVariant value;
        // A null QString matches an empty JSON string, while a QVariantHash or QStringList never
        // matches, whatever it holds.
        bool matches;
    } cases[] = {
        {"the same text", stored, value, true},
        {"keys in another order", R"({"labels": {"starred": true}, "z": null, "s": "", "parents": [{"id": "p1"}, {"id": "p2"}],)"
                                  R"( "b": false, "d": 1.5, "n": 3, "id": "f1"})", value, true},
        {"a changed string", R"({"id": "f2", "n": 3, "d": 1.5, "b": false, "z": null, "s": "",)"
                             R"( "parents": [{"id": "p1"}, {"id": "p2"}], "labels": {"starred": true}})", value, false},
        {"a changed nested value", R"({"id": "f1", "n": 3, "d": 1.5, "b": false, "z": null, "s": "",)"
                                   R"( "parents": [{"id": "p1"}, {"id": "p2"}], "labels": {"starred": false}})", value, false},
        {"reordered array", R"({"id": "f1", "n": 3, "d": 1.5, "b": false, "z": null, "s": "",)"
                            R"( "parents": [{"id": "p2"}, {"id": "p1"}], "labels": {"starred": true}})", value, false},
        {"a shorter array", R"({"id": "f1", "n": 3, "d": 1.5, "b": false, "z": null, "s": "",)"
                            R"( "parents": [{"id": "p1"}], "labels": {"starred": true}})", value, false},
        {"a key more", R"({"id": "f1", "n": 3, "d": 1.5, "b": false, "z": null, "s": "", "x": 1,)"
                       R"( "parents": [{"id": "p1"}, {"id": "p2"}], "labels": {"starred": true}})", value, false},
        {"a key less", R"({"id": "f1", "n": 3, "d": 1.5, "b": false, "z": null,)"
                       R"( "parents": [{"id": "p1"}, {"id": "p2"}], "labels": {"starred": true}})", value, false},
        {"a null for an empty string", R"({"id": "f1", "n": 3, "d": 1.5, "b": false, "z": null, "s": null,)"
                                       R"( "parents": [{"id": "p1"}, {"id": "p2"}], "labels": {"starred": true}})", value, false},
        {"a string for a number", R"({"id": "f1", "n": "3", "d": 1.5, "b": false, "z": null, "s": "",)"
                                  R"( "parents": [{"id": "p1"}, {"id": "p2"}], "labels": {"starred": true}})", value, false},
        {"another number", R"({"id": "f1", "n": 3, "d": 2.5, "b": false, "z": null, "s": "",)"
                           R"( "parents": [{"id": "p1"}, {"id": "p2"}], "labels": {"starred": true}})", value, false},
        {"not a page", R"({"id": "f1",)", value, false},
        {"a key twice for a missing one", R"({"a": 1, "a": 1})", QVariantMap{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 1}}, false},
        {"a key twice, the last counting", R"({"a": 2, "a": 1})", QVariantMap{{QStringLiteral("a"), 1}}, false},
        {"keys of other orders in UTF-8 and UTF-16", R"({"\uffff": 1, "\ud83d\ude00": 2})",
         QVariantMap{{QString(QChar(0xFFFF)), qint64(1)}, {QString::fromUtf8("\xF0\x9F\x98\x80"), qint64(2)}}, false},
        {"unicode keys and strings", R"({"\u00e9": "\u00e9t\u00e9", "a": ""})",
         QVariantMap{{QString(QChar(0xE9)), QString::fromUtf8("\xC3\xA9t\xC3\xA9")}, {QStringLiteral("a"), QString()}}, true},
        {"an object held as a hash", R"({"a": 1})", QVariantHash{{QStringLiteral("a"), 1}}, false},
        {"an array held as strings", R"(["a"])", QStringList{QStringLiteral("a")}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TDWJsonReader::matches(c.text, c.value), c.matches) << c.why;
        // "The same" is never said of values that read differently.
        if (c.matches) {
            // Only one direction is checked: a match must read back equal, but a refusal may still
            // read equal, as the key given twice does.
            EXPECT_EQ(TDWJsonReader::parse(c.text), std::optional<QVariant>(c.value)) << c.why;
        }
    }
}

TEST(TDWJsonReader, ItemsGiveTypedReadsAndTextThatReadsBackTheSame)
{
    TDWJsonReader reader;
    const std::optional<TDWJsonReader::ItemsPage> page = reader.readItemsPage(R"({"items": [
        {"id": "a", "id": "b", "gone": null, "flag": true, "count": 3, "quote": "say \"hi\"\n",
         "parents": [{"id": "p"}], "nested": {"x": [1.25, -0.0, 1e300, null]}}]})",
                                                                                  {"test#list"});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 1);
    const TDWJsonObject &item = page->items.first();
    // A key given twice reads as its last value, "b".
    EXPECT_EQ(item.requiredString("id"), QStringLiteral("b"));
    EXPECT_TRUE(item.optString("gone").isNull());
    // A null member reads as absent: optString gives a null string and has answers false.
    EXPECT_FALSE(item.has("gone"));
    EXPECT_TRUE(item.optBool("flag"));
    // A missing boolean reads as false rather than throwing.
    EXPECT_FALSE(item.optBool("missing"));
    EXPECT_EQ(item.optObjectArray("parents")->first().optString("id"), QStringLiteral("p"));
    // A value of the wrong type throws TypeError instead of being converted. The cases are a
    // number read as a string, a string as a boolean, an array as an object, an object as an
    // object array, and a missing required string.
    EXPECT_THROW(item.optString("count"), TDWJsonObject::TypeError);
    EXPECT_THROW(item.optBool("id"), TDWJsonObject::TypeError);
    EXPECT_THROW(item.optObject("parents"), TDWJsonObject::TypeError);
    EXPECT_THROW(item.optObjectArray("nested"), TDWJsonObject::TypeError);
    EXPECT_THROW(item.requiredString("missing"), TDWJsonObject::TypeError);
    // "x" holds numbers and a null, none of them an object, so reading it as an object array
    // throws as well.
    EXPECT_THROW(item.optObject("nested")->optObjectArray("x"), TDWJsonObject::TypeError);
    // Caught by hand to check what the exception carries: the JSON domain, WrongType, and a
    // description that names the key.
    try {
        item.optObject("parents");
        ADD_FAILURE() << "an array read as an object";
    } catch (const TDWJsonObject::TypeError &typeError) {
        EXPECT_EQ(typeError.error().domain(), TDWJsonError::Domain);
        EXPECT_EQ(typeError.error().code(), TDWJsonError::WrongType);
        EXPECT_EQ(typeError.error().localizedDescription(), QStringLiteral("The \"parents\" value is not an object."));
    }

    // The item as it should read, with the duplicated id reduced to its last value.
    const QVariantMap original = TDWJsonReader::parse(R"({"id": "b", "gone": null, "flag": true, "count": 3,
        "quote": "say \"hi\"\n", "parents": [{"id": "p"}], "nested": {"x": [1.25, -0.0, 1e300, null]}})")->toMap();
    // text() need not match the page's bytes, only read back to the same map; the message shows
    // the text when it does not.
    EXPECT_EQ(TDWJsonReader::parse(item.text())->toMap(), original) << item.text().constData();
    EXPECT_EQ(item.toMap(), original);
    // A default-built object writes as "{}".
    EXPECT_EQ(TDWJsonObject().text(), QByteArrayLiteral("{}"));
}

} // namespace

// The items' texts as the page holds them: each element of the "items" array
// that counts (the last one given), whitespace, escapes and brackets inside
// strings included; nothing where a key is written with escapes.
TEST(TDWJsonReader, ItemTextsAreTheItemsAsThePageWritesThem)
{
    // The expected texts, or nullopt where itemTexts gives nothing. That happens when the last
    // "items" is null or missing, when the top level is not an object, when any top-level key is
    // written with escapes, or when the bytes end early. A later "items" replaces an earlier one,
    // and the "[[]]" between them is skipped whole.
    const struct
    {
        const char *why;
        QByteArray page;
        std::optional<QList<QByteArray>> texts;
    } cases[] = {
        {"compact", R"({"items":[{"id":"a"},{"id":"b"}]})", QList<QByteArray>{R"({"id":"a"})", R"({"id":"b"})"}},
        {"spaced over lines", "\xEF\xBB\xBF {\n \"kind\" : \"x\",\n \"items\" : [\n  {\n   \"id\": \"a\"\n  } ,\r\n\t{ }\n ]\n}\n",
         QList<QByteArray>{"{\n   \"id\": \"a\"\n  }", "{ }"}},
        {"quotes, backslashes and brackets in strings",
         R"({"a": "]}\"", "items": [{"t": "say \"}]\" \\", "u": "\\\\"}, {"n": [1, -2.5e3, true, false, null, {"x": "\\"}]}]})",
         QList<QByteArray>{R"({"t": "say \"}]\" \\", "u": "\\\\"})", R"({"n": [1, -2.5e3, true, false, null, {"x": "\\"}]})"}},
        {"the last of two", R"({"items": [{"id": "a"}], "more": [[]], "items": [{"id": "b"}]})", QList<QByteArray>{R"({"id": "b"})"}},
        {"none after null", R"({"items": [{"id": "a"}], "items": null})", std::nullopt},
        {"empty", R"({"items": []})", QList<QByteArray>{}},
        {"no items", R"({"kind": "drive#fileList"})", std::nullopt},
        {"a key with escapes", R"({"\u0069tems": [{"id": "a"}]})", std::nullopt},
        {"a value key with escapes", R"({"items": [{"id": "a"}], "n\"x": 1})", std::nullopt},
        {"no object", R"([{"id": "a"}])", std::nullopt},
        // Bytes the reader refuses are not walked past their end.
        {"cut in a key", R"({"items": [{"id": "a"}], "ki)", std::nullopt},
        {"cut after a key", R"({"items": [{"id": "a"}], "k")", std::nullopt},
        {"cut at a quote", R"({"items": [{"id": "a"}], ")", std::nullopt},
        {"cut in the items", R"({"items": [{"id": "a"}, {"id")", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // The views point into c.page, which the cases array keeps alive through the loop.
        const std::optional<QList<QByteArrayView>> texts = TDWJsonReader::itemTexts(c.page);
        ASSERT_EQ(texts.has_value(), c.texts.has_value());
        if (!texts)
            continue;
        ASSERT_EQ(texts->size(), c.texts->size());
        TDWJsonReader reader;
        // The full reader must find as many items, showing that both pick the same "items" array,
        // the last one.
        const std::optional<TDWJsonReader::ItemsPage> page = reader.readItemsPage(c.page, {"drive#fileList"});
        ASSERT_TRUE(page);
        ASSERT_EQ(page->items.size(), texts->size());
        for (qsizetype i = 0; i < texts->size(); ++i) {
            // Compared byte for byte, so each item is cut exactly at its braces: the spaced case
            // gives "{ }", without the tab or CRLF around it.
            EXPECT_EQ((*texts)[i].toByteArray(), (*c.texts)[i]);
            // Read back, the page's text gives what the written text gives.
            EXPECT_EQ(TDWJsonReader::parse((*texts)[i].toByteArray()), TDWJsonReader::parse(page->items[i].text()));
        }
    }
}
