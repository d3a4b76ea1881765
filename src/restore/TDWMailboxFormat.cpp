/*
 * Maps the mailbox format to and from one stored string under the MailboxFormat key, and builds a
 * mailbox's file name from an entry title. remembered() reads back each of the three values
 * remember() writes, and reads any other stored string as the mailbox folder. mailboxName() takes
 * its suffix from suffix().
 */
#include "restore/TDWMailboxFormat.h"

#include "common/TDWFileUtils.h"
#include "platform/foundation/TDWUserDefaults.h"

namespace {

const QString FormatKey = QStringLiteral("MailboxFormat");
const QString MaildirValue = QStringLiteral("maildir");
const QString MboxValue = QStringLiteral("mbox");
const QString MailboxFolderValue = QStringLiteral("mailboxFolder");

} // namespace

TDWMailboxFormat TDWMailboxFormats::remembered(const TDWUserDefaults &defaults)
{
    const QString value = defaults.stringForKey(FormatKey);
    if (value == MaildirValue)
        return TDWMailboxFormat::Maildir;
    if (value == MboxValue)
        return TDWMailboxFormat::Mbox;
    // Any stored value other than the two above lands here, so an unrecognised setting reads as
    // the mailbox folder.
    return TDWMailboxFormat::MailboxFolder;
}

void TDWMailboxFormats::remember(TDWUserDefaults &defaults, TDWMailboxFormat format)
{
    switch (format) {
    case TDWMailboxFormat::Maildir: defaults.setString(MaildirValue, FormatKey); break;
    case TDWMailboxFormat::Mbox: defaults.setString(MboxValue, FormatKey); break;
    case TDWMailboxFormat::MailboxFolder: defaults.setString(MailboxFolderValue, FormatKey); break;
    }
}

QString TDWMailboxFormats::mailboxName(TDWMailboxFormat format, const QString &title)
{
    return TDWFileUtils::generateFilenameFromString(title, suffix(format));
}

QString TDWMailboxFormats::suffix(TDWMailboxFormat format)
{
    // Both mbox and the mailbox folder get "mbox"; only Maildir, a plain folder, gets no suffix.
    return format == TDWMailboxFormat::Maildir ? QString() : QStringLiteral("mbox");
}
