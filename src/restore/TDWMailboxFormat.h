#pragma once

#include <QString>

class TDWUserDefaults;

// How a mail restore or the export lays out a mailbox: the mailbox folder of
// message files (the first layout, still the default), a Maildir folder, or
// an mbox file.
enum class TDWMailboxFormat { MailboxFolder, Maildir, Mbox };

namespace TDWMailboxFormats {

// The user's last choice, one setting for every mail restore and the export;
// the mailbox folder when none was made or the value is unknown.
TDWMailboxFormat remembered(const TDWUserDefaults &defaults);
void remember(TDWUserDefaults &defaults, TDWMailboxFormat format);

// The name a mailbox of the entry titled `title` is given ("Work.mbox",
// "Work"), safe as one file name.
QString mailboxName(TDWMailboxFormat format, const QString &title);
// The suffix of that name; empty for Maildir.
QString suffix(TDWMailboxFormat format);

} // namespace TDWMailboxFormats
