#pragma once

#include "mail/TDWAllMailSyncContext.h"
#include "mail/TDWMessageRevisions.h"
#include "platform/imap/TDWImapMessage.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// What the store holds for one batch of All Mail (one sequence group), read
// as plain rows: its live items in sequence order with their latest
// revisions' flags, and the labels of their current links. Compared with the
// server's listing of the batch, it tells what is to be done; a batch with
// nothing changed loads no object and writes nothing.
class TDWStoredMailBatch
{
public:
    // Null when the store cannot be read (logged).
    static std::optional<TDWStoredMailBatch> read(const TDWAllMailSyncContext &context, qint64 firstSequence);

    // Whether the stored items of the batch still stand for these messages
    // (listed from `firstSequence` on): one live item for each, each with a
    // latest revision, and the item at the last message's number has its UID.
    bool standsFor(const QList<TDWImapMessage> &messages, qint64 firstSequence, quint32 uidValidity) const;
    // Whether, besides, every item has its message's UID and Gmail id at the
    // same position: the batch lists exactly the stored items.
    bool listsExactly(const QList<TDWImapMessage> &messages, qint64 firstSequence, quint32 uidValidity) const;
    // The latest revisions, in sequence order, that do not carry their
    // messages' flags (no flags stored reads as none): none when the flags
    // match. Null where the items do not have one latest revision each at
    // distinct numbers, one for each message: the flag handler pairs them then.
    std::optional<QList<TDWMessageRevisions::FlagChange>> flagChanges(const QList<TDWImapMessage> &messages) const;
    // Whether the current links of the items with the messages' Gmail ids
    // stand for the messages' labels that name current folders. False too
    // when an item is not at its message's position: that is left to the
    // full comparison by Gmail id.
    bool labelsMatch(const QList<TDWImapMessage> &messages) const;

private:
    // A live item of the group with one of its latest revisions (or none):
    // an item with several has a row for each.
    struct Row
    {
        qint64 docPk = 0;
        qint64 sequence = 0;
        QByteArray allMailUid;
        QByteArray docId;
        bool hasLatest = false;
        qint64 revisionRow = 0;
        qint64 flags = 0;
    };

    QList<Row> m_rows;
    // A few distinct tags per item: lists, not sets.
    QHash<QByteArray, QStringList> m_tagsByDocId;
    QSet<QString> m_currentTags;
};
