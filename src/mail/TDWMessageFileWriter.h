#pragma once

#include "common/TDWFileDigest.h"
#include "platform/foundation/TDWSafeFile.h"
#include "platform/imap/TDWImapBodyWriter.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// Writes a message file (TDWMessageFile) while the message arrives, so that
// it never has to fit in memory: line ends are converted chunk by chunk, the
// count line is held open at the start and filled in once the whole message
// is in, and only the header block is kept for the property list. The folder
// must exist. A message up to MaximumHeld bytes (most are) is held until
// commit() and written with its count line and property list at once: one
// write where each chunk, the property list and the count line took one each.
// The room it is held in stays with the thread for its next message.
//
// commit() completes the file under a temporary name; save() then syncs it,
// gives it its name, replacing any old file whole, and syncs its folder, so
// the name is durable. The download calls save() on its writer queue, not on
// the connection thread, so that the connection reads the next message while
// the disk syncs the last one, and several files and their folders are synced
// at once. A writer let go before save() leaves nothing behind. A file for a
// locked backup is made locked (without write bits: the open descriptor still
// writes), so it takes its name locked and needs no change of mode after.
class TDWMessageFileWriter : public TDWImapBodyWriter
{
public:
    static constexpr qsizetype MaximumHeld = 64 * 1024;

    TDWMessageFileWriter(const QString &path, qint64 flagWord, bool locked = false);
    ~TDWMessageFileWriter() override;

    bool open(TDWError *error) override;
    bool append(const char *data, qint64 size, TDWError *error) override;
    bool commit(TDWError *error) override;
    void abort() override;
    // Between open() and commit(), instead of append(): bytes of a message
    // whose line ends are converted already (the message part of a stored
    // message file), written as they are.
    bool appendConverted(const char *data, qint64 size, TDWError *error);
    // The property list that the message written so far gives with
    // `flagWord` (what commit() writes with the writer's own); empty on error.
    // Its header is read once, for every flag word asked for.
    QByteArray propertyList(qint64 flagWord, TDWError *error);
    // After a commit: the complete file synced and in place, its name durable.
    bool save(TDWError *error);

    const QString &path() const { return m_path; }
    // After a commit of a message that was held: the digest of the file's
    // bytes, taken from them as they were written, so the file need not be
    // read back. Nothing for a message that was streamed.
    const std::optional<TDWFileDigest> &heldDigest() const { return m_heldDigest; }

private:
    // Converts `chunk` in place and appends it.
    bool convertAndAppend(QByteArray &chunk, TDWError *error);
    // Converts the chunk into what is held, which has room for it.
    void appendHeld(const char *data, qint64 size);
    // Keeps of converted bytes what belongs to the header block.
    void noteHead(QByteArrayView converted);
    // Writes what is held and streams the rest of the message.
    bool stopHolding(TDWError *error);
    // Gives the room of what was held back to the thread.
    void releaseHeld();

    const QString m_path;
    const qint64 m_flagWord;
    const int m_mode;
    std::optional<TDWSafeFile> m_file;
    // The file's bytes so far (the count line's placeholder first) while
    // the message fits in MaximumHeld; null once they are written.
    QByteArray m_held;
    qint64 m_length = 0;
    // A CR that ended a chunk: a line end if the next chunk starts with LF.
    bool m_carriageReturnPending = false;
    // The start of the message, until its header block is complete.
    QByteArray m_head;
    bool m_headComplete = false;
    std::optional<QVariantMap> m_propertyValues;
    std::optional<TDWFileDigest> m_heldDigest;
    bool m_committed = false;
};
