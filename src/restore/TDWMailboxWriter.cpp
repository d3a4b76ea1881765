/*
 * Picks the writer class for a format. The mailbox folder has no writer here and yields null, so
 * callers must check for it.
 */
#include "restore/TDWMailboxWriter.h"

#include "restore/TDWMaildirWriter.h"
#include "restore/TDWMboxWriter.h"

std::unique_ptr<TDWMailboxWriter> TDWMailboxWriter::create(TDWMailboxFormat format, const QString &path, TDWSafeFile::Target target)
{
    switch (format) {
    case TDWMailboxFormat::Maildir: return std::make_unique<TDWMaildirWriter>(path, target);
    case TDWMailboxFormat::Mbox: return std::make_unique<TDWMboxWriter>(path, target);
    case TDWMailboxFormat::MailboxFolder: break;
    }
    return nullptr;
}
