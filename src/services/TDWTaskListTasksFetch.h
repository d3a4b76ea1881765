#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/http/TDWHttpResponse.h"
#include "services/TDWDocEntry.h"

#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <optional>

// Fetches the tasks of a task list with the list, during the list retrieval:
// every page of the Tasks API's tasks of the list, completed and hidden ones
// included, deleted ones left out. The list's entry then carries them: its
// JSON object gets them as "items", which the revision archives and the task
// list's download writes as its file, and its etag becomes a digest of what
// that file shows of them, so that a changed, added or removed task gives the
// list a new revision, as a changed title does.
class TDWTaskListTasksFetch
{
public:
    // One GET of the URL with the account's token; an answer or the reason there is none.
    using Send = std::function<TDWHttpResponse(const QUrl &url)>;

    // `googleApisHost` (with its port) and `apiKey` (empty: none) as the parser configuration gives them.
    TDWTaskListTasksFetch(const QString &googleApisHost, const QString &apiKey, Send send);

    // Gives the task list's entry its tasks. False when a page could not be
    // fetched or read: `*error` says why (a protocol error keeps its scope),
    // and the entry is left as it was, so no revision is made of part of a list.
    bool addTasksTo(TDWDocEntry &entry, TDWError *error) const;

    // Every task of the list in the service's order; nothing on failure, as addTasksTo().
    std::optional<QVariantList> tasksOfList(const QString &listId, TDWError *error) const;
    // The page of the list's tasks after `pageToken` (null: the first), id, key and token percent-encoded.
    QUrl pageUrl(const QString &listId, const QString &pageToken) const;
    // The etag of a list with these tasks: a digest of what its file shows of
    // each (not the server's etags and update times, which change with no change to see).
    static QString contentTag(const QVariantList &tasks);

private:
    const QString m_googleApisHost;
    const QString m_apiKey;
    const Send m_send;
};
