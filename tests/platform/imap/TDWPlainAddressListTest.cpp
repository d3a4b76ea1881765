/*
 * Checks that TDWPlainAddressList::appendMailboxes takes only simple 7-bit address lists and, for
 * each one it takes, appends exactly the mailboxes GMime reads. Each case is read three ways: by
 * appendMailboxes into a list that already holds one mailbox, by GMime through a block that an
 * 8-bit field forces through its full parser, and by the header's own reading of a 7-bit block. A
 * second test pins down the name given to a mailbox that has none.
 */
#include "ImapTestPrinters.h"

#include "platform/imap/TDWImapMessageHeader.h"
#include "platform/imap/TDWPlainAddressList.h"

#include <gtest/gtest.h>

namespace {

// GMime's reading of an address field: an 8-bit field beside it sends the
// block through GMime's whole message parser, which never takes the plain way.
QList<TDWImapAddress> gmimeReading(const QByteArray &value)
{
    TDWError error;
    const auto header = TDWImapMessageHeader::fromBytes("To: " + value + "\r\nX-Note: caf\xe9\r\n", &error);
    EXPECT_TRUE(header) << qPrintable(error.localizedDescription());
    // The expectation above has already recorded a failed parse; the empty list lets the
    // comparisons that follow still run.
    return header ? header->to : QList<TDWImapAddress>();
}

// The header's reading of a 7-bit block, which takes the plain way where it can.
QList<TDWImapAddress> plainReading(const QByteArray &value)
{
    TDWError error;
    // With no 8-bit field here, the header may take either way, so whichever it picks must still
    // agree with GMime.
    const auto header = TDWImapMessageHeader::fromBytes("To: " + value + "\r\n", &error);
    EXPECT_TRUE(header) << qPrintable(error.localizedDescription());
    return header ? header->to : QList<TDWImapAddress>();
}

TEST(PlainAddressList, ReadsWhatItTakesAsGMimeReadsIt)
{
    const struct
    {
        QByteArray value;
        // Whether appendMailboxes should take the value; quoted names, comments, groups, encoded
        // words, dotted names, tabs and doubled or trailing blanks are all left to GMime.
        bool plain;
    } cases[] = {
        {"alice@example.com", true},
        {"<alice@example.com>", true},
        {"Leo Silva <leo.silva@example.org>", true},
        {"Anna Meyer <anna.meyer@example.org>, Ben Smith <ben.smith@example.org>", true},
        {"a@b,c@d", true},
        {"A <X@Example.ORG>, <z@w>, y@x", true},
        {"O'Neil-Smith Jr_2 <first.last+tag@mail-1.example.org>", true},
        {"x@XN--bcher-kva.example", false},
        {"x@xn--bcher-kva.example", false},
        {"x@y.com.", false},
        {"a..b@c", false},
        {".a@c", false},
        {"Leo  Silva <x@y>", false},
        {"Leo Silva<x@y>", false},
        {"A B  <x@y>", false},
        {"A <x@y> ", false},
        {" x@y", false},
        {"a@b, ,c@d", false},
        {",a@b", false},
        {"a@b,", false},
        {"a@b ,c@d", false},
        {"a@b,  c@d", false},
        {"A <x>", false},
        {"x", false},
        {"A <@y>", false},
        {"\"Doe, John\" <john@example.org>", false},
        {"jane@example.org (Jane)", false},
        {"Team: anna@example.org, Iris <iris@example.org>;", false},
        {"=?utf-8?q?J=C3=B6rg?= <j@example.de>", false},
        {"A.B <x@y>", false},
        {"A <x@[1.2.3.4]>", false},
        {"A\tB <x@y>", false},
        {"a%b@c", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        // The list starts with one mailbox, so the checks below can see that appending keeps it
        // and that a refused value appends nothing.
        QList<TDWImapAddress> read = {{"Kept", "kept@example.org"}};
        EXPECT_EQ(TDWPlainAddressList::appendMailboxes(c.value, &read), c.plain);
        const QList<TDWImapAddress> gmime = gmimeReading(c.value);
        // What was there before stays; a value left to GMime adds nothing.
        ASSERT_FALSE(read.isEmpty());
        EXPECT_EQ(read.takeFirst(), (TDWImapAddress{"Kept", "kept@example.org"}));
        if (c.plain)
            EXPECT_EQ(read, gmime);
        else
            EXPECT_TRUE(read.isEmpty());
        // This holds for refused values too: where the plain way declines, the header's reading
        // must still come out as GMime's.
        EXPECT_EQ(plainReading(c.value), gmime);
    }
}

TEST(PlainAddressList, GivesAMailboxWithoutANameAnEmptyOne)
{
    QList<TDWImapAddress> read;
    ASSERT_TRUE(TDWPlainAddressList::appendMailboxes("alice@example.com, <bob@example.com>", &read));
    ASSERT_EQ(read.size(), 2);
    for (const TDWImapAddress &mailbox : read) {
        // Null is checked on its own because QString equality does not tell a null string from an
        // empty one.
        EXPECT_FALSE(mailbox.displayName.isNull());
        EXPECT_TRUE(mailbox.displayName.isEmpty());
    }
    EXPECT_EQ(read[1].mailbox, "bob@example.com");
}

} // namespace
