/*
 * Checks that TDWServiceTable loads a property-list table from a path and answers lookups on
 * services, document types, special mail labels, throttle levels and export types. Most tests
 * write the fixture() map as Config.plist under a fresh directory, load it, and compare results
 * through the ids() and flags() projections. Beyond plain lookups, the tests cover a failed load
 * clearing the table, each engine context's own shipped table, the throttle choice read from user
 * defaults, readers on other threads during repeated reloads, and export order taken from the
 * loaded table rather than the file.
 */
#include "common/TDWServiceTable.h"

#include "common/TDWEngineContext.h"
#include "platform/foundation/TDWPropertyList.h"
#include "platform/foundation/TDWUserDefaults.h"

#include "TestEngineContext.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Builds a map from key/value pairs; QVariantMap::insert replaces, so a repeated key keeps its
// last value.
QVariantMap entry(std::initializer_list<std::pair<QString, QVariant>> pairs)
{
    QVariantMap map;
    for (const auto &[key, value] : pairs)
        map.insert(key, value);
    return map;
}

// The write is checked with EXPECT, not ASSERT, so a failed write still returns the path and the
// following load is what fails.
QString writeTable(const QVariant &root)
{
    const QString path = QDir(tdwtest::freshDir(QStringLiteral("table"))).filePath(QStringLiteral("Config.plist"));
    TDWError error;
    EXPECT_TRUE(TDWPropertyList::writeFile(root, path, &error)) << error.description().toStdString();
    return path;
}

// An entry without an "id" key contributes an empty string, so the result keeps one element per
// entry.
QStringList ids(const QVariantList &entries)
{
    QStringList out;
    for (const QVariant &e : entries)
        out << e.toMap().value(QStringLiteral("id")).toString();
    return out;
}

// Same projection for parsed service records; the fixture's entry with no id shows up here as
// QString().
QStringList ids(const QList<TDWServiceConfig> &services)
{
    QStringList out;
    for (const TDWServiceConfig &service : services)
        out << service.id;
    return out;
}

// Projects labels to their flag strings so that order and membership can be compared in one
// expectation.
QStringList flags(const QList<TDWSpecialMailLabel> &labels)
{
    QStringList out;
    for (const TDWSpecialMailLabel &label : labels)
        out << label.flag;
    return out;
}

// A small table with the cases the lookups must get right: a repeated id,
// a label both forced and required, entries that are neither.
QVariantMap fixture()
{
    // Services hold two "mail" entries that differ only in itemdir, one fully populated "docs"
    // entry, and one entry without an id.
    QVariantMap config;
    config.insert(QStringLiteral("services"), QVariantList{
        entry({{QStringLiteral("id"), QStringLiteral("mail")}, {QStringLiteral("itemdir"), QStringLiteral("first")}}),
        entry({{QStringLiteral("id"), QStringLiteral("docs")}, {QStringLiteral("listdir"), QStringLiteral("drivelists")},
               {QStringLiteral("itemdir"), QStringLiteral("Google Drive")}, {QStringLiteral("listOfItemsLabel"), QStringLiteral("file list")},
               {QStringLiteral("preflightClass"), QStringLiteral("TDWApiPreflightOperation")},
               {QStringLiteral("preflighturl"), QStringLiteral("https://example.com/about")}, {QStringLiteral("gdataversion"), QStringLiteral("3.0")},
               {QStringLiteral("serviceDisabled"), true}, {QStringLiteral("serviceLabel"), QStringLiteral("Drive")},
               {QStringLiteral("listurls"), QVariantList{entry({{QStringLiteral("url"), QStringLiteral("https://example.com/files")},
                                                                {QStringLiteral("parserClass"), QStringLiteral("TDWDriveListParser")}}),
                                                         entry({{QStringLiteral("url"), QStringLiteral("https://example.com/more")}})}},
               {QStringLiteral("changeUrls"), QVariantList{entry({{QStringLiteral("url"), QStringLiteral("https://example.com/changes")}})}},
               {QStringLiteral("maxChangeIdUrl"), QStringLiteral("https://example.com/about?fields=largestChangeId")},
               {QStringLiteral("folderType"), QStringLiteral("folder")},
               {QStringLiteral("serviceDelegateClass"), QStringLiteral("TDWDocsServiceDelegate")},
               {QStringLiteral("contentHosts"), QVariantList{QStringLiteral("https://content.example.com/")}}}),
        entry({{QStringLiteral("id"), QStringLiteral("mail")}, {QStringLiteral("itemdir"), QStringLiteral("second")}}),
        entry({{QStringLiteral("serviceLabel"), QStringLiteral("no id")}}),
    });
    config.insert(QStringLiteral("doctypes"), QVariantList{
        entry({{QStringLiteral("id"), QStringLiteral("folder")}, {QStringLiteral("isGrouping"), true}}),
        entry({{QStringLiteral("id"), QStringLiteral("file")}, {QStringLiteral("label"), QStringLiteral("File")}}),
    });
    // From these four labels the forced list should be Inbox and Sent, and the required list Inbox
    // and AllMail; Spam sets no folderType.
    config.insert(QStringLiteral("specialmaillabels"), QVariantList{
        entry({{QStringLiteral("flag"), QStringLiteral("Inbox")}, {QStringLiteral("label"), QStringLiteral("Inbox")}, {QStringLiteral("folderType"), 2},
               {QStringLiteral("forced"), true}, {QStringLiteral("required"), true}}),
        entry({{QStringLiteral("flag"), QStringLiteral("Sent")}, {QStringLiteral("forced"), true}, {QStringLiteral("required"), false}}),
        entry({{QStringLiteral("flag"), QStringLiteral("AllMail")}, {QStringLiteral("required"), true}}),
        entry({{QStringLiteral("flag"), QStringLiteral("Spam")}}),
    });
    return config;
}

