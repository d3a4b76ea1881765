#pragma once

#include "platform/foundation/TDWFetchAhead.h"
#include "platform/imap/TDWImapFolderInfo.h"
#include "platform/imap/TDWImapMessage.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class TDWAllMailKeptState;
class TDWEngineContext;
class TDWImapSession;
class TDWStallWatch;

// All Mail's EXAMINE, and the changes a warm pass asks for after it, sent
// while the folder list is answered and recorded rather than after: on a warm
// run the server's answer to the changes is the longest wait of the listing,
// and the folder list's records do not change what is asked. Both requests
// are made from All Mail's record as the last run left it; the All Mail pass
// takes an answer only where its own request, made from what it reads after
// the folder list, is the very same one, and asks the server itself
// otherwise. Nothing is written here.
//
// examine() and askForChanges() on the folder list's thread, then the takes
// on All Mail's, one after the other; cancel() from any thread.
class TDWAllMailHeadStart
{
public:
    // Reads All Mail's record and sends its EXAMINE; nothing where the store
    // has no such record (a first run).
    void examine(const TDWEngineContext &engine, const QString &accountUsername, TDWImapSession &session,
                 const std::shared_ptr<TDWStallWatch> &watch);
    // Waits for the EXAMINE's answer, then asks for the messages changed
    // since the kept HIGHESTMODSEQ, up to the last UID the kept UIDNEXT
    // allows, when the answer shows changes and the same UIDVALIDITY and UIDNEXT.
    void askForChanges(TDWImapSession &session, const std::shared_ptr<TDWStallWatch> &watch);

    // Whether `folderPath` is the folder examined.
    bool examined(const QString &folderPath) const;
    // The EXAMINE's answer when it was answered well and sent after `kept`
    // was kept: from the same UIDVALIDITY, UIDNEXT and HIGHESTMODSEQ.
    std::optional<TDWImapFolderInfo> takeFolderInfo(const TDWAllMailKeptState &kept);
    // The answer to a CHANGEDSINCE request of `folderPath`'s UIDs 1 to
    // `lastUid` since `modSeq` when exactly that was asked and answered well;
    // whatever was asked is let go of either way.
    std::optional<QList<TDWImapMessage>> takeChanges(const QString &folderPath, quint32 lastUid, quint64 modSeq);

    // Ends the requests in flight; the takes then answer nothing.
    void cancel();

private:
    // The EXAMINE's answer, waited for once.
    const std::optional<TDWImapFolderInfo> &folderInfo();

    QString m_folderPath;
    quint32 m_keptUidValidity = 0;
    quint32 m_keptUidNext = 0;
    quint64 m_keptModSeq = 0;
    TDWFetchAhead<TDWImapFolderInfo> m_examined;
    bool m_examineTaken = false;
    std::optional<TDWImapFolderInfo> m_info;
    TDWFetchAhead<QList<TDWImapMessage>> m_changes;
    quint32 m_changesLastUid = 0; // 0 while none were asked for
};
