#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QFile;
class TDWMessageFileWriter;

// The message file (TDWMessageFile) of an earlier revision of a message,
// copied into the file of a later one: a message's bytes never change on the
// server (only its flags do), so the later file is the earlier one's count
// line and message part with the property list made again for the writer's
// flags, the file a download would write, without the download.
//
// Only a file that is whole is copied: its count line well formed, its message
// part as long as the line says, and after it exactly the property list that
// this message and the flags recorded there give. A message part with 8-bit
// bytes is not copied either: files kept from before the program wrote the
// server's bytes unchanged may hold those bytes converted, and a 7-bit message
// reads the same either way. The caller downloads the message instead.
//
// The message part alone is read back the same way for showing it.
class TDWStoredMessageFile
{
public:
    // Opens the stored file; one that opens shows that its folder is there.
    explicit TDWStoredMessageFile(const QString &storedPath);
    ~TDWStoredMessageFile();
    TDWStoredMessageFile(const TDWStoredMessageFile &) = delete;
    TDWStoredMessageFile &operator=(const TDWStoredMessageFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Opens `writer`, streams the stored file's message part into it and
    // commits it (complete under its temporary name; saving it is the
    // caller's). False, with the writer aborted, when the stored file cannot
    // be read, is not one to copy, or the new one cannot be written.
    bool copyInto(TDWMessageFileWriter &writer);
    // The message part of the stored file, without its count line and
    // property list, cut at `limit` bytes. Nothing when the file cannot be
    // read, its count line is not one the writer makes, or the file is
    // shorter than the line says (a message cut off is not shown as whole).
    static std::optional<QByteArray> readMessage(const QString &storedPath, qint64 limit);
    // Reads the count line of an open stored file: the length of the message
    // part that follows it, or -1 when the line is not one the writer makes or
    // the file is shorter than it says.
    static qint64 readMessageLength(QFile &stored);

private:
    const int m_fd;
};
