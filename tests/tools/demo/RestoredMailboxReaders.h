#pragma once

#include <QJsonObject>
#include <QString>

namespace demotest {

class DemoServers;

// A restored or exported Maildir or mbox ("maildir", "mbox") at `path` read
// against the fake Gmail server's messages now, by Python's mailbox module
// (tests/restore/check_restored_mailbox.py) and by real mail programs,
// Dovecot and notmuch (tests/restore/check_mailbox_readers.py). The object is
// the mailbox module's: "mailboxes", each folder or file by name to the All
// Mail UIDs of its messages, and "problems", with those of the programs and
// a line for each mailbox Dovecot read other messages in. A program that is
// not installed is skipped, with a message saying so.
QJsonObject readRestoredMailbox(const DemoServers &servers, const QString &kind, const QString &path);

} // namespace demotest
