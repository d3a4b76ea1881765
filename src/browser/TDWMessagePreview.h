#pragma once

#include <QString>

// The preview page of a backed-up message file (TDWMessageFile): its From,
// To, Cc, Date and Subject, then its text (TDWImapMessageBody), without the
// file's count line and property list.
class TDWMessagePreview
{
public:
    TDWMessagePreview() = delete;

    // Messages are shown up to this many bytes.
    static constexpr qint64 MessageLimit = 16 * 1024 * 1024;

    // The page; empty when the file is not a whole message file or cannot be parsed.
    static QString html(const QString &messageFile);
};
