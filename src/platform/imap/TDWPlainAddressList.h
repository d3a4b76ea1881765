#pragma once

#include "platform/imap/TDWImapAddress.h"

#include <QByteArrayView>
#include <QList>

// The commonest address fields read without GMime: a list of plain mailboxes
// ("anna@example.org", "<anna@example.org>", "Anna Meyer <anna@example.org>")
// in letters, digits and a few marks, each read as GMime's address parser
// reads it. Building and freeing GMime's list objects cost more than the rest
// of a message's header; anything else in a value (quotes, comments, groups,
// encoded words, international domains, odd spacing) is left to GMime.
class TDWPlainAddressList
{
public:
    // Appends the value's mailboxes to `out` and returns true when the whole
    // value is such a list; else leaves `out` as it was and returns false.
    static bool appendMailboxes(QByteArrayView value, QList<TDWImapAddress> *out);
};
