// Every list format against a small hand-made page and the table of entries
// that page must give (tests/services/fixtures/<format>/<name>.expected.json).
#include "ParserTestSupport.h"

#include "TestEngineContext.h"
#include "TestSupport.h"
#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "platform/xml/TDWXMLDocument.h"
#include "services/TDWDocListParser.h"
#include "services/TDWParserFactory.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Turns a JSON value into one comparable string. Objects and arrays become compact JSON, and
// scalars become their text form. QJsonObject keeps its keys sorted, so two objects with equal
// members give equal strings whatever order they were built in, and a failure prints the whole
// structure on one line.
QString compact(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return value.toVariant().toString();
}

// The JSON object that an entry's jsonDictionary must equal: a path such as
// [1, "file"] into the page's "items", read by Qt's own JSON reader.
QVariantMap pageItem(const QByteArray &page, const QJsonArray &path)
{
    // The walk starts at the page's top-level "items". If the page fails to parse, every step
    // yields undefined and the result is an empty map. For example, the path [1, "file"] reads
    // items[1] and then that object's "file" member.
    QJsonValue value = QJsonDocument::fromJson(page).object().value(QLatin1String("items"));
    for (const QJsonValue &step : path)
        value = step.isDouble() ? value.toArray().at(step.toInt()) : value.toObject().value(step.toString());
    return value.toObject().toVariantMap();
}

// An Atom entry's kept text, read again on its own, must give the same record
// (less what only the enclosing feed supplies).
void expectEntryRoundTrip(const TDWDocEntry &entry)
{
    // A fresh parser with the same configuration, so nothing from the page's parse carries over.
    TDWDocListParser again(parsertest::config());
    // The kept text is wrapped in a feed root because this parser reads feeds, not lone entries.
    ASSERT_TRUE(again.parse(("<feed>" + entry.xmlString() + "</feed>").toUtf8())) << qPrintable(entry.xmlString());
    const QList<TDWDocEntry> reread = again.docEntries();
    ASSERT_EQ(reread.size(), 1);
    QJsonObject expected = parsertest::canonical(entry), actual = parsertest::canonical(reread.first());
    // Only the original's record loses the key. The re-read record is compared as it comes.
    expected.remove(QLatin1String("childDocId"));
    EXPECT_EQ(compact(actual), compact(expected));
}

// The parameter is a fixture name such as "atom/contacts", relative to the fixtures folder.
class ListParserFixture : public testing::TestWithParam<const char *>
{
protected:
    // Classes are registered on the fresh engine before each test, so the factory can find parsers
    // by name.
    void SetUp() override { TDWRegisterClasses(*engine); }

    std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
};

TEST_P(ListParserFixture, GivesTheExpectedEntryTable)
{
    const QString name = QString::fromLatin1(GetParam());
    // The expectations are read first because they name both the page's suffix and the parser
    // class.
    const QJsonObject expected = QJsonDocument::fromJson(parsertest::fixture(name + QLatin1String(".expected.json"))).object();
    // A missing or malformed expectations file gives an empty object, so the test stops here with
    // the fixture's name.
    ASSERT_FALSE(expected.isEmpty()) << "unreadable expectations for " << GetParam();
    const QString suffix = expected.value(QLatin1String("fileTypeSuffix")).toString();
    // For example, "atom/contacts" with suffix "xml" reads "atom/contacts.xml".
    const QByteArray page = parsertest::fixture(name + u'.' + suffix);

    std::unique_ptr<TDWParser> parser =
        TDWParserFactory::create(*engine, expected.value(QLatin1String("parserClass")).toString(), parsertest::config());
    ASSERT_TRUE(parser);
    // The capture starts before parsing so that every message the parse logs is compared with
    // "log" below.
    tdwtest::LogCapture log;
    ASSERT_TRUE(parser->parse(page));
    const QList<TDWDocEntry> entries = parser->docEntries();

    EXPECT_EQ(parser->fileTypeSuffix(), suffix);
    EXPECT_EQ(parser->numEntries(), expected.value(QLatin1String("numEntries")).toInteger());
    EXPECT_EQ(parser->nextUrl(), expected.value(QLatin1String("nextUrl")).toString());
    // The string comparison above treats null and empty as equal, so this check separates them. A
    // JSON null demands a null QString. An absent key is Undefined, whose isNull() is false, so it
    // demands a non-null empty string.
    EXPECT_EQ(parser->nextUrl().isNull(), expected.value(QLatin1String("nextUrl")).isNull());
    EXPECT_EQ(parser->continuation(), expected.value(QLatin1String("continuation")).toString());
    EXPECT_EQ(parser->continuation().isNull(), expected.value(QLatin1String("continuation")).isNull());
    if (expected.contains(QLatin1String("largestChangeId"))) {
        EXPECT_EQ(parser->largestChangeId(), expected.value(QLatin1String("largestChangeId")).toVariant().toLongLong());
    }
    QStringList expectedLog;
    // Lines must match exactly and in order. A missing "log" gives an empty list, so the parse
    // must then log nothing.
    for (const QJsonValue &line : expected.value(QLatin1String("log")).toArray())
        expectedLog << line.toString();
    EXPECT_EQ(log.lines(), expectedLog);

    const QJsonArray expectedEntries = expected.value(QLatin1String("entries")).toArray();
    // This is an ASSERT so that indexing both lists below stays in range.
    ASSERT_EQ(entries.size(), expectedEntries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(qPrintable(QStringLiteral("entry %1").arg(i)));
        const TDWDocEntry &entry = entries[i];
        QJsonObject fields = expectedEntries[i].toObject();
        // take() removes the three keys that are not part of the canonical record, so the
        // remaining fields can be compared directly. An absent key comes back as Undefined.
        const QJsonValue xmlString = fields.take(QLatin1String("xmlString"));
        const QJsonValue xmlRoot = fields.take(QLatin1String("xmlRoot"));
        const QJsonValue jsonItem = fields.take(QLatin1String("jsonItem"));
        EXPECT_EQ(compact(parsertest::canonical(entry)), compact(fields));

        if (xmlString.isString()) {
            EXPECT_EQ(entry.xmlString(), xmlString.toString());
        }
        if (xmlRoot.isString()) {
            TDWXMLDocument doc;
            ASSERT_TRUE(doc.parse(entry.xmlString().toUtf8()));
            EXPECT_EQ(doc.rootElement().qualifiedName(), xmlRoot.toString());
            if (xmlRoot.toString() == QLatin1String("entry"))
                expectEntryRoundTrip(entry);
        }
        // With neither XML key given, the entry must carry no XML at all, as JSON-format entries
        // do.
        if (xmlString.isUndefined() && xmlRoot.isUndefined()) {
            EXPECT_TRUE(entry.xmlString().isNull());
        }
        if (jsonItem.isArray()) {
            EXPECT_EQ(entry.jsonDictionary(), pageItem(page, jsonItem.toArray()));
        } else {
            // An entry with no jsonItem path, such as an XML entry, must carry an empty
            // dictionary.
            EXPECT_TRUE(entry.jsonDictionary().isEmpty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, ListParserFixture,
                         testing::Values("atom/contacts", "atom/groups", "atom/albums", "atom/photos", "atom/tags",
                                         "reader/tags", "reader/subscriptions", "reader/saved", "drive/files",
                                         "drive/changes", "calendar/calendarlist", "tasks/tasklists"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "atom/contacts" becomes "atom_contacts".
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

} // namespace
