#include "mail/TDWStoredMailBatch.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWMasterStore.h"
#include "mail/TDWDocsForMessages.h"
#include "mail/TDWMessageRevisions.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWSqliteStatement.h"

#include <QVarLengthArray>

std::optional<TDWStoredMailBatch> TDWStoredMailBatch::read(const TDWAllMailSyncContext &context, qint64 firstSequence)
{
    const auto moc = context.engine.masterStore().newMoc();
    const qint64 group = TDWMessageRevisions::sequenceGroupOf(firstSequence);
    const QVariantList inGroup = {group * 1000 + 1, group * 1000 + 1000, group};
    TDWStoredMailBatch batch;
    TDWError error;
    // In the order of the index on the sequence number, which needs no sort;
    // an item with more than one latest revision gives a row for each, one
    // without any a row without.
    bool read = moc->executeSql(
        context.store,
        QStringLiteral("SELECT d.pk, d.\"allMailSeq\", d.\"allMailUid\", d.\"docId\", r.pk, r.\"messageFlags\" FROM \"Doc\" d "
                       "LEFT JOIN \"DocRev\" r ON r.\"doc\" = d.pk AND r.\"latest\" = 1 WHERE d.\"allMailSeq\" BETWEEN ? AND ? "
                       "AND d.\"allMailSeqGroup\" = ? AND d.\"deleted\" = 0 ORDER BY d.\"allMailSeq\", d.pk"),
        inGroup,
        [&batch](const TDWSqliteStatement &row) {
            batch.m_rows.append({row.int64At(0), row.int64At(1), row.blobAt(2), row.blobAt(3), !row.isNull(4), row.isNull(4) ? 0 : row.int64At(4),
                                 row.isNull(5) ? 0 : row.int64At(5)});
            return true;
        },
        &error);
    // The links of every item that shares a Gmail id with one of the group's, as the full
    // comparison reads them; joined from the group's items in their index order, without a
    // list of their ids made first (an id twice in the group gives its links twice: a tag
    // is kept once).
    read = read
        && moc->executeSql(context.store,
                           QStringLiteral("SELECT d.\"docId\", f.\"messageTag\" FROM \"Doc\" g JOIN \"Doc\" d ON d.\"docId\" = g.\"docId\" "
                                          "JOIN \"MailItem\" t ON t.\"messageDoc\" = d.pk JOIN \"MailFolder\" f ON f.pk = t.\"mailFolder\" "
                                          "WHERE g.\"allMailSeq\" BETWEEN ? AND ? AND g.\"allMailSeqGroup\" = ? AND g.\"deleted\" = 0 "
                                          "AND t.\"current\" = 1 AND f.\"current\" = 1"),
                           inGroup,
                           [&batch](const TDWSqliteStatement &row) {
                               QStringList &tags = batch.m_tagsByDocId[row.blobAt(0)];
                               if (const QString tag = row.textAt(1); !tags.contains(tag))
                                   tags.append(tag);
                               return true;
                           },
                           &error);
    read = read
        && moc->executeSql(context.store, QStringLiteral("SELECT \"messageTag\" FROM \"MailFolder\" WHERE \"current\" = 1"), {},
                           [&batch](const TDWSqliteStatement &row) {
                               batch.m_currentTags.insert(row.textAt(0));
                               return true;
                           },
                           &error);
    if (!read) {
        tdwLog(QStringLiteral("ERROR: Unable to determine number of items for an allMailSeqGroup: %1").arg(error.description()));
        return std::nullopt;
    }
    return batch;
}

bool TDWStoredMailBatch::standsFor(const QList<TDWImapMessage> &messages, qint64 firstSequence, quint32 uidValidity) const
{
    if (messages.isEmpty())
        return false;
    QSet<qint64> items;
    qsizetype revisions = 0;
    const qint64 lastSequence = firstSequence + messages.size() - 1;
    QSet<qint64> itemsAtLast;
    QByteArray lastUid;
    for (const Row &row : m_rows) {
        items.insert(row.docPk);
        revisions += row.hasLatest ? 1 : 0;
        if (row.sequence == lastSequence) {
            itemsAtLast.insert(row.docPk);
            lastUid = row.allMailUid;
        }
    }
    return itemsAtLast.size() == 1 && TDWDocsForMessages::allMailKey(uidValidity, messages.last().uid) == QLatin1StringView(lastUid)
        && items.size() == messages.size()
        && revisions == items.size();
}

bool TDWStoredMailBatch::listsExactly(const QList<TDWImapMessage> &messages, qint64 firstSequence, quint32 uidValidity) const
{
    if (m_rows.size() != messages.size())
        return false;
    for (qsizetype k = 0; k < m_rows.size(); ++k) {
        const Row &row = m_rows[k];
        if (row.sequence != firstSequence + k || !row.hasLatest
            || TDWDocsForMessages::allMailKey(uidValidity, messages[k].uid) != QLatin1StringView(row.allMailUid)
            || TDWDocsForMessages::gmailKey(messages[k].gmailMessageID) != QLatin1StringView(row.docId))
            return false;
    }
    return true;
}

std::optional<QList<TDWMessageRevisions::FlagChange>> TDWStoredMailBatch::flagChanges(const QList<TDWImapMessage> &messages) const
{
    // One latest revision per item, at distinct numbers: then the order is the
    // flag handler's, which pairs revisions and messages by position. Anything
    // else is left to it.
    if (m_rows.size() != messages.size())
        return std::nullopt;
    QList<TDWMessageRevisions::FlagChange> changes;
    for (qsizetype k = 0; k < m_rows.size(); ++k) {
        const Row &row = m_rows[k];
        if (!row.hasLatest || (k > 0 && row.sequence <= m_rows[k - 1].sequence))
            return std::nullopt;
        if (row.flags != messages[k].flags)
            changes.append({row.revisionRow, messages[k].flags});
    }
    return changes;
}

bool TDWStoredMailBatch::labelsMatch(const QList<TDWImapMessage> &messages) const
{
    if (m_rows.size() != messages.size())
        return false;
    const QStringList none;
    for (qsizetype k = 0; k < m_rows.size(); ++k) {
        const QByteArray &docId = m_rows[k].docId;
        if (TDWDocsForMessages::gmailKey(messages[k].gmailMessageID) != QLatin1StringView(docId))
            return false;
        const auto found = m_tagsByDocId.constFind(docId);
        const QStringList &linked = found == m_tagsByDocId.cend() ? none : *found;
        // Each link matched once by a label; a label of a current folder
        // without a link to match (or matched already) is a change.
        QVarLengthArray<QString, 8> matched;
        for (const QString &label : messages[k].gmailLabels) {
            if (linked.contains(label) && !matched.contains(label)) {
                matched.append(label);
                continue;
            }
            if (m_currentTags.contains(label))
                return false;
        }
        if (matched.size() != linked.size())
            return false;
    }
    return true;
}
