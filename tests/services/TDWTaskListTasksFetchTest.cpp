// The fetch of a task list's tasks over answers given in turn: the pages it
// asks for, the entry it leaves, and the answers that must fail it rather than
// pass for a shorter list.
#include "services/TDWTaskListTasksFetch.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// Builds a canned HTTP answer from a status code and a raw body.
TDWHttpResponse answer(int status, const QByteArray &body)
{
    TDWHttpResponse response;
    response.setStatusCode(status);
    response.setBody(body);
    return response;
}

// Sends hand out the answers in turn and keep the URLs asked for.
struct Server
{
    // Answers are used front to back; once they run out, every further request gets a 500 with an
    // empty body, so an extra page request shows up as a failure.
    QList<TDWHttpResponse> answers;
    QList<QUrl> asked;

    // The host and the optional key go into every URL the fetch builds; the lambda captures this
    // Server, so the fetch must not outlive it.
    TDWTaskListTasksFetch fetch(const QString &apiKey = {})
    {
        return TDWTaskListTasksFetch(QStringLiteral("www.googleapis.com"), apiKey, [this](const QUrl &url) {
            asked << url;
            return answers.isEmpty() ? answer(500, {}) : answers.takeFirst();
        });
    }
};

// The list id holds a slash and a plus, both of which must be percent-encoded in the request path.
TDWDocEntry listEntry()
{
    TDWDocEntry entry;
    entry.setDocId(QStringLiteral("L1/a+b"));
    entry.setTitle(QStringLiteral("Home"));
    entry.setDocType(QStringLiteral("tasklist"));
    entry.setJsonText(R"({"kind":"tasks#taskList","id":"L1/a+b","title":"Home"})");
    return entry;
}

TEST(TDWTaskListTasksFetch, ReadsEveryPageLeavesDeletedTasksOutAndGivesTheEntryItsTasks)
{
    Server server;
    // The first page offers a next-page token, so a second request is expected; the deleted t2
    // must be dropped and the hidden t3 kept.
    server.answers = {answer(200, R"({"kind":"tasks#tasks","items":[{"id":"t1","title":"Paint"},{"id":"t2","deleted":true}],"nextPageToken":"p/2+"})"),
                      answer(200, R"({"kind":"tasks#tasks","items":[{"id":"t3","title":"Gutter","hidden":true}]})")};
    TDWDocEntry entry = listEntry();
    TDWError error;
    ASSERT_TRUE(server.fetch(QStringLiteral("k&1")).addTasksTo(entry, &error)) << error.description().toStdString();

    ASSERT_EQ(server.asked.size(), 2);
    // Worked encoding: key k&1 becomes k%261 and list id L1/a+b becomes L1%2Fa%2Bb; every page
    // asks for completed and hidden tasks but not deleted ones.
    EXPECT_EQ(server.asked[0].toEncoded(QUrl::FullyEncoded),
              "https://www.googleapis.com/tasks/v1/lists/L1%2Fa%2Bb/tasks?key=k%261&maxResults=100&showCompleted=true&showHidden=true&showDeleted=false");
    // The token p/2+ goes back encoded as p%2F2%2B.
    EXPECT_TRUE(server.asked[1].toEncoded(QUrl::FullyEncoded).endsWith("&pageToken=p%2F2%2B")) << server.asked[1].toEncoded().constData();

    const QVariantMap list = entry.jsonDictionary();
    EXPECT_EQ(list.value(QStringLiteral("title")).toString(), QStringLiteral("Home"));
    QStringList ids;
    for (const QVariant &task : list.value(QStringLiteral("items")).toList())
        ids << task.toMap().value(QStringLiteral("id")).toString();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("t1"), QStringLiteral("t3")}));
    // The entry's etag is the content tag of the items it now holds, not anything the server sent.
    EXPECT_EQ(entry.etag(), TDWTaskListTasksFetch::contentTag(list.value(QStringLiteral("items")).toList()));

    // An empty list still carries its (empty) tasks, so its file is written.
    Server empty;
    empty.answers = {answer(200, R"({"kind":"tasks#tasks"})")};
    TDWDocEntry emptyEntry = listEntry();
    ASSERT_TRUE(empty.fetch().addTasksTo(emptyEntry, &error));
    EXPECT_TRUE(emptyEntry.jsonDictionary().contains(QStringLiteral("items")));
}

// The etag follows what the file shows of the tasks, not the server's bookkeeping.
TEST(TDWTaskListTasksFetch, TheContentTagChangesWithWhatTheFileShows)
{
    const QVariantMap task{{"id", "t1"}, {"title", "Paint"}, {"status", "needsAction"}, {"position", "1"},
                           {"etag", "\"e1\""}, {"updated", "2026-01-01T12:00:00.000Z"}};
    const QString tag = TDWTaskListTasksFetch::contentTag({task});
    QVariantMap touched = task;
    touched.insert(QStringLiteral("etag"), QStringLiteral("\"e2\""));
    touched.insert(QStringLiteral("updated"), QStringLiteral("2026-01-02T12:00:00.000Z"));
    EXPECT_EQ(TDWTaskListTasksFetch::contentTag({touched}), tag);
    // Each of these fields, set to another value, must change the tag.
    for (const char *field : {"title", "notes", "status", "due", "completed", "parent", "position"}) {
        QVariantMap changed = task;
        changed.insert(QString::fromLatin1(field), QStringLiteral("other"));
        EXPECT_NE(TDWTaskListTasksFetch::contentTag({changed}), tag) << field;
    }
    // The number of tasks counts too: the same task twice, or no task at all, gives a different
    // tag.
    EXPECT_NE(TDWTaskListTasksFetch::contentTag({task, task}), tag);
    EXPECT_NE(TDWTaskListTasksFetch::contentTag({}), tag);
}

TEST(TDWTaskListTasksFetch, AnAnswerThatIsNoPageOfTasksFailsTheListAndLeavesTheEntry)
{
    // A 401 maps to a sign-in error; a 404, unparsable JSON, a page of another kind and a repeated
    // page token to item errors; a dropped connection or a 503 on a later page to connection
    // errors.
    const struct
    {
        const char *name;
        QList<TDWHttpResponse> answers;
        TDWError::Scope scope;
    } cases[] = {
        {"SignInRefused", {answer(401, "{}")}, TDWError::Scope::SignIn},
        {"ListGone", {answer(404, "{}")}, TDWError::Scope::Item},
        {"NoAnswer", {TDWHttpResponse::failure(TDWError::withDescription(QStringLiteral("Test"), 1, QStringLiteral("dropped")).withScope(TDWError::Scope::Connection), QUrl())},
         TDWError::Scope::Connection},
        {"NotJson", {answer(200, "{\"kind\":\"tasks#tasks\",")}, TDWError::Scope::Item},
        {"AnotherKind", {answer(200, R"({"kind":"tasks#taskLists","items":[]})")}, TDWError::Scope::Item},
        {"SecondPageFails", {answer(200, R"({"kind":"tasks#tasks","items":[{"id":"t1"}],"nextPageToken":"p2"})"), answer(503, "{}")},
         TDWError::Scope::Connection},
        {"TokenGivenTwice", {answer(200, R"({"kind":"tasks#tasks","nextPageToken":"p2"})"), answer(200, R"({"kind":"tasks#tasks","nextPageToken":"p2"})")},
         TDWError::Scope::Item},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        server.answers = c.answers;
        TDWDocEntry entry = listEntry();
        TDWError error;
        // A failure after a good first page must not leave that page's tasks on the entry: its
        // JSON text is unchanged and no etag is set.
        EXPECT_FALSE(server.fetch().addTasksTo(entry, &error));
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(error.scope(), c.scope) << error.description().toStdString();
        EXPECT_EQ(entry.jsonText(), listEntry().jsonText());
        EXPECT_TRUE(entry.etag().isNull());
        // No case may loop: a repeated token ends the fetch by its second request.
        EXPECT_LE(server.asked.size(), 2);
    }
}

} // namespace
