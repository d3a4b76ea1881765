/*
 * Reads the state the last pass over All Mail left in its folder record, with a summary of how the
 * live stored messages are numbered, and judges from the server's folder info whether the next
 * pass must compare everything. read() comes first, reasonForFullPass() weighs its result against
 * an EXAMINE answer, and keep() writes that answer back once a pass is applied. read() and keep()
 * each use their own context from the master store, reset on return.
 */
#include "mail/TDWAllMailKeptState.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWSqliteStatement.h"

// Without an All Mail record, or with no kept modseq or kept date, the state returns before the
// queries, with zeros and a non-contiguous numbering that reasonForFullPass turns into a full
// pass. Only a failed query gives nullopt.
std::optional<TDWAllMailKeptState> TDWAllMailKeptState::read(const TDWAllMailSyncContext &context)
{
    const auto moc = context.engine.masterStore().newMoc();
    const TDWContextReset resetOnExit{moc.get()};
    TDWAllMailKeptState state;
    state.m_now = context.backupIterationDate;
    const TDWMailFolder::Ptr allMail = TDWMailFolder::currentAllMailFolderByStore(context.store, *moc);
    if (!allMail)
        return state;
    state.m_uidValidity = allMail->uidValidity();
    state.m_uidNext = allMail->uidNext();
    state.m_highestModSeq = allMail->highestModSeq();
    state.m_fullPassDate = allMail->fullPassDate();
    const QDateTime kept = allMail->modSeqKeptDate();
    if (state.m_highestModSeq == 0 || !kept.isValid())
        return state;
    TDWError error;
    // A label that became a folder to back up, or stopped being one, changes
    // which links messages should have without changing the messages.
    const qint64 changedFolders = TDWEntityFetch(*moc, QStringLiteral("MailFolder"))
                                      .where(QStringLiteral("firstSeenDate > %@ or obsoletedDate > %@"), {kept, kept})
                                      .in(context.store)
                                      .count(&error);
    qint64 rows = 0;
    qint64 distinct = 0;
    qint64 lowest = 0;
    // A count of NotFound is taken as a failed fetch; the SQL is then skipped and read stays
    // false.
    bool read = changedFolders != TDWManagedObjectContext::NotFound
        && moc->executeSql(context.store,
                           // Each from the (allMailSeq, deleted) index alone, in its order: the
                           // four together in one select would sort every number for the distinct count.
                           QStringLiteral("SELECT (SELECT count(*) FROM \"Doc\" WHERE \"deleted\" = 0), "
                                          "(SELECT count(DISTINCT \"allMailSeq\") FROM \"Doc\" WHERE \"deleted\" = 0), "
                                          "(SELECT min(\"allMailSeq\") FROM \"Doc\" WHERE \"deleted\" = 0), "
                                          "(SELECT max(\"allMailSeq\") FROM \"Doc\" WHERE \"deleted\" = 0)"),
                           {},
                           [&](const TDWSqliteStatement &row) {
                               rows = row.int64At(0);
                               distinct = row.int64At(1);
                               lowest = row.isNull(2) ? 0 : row.int64At(2);
                               state.m_storedCount = row.isNull(3) ? 0 : row.int64At(3);
                               return true;
                           },
                           &error);
    // m_storedCount holds the highest number, which equals the count only when the numbering is
    // contiguous. Example: live numbers 1, 2, 3 give rows 3, distinct 3, lowest 1, highest 3, so
    // contiguous; numbers 1, 2, 4 give highest 4, not 3; numbers 1, 1, 2 give distinct 2, not 3.
    state.m_contiguous = rows > 0 && distinct == rows && lowest == 1 && state.m_storedCount == rows;
    // The last numbered message's UID is looked up only when the numbering is contiguous; an empty
    // key later forces a full pass just as gaps do.
    read = read
        && (!state.m_contiguous
            || moc->executeSql(context.store, QStringLiteral("SELECT \"allMailUid\" FROM \"Doc\" WHERE \"allMailSeq\" = ? AND \"deleted\" = 0"),
                               {state.m_storedCount},
                               [&](const TDWSqliteStatement &row) {
                                   state.m_lastStoredKey = row.textAt(0);
                                   return true;
                               },
                               &error));
    if (!read) {
        tdwLog(QStringLiteral("ERROR: Unable to read what the last pass over All Mail kept: %1").arg(error.description()));
        return std::nullopt;
    }
    // Any folder first seen or ended after the kept date counts; zero means none did.
    state.m_foldersChanged = changedFolders != 0;
    return state;
}

// The checks run in order and the first that applies is the reason; an empty string lets a warm
// pass go ahead. Example: kept HIGHESTMODSEQ 9000 with an answer of 8900 gives "went back",
// whatever the later checks would say. A full-pass date after the iteration date also forces a
// full pass.
QString TDWAllMailKeptState::reasonForFullPass(const TDWImapFolderInfo &info) const
{
    if (info.highestModSeq == 0)
        return QStringLiteral("the server keeps no modification sequences for it");
    if (m_highestModSeq == 0)
        return QStringLiteral("no earlier pass kept its state");
    if (info.uidValidity != m_uidValidity)
        return QStringLiteral("its UIDVALIDITY changed");
    if (info.highestModSeq < m_highestModSeq)
        return QStringLiteral("its HIGHESTMODSEQ went back");
    if (m_uidNext == 0 || info.uidNext < m_uidNext)
        return QStringLiteral("its UIDNEXT is unknown or went back");
    if (!m_fullPassDate.isValid() || m_fullPassDate.secsTo(m_now) >= FullPassAfterSeconds || m_fullPassDate > m_now)
        return QStringLiteral("its last full comparison is a week old");
    if (m_foldersChanged)
        return QStringLiteral("labels were added or removed");
    if (!m_contiguous || m_lastStoredKey.isEmpty())
        return QStringLiteral("the stored messages are not numbered 1 to their count");
    if (info.messageCount < m_storedCount)
        return QStringLiteral("it holds fewer messages than stored");
    return {};
}

// The answer's three values are kept with the iteration date as the kept date; the full-pass date
// moves only after a full pass, so the age check counts from the last full one. Returns false when
// the folder is missing or the save fails.
bool TDWAllMailKeptState::keep(const TDWAllMailSyncContext &context, const TDWImapFolderInfo &info, bool fullPass)
{
    const auto moc = context.engine.masterStore().newMoc();
    const TDWContextReset resetOnExit{moc.get()};
    const TDWMailFolder::Ptr allMail = TDWMailFolder::currentAllMailFolderByStore(context.store, *moc);
    if (!allMail) {
        tdwLog(QStringLiteral("ERROR: Unable to find All Mail folder in TDWAllMailUpdateOperation"));
        return false;
    }
    allMail->setUidValidity(info.uidValidity);
    allMail->setUidNext(info.uidNext);
    allMail->setHighestModSeq(info.highestModSeq);
    allMail->setModSeqKeptDate(context.backupIterationDate);
    if (fullPass)
        allMail->setFullPassDate(context.backupIterationDate);
    TDWError error;
    if (!moc->save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save what the pass over All Mail applied: %1").arg(error.description()));
        return false;
    }
    return true;
}
