#include "StoreTestModel.h"

#include "platform/json/TDWJsonObject.h"
#include "platform/store/TDWJsonArchive.h"
#include "platform/store/TDWSqliteConnection.h"
#include "platform/store/TDWSqliteStatement.h"
#include "platform/store/TDWStoreError.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include <simdjson.h>

namespace {

// Ids go to SQLite as one JSON array read by json_each: every string comes
// back as it was, those JSON escapes included.
TEST(JsonArchive, StringArrayReadsBackThroughJsonEachAsTheStrings)
{
    const QStringList strings{QStringLiteral("0B-plain_Id"), QString(QLatin1String("")), QStringLiteral("quote\"d"),
                              QStringLiteral("back\\slash"), QStringLiteral("tab\there\nline"), QStringLiteral("ctrl") + QChar(1),
                              QStringLiteral("Zo\u00eb \u4e2d"), QString::fromUtf8("face \xF0\x9F\x98\x80")};
    TDWSqliteConnection::Options options;
    options.create = true;
    std::unique_ptr<TDWSqliteConnection> connection = TDWSqliteConnection::open(QStringLiteral(":memory:"), options, nullptr);
    ASSERT_TRUE(connection);
    TDWSqliteStatement statement = connection->prepare(QStringLiteral("SELECT value FROM json_each(?) ORDER BY key"), nullptr);
    ASSERT_TRUE(statement.isValid());
    statement.bindText(1, TDWJsonArchive::stringArray(strings));
    QStringList read;
    while (statement.step(nullptr) == TDWSqliteStatement::Row)
        read.append(statement.textAt(0));
    EXPECT_EQ(read, strings);
    EXPECT_EQ(TDWJsonArchive::stringArray({}), QStringLiteral("[]"));
}

TEST(JsonArchive, PropertyListValuesRoundTrip)
{
    QDateTime when = QDateTime::fromString(QStringLiteral("2013-07-08T09:10:11.125Z"), Qt::ISODateWithMs);
    const QVariantMap value{
        {QStringLiteral("flag"), true},
        {QStringLiteral("count"), qlonglong(1) << 40},
        {QStringLiteral("ratio"), 0.5},
        {QStringLiteral("name"), QStringLiteral("Zoë \"quoted\"")},
        {QStringLiteral("when"), when},
        {QStringLiteral("bytes"), QByteArray("\x00\xfe", 2)},
        {QStringLiteral("nothing"), QVariant()},
        {QStringLiteral("$date"), QStringLiteral("a key that looks like a marker")},
        {QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), QVariantMap{{QStringLiteral("three"), 3.0}}}},
    };
    TDWError error;
    const QVariant back = TDWJsonArchive::unarchive(TDWJsonArchive::archive(value), &error);
    EXPECT_TRUE(error.isNull());
    const QVariantMap map = back.toMap();
    EXPECT_EQ(map.value(QStringLiteral("count")).toLongLong(), qlonglong(1) << 40);
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime(), when);
    EXPECT_EQ(map.value(QStringLiteral("bytes")).toByteArray(), QByteArray("\x00\xfe", 2));
    EXPECT_EQ(map.value(QStringLiteral("$date")).toString(), QStringLiteral("a key that looks like a marker"));
    EXPECT_TRUE(map.contains(QStringLiteral("nothing")) && map.value(QStringLiteral("nothing")).isNull());
    EXPECT_EQ(map.value(QStringLiteral("list")).toList().at(2).toMap().value(QStringLiteral("three")).toDouble(), 3.0);
    EXPECT_EQ(map.value(QStringLiteral("name")).toString(), QStringLiteral("Zoë \"quoted\""));
    EXPECT_EQ(map.keys(), value.keys());
}

TEST(JsonArchive, TextThatIsNoArchiveIsReported)
{
    for (const QByteArray &bad : {QByteArray("{\"a\":"), QByteArray("\xff\xfe"), QByteArray("{\"$odd\": 1}"), QByteArray()}) {
        TDWError error;
        EXPECT_TRUE(TDWJsonArchive::unarchive(bad, &error).isNull());
        EXPECT_FALSE(error.isNull()) << bad.toStdString();
    }
}

