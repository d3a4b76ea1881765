#pragma once

#include "mail/TDWAllMailSyncContext.h"
#include "platform/imap/TDWImapFolderInfo.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What the last complete pass over All Mail left for the next one, on the
// folder's record: the server's UIDVALIDITY, UIDNEXT and HIGHESTMODSEQ as
// that pass began (all it applied reaches that far), and where the stored
// items end. Over a server that keeps modification sequences, a warm pass
// then asks only for the messages changed since and those past the stored
// ones, as long as the stored ones are all still there.
class TDWAllMailKeptState
{
public:
    // Every message is compared again once the last pass that did so is this
    // old: a change a server failed to count, or one applied wrong, lasts no
    // longer than that, for one full pass a week.
    static constexpr qint64 FullPassAfterSeconds = 7 * 86400;

    // Null when the store cannot be read (logged); a store that keeps nothing
    // reads as a state that allows no shortcut.
    static std::optional<TDWAllMailKeptState> read(const TDWAllMailSyncContext &context);

    // Why a pass that began with `info` must compare every message; empty when
    // only the changes need asking for.
    QString reasonForFullPass(const TDWImapFolderInfo &info) const;

    // The live items: how many, all at sequence numbers 1 to that count.
    qint64 storedCount() const { return m_storedCount; }
    // The stored All Mail key ("<validity>-<uid>") of the item at the last of them.
    const QString &lastStoredKey() const { return m_lastStoredKey; }
    // The kept values.
    quint32 uidValidity() const { return m_uidValidity; }
    quint32 uidNext() const { return m_uidNext; }
    quint64 highestModSeq() const { return m_highestModSeq; }

    // Records what a pass that began with `info` has applied entirely, once it
    // has; `fullPass` when it compared every message. False on failure (logged).
    static bool keep(const TDWAllMailSyncContext &context, const TDWImapFolderInfo &info, bool fullPass);

private:
    quint32 m_uidValidity = 0;
    quint32 m_uidNext = 0;
    quint64 m_highestModSeq = 0;
    QDateTime m_fullPassDate;
    QDateTime m_now;
    // Label folders opened or closed since the state was kept.
    bool m_foldersChanged = true;
    bool m_contiguous = false;
    qint64 m_storedCount = 0;
    QString m_lastStoredKey;
};
