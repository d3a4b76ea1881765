/*
 * Tests TDWImapMessageHeader::fromBytes, which turns a raw header block into a date, a decoded
 * subject, address lists, a message ID and references. The parsed helper feeds every case through
 * the parser and reports a parse error without stopping the test. Beyond plain field values, the
 * tests check that absent fields stay null and that repeated fields resolve in a fixed way. They
 * also check that a block with an 8-bit field, which takes a different reading path, yields
 * exactly what the 7-bit block yields.
 */
#include "ImapTestPrinters.h"

#include "platform/imap/TDWImapMessageHeader.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// On failure this returns a default header, so the comparisons that follow still run and show what
// went missing.
TDWImapMessageHeader parsed(const QByteArray &bytes)
{
    TDWError error;
    const std::optional<TDWImapMessageHeader> header = TDWImapMessageHeader::fromBytes(bytes, &error);
    EXPECT_TRUE(header) << qPrintable(error.localizedDescription());
    return header.value_or(TDWImapMessageHeader());
}

TEST(ImapMessageHeader, ReadsTheFieldsABackupKeeps)
{
    // The block covers B and Q encoded words, a quoted display name holding a comma, a group in
    // Cc, and a bare angle address in Bcc.
    const QByteArray bytes =
        "Date: Wed, 13 Jan 2010 21:32:22 +0100\r\n"
        "Subject: =?UTF-8?B?R3LDvMOfZTogSGVsbG8=?=\r\n"
        "From: =?ISO-8859-1?Q?J=F6rg?= Meyer <joerg@example.org>\r\n"
        "Sender: List <list-bounces@example.org>\r\n"
        "To: alice@example.com, \"Smith, Ben\" <ben@example.org>\r\n"
        "Cc: Team: anna@example.org, Iris <iris@example.org>;\r\n"
        "Bcc: <hidden@example.org>\r\n"
        "Message-ID: <abc.1@gen.example.org>\r\n"
        "References: <r1@x> <r2@y>\r\n"
        "\r\n";
    const TDWImapMessageHeader h = parsed(bytes);
    // QDateTime equality compares instants: 21:32:22 at +0100 is 20:32:22 UTC. The next line
    // checks that the +0100 offset itself is kept, giving 3600 seconds.
    EXPECT_EQ(h.date, QDateTime(QDate(2010, 1, 13), QTime(20, 32, 22), QTimeZone::utc()));
    EXPECT_EQ(h.date.offsetFromUtc(), 3600);
    EXPECT_EQ(h.subject, QString::fromUtf8("Grüße: Hello"));
    EXPECT_EQ(h.from, (TDWImapAddress{QString::fromUtf8("Jörg Meyer"), "joerg@example.org"}));
    EXPECT_EQ(h.sender, (TDWImapAddress{"List", "list-bounces@example.org"}));
    EXPECT_EQ(h.to, (QList<TDWImapAddress>{{"", "alice@example.com"}, {"Smith, Ben", "ben@example.org"}}));
    // The group name Team is dropped and its members join the list as plain addresses.
    EXPECT_EQ(h.cc, (QList<TDWImapAddress>{{"", "anna@example.org"}, {"Iris", "iris@example.org"}}));
    EXPECT_EQ(h.bcc, (QList<TDWImapAddress>{{"", "hidden@example.org"}}));
    // Message-ID and References lose their angle brackets.
    EXPECT_EQ(h.messageID, "abc.1@gen.example.org");
    EXPECT_EQ(h.references, (QStringList{"r1@x", "r2@y"}));
}

TEST(ImapMessageHeader, AbsentFieldsStayNullAndAnEmptySubjectStaysEmpty)
{
    // With only From present, every other field keeps its default. A bare address gives an empty
    // display name.
    const TDWImapMessageHeader absent = parsed("From: a@example.org\r\n");
    EXPECT_TRUE(absent.subject.isNull());
    EXPECT_FALSE(absent.date.isValid());
    EXPECT_TRUE(absent.messageID.isNull());
    EXPECT_TRUE(absent.to.isEmpty());
    EXPECT_EQ(absent.sender, TDWImapAddress());
    EXPECT_EQ(absent.from.mailbox, "a@example.org");

    // An empty Subject field gives an empty but non-null string, so an empty subject can be told
    // apart from a missing one. The -0000 offset reads as UTC.
    const TDWImapMessageHeader empty = parsed("Subject: \r\nDate: Sun, 10 Jan 2010 00:31:46 -0000\r\n\r\n");
    EXPECT_FALSE(empty.subject.isNull());
    EXPECT_TRUE(empty.subject.isEmpty());
    EXPECT_EQ(empty.date, QDateTime(QDate(2010, 1, 10), QTime(0, 31, 46), QTimeZone::utc()));

    // Empty input and a lone blank line parse to a default header, not an error.
    EXPECT_EQ(parsed(""), TDWImapMessageHeader());
    EXPECT_TRUE(parsed("\r\n").subject.isNull());
}

TEST(ImapMessageHeader, EightBitHeadersAndFoldedLinesAreRead)
{
    // The é byte is not valid UTF-8; the expected subject shows it read as é. The fold drops the
    // CRLF and keeps the two spaces that begin the next line.
    const TDWImapMessageHeader h = parsed(
        "Subject: Caf\xe9 au lait\r\n"
        "  und Kuchen\r\n"
        "To: undisclosed-recipients:;\r\n");
    EXPECT_EQ(h.subject, QString::fromUtf8("Café au lait  und Kuchen"));
    // A group with no members leaves To empty.
    EXPECT_TRUE(h.to.isEmpty());
}

