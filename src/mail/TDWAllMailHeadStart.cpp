/*
 * Sends All Mail's EXAMINE and, when its answer allows, a CHANGEDSINCE fetch, both built from the
 * UIDVALIDITY, UIDNEXT and HIGHESTMODSEQ that examine() reads once from the folder's record. The
 * fields hold those values, and m_changesLastUid is nonzero only while a changes request waits to
 * be taken. The takes compare the pass's own values with these and hand over an answer only on an
 * exact match.
 */
#include "mail/TDWAllMailHeadStart.h"

#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "mail/TDWAllMailKeptState.h"
#include "mail/TDWAllMailUpdateOperation.h"
#include "platform/imap/TDWImapSession.h"
#include "platform/store/TDWContextReset.h"

// The record is read in a context that is reset when the block ends, before the request goes out;
// an empty encoded path sends nothing and leaves examined() false.
void TDWAllMailHeadStart::examine(const TDWEngineContext &engine, const QString &accountUsername, TDWImapSession &session,
                                  const std::shared_ptr<TDWStallWatch> &watch)
{
    const auto storeMgr = engine.masterStore().storeMgr();
    const TDWPersistentStorePtr store = storeMgr ? storeMgr->storeForAccountUsername(accountUsername, TDWServiceIds::Mail) : nullptr;
    if (!store)
        return;
    {
        const auto moc = engine.masterStore().newMoc();
        const TDWContextReset resetOnExit{moc.get()};
        const TDWMailFolder::Ptr allMail = TDWMailFolder::currentAllMailFolderByStore(store, *moc);
        if (!allMail)
            return;
        m_folderPath = allMail->encodedFolderPath();
        m_keptUidValidity = allMail->uidValidity();
        m_keptUidNext = allMail->uidNext();
        m_keptModSeq = allMail->highestModSeq();
    }
    if (!m_folderPath.isEmpty())
        m_examined.start(session.folderInfoOperation(m_folderPath, true), watch);
}

// Example: kept UIDVALIDITY 7, UIDNEXT 501 and HIGHESTMODSEQ 9000, and an answer with 7, 501 and
// 9100, asks for UIDs 1 to 500 changed since 9000. A kept UIDNEXT of 1 would give a last UID of 0,
// which is the "nothing asked" mark, so it asks nothing.
void TDWAllMailHeadStart::askForChanges(TDWImapSession &session, const std::shared_ptr<TDWStallWatch> &watch)
{
    const std::optional<TDWImapFolderInfo> &info = folderInfo();
    // The pass asks for exactly these when no message came or went; any other
    // answer leads it to other requests first, or to a full pass.
    if (!info || m_keptModSeq == 0 || info->highestModSeq <= m_keptModSeq || info->uidValidity != m_keptUidValidity
        || info->uidNext != m_keptUidNext || m_keptUidNext <= 1)
        return;
    m_changesLastUid = m_keptUidNext - 1;
    m_changes.start(session.fetchMessagesChangedSinceOperation(m_folderPath, TDWAllMailUpdateOperation::ChangesRequestKind,
                                                               TDWImapIndexSet::fromRange(1, m_changesLastUid), m_keptModSeq),
                    watch);
}

// The answer is taken at most once and kept; it stays empty when nothing was sent, the take failed
// or the message count is negative.
const std::optional<TDWImapFolderInfo> &TDWAllMailHeadStart::folderInfo()
{
    if (!m_examineTaken && m_examined.isStarted()) {
        m_examineTaken = true;
        TDWError error;
        TDWImapFolderInfo info = m_examined.take(&error);
        // A failed EXAMINE is the pass's own to send again and report.
        if (error.isNull() && info.messageCount >= 0)
            m_info = info;
    }
    return m_info;
}

bool TDWAllMailHeadStart::examined(const QString &folderPath) const
{
    return !m_folderPath.isEmpty() && folderPath == m_folderPath;
}

// Unmatched kept values leave the EXAMINE's answer untaken, so a later call with the matching
// state can still get it.
std::optional<TDWImapFolderInfo> TDWAllMailHeadStart::takeFolderInfo(const TDWAllMailKeptState &kept)
{
    // An answer from before another state was kept would hide the changes since.
    if (kept.uidValidity() != m_keptUidValidity || kept.uidNext() != m_keptUidNext || kept.highestModSeq() != m_keptModSeq)
        return std::nullopt;
    return folderInfo();
}

// The mark is cleared whatever happens, so a second take answers nothing. A mismatch cancels the
// request without waiting for it: asked for 1 to 500 since 9000, a take for 1 to 499 gets nothing.
std::optional<QList<TDWImapMessage>> TDWAllMailHeadStart::takeChanges(const QString &folderPath, quint32 lastUid, quint64 modSeq)
{
    if (m_changesLastUid == 0)
        return std::nullopt;
    const bool same = folderPath == m_folderPath && lastUid == m_changesLastUid && modSeq == m_keptModSeq;
    m_changesLastUid = 0;
    if (!same) {
        m_changes.cancel();
        return std::nullopt;
    }
    TDWError error;
    QList<TDWImapMessage> changed = m_changes.take(&error);
    if (!error.isNull())
        return std::nullopt;
    return changed;
}

void TDWAllMailHeadStart::cancel()
{
    m_examined.cancel();
    m_changes.cancel();
}