// Asserts every accessor's "nothing loaded" answer: empty containers, a default-constructed
// service record, an empty doc-type map, and false from isGroupingType.
void expectEmpty(const TDWServiceTable &table)
{
    EXPECT_TRUE(table.getConfig().isEmpty());
    EXPECT_TRUE(table.serviceConfigs().isEmpty());
    EXPECT_EQ(table.serviceConfig(QStringLiteral("mail")), TDWServiceConfig());
    EXPECT_TRUE(table.docTypeConfigs().isEmpty());
    EXPECT_TRUE(table.docTypeConfig(QStringLiteral("folder")).isEmpty());
    EXPECT_FALSE(table.isGroupingType(QStringLiteral("folder")));
    EXPECT_TRUE(table.specialMailLabels().isEmpty());
    EXPECT_TRUE(table.forcedMailLabels().isEmpty());
    EXPECT_TRUE(table.requiredMailLabels().isEmpty());
}

} // namespace

TEST(TDWServiceTable, LookupsFollowTableOrderAndIds)
{
    TDWServiceTable table;
    TDWError error;
    ASSERT_TRUE(table.load(writeTable(fixture()), &error)) << error.description().toStdString();

    // The lists stay as stored; the lookups by id take the last entry of an id.
    EXPECT_EQ(ids(table.serviceConfigs()), (QStringList{QStringLiteral("mail"), QStringLiteral("docs"), QStringLiteral("mail"), QString()}));
    // The two "mail" entries carry itemdir "first" and "second"; getting "second" shows the later
    // entry wins the id.
    EXPECT_EQ(table.serviceConfig(QStringLiteral("mail")).itemDir, QStringLiteral("second"));
    EXPECT_EQ(table.serviceConfig(QStringLiteral("unknown")), TDWServiceConfig());
    // The id-less entry is not reachable by an empty id; the lookup still returns the default
    // record.
    EXPECT_EQ(table.serviceConfig(QString()), TDWServiceConfig());

    // The records carry the entries' values; keys they do not name stay in the table.
    const TDWServiceConfig docs = table.serviceConfig(QStringLiteral("docs"));
    EXPECT_EQ(docs.listDir, QStringLiteral("drivelists"));
    EXPECT_EQ(docs.itemDir, QStringLiteral("Google Drive"));
    EXPECT_EQ(docs.listOfItemsLabel, QStringLiteral("file list"));
    EXPECT_EQ(docs.preflightClass, QStringLiteral("TDWApiPreflightOperation"));
    EXPECT_EQ(docs.preflightUrl, QStringLiteral("https://example.com/about"));
    EXPECT_EQ(docs.gdataVersion, QStringLiteral("3.0"));
    EXPECT_TRUE(docs.disabled);
    using ListUrl = TDWServiceConfig::ListUrl;
    // Each list URL pairs a url with a parserClass; the second entry names no parser and reads
    // back as an empty string.
    EXPECT_EQ(docs.listUrls, QList<ListUrl>({{QStringLiteral("https://example.com/files"), QStringLiteral("TDWDriveListParser")},
                                             {QStringLiteral("https://example.com/more"), QString()}}));
    EXPECT_EQ(docs.changeUrls, QList<ListUrl>({{QStringLiteral("https://example.com/changes"), QString()}}));
    EXPECT_EQ(docs.maxChangeIdUrl, QStringLiteral("https://example.com/about?fields=largestChangeId"));
    EXPECT_EQ(docs.folderType, QStringLiteral("folder"));
    EXPECT_EQ(docs.serviceDelegateClass, QStringLiteral("TDWDocsServiceDelegate"));
    EXPECT_EQ(docs.contentHosts, QStringList{QStringLiteral("https://content.example.com/")});
    const TDWServiceConfig mail = table.serviceConfig(QStringLiteral("mail"));
    // The plain "mail" entry sets no serviceDisabled key, so disabled reads false and its URL and
    // host lists are empty.
    EXPECT_FALSE(mail.disabled);
    EXPECT_TRUE(mail.listUrls.isEmpty() && mail.changeUrls.isEmpty() && mail.contentHosts.isEmpty());
    const TDWSpecialMailLabel inbox = table.specialMailLabels().value(0);
    EXPECT_EQ(inbox.label, QStringLiteral("Inbox"));
    EXPECT_EQ(inbox.folderType, 2);
    EXPECT_TRUE(inbox.forced && inbox.required);
    // Spam, at index 3, has no folderType key, and it reads as 0.
    EXPECT_EQ(table.specialMailLabels().value(3).folderType, 0);

    EXPECT_EQ(ids(table.docTypeConfigs()), (QStringList{QStringLiteral("folder"), QStringLiteral("file")}));
    // docTypeConfig returns the raw entry map, so keys the table does not model are still
    // readable.
    EXPECT_TRUE(table.docTypeConfig(QStringLiteral("folder")).value(QStringLiteral("isGrouping")).toBool());
    EXPECT_TRUE(table.isGroupingType(QStringLiteral("folder")));
    EXPECT_FALSE(table.isGroupingType(QStringLiteral("file")));
    EXPECT_FALSE(table.isGroupingType(QString()));
    EXPECT_TRUE(table.docTypeConfig(QString()).isEmpty());

    EXPECT_EQ(flags(table.specialMailLabels()), (QStringList{QStringLiteral("Inbox"), QStringLiteral("Sent"), QStringLiteral("AllMail"), QStringLiteral("Spam")}));
    EXPECT_EQ(flags(table.forcedMailLabels()), (QStringList{QStringLiteral("Inbox"), QStringLiteral("Sent")}));
    EXPECT_EQ(flags(table.requiredMailLabels()), (QStringList{QStringLiteral("Inbox"), QStringLiteral("AllMail")}));
    // The whole loaded map survives the plist round trip unchanged, including keys that no record
    // field names.
    EXPECT_EQ(table.getConfig(), fixture());
}

