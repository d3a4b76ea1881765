#include "restore/TDWMailboxWriter.h"

#include "restore/TDWMaildirWriter.h"
#include "restore/TDWMboxWriter.h"

std::unique_ptr<TDWMailboxWriter> TDWMailboxWriter::create(TDWMailboxFormat format, const QString &path)
{
    switch (format) {
    case TDWMailboxFormat::Maildir: return std::make_unique<TDWMaildirWriter>(path);
    case TDWMailboxFormat::Mbox: return std::make_unique<TDWMboxWriter>(path);
    case TDWMailboxFormat::MailboxFolder: break;
    }
    return nullptr;
}

bool TDWMailboxWriter::add(const TDWMailboxMessage &message, TDWError *error)
{
    std::optional<QByteArray> bytes = message.read(error);
    return bytes && write(message, std::move(*bytes), error);
}
