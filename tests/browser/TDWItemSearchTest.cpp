/*
 * Tests the search predicates built by TDWItemSearch. Each one is evaluated both in SQL and in
 * memory through the fixture, and found() fails the test when the two differ, then returns the SQL
 * titles. The cases cover pattern characters taken as plain text, case and diacritic folding,
 * "label:" searches over mail folders at snapshot dates and across accounts, a label search whose
 * folder table is gone, and search at a snapshot date.
 */
#include "BrowserStoreFixture.h"

#include "browser/TDWDataSet.h"
#include "browser/TDWItemSearch.h"

#include <sqlite3.h>

namespace {

using namespace browsertest;
using TDWItemSearch::predicateForLabelIdentifier;
using TDWItemSearch::predicateForSearch;

const QString Docs = QStringLiteral("docs");
const QString Mail = QStringLiteral("mail");

class TDWItemSearchTest : public BrowserStoreFixture
{
protected:
    // An invalid date searches the present. The predicate is built for the fixture's own account,
    // and by default the Docs store is read.
    QStringList found(const QString &text, const QDateTime &s = {}, const QString &service = Docs)
    {
        const TDWPredicate predicate = predicateForSearch(*stack.engine, text, s, Alice);
        const QStringList sql = sqlTitles(predicate, service);
        EXPECT_EQ(sql, memoryTitles(predicate, service)) << text.toStdString();
        return sql;
    }
};

TEST_F(TDWItemSearchTest, PatternCharactersAreTextAndBothEvaluationsAgree)
{
    // The titles include the SQL LIKE wildcards % and _, a backslash, the glob characters * and ?,
    // and both quote marks. Each search below expects only its own title, so none of them may act
    // as a wildcard or break the quoting.
    const QStringList titles = {QStringLiteral("100% sure"), QStringLiteral("under_score"), QStringLiteral("back\\slash"), QStringLiteral("star*"),
                                QStringLiteral("what?"),     QStringLiteral("quote\"d"),    QStringLiteral("it's"),       QStringLiteral("Stra\u00dfe"),
                                QStringLiteral("caf\u00e9"), QStringLiteral("\u0130stanbul"), QStringLiteral("label: note"), QStringLiteral("plain")};
    int n = 0;
    for (const QString &title : titles)
        revision(doc(Docs, QString::number(++n), QStringLiteral("file")), title, 1);
    // The folder's title also contains "plain", so the last search shows that folders are left out
    // of results.
    revision(doc(Docs, QStringLiteral("folder"), QStringLiteral("folder")), QStringLiteral("plain folder"), 1);
    save();

    EXPECT_EQ(found(QStringLiteral("%")), QStringList{QStringLiteral("100% sure")});
    EXPECT_EQ(found(QStringLiteral("_")), QStringList{QStringLiteral("under_score")});
    EXPECT_EQ(found(QStringLiteral("\\")), QStringList{QStringLiteral("back\\slash")});
    EXPECT_EQ(found(QStringLiteral("*")), QStringList{QStringLiteral("star*")});
    EXPECT_EQ(found(QStringLiteral("?")), QStringList{QStringLiteral("what?")});
    EXPECT_EQ(found(QStringLiteral("\"")), QStringList{QStringLiteral("quote\"d")});
    EXPECT_EQ(found(QStringLiteral("'")), QStringList{QStringLiteral("it's")});
    // Case and diacritics fold alike in SQL and in memory.
    EXPECT_EQ(found(QStringLiteral("CAFE")), QStringList{QStringLiteral("caf\u00e9")});
    // Full case folding: ß and ẞ are "ss"; İ is i with a dot above, which [d] drops.
    for (const QString &text : {QStringLiteral("strasse"), QStringLiteral("STRASSE"), QStringLiteral("stra\u00dfe"), QStringLiteral("STRA\u1e9eE")})
        EXPECT_EQ(found(text), QStringList{QStringLiteral("Stra\u00dfe")}) << text.toStdString();
    // Four spellings, including a decomposed i with a dot above, must all find the same title.
    for (const QString &text : {QStringLiteral("istanbul"), QStringLiteral("ISTANBUL"), QStringLiteral("\u0130STANBUL"), QStringLiteral("i\u0307stanbul")})
        EXPECT_EQ(found(text), QStringList{QStringLiteral("\u0130stanbul")}) << text.toStdString();
    // A decomposed é is é.
    EXPECT_EQ(found(QStringLiteral("cafe\u0301")), QStringList{QStringLiteral("caf\u00e9")});
    // "label:" alone and a capital L are text searches; folders are never found.
    EXPECT_EQ(found(QStringLiteral("label:")), QStringList{QStringLiteral("label: note")});
    // A capital L makes this a text search, which matches the title "label: note".
    EXPECT_EQ(found(QStringLiteral("Label: n")), QStringList{QStringLiteral("label: note")});
    EXPECT_FALSE(TDWItemSearch::isLabelSearch(QStringLiteral("Label:x")));
    EXPECT_EQ(found(QStringLiteral("plain")), QStringList{QStringLiteral("plain")});
}

TEST_F(TDWItemSearchTest, LabelSearchFindsMessagesByTheirLinksAtEachDate)
{
    const auto message = [&](const QString &title) {
        const TDWDoc::Ptr item = doc(Mail, title, QStringLiteral("message"));
        revision(item, title, 1);
        return item;
    };
    // There are three mail folders, one of which, "Work/Plans", sits below "Work".
    const TDWMailFolder::Ptr work = folder(QStringLiteral("Work"), 1, 1);
    const TDWMailFolder::Ptr sub = folder(QStringLiteral("Work/Plans"), 1, 1);
    const TDWMailFolder::Ptr personal = folder(QStringLiteral("Personal"), 1, 1);
    link(message(QStringLiteral("in work")), work, 1);
    // Going by the checks below, this link counts at hour 2 but not at hour 3 or now.
    link(message(QStringLiteral("left work")), work, 1, 3);
    link(message(QStringLiteral("in plans")), sub, 1);
    link(message(QStringLiteral("personal")), personal, 1);
    save();

    // "label:work" matches the folder path exactly and ignores case, so the message linked to
    // "Work/Plans" is not found.
    EXPECT_EQ(found(QStringLiteral("label:work"), {}, Mail), QStringList{QStringLiteral("in work")});
    EXPECT_EQ(found(QStringLiteral("label:WORK"), at(2), Mail), (QStringList{QStringLiteral("in work"), QStringLiteral("left work")}));
    EXPECT_EQ(found(QStringLiteral("label:work"), at(3), Mail), QStringList{QStringLiteral("in work")});
    EXPECT_EQ(found(QStringLiteral("label:work/*"), {}, Mail), QStringList{QStringLiteral("in plans")});
    EXPECT_EQ(found(QStringLiteral("label:w?rk"), {}, Mail), QStringList{QStringLiteral("in work")});
    // Another account's folder of the same path is not this account's label.
    work->setAccountUsername(QStringLiteral("bob@example.com"));
    save();
    EXPECT_EQ(found(QStringLiteral("label:work"), {}, Mail), QStringList());
}

// With the mail folders unreadable, a label search is a list that failed to
// load, not an empty one.
TEST_F(TDWItemSearchTest, ALabelSearchOverUnreadableFoldersFailsToLoad)
{
    link(revision(doc(Mail, QStringLiteral("m"), QStringLiteral("message")), QStringLiteral("in work"), 1)->doc(), folder(QStringLiteral("Work"), 1, 1), 1);
    save();
    sqlite3 *db = nullptr;
    // Opens the store file directly and renames the MailFolder table, so any SQL that reads that
    // table fails.
    ASSERT_EQ(sqlite3_open(store(Mail)->path().toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE \"MailFolder\" RENAME TO \"Gone\"", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    TDWDataSet::Query query;
    query.predicate = predicateForLabelIdentifier(*stack.engine, QStringLiteral("label:work"), {}, Alice);
    query.stores = {store(Mail)};
    TDWDataSet set(*stack.engine, query);
    // Failing to read the folders makes load() return false and the set report the failure, rather
    // than showing an empty list.
    EXPECT_FALSE(set.load());
    EXPECT_EQ(set.countText(), QStringLiteral("Unable to load items"));
}

TEST_F(TDWItemSearchTest, ASearchAtADateMarksOnlyItemsDeletedByThen)
{
    const TDWDoc::Ptr plan = doc(Docs, QStringLiteral("plan"), QStringLiteral("file"));
    revision(plan, QStringLiteral("plan old"), 1, 3);
    revision(plan, QStringLiteral("plan new"), 3);
    const TDWDoc::Ptr picture = doc(Docs, QStringLiteral("pic"), QStringLiteral("file"));
    revision(picture, QStringLiteral("plan picture"), 1, 3)->setLatest(true);
    picture->setDeleted(true);
    save();

    // The modified plan is found by its revision of the date, never as deleted.
    EXPECT_EQ(found(QStringLiteral("plan"), at(2)), (QStringList{QStringLiteral("plan old"), QStringLiteral("plan picture")}));
    EXPECT_EQ(found(QStringLiteral("plan"), at(4)), (QStringList{QStringLiteral("plan new"), QStringLiteral("plan picture")}));
}

} // namespace