TEST(TDWServiceTable, UnreadableTableLeavesEveryLookupEmpty)
{
    // A file whose root is a list rather than a dictionary, next to a truncated XML file.
    const QString notAList = writeTable(QVariantList{QStringLiteral("services")});
    const QString broken = QDir(tdwtest::freshDir()).filePath(QStringLiteral("Config.plist"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<plist version=\"1.0\"><dict><key>services</key>");
    file.close();

    // The four failure sources: wrong root type, broken XML, a missing file, and an empty path.
    for (const QString &path : {notAList, broken, QDir(tdwtest::freshDir()).filePath(QStringLiteral("missing.plist")), QString()}) {
        SCOPED_TRACE(path.toStdString());
        TDWServiceTable table;
        // A good table is loaded first, so the failed load has earlier content it must clear.
        ASSERT_TRUE(table.load(writeTable(fixture()), nullptr));
        tdwtest::LogCapture log;
        TDWError error;

        // One failed load must return false, fill the error, and write the log line.
        EXPECT_FALSE(table.load(path, &error));
        EXPECT_FALSE(error.isNull());
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to read the service table")));
        // A failed load replaces the earlier table instead of keeping a stale one.
        expectEmpty(table);
    }
}

TEST(TDWServiceTable, AContextsTableIsTheShippedResourceAndItsOwn)
{
    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
    const TDWServiceTable &table = engine->serviceTable();
    // A second context, destroyed at the end of this statement, has its table at another address,
    // so contexts do not share one table.
    EXPECT_NE(&table, &tdwtest::makeEngineContext()->serviceTable());
    // The shipped resource lists its services in this order.
    EXPECT_EQ(ids(table.serviceConfigs()), (QStringList{QStringLiteral("mail"), QStringLiteral("docs"), QStringLiteral("contacts"),
                                                        QStringLiteral("calendar"), QStringLiteral("tasks"), QStringLiteral("reader"),
                                                        QStringLiteral("picasaweb")}));
    EXPECT_EQ(table.serviceConfig(QStringLiteral("docs")).listUrls.value(0).parserClass, QStringLiteral("TDWDriveListParser"));
    EXPECT_EQ(table.serviceConfig(QStringLiteral("mail")).preflightClass, QStringLiteral("TDWMailPreflightOperation"));
    EXPECT_EQ(table.serviceConfig(QStringLiteral("mail")).backupOperationClass, QStringLiteral("TDWMailBackupOperation"));
    EXPECT_EQ(table.serviceConfig(QStringLiteral("calendar")).backupOperationClass, QStringLiteral("TDWApiBackupOperation"));
    // Reads a nested value of the shipped "document" type: its "word" export has suffix "docx".
    EXPECT_EQ(table.docTypeConfig(QStringLiteral("document")).value(QStringLiteral("exports")).toMap().value(QStringLiteral("word")).toMap().value(QStringLiteral("suffix")).toString(),
              QStringLiteral("docx"));
    // The grouping set answers as each shipped type's own entry does.
    int grouping = 0;
    // Compares isGroupingType with each shipped entry's own isGrouping flag, counting the grouping
    // types.
    for (const QVariant &docType : table.docTypeConfigs()) {
        const QVariantMap config = docType.toMap();
        const QString id = config.value(QStringLiteral("id")).toString();
        EXPECT_EQ(table.isGroupingType(id), config.value(QStringLiteral("isGrouping")).toBool()) << id.toStdString();
        grouping += table.isGroupingType(id) ? 1 : 0;
    }
    // Requiring at least one grouping and at least one non-grouping type keeps the comparison
    // above from passing on all-false or all-true answers.
    EXPECT_GT(grouping, 0);
    EXPECT_LT(grouping, table.docTypeConfigs().size());
    // Inbox must be shown as always backed up and must exist over IMAP.
    EXPECT_TRUE(table.forcedMailLabels().contains(table.specialMailLabels().value(0)));
    EXPECT_TRUE(table.requiredMailLabels().contains(table.specialMailLabels().value(0)));
}

TEST(TDWServiceTable, ThrottleLevelFollowsTheUserDefault)
{
    QVariantMap config = fixture();
    // Throttle levels are a dictionary of name to entry; menutag is the value each row checks.
    config.insert(QStringLiteral("throttlelevels"), QVariantMap{
        {QStringLiteral("moderate"), entry({{QStringLiteral("menutag"), 2}})},
        {QStringLiteral("fast"), entry({{QStringLiteral("menutag"), 3}})},
    });
    TDWServiceTable table;
    ASSERT_TRUE(table.load(writeTable(config), nullptr));
    TDWUserDefaults defaults(QDir(tdwtest::freshDir()).filePath(QStringLiteral("defaults.plist")));
    const QString key = QStringLiteral("ThrottleLevel");

    struct Row
    {
        QVariant setting;
        qint64 expectedTag; // 0: no level
    };
    // A null setting gets the moderate level (tag 2); an unknown name like "turbo" gets no level
    // at all.
    const Row rows[] = {
        {QVariant(), 2},
        {QStringLiteral("fast"), 3},
        {QStringLiteral("moderate"), 2},
        {QStringLiteral("turbo"), 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.setting.toString().toStdString());
        defaults.setObject(row.setting, key);
        const QVariantMap level = table.getThrottleLevel(defaults);
        // A missing menutag reads as 0 through toLongLong, which is why 0 marks "no level" in the
        // rows.
        EXPECT_EQ(level.value(QStringLiteral("menutag")).toLongLong(), row.expectedTag);
        EXPECT_EQ(level.isEmpty(), row.expectedTag == 0);
    }

    // A table without a throttlelevels key answers with an empty map.
    TDWServiceTable withoutLevels;
    ASSERT_TRUE(withoutLevels.load(writeTable(fixture()), nullptr));
    EXPECT_TRUE(withoutLevels.getThrottleLevel(defaults).isEmpty());
}

// Readers on other threads see either the old or the new table, never a mix
// and never a freed one, while the table is replaced under them.
TEST(TDWServiceTable, ReadersSeeWholeTablesWhileItIsReplaced)
{
    QVariantMap other = fixture();
    // The second table differs only in services: a single "calendar" entry instead of the
    // fixture's four.
    other.insert(QStringLiteral("services"), QVariantList{entry({{QStringLiteral("id"), QStringLiteral("calendar")}})});
    const QString first = writeTable(fixture());
    const QString second = writeTable(other);

    TDWServiceTable table;
    ASSERT_TRUE(table.load(first, nullptr));
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const QStringList seen = ids(table.serviceConfigs());
                // A read counts as torn unless it is one whole services list: the fixture's four
                // entries or the single calendar entry.
                if (seen.size() != 4 && seen != QStringList{QStringLiteral("calendar")})
                    ++torn;
                // Both tables copy the fixture's labels, so the required list has two entries
                // whichever table is seen.
                if (table.requiredMailLabels().size() != 2)
                    ++torn;
            }
        });
    }
    // 200 alternating loads, starting with the second table because i is 0 first.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(table.load(i % 2 ? first : second, nullptr));
    // The readers capture the table by reference, so they are stopped and joined before it goes
    // out of scope.
    stop = true;
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_EQ(torn, 0);
}