// A 7-bit header is read field by field, any other through a whole message
// parse; an 8-bit field no reader looks at sends a block down the second way,
// and both ways must read every block alike.
TEST(ImapMessageHeader, PlainHeadersReadAsAWholeMessageParseReadsThem)
{
    // Each block probes one quirk. They cover repeated fields and white space at the ends and
    // inside values. They also cover folding, malformed or unknown encoded words, broken
    // addresses, groups, control bytes, and text past the blank line that ends the header.
    const QByteArray blocks[] = {
        "Subject: first\r\nSubject: second\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\nDate: Wed, 2 Jul 2003 10:52:37 +0200\r\n",
        "Subject:    leading spaces and trailing   \r\nDate:   Tue,  1 Jul 2003 10:52:37 +0200 (CEST)\r\n",
        "Subject:no space\nDate: not a date\n",
        "Subject: folded\r\n over lines\r\n\tand tabs\r\nSUBJECT: =?iso-8859-1?q?caf=E9?= =?utf-8?q?_x?= plain =?bogus?q?x?=\r\n",
        "From: \"Doe, John\" <john@example.org>, jane@example.org (Jane)\r\nFrom: second@example.org\r\nSender: s@example.org\r\n",
        "From: broken <<not an address\r\nTo: a@b.c\r\nTo: Group: d@e.f, \"B\" <b@c.d>;, g@h.i\r\nCc: =?utf-8?q?J=C3=B6rg?= <j@example.de>\r\n",
        "Bcc: <x@y.z>\r\nTo: undisclosed-recipients:;\r\nCc: \r\n",
        "Message-ID: <one@x>\r\nMessage-Id:   two@x (comment)\r\nReferences: <a@b>\r\n\t<c@d> (x)\r\nReferences: <later@x>\r\n",
        "References: =?utf-8?q?<x@y>?= <z@w>\r\nMessage-ID: =?utf-8?q?<enc@x>?=\r\nDate: =?utf-8?q?Tue,_1_Jul_2003_10:52:37_+0200?=\r\n",
        "Subject: a\x01" "b\x7f" "c\r\nX-Other: x\r\n\r\nSubject: past the header\r\n",
        // Values found in place and values GMime unfolds, side by side.
        "Subject:\t\ttabs around\t \r\nTo: \t a@b.c \t\r\nDate:\tTue, 1 Jul 2003 10:52:37 +0200\t\r\n",
        "Subject: \x0b" "vertical tab\x0c\r\nFrom: \x01" "a@b.c\r\nTo: a@b.c\x7f\r\n",
        "Subject:  \t \r\nMessage-ID: \t<id@x>\t\r\nReferences:   <a@b>   \r\n",
        "Subject: lone\rcarriage return\r\nTo: a@b.c\r\r\nCc: c@d.e\r\n \r\n",
        "Subject: inner   runs \t of\t\tspace\r\nCc:a@b.c,\tc@d.e\r\nMessage-ID:<x@y>\n",
        "Subject:\r\nDate: \r\nFrom:\t\r\nMessage-ID: =?utf-8?q?<enc@x>?=  \r\n",
    };
    for (const QByteArray &block : blocks) {
        SCOPED_TRACE(block.toStdString());
        QByteArray eightBit = block;
        // The 8-bit field must sit inside the header. It goes right after the newline that starts
        // the blank line, or at the end when there is no blank line. For blocks[9], "\n\r\n" is
        // found at the end of "X-Other: x\r\n", so the field lands between that line and the blank
        // line.
        const qsizetype end = eightBit.indexOf("\n\r\n");
        eightBit.insert(end < 0 ? eightBit.size() : end + 1, "X-Note: caf\xe9\r\n");
        EXPECT_EQ(parsed(block), parsed(eightBit));
    }
    // Every other 7-bit control character at either end of a value stays.
    for (char c = 1; c >= 1; c = c == 31 ? 127 : c == 127 ? 0 : char(c + 1)) {
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        SCOPED_TRACE(int(c));
        // Each control byte sits at both ends of the subject and right before the address.
        const QByteArray block = "Subject: " + QByteArray(1, c) + "x" + QByteArray(1, c) + "\r\nTo: " + QByteArray(1, c) + "a@b.c\r\n";
        // Here the 8-bit field is simply appended, since these blocks have no blank line.
        EXPECT_EQ(parsed(block), parsed(block + "X-Note: caf\xe9\r\n"));
        EXPECT_EQ(parsed(block).subject, QString(QLatin1Char(c)) + u'x' + QLatin1Char(c));
    }
    // Of two Subject and two Date fields, the later one wins. The second date, 10:52:37 +0200, is
    // 08:52:37 UTC.
    const TDWImapMessageHeader h = parsed(blocks[0]);
    EXPECT_EQ(h.subject, "second");
    EXPECT_EQ(h.date, QDateTime(QDate(2003, 7, 2), QTime(8, 52, 37), QTimeZone::utc()));
    // Groups are flattened into the list. The address after a group's semicolon is kept, and both
    // To fields add to the list.
    EXPECT_EQ(parsed(blocks[5]).to,
              (QList<TDWImapAddress>{{"", "a@b.c"}, {"", "d@e.f"}, {"B", "b@c.d"}, {"", "g@h.i"}}));
    // Unlike Subject and Date, References keeps its first field. Its folded second line is read as
    // part of it, and the comment is dropped.
    EXPECT_EQ(parsed(blocks[7]).references, (QStringList{"a@b", "c@d"}));
    // A leading blank line ends the header before any field, so the Subject after it is not read.
    EXPECT_TRUE(parsed("\r\nSubject: none, the header is empty\r\n").subject.isNull());
}

} // namespace