// Integers come back with their exact value; those above 2^63-1 stay unsigned
// instead of turning negative.
TEST(JsonArchive, IntegersKeepTheirValueAndSign)
{
    constexpr qint64 SignedMax = std::numeric_limits<qint64>::max();
    const struct
    {
        QVariant value;
        QVariant expected;
    } rows[] = {
        {QVariant(qlonglong(std::numeric_limits<qint64>::min())), QVariant(qlonglong(std::numeric_limits<qint64>::min()))},
        {QVariant(qlonglong(SignedMax)), QVariant(qlonglong(SignedMax))},
        {QVariant(uint(4000000000u)), QVariant(qlonglong(4000000000LL))},
        {QVariant(quint64(SignedMax) + 1), QVariant(quint64(SignedMax) + 1)},
        {QVariant::fromValue<ulong>(std::numeric_limits<ulong>::max()), QVariant(std::numeric_limits<quint64>::max())},
        {QVariant(1.5f), QVariant(1.5)},
        {QVariant(false), QVariant(false)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value.toString().toStdString());
        TDWError error;
        const QVariant back = TDWJsonArchive::unarchive(TDWJsonArchive::archive(QVariantList{row.value}), &error);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        const QVariant element = back.toList().value(0);
        EXPECT_EQ(element.metaType(), row.expected.metaType());
        EXPECT_EQ(element, row.expected);
    }
    EXPECT_EQ(TDWJsonArchive::archive(QVariant(std::numeric_limits<quint64>::max())), QByteArray("18446744073709551615"));
    EXPECT_EQ(TDWJsonArchive::unarchive("[18446744073709551615]", nullptr), QVariant(QVariantList{std::numeric_limits<quint64>::max()}));
}

// Archives not written by archive() (older versions, edits by hand) read the same
// whichever of the two readers takes them: repeated keys (the last one counts),
// markers with integer seconds, escaped "$" keys, numbers of every kind.
TEST(JsonArchive, TextsFromElsewhereReadAsWritten)
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const struct
    {
        QByteArray text;
        QVariant expected;
    } rows[] = {
        {R"({"a": 1, "a": 2})", QVariantMap{{QStringLiteral("a"), qlonglong(2)}}},
        {R"({"$date": 1, "$date": 2})", reference.addSecs(2)},
        {R"({"$date": 10})", reference.addSecs(10)},
        {R"({"$date": 1.5})", reference.addMSecs(1500)},
        {R"({"$data": "AP4="})", QByteArray("\x00\xfe", 2)},
        {R"({"$$data": "x", "$$$y": [1.0, -2, 3e2, null, true]})",
         QVariantMap{{QStringLiteral("$data"), QStringLiteral("x")},
                     {QStringLiteral("$$y"), QVariantList{1.0, qlonglong(-2), 300.0, QVariant(), true}}}},
        {"  [\"caf\\u00e9\", 9223372036854775808]  ", QVariantList{QStringLiteral("café"), quint64(9223372036854775808ULL)}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        TDWError error;
        const QVariant back = TDWJsonArchive::unarchive(row.text, &error);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        EXPECT_EQ(back, row.expected);
    }
    TDWError error;
    EXPECT_TRUE(TDWJsonArchive::unarchive(R"({"$x": 1, "$$x": 2})", &error).isNull());
    EXPECT_FALSE(error.isNull());
}

// A stored value nested beyond what any archive we write holds is refused with an
// error, without recursing through it.
TEST(JsonArchive, NestingIsBounded)
{
    const auto nested = [](int depth, const QByteArray &open, const QByteArray &close) { return open.repeated(depth) + close.repeated(depth); };
    TDWError error;
    EXPECT_TRUE(TDWJsonArchive::unarchive(nested(TDWJsonArchive::MaxDepth, "[", "]"), &error).isValid());
    EXPECT_TRUE(error.isNull());
    for (const QByteArray &deep : {nested(TDWJsonArchive::MaxDepth + 1, "[", "]"), nested(50000, "[", "]"),
                                   nested(TDWJsonArchive::MaxDepth + 1, "{\"a\":", "}").replace("{\"a\":}", "{\"a\":1}")}) {
        SCOPED_TRACE(deep.size());
        TDWError deepError;
        EXPECT_FALSE(TDWJsonArchive::unarchive(deep, &deepError).isValid());
        EXPECT_EQ(deepError.code(), TDWStoreError::InvalidArgument);
        EXPECT_TRUE(deepError.localizedDescription().contains(QStringLiteral("deep"))) << deepError.description().toStdString();
    }
}

} // namespace

