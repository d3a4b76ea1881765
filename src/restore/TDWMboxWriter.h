#pragma once

#include "platform/foundation/TDWSafeFile.h"
#include "restore/TDWMailboxWriter.h"

#include <optional>

// An mbox file in the mboxrd form: each message after a line "From <sender>
// <internal date in asctime form, UTC>", its line ends LF, every line that
// begins with ">"s and "From " given one more ">", and an empty line after
// it. Written through one safe file, put in place by close().
class TDWMboxWriter : public TDWMailboxWriter
{
public:
    explicit TDWMboxWriter(const QString &path, TDWSafeFile::Target target = TDWSafeFile::Target::CreateOnly);

    bool open(TDWError *error) override;
    bool add(const TDWMailboxMessage &message, TDWError *error) override;
    bool close(TDWError *error) override;

    // The separator line of a message, its line end included; none, with the
    // reason in `error`, when its header cannot be parsed.
    static std::optional<QByteArray> fromLine(const QByteArray &message, const QDateTime &internalDate, TDWError *error);
    // `message` (LF line ends) with its "From " lines quoted.
    static QByteArray quoted(const QByteArray &message);

private:
    TDWSafeFile m_file;
};
