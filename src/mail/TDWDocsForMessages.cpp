#include "mail/TDWDocsForMessages.h"

#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWEntityFetch.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWJsonArchive.h"

#include <QSet>

#include <charconv>

std::shared_ptr<TDWDocsForMessages> TDWDocsForMessages::forMessages(const QList<TDWImapMessage> &messages, quint32 uidValidity,
                                                                     const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc)
{
    QStringList docIds;
    docIds.reserve(messages.size() * 2);
    for (const TDWImapMessage &message : messages) {
        docIds.append(QStringLiteral("msg:") + allMailKey(uidValidity, message.uid));
        docIds.append(gmailKey(message.gmailMessageID));
    }
    TDWError error;
    // The names bound as one JSON array: an IN list of two thousand compiled
    // to three quarters of a megabyte of statement.
    const auto found = TDWEntityFetch(moc, QStringLiteral("Doc"))
                           .whereSql(QStringLiteral("t.\"docId\" IN (SELECT value FROM json_each(?))"), {TDWJsonArchive::stringArray(docIds)})
                           .in(store)
                           .objects<TDWDoc>(&error);
    if (!found) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve docsformessages: %1").arg(error.description()));
        return nullptr;
    }
    return fromDocs(*found, uidValidity);
}

std::shared_ptr<TDWDocsForMessages> TDWDocsForMessages::fromDocs(const QList<std::shared_ptr<TDWDoc>> &docs, quint32 uidValidity)
{
    QHash<QString, std::shared_ptr<TDWDoc>> byAllMailUid;
    QHash<QString, std::shared_ptr<TDWDoc>> byGmailMessageId;
    for (const auto &doc : docs) {
        // An item without its All Mail key cannot be looked up by it; the rest of the batch still can.
        if (!doc->allMailUid().isEmpty())
            byAllMailUid.insert(doc->allMailUid(), doc);
        if (!doc->gmailMessageId().isEmpty())
            byGmailMessageId.insert(doc->gmailMessageId(), doc);
    }
    return std::make_shared<TDWDocsForMessages>(std::move(byAllMailUid), std::move(byGmailMessageId), uidValidity);
}

TDWDocsForMessages::TDWDocsForMessages(QHash<QString, std::shared_ptr<TDWDoc>> byAllMailUid,
                                       QHash<QString, std::shared_ptr<TDWDoc>> byGmailMessageId, quint32 uidValidity)
    : m_byAllMailUid(std::move(byAllMailUid))
    , m_byGmailMessageId(std::move(byGmailMessageId))
    , m_uidValidity(uidValidity)
{
}

std::shared_ptr<TDWDoc> TDWDocsForMessages::docForMessage(const TDWImapMessage &message) const
{
    if (const auto doc = m_byGmailMessageId.value(gmailKey(message.gmailMessageID)))
        return doc;
    return m_byAllMailUid.value(allMailKey(m_uidValidity, message.uid));
}

QList<std::shared_ptr<TDWDoc>> TDWDocsForMessages::allDocs() const
{
    // An item without an All Mail key, or whose key another item holds, is
    // still found by its Gmail id.
    QList<std::shared_ptr<TDWDoc>> docs = m_byAllMailUid.values();
    QSet<TDWDoc *> listed;
    for (const auto &doc : std::as_const(docs))
        listed.insert(doc.get());
    for (const auto &doc : m_byGmailMessageId)
        if (!listed.contains(doc.get()))
            docs.append(doc);
    return docs;
}

QString TDWDocsForMessages::allMailKey(quint32 uidValidity, quint32 uid)
{
    // Made in one piece: a listing makes this key several times a message.
    char text[24];
    char *end = std::to_chars(text, text + sizeof text, qint32(uidValidity)).ptr;
    *end++ = '-';
    end = std::to_chars(end, text + sizeof text, qint32(uid)).ptr;
    return QString::fromLatin1(text, end - text);
}

QString TDWDocsForMessages::gmailKey(quint64 gmailMessageId)
{
    return QString::number(qint64(gmailMessageId));
}