// A member compared with JSON text without reading either into values: equal
// only where reading both would give equal values of one type; anything the
// quick reading of the archive would not take as it stands answers no.
TEST(JsonArchive, MemberEqualsJsonOnlyWhereReadingWouldAgree)
{
    const struct
    {
        const char *archive;
        const char *json;
        bool equal;
    } rows[] = {
        {R"({"fix":true,"k":{"id":"a","n":1,"r":0.5,"l":["x",{"y":false}]}})", R"({"l":["x",{"y":false}],"r":0.5,"n":1,"id":"a"})", true},
        {R"({"k":{"id":"a"}})", R"({"id":"b"})", false},
        {R"({"k":{"id":"a"}})", R"({"id":"a","more":1})", false},
        {R"({"k":{"n":1}})", R"({"n":1.0})", false},       // an integer is not a real
        {R"({"k":{"n":"1"}})", R"({"n":1})", false},       // nor a string
        {R"({"k":{"n":null}})", R"({"n":null})", false},   // nulls read as two types
        {R"({"k":{"$$x":1}})", R"({"$x":1})", true},       // the archive's escaped key
        {R"({"k":{"$x":1}})", R"({"$x":1})", false},       // a key only the careful reading takes
        {R"({"k":{"a":1,"a":1}})", R"({"a":1})", false},   // a repeated key
        {R"({"k":{"a":1}})", R"({"a":1,"a":1})", false},
        {R"({"k":{"a":1},"k":{"a":1}})", R"({"a":1})", false},
        {R"({"k":{"a":1},"other":{"$odd":1}})", R"({"a":1})", false}, // the archive as a whole does not read quickly
        {R"({"k":{"a":1},"when":{"$date":1.5}})", R"({"a":1})", true},
        {R"({"k":{"$date":1.5}})", R"({"$date":1.5})", false}, // a date, not a map
        {R"({"other":{"a":1}})", R"({"a":1})", false},
        // Keys alike in their first eight bytes, or one the start of another
        {R"({"k":{"lastModi":3,"lastModifyingUser":2,"lastModifyingUserName":1}})", R"({"lastModifyingUserName":1,"lastModifyingUser":2,"lastModi":3})", true},
        {R"({"k":{"lastModifyingUserName":1,"lastModi":3}})", R"({"lastModi":3,"lastModifyingUserName":1})", true},
        {R"({"k":{"lastModifyingUserName":1,"lastModifyingUser":2}})", R"({"lastModifyingUser":1,"lastModifyingUserName":2})", false},
        {R"({"k":{"ab":1,"ab\u0000":2}})", R"({"ab\u0000":1,"ab":2})", false},
        {R"([{"k":1}])", R"({"k":1})", false},
        {R"({"k":)", R"({"a":1})", false},
    };
    for (const auto &row : rows) {
        simdjson::dom::parser parser;
        simdjson::dom::element json;
        ASSERT_EQ(parser.parse(std::string_view(row.json)).get(json), simdjson::SUCCESS) << row.json;
        EXPECT_EQ(TDWJsonArchive::memberEquals(QByteArray(row.archive), "k", json), row.equal) << row.archive << " / " << row.json;
    }
}

