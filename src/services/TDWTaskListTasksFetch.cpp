/*
 * Fetches every page of one task list's tasks through the given send function and stores them in
 * the list's entry. addTasksTo calls tasksOfList, which builds each page's URL with pageUrl,
 * checks the answer, its JSON and its kind, keeps tasks not marked deleted and follows
 * nextPageToken until none is given. Only when every page succeeded is the entry's JSON rewritten
 * with the tasks under "items" and its etag set from contentTag. The object holds only its host,
 * key and send function, all const, so one instance can serve every list of a run.
 */
#include "services/TDWTaskListTasksFetch.h"

#include "common/MYSHA256Digest.h"
#include "platform/json/TDWJsonError.h"
#include "platform/json/TDWJsonReader.h"
#include "services/TDWTaskListExportOperation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

// The members of a task that its to-do in the file shows.
const QStringList ContentKeys{QStringLiteral("id"),     QStringLiteral("title"),     QStringLiteral("notes"),
                              QStringLiteral("status"), QStringLiteral("due"),       QStringLiteral("completed"),
                              QStringLiteral("parent"), QStringLiteral("position")};

// Percent-encodes every character but the unreserved ones, so "+", "&", "/" and "%" in an id, key
// or token cannot change the URL's structure.
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

TDWError pageError(const QString &listId, const QString &what)
{
    // Reads "The tasks of the list <id> <what>" as a malformed-JSON error.
    return TDWJsonError::make(TDWJsonError::Malformed, QStringLiteral("The tasks of the list %1 %2").arg(listId, what));
}

} // namespace

TDWTaskListTasksFetch::TDWTaskListTasksFetch(const QString &googleApisHost, const QString &apiKey, Send send)
    : m_googleApisHost(googleApisHost)
    , m_apiKey(apiKey)
    , m_send(std::move(send))
{
}

bool TDWTaskListTasksFetch::addTasksTo(TDWDocEntry &entry, TDWError *error) const
{
    // The entry is not touched until every page has been read.
    const std::optional<QVariantList> tasks = tasksOfList(entry.docId(), error);
    if (!tasks)
        return false;
    // The list's other members stay; any "items" already there is replaced.
    QVariantMap list = entry.jsonDictionary();
    list.insert(TDWTaskListExportOperation::TasksKey, *tasks);
    entry.setJsonText(QJsonDocument::fromVariant(list).toJson(QJsonDocument::Compact));
    // The etag is derived from the tasks only, so a change to a task gives the list a new tag.
    entry.setEtag(contentTag(*tasks));
    return true;
}

std::optional<QVariantList> TDWTaskListTasksFetch::tasksOfList(const QString &listId, TDWError *error) const
{
    // An empty host fails before any request is sent.
    if (m_googleApisHost.isEmpty()) {
        tdwSetError(error, pageError(listId, QStringLiteral("cannot be fetched: no Google APIs host is known")));
        return std::nullopt;
    }
    QVariantList tasks;
    QString pageToken;
    QSet<QString> tokensSeen;
    // The first pass uses an empty token, which pageUrl leaves out, to fetch the first page.
    do {
        const QUrl url = pageUrl(listId, pageToken);
        const TDWHttpResponse response = m_send(url);
        if (!response.hasResponse()) {
            tdwSetError(error, response.error());
            return std::nullopt;
        }
        if (response.statusCode() != 200) {
            tdwSetError(error, response.statusError());
            return std::nullopt;
        }
        TDWError parseError;
        const std::optional<QVariantMap> page = TDWJsonReader::parseObject(response.body(), &parseError);
        if (!page) {
            tdwSetError(error, parseError);
            return std::nullopt;
        }
        // An error page or another kind of answer is no empty list.
        if (page->value(QStringLiteral("kind")).toString() != QLatin1String("tasks#tasks")) {
            tdwSetError(error, pageError(listId, QStringLiteral("came back as no page of tasks")));
            return std::nullopt;
        }
        // Every item not marked "deleted": true is kept in page order, including items that are
        // not objects.
        for (const QVariant &task : page->value(TDWTaskListExportOperation::TasksKey).toList())
            if (!task.toMap().value(QStringLiteral("deleted")).toBool())
                tasks.append(task);
        // A missing or empty "nextPageToken" ends the loop after this page.
        pageToken = page->value(QStringLiteral("nextPageToken")).toString();
        // A token given twice would fetch the same pages for ever.
        if (!pageToken.isEmpty()) {
            if (tokensSeen.contains(pageToken)) {
                tdwSetError(error, pageError(listId, QStringLiteral("name a page already read as the next one")));
                return std::nullopt;
            }
            // Remembered so a later page naming it again is caught.
            tokensSeen.insert(pageToken);
        }
    } while (!pageToken.isEmpty());
    return tasks;
}

QUrl TDWTaskListTasksFetch::pageUrl(const QString &listId, const QString &pageToken) const
{
    // The host is used as configured, port included; only the list id is encoded.
    QString url = QLatin1String("https://") + m_googleApisHost + QLatin1String("/tasks/v1/lists/") + encoded(listId) + QLatin1String("/tasks?");
    if (!m_apiKey.isEmpty())
        url += QLatin1String("key=") + encoded(m_apiKey) + u'&';
    // Completed and hidden tasks are asked for, deleted ones are not, 100 per page.
    url += QLatin1String("maxResults=100&showCompleted=true&showHidden=true&showDeleted=false");
    if (!pageToken.isEmpty())
        url += QLatin1String("&pageToken=") + encoded(pageToken);
    return QUrl(url);
}

QString TDWTaskListTasksFetch::contentTag(const QVariantList &tasks)
{
    // Each task becomes an object of just the ContentKeys it has; a missing key is left out rather
    // than written as null, so missing and null differ.
    QJsonArray shown;
    for (const QVariant &value : tasks) {
        const QVariantMap task = value.toMap();
        QJsonObject fields;
        for (const QString &name : ContentKeys)
            if (task.contains(name))
                fields.insert(name, QJsonValue::fromVariant(task.value(name)));
        shown.append(fields);
    }
    // "tasks-" followed by the hex SHA-256 of the compact array; an empty list digests "[]".
    return QStringLiteral("tasks-") + MYSHA256Digest::digestOfData(QJsonDocument(shown).toJson(QJsonDocument::Compact)).hexString();
}