TEST(ServiceTable, ExportTypesKeepTheTablesOrder)
{
    // Written by hand: the property list writer sorts keys, and the order is the point.
    const QString path = QDir(tdwtest::freshDir(QStringLiteral("table"))).filePath(QStringLiteral("Config.plist"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // In this file's order "word" comes before "pdf", which is the reverse of sorted order.
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>doctypes</key>
  <array>
    <dict>
      <key>exports</key>
      <dict>
        <key>word</key><dict><key>suffix</key><string>docx</string></dict>
        <key>pdf</key><dict><key>suffix</key><string>pdf</string></dict>
      </dict>
      <key>id</key><string>document</string>
    </dict>
    <dict><key>id</key><string>file</string></dict>
  </array>
</dict></plist>)");
    file.close();
    TDWServiceTable table;
    ASSERT_TRUE(table.load(path, nullptr));
    // The order is the loaded table's, however the file changes before the first question.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The rewrite reverses the exports and empties their entries; the answer below still follows
    // the first file.
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>doctypes</key><array><dict>
  <key>exports</key><dict><key>pdf</key><dict/><key>word</key><dict/></dict>
  <key>id</key><string>document</string>
</dict></array></dict></plist>)");
    file.close();
    EXPECT_EQ(table.exportTypes(QStringLiteral("document")), QStringList({QStringLiteral("word"), QStringLiteral("pdf")}));
    // A type with no exports and an id that is not in the table both give an empty list.
    EXPECT_TRUE(table.exportTypes(QStringLiteral("file")).isEmpty());
    EXPECT_TRUE(table.exportTypes(QStringLiteral("unknown")).isEmpty());
}