// A member written from parsed JSON is written byte for byte as the value
// read from it would be, beside the map's other values (the key replaced
// where the map has it); a key given twice in the JSON is left to the caller.
TEST(JsonArchive, MemberFromParsedJsonIsWrittenAsItsValueWouldBe)
{
    const QVariantMap map{{QStringLiteral("fix"), true},
                          {QStringLiteral("k"), QStringLiteral("replaced")},
                          {QStringLiteral("$when"), QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC)},
                          {QStringLiteral("zz"), QByteArray("\x01", 1)}};
    const char *texts[] = {
        R"({"id":"a","n":1,"r":0.5,"l":["x",{"y":false}],"e":"","o":{},"a":[]})",
        R"({"b":2,"a":1,"$date":1.5,"$$x":"d","\u00e9":true,"\ue000":1,"\ud83d\ude00":2,"":0})",
        R"({"s":"q\" b\\ n\n t\t c\u0001 d\u007f s\/ \u00e9","nul":"\u0000"})",
        R"({"big":18446744073709551615,"min":-9223372036854775808,"reals":[3.0,1e20,0.1,-0.0,3e2,-2],"null":null})",
        R"({"deep":[[[{"x":[{"y":[null,true]}]}]]]})",
        R"({"lastModifyingUserName":1,"lastModifyingUser":2,"lastModi":3,"lastModi\u0000":4,"lastModj":5,"lastMod":6,"\u00e9":7,"zz":8,"z":9})",
        R"(["not", "an", "object"])",
        R"("text")",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        simdjson::dom::parser parser;
        simdjson::dom::element json;
        ASSERT_EQ(parser.parse(std::string_view(text)).get(json), simdjson::SUCCESS);
        for (const QString &key : {QStringLiteral("k"), QStringLiteral("new"), QStringLiteral("$when")}) {
            QVariantMap expected = map;
            expected.insert(key, TDWJsonObject::variant(json));
            EXPECT_EQ(TDWJsonArchive::archiveWithMember(map, key, json), std::optional(TDWJsonArchive::archive(expected)));
        }
    }
    for (const char *text : {R"({"a":1,"a":2})", R"({"l":[{"$x":1,"$x":1}]})"}) {
        simdjson::dom::parser parser;
        simdjson::dom::element json;
        ASSERT_EQ(parser.parse(std::string_view(text)).get(json), simdjson::SUCCESS);
        EXPECT_EQ(TDWJsonArchive::archiveWithMember(map, QStringLiteral("k"), json), std::nullopt) << text;
    }
}

// The archive's text stays as it was written before: map keys in the byte
// order of their UTF-8 (not the map's own order), strings escaped only where
// JSON requires it, integers as they are, reals in their shortest form with
// a fraction, markers for dates and data, nothing for null values.
// Reals are written as nlohmann's dump() of the same value writes them, which
// wrote the archives already stored: a date's seconds, a fraction, the
// extremes, values without a fraction, and what JSON has no number for.
TEST(JsonArchive, RealsAreWrittenAsNlohmannDumpsThem)
{
    const double reals[] = {0.0, -0.0, 1.0, -3.0, 0.1, 1.0 / 3.0, 2.5e-7, 123456789.125, 551441289.0, 1765958400.123, -1765958400.5,
                            1e15, 1e16, 1e17, 1e21, 1e22, 1e-5, 1e-6, 1e-7, 9007199254740993.0,
                            std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest(), std::numeric_limits<double>::epsilon(),
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (const double real : reals) {
        SCOPED_TRACE(real);
        EXPECT_EQ(TDWJsonArchive::archive(real).toStdString(), nlohmann::json(real).dump());
    }
}

TEST(JsonArchive, ArchiveTextIsStable)
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const struct
    {
        QVariant value;
        QByteArray text;
    } rows[] = {
        {QVariantMap{{QStringLiteral("b"), 1},
                     {QStringLiteral("a"), QStringLiteral("x")},
                     {QStringLiteral("$date"), QStringLiteral("m")},
                     {QString::fromUtf8("\xc3\xa9"), true},
                     {QString(QChar(0xE000)), 1},
                     {QString::fromUtf8("\xf0\x9f\x98\x80"), 2},
                     {QStringLiteral("$$x"), QVariant()}},
         "{\"$$$x\":null,\"$$date\":\"m\",\"a\":\"x\",\"b\":1,\"\xc3\xa9\":true,\"\xee\x80\x80\":1,\"\xf0\x9f\x98\x80\":2}"},
        {QString::fromUtf8("q\" b\\ n\n t\t r\r b\b f\f c\x01 d\x7f s/ \xc3\xa9"), "\"q\\\" b\\\\ n\\n t\\t r\\r b\\b f\\f c\\u0001 d\x7f s/ \xc3\xa9\""},
        {QVariantList{qlonglong(std::numeric_limits<qint64>::min()), std::numeric_limits<quint64>::max(), 0.5, 3.0, 1e20, 0.1, -0.0, 1.5f},
         "[-9223372036854775808,18446744073709551615,0.5,3.0,1e+20,0.1,-0.0,1.5]"},
        {QVariantList{std::numeric_limits<double>::quiet_NaN(), false, QVariant(), QVariant(QString()), QString(QLatin1String(""))},
         "[null,false,null,\"\",\"\"]"},
        {QVariantList{reference.addMSecs(1500), QByteArray("\x00\xfe", 2), QStringList{QStringLiteral("s")}, QVariantMap()},
         "[{\"$date\":1.5},{\"$data\":\"AP4=\"},[\"s\"],{}]"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(TDWJsonArchive::archive(row.value), row.text);
    }
}
