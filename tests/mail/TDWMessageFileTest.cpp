// The message file format and its writer: what the file holds, checked by an
// independent reader (Python's email and plistlib), and how an old file is
// replaced.
#include "mail/TDWMessageFile.h"
#include "mail/TDWMessageFileWriter.h"
#include "mail/TDWProcessMessageResultOperation.h"
#include "mail/TDWStoredMessageFile.h"
#include "mail/TDWStoredMessageLiteral.h"

#include "MailStoreFixture.h"
#include "FileSizeLimit.h"
#include "MailTestSupport.h"
#include "MessageFileChecker.h"
#include "TestSupport.h"

#include "common/TDWFileDigest.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWFileLock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/imap/TDWImapBodySink.h"
#include "platform/imap/TDWImapError.h"
#include "platform/imap/TDWImapFlags.h"
#include "status/TDWActivityMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writable(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & S_IWUSR);
}

// Writes a message file as a download does: the server's bytes in chunks of `chunk` bytes.
bool writeMessageFile(const QString &path, const QByteArray &server, qint64 flagWord, qsizetype chunk = 7, TDWError *error = nullptr)
{
    TDWMessageFileWriter writer(path, flagWord);
    if (!writer.open(error))
        return false;
    for (qsizetype at = 0; at < server.size(); at += chunk)
        if (!writer.append(server.constData() + at, std::min(chunk, server.size() - at), error))
            return false;
    return writer.commit(error) && writer.save(error);
}

const QByteArray EightBitMessage = QByteArray("Date: Tue, 03 Mar 2020 10:00:00 +0100\r\n"
                                              "From: Bob <bob@example.org>\r\n"
                                              "Subject: =?UTF-8?B?R3LDvMOfZQ==?= aus Zurich\r\n"
                                              "Content-Type: text/plain; charset=macintosh\r\n"
                                              "\r\n"
                                              "Caf\x8e au lait\r\n"
                                              "a bare \r in a line\r\n");

TEST(TDWMessageFileTest, CountLineIsTheDecimalLengthPaddedToTenCharacters)
{
    EXPECT_EQ(TDWMessageFile::countLine(0), QByteArray("0         \n"));
    EXPECT_EQ(TDWMessageFile::countLine(1234), QByteArray("1234      \n"));
    EXPECT_EQ(TDWMessageFile::countLine(1234567890), QByteArray("1234567890\n"));
    EXPECT_EQ(TDWMessageFile::countLine(12345678901), QByteArray("12345678901\n"));
}

TEST(TDWMessageFileTest, OnlyCarriageReturnsBeforeALineFeedGo)
{
    struct Case
    {
        QByteArray in;
        QByteArray out;
    };
    const Case cases[] = {
        {"", ""},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\nb", "a\nb"},
        {"a\rb\r", "a\rb\r"},
        {"\r\r\n\r\n", "\r\n\n"},
        {"\x8e\xff\r\n", "\x8e\xff\n"},
    };
    for (const Case &c : cases) {
        QByteArray message = c.in;
        TDWMessageFile::convertLineEnds(message);
        EXPECT_EQ(message, c.out) << c.in.toHex().toStdString();
    }
}

TEST(TDWMessageFileTest, FlagWordFromImapFlags)
{
    struct Case
    {
        qint64 imapFlags;
        qint64 word;
    };
    const Case cases[] = {
        {0, 0},
        {TDWImapMessageFlagSeen | TDWImapMessageFlagFlagged, 17},
        {TDWImapMessageFlagAnswered, 4},
        {TDWImapMessageFlagForwarded, 256},
        {TDWImapMessageFlagDeleted | TDWImapMessageFlagDraft | TDWImapMessageFlagMDNSent, 0},
        {0x1ff, 1 | 4 | 16 | 256},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TDWMessageFile::flagWordFromImapFlags(c.imapFlags), c.word) << c.imapFlags;
}

// The server's bytes are stored as they came: no character set is assumed,
// so 8-bit bytes stay single bytes and the count line counts exactly them,
// however the bytes were cut into chunks on the way (a CR LF split too).
TEST(TDWMessageFileTest, TheFileHoldsTheServersBytesWithLineFeedsAndTheirCount)
{
    QByteArray expected = EightBitMessage;
    expected.replace("\r\n", "\n");
    for (const qsizetype chunk : {qsizetype(1), qsizetype(2), qsizetype(7), EightBitMessage.size()}) {
        SCOPED_TRACE(chunk);
        const QString path = tdwtest::freshDir(QStringLiteral("emlx")) + QStringLiteral("/1.emlx");
        TDWError error;
        ASSERT_TRUE(writeMessageFile(path, EightBitMessage, 17, chunk, &error)) << error.description().toStdString();
        const QByteArray file = readAll(path);
        EXPECT_TRUE(file.startsWith(TDWMessageFile::countLine(expected.size()) + expected));
        EXPECT_TRUE(file.contains("Caf\x8e au lait\n"));
        EXPECT_EQ(mailtest::messageFileVerdict(path, EightBitMessage, 17), QString());
    }
}

// Carriage returns at the ends of chunks: only one before a line feed goes,
// wherever the chunk ended.
TEST(TDWMessageFileTest, LineEndsSplitBetweenChunksAreConverted)
{
    const QByteArray server = "Subject: s\r\n\r\na\r\r\nb\rc\r\n\r";
    QByteArray expected = server;
    TDWMessageFile::convertLineEnds(expected);
    for (qsizetype chunk = 1; chunk <= server.size(); ++chunk) {
        const QString path = tdwtest::freshDir(QStringLiteral("emlx")) + QStringLiteral("/1.emlx");
        ASSERT_TRUE(writeMessageFile(path, server, 0, chunk));
        // The property list too: the header block is found across the same splits.
        EXPECT_EQ(readAll(path), TDWMessageFile::countLine(expected.size()) + expected + TDWMessageFile::propertyList(expected, 0, nullptr))
            << "chunks of " << chunk;
    }
}

// A message up to the size a writer holds is written at its commit, a larger
// one as it arrives: the file is the same either way, at the bound, one byte
// past it, and when the bound is crossed within a chunk or by the first one.
TEST(TDWMessageFileTest, TheFileIsTheSameOnBothSidesOfTheHeldSize)
{
    const QByteArray head = "Subject: size\nDate: Wed, 1 Jan 2025 00:00:00 +0000\n\n";
    // What the writer holds counts its count line too.
    const qsizetype largestHeld = TDWMessageFileWriter::MaximumHeld - TDWMessageFile::countLine(0).size();
    for (const qsizetype length : {qsizetype(200), largestHeld - 1, largestHeld, largestHeld + 1, 5 * TDWMessageFileWriter::MaximumHeld}) {
        SCOPED_TRACE(length);
        QByteArray converted = head;
        while (converted.size() < length)
            converted += QByteArray(std::min<qsizetype>(70, length - converted.size() - 1), 'a') + '\n';
        ASSERT_EQ(converted.size(), length);
        const QByteArray server = QByteArray(converted).replace("\n", "\r\n");
        const QByteArray expected = TDWMessageFile::countLine(length) + converted + TDWMessageFile::propertyList(converted, 17, nullptr);
        const QString path = tdwtest::freshDir(QStringLiteral("emlx")) + QStringLiteral("/1.emlx");
        for (const qsizetype chunk : {qsizetype(4096), server.size()}) {
            TDWError error;
            ASSERT_TRUE(writeMessageFile(path, server, 17, chunk, &error)) << error.description().toStdString();
            EXPECT_EQ(readAll(path), expected) << "chunks of " << chunk;
        }
        EXPECT_EQ(mailtest::messageFileVerdict(path, server, 17), QString());
    }
}

// Until it is saved the old file stays whole: the connection thread commits
// the body, the download's writer queue saves it. A writer aborted or let go
// before it is saved leaves nothing.
TEST(TDWMessageFileTest, TheFileAppearsOnlyWhenSaved)
{
    const QString dir = tdwtest::freshDir(QStringLiteral("emlx"));
    const QString path = dir + QStringLiteral("/1.emlx");
    ASSERT_TRUE(writeMessageFile(path, "Subject: old\r\n\r\nold\r\n", 0));
    const QByteArray old = readAll(path);
    const QStringList onlyTheFile{QStringLiteral("1.emlx")};
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed, then let go" : "aborted");
        {
            TDWMessageFileWriter writer(path, 0);
            ASSERT_TRUE(writer.open(nullptr));
            ASSERT_TRUE(writer.append(EightBitMessage.constData(), EightBitMessage.size(), nullptr));
            if (committed)
                ASSERT_TRUE(writer.commit(nullptr));
            else
                writer.abort();
            EXPECT_EQ(readAll(path), old);
        }
        EXPECT_EQ(readAll(path), old);
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), onlyTheFile);
    }

    TDWMessageFileWriter writer(path, 0);
    ASSERT_TRUE(writer.open(nullptr));
    EXPECT_FALSE(writer.save(nullptr)) << "saved before the body was whole";
    ASSERT_TRUE(writer.append(EightBitMessage.constData(), EightBitMessage.size(), nullptr));
    ASSERT_TRUE(writer.commit(nullptr));
    EXPECT_EQ(readAll(path), old);
    ASSERT_TRUE(writer.save(nullptr));
    EXPECT_EQ(mailtest::messageFileVerdict(path, EightBitMessage, 0), QString());
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), onlyTheFile);
}

TEST(TDWMessageFileTest, HeadersThatAreMissingLeaveTheirDefaults)
{
    const QByteArray cases[] = {
        "From: a@example.org\r\n\r\nno subject, no date\r\n",
        "Subject: only headers\r\nDate: Wed, 1 Jan 2025 00:00:00 +0000\r\n",
        "\r\nno header at all\r\n",
        "Subject: \r\n\r\nan empty subject\r\n",
    };
    for (const QByteArray &server : cases) {
        SCOPED_TRACE(server.toStdString());
        const QString path = tdwtest::freshDir(QStringLiteral("emlx")) + QStringLiteral("/1.emlx");
        ASSERT_TRUE(writeMessageFile(path, server, 1));
        EXPECT_EQ(mailtest::messageFileVerdict(path, server, 1), QString());
    }
}

// The subject and date come from their own fields wherever they stand among
// the others, folded or not; look-alike names and continuation lines of
// other fields are not taken for them.
TEST(TDWMessageFileTest, TheSubjectAndDateAreTakenFromTheirOwnFields)
{
    const QByteArray cases[] = {
        "To: a@example.org,\r\n Subject: not this <b@example.org>\r\nX-Subject: nor this\r\nSubject: the =?UTF-8?Q?r=C3=A9al?=\r\n"
        "\tone\r\nX-Date: Thu, 2 Jan 2025 00:00:00 +0000\r\nDATE: Wed,\r\n 1 Jan 2025 10:00:00 +0200\r\n\r\nbody\r\n",
        "Received: from x\r\n\tby y; Mon, 6 Jan 2025 00:00:00 +0000\r\nsubject:lower case, no space\r\n\r\nSubject: in the body\r\n",
    };
    for (const QByteArray &server : cases) {
        SCOPED_TRACE(server.toStdString());
        const QString path = tdwtest::freshDir(QStringLiteral("emlx")) + QStringLiteral("/1.emlx");
        ASSERT_TRUE(writeMessageFile(path, server, 1));
        EXPECT_EQ(mailtest::messageFileVerdict(path, server, 1), QString());
    }
}

// The property list's exact bytes for awkward headers, as files written
// before hold them: a copy with new flags is compared with them byte for
// byte, so the date's and the subject's text may never drift.
TEST(TDWMessageFileTest, ThePropertyListsBytesForAwkwardHeaders)
{
    const auto plist = [](const QByteArray &date, const std::optional<QByteArray> &subject) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n\t<key>date-sent</key>\n\t<real>"
               + date + "</real>\n\t<key>flags</key>\n\t<integer>273</integer>\n"
               + (subject ? "\t<key>subject</key>\n\t<string>" + *subject + "</string>\n" : QByteArray()) + "</dict>\n</plist>\n";
    };
    QByteArray longSubject = "Subject: long";
    QByteArray longText = "long";
    for (int i = 0; i < 300; ++i) {
        longSubject += (i % 10 == 9 ? "\r\n " : " ") + QByteArray::number(i);
        longText += ' ' + QByteArray::number(i);
    }
    const struct
    {
        const char *name;
        QByteArray header;
        QByteArray date;
        std::optional<QByteArray> subject;
    } cases[] = {
        {"plain", "Subject: plain\r\nDate: Tue, 03 Mar 2020 10:00:00 +0100\r\n", "1583226000", "plain"},
        {"encoded words", "Subject: =?UTF-8?B?R3LDvMOfZQ==?= aus =?ISO-8859-1?Q?Z=FCrich?= =?UTF-8?B?8J+Ygg==?=\r\n", "0",
         "Gr\xc3\xbc\xc3\x9f" "e aus Z\xc3\xbcrich\xf0\x9f\x98\x82"},
        {"folded lines", "Subject: a folded\r\n\tsubject\r\n   line\r\nDate: Wed,\r\n 1 Jan 2025 10:00:00\r\n +0200\r\n", "1735718400",
         "a folded\tsubject   line"},
        {"no date, no subject", "From: a@example.org\r\n", "0", std::nullopt},
        {"a broken date", "Date: someday soon\r\nSubject: when\r\n", "0", "when"},
        {"a date out of range", "Date: Tue, 33 Mar 2020 10:00:00 +0100\r\n", "0", std::nullopt},
        {"8-bit bytes", "Subject: Caf\xe9 cr\xc3\xa8me\r\nDate: Tue, 03 Mar 2020 10:00:00 -0800\r\nContent-Type: text/plain; charset=iso-8859-1\r\n",
         "1583258400", "Caf\xc3\xa9 cr\xc3\xa8me"},
        {"markup and a carriage return", "Subject: a < b && c > d =?UTF-8?Q?cr=0Dhere?=\r\n", "0", "a &lt; b &amp;&amp; c &gt; d cr&#13;here"},
        {"the last of each field", "Subject: first\r\nDate: Tue, 03 Mar 2020 10:00:00 +0100\r\nSubject: second\r\n"
                                   "Date: Wed, 1 Jan 2025 00:00:00 +0000\r\n", "1735689600", "second"},
        {"a very long subject", longSubject + "\r\n", "0", longText},
        {"names in any case, and names near them", "X-Subject: not this\r\nsubject: lower\r\nSubjekt: nor this\r\n"
                                                   "DATE: Tue, 03 Mar 2020 10:00:00 +0100\r\nX-Date: Wed, 1 Jan 2025 00:00:00 +0000\r\nSubjects: nor these\r\n",
         "1583226000", "lower"},
    };
    // Chunks of one byte split the empty line after the header too.
    for (const auto &c : cases)
        for (const qsizetype chunk : {1, 7, 4096}) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            const QString path = tdwtest::freshDir(QStringLiteral("emlx")) + QStringLiteral("/1.emlx");
            ASSERT_TRUE(writeMessageFile(path, c.header + "\r\nbody\r\n\r\nSubject: in the body\r\n", 273, chunk));
            const QByteArray file = readAll(path);
            const qsizetype list = file.indexOf("<?xml");
            ASSERT_GT(list, 0);
            EXPECT_EQ(file.sliced(list).toStdString(), plist(c.date, c.subject).toStdString());
        }
}

// A subject with control characters still gives a readable property list.
TEST(TDWMessageFileTest, ASubjectWithControlCharactersIsStoredWithoutThem)
{
    const QString path = tdwtest::freshDir(QStringLiteral("emlx")) + QStringLiteral("/1.emlx");
    ASSERT_TRUE(writeMessageFile(path, "Subject: bell\x07 and =?UTF-8?Q?esc=1B?=\r\n\r\nbody\r\n", 0));
    EXPECT_TRUE(readAll(path).contains("<string>bell and esc</string>"));
}

// A message whose file exists already (its flags changed, not its bytes):
// the copy with new flags is byte for byte the file a download with those
// flags writes, whatever the message holds and however long it is.
TEST(TDWStoredMessageFileTest, TheCopyWithNewFlagsIsTheFileADownloadWrites)
{
    QByteArray large = "Subject: large\r\nDate: Wed, 1 Jan 2025 00:00:00 +0000\r\n\r\n";
    for (int i = 0; large.size() < 700 * 1024; ++i)
        large += "line " + QByteArray::number(i) + "\r\n";
    const QByteArray cases[] = {
        "Subject: s\r\nDate: Tue, 03 Mar 2020 10:00:00 +0100\r\n\r\na\r\r\nb\rc\r\n\r",
        "From: a@example.org\r\n\r\nno subject, no date\r\n",
        "Subject: only headers\r\n",
        "",
        "Subject: bell\x07 and =?UTF-8?Q?esc=1B?=\r\n\r\nbody\r\n",
        large,
    };
    for (const QByteArray &server : cases) {
        SCOPED_TRACE(server.left(60).toStdString());
        const QString dir = tdwtest::freshDir(QStringLiteral("emlx"));
        const QString stored = dir + QStringLiteral("/1.emlx");
        const QString downloaded = dir + QStringLiteral("/2.emlx");
        const QString copied = dir + QStringLiteral("/3.emlx");
        ASSERT_TRUE(writeMessageFile(stored, server, 0, 4096));
        ASSERT_TRUE(TDWFileLock::setLocked(stored, true));
        ASSERT_TRUE(writeMessageFile(downloaded, server, 17, 4096));
        TDWMessageFileWriter writer(copied, 17);
        ASSERT_TRUE(TDWStoredMessageFile(stored).copyInto(writer));
        EXPECT_FALSE(QFileInfo::exists(copied)) << "in place before it was saved";
        ASSERT_TRUE(writer.save(nullptr));
        EXPECT_EQ(readAll(copied), readAll(downloaded));
    }
}

// A stored file that is missing, not whole, not one the writer makes or holds
// 8-bit bytes is not copied (the message is downloaded instead), and nothing
// is left where the copy would have gone.
TEST(TDWStoredMessageFileTest, AFileThatIsNotWholeIsNotCopied)
{
    const QByteArray server = "Subject: kept\r\nDate: Wed, 1 Jan 2025 00:00:00 +0000\r\n\r\nbody\r\n";
    const QByteArray converted = "Subject: kept\nDate: Wed, 1 Jan 2025 00:00:00 +0000\n\nbody\n";
    const std::pair<const char *, std::function<QByteArray(const QByteArray &)>> damages[] = {
        {"missing", [](const QByteArray &) { return QByteArray(); }},
        {"empty", [](const QByteArray &) { return QByteArray(""); }},
        {"cut short", [](const QByteArray &file) { return file.left(file.size() - 10); }},
        {"cut in the message", [&](const QByteArray &file) { return file.left(11 + converted.size() / 2); }},
        {"count one less", [&](const QByteArray &file) { return TDWMessageFile::countLine(converted.size() - 1) + file.mid(11); }},
        {"count one more", [&](const QByteArray &file) { return TDWMessageFile::countLine(converted.size() + 1) + file.mid(11); }},
        {"count not padded", [&](const QByteArray &file) { return QByteArray::number(converted.size()) + '\n' + file.mid(11); }},
        {"subject changed", [](const QByteArray &file) { return QByteArray(file).replace("Subject: kept", "Subject: kelp"); }},
        {"flags not a number", [](const QByteArray &file) { return QByteArray(file).replace("<integer>0</integer>", "<string>0</string>"); }},
        {"no property list", [&](const QByteArray &) { return TDWMessageFile::countLine(converted.size()) + converted; }},
        {"bytes after it", [](const QByteArray &file) { return file + '\n'; }},
        {"8-bit bytes", [](const QByteArray &file) { return QByteArray(file).replace("body", "b\xe9" "dy"); }},
    };
    for (const auto &[name, damage] : damages) {
        SCOPED_TRACE(name);
        const QString dir = tdwtest::freshDir(QStringLiteral("emlx"));
        const QString stored = dir + QStringLiteral("/1.emlx");
        ASSERT_TRUE(writeMessageFile(stored, server, 0));
        const QByteArray whole = readAll(stored);
        ASSERT_TRUE(whole.startsWith(TDWMessageFile::countLine(converted.size()) + converted));
        const QByteArray damaged = damage(whole);
        QFile::remove(stored);
        if (!damaged.isNull()) {
            QFile file(stored);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(damaged) == damaged.size());
        }
        TDWMessageFileWriter writer(dir + QStringLiteral("/2.emlx"), 17);
        EXPECT_FALSE(TDWStoredMessageFile(stored).copyInto(writer));
        EXPECT_FALSE(writer.save(nullptr));
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), damaged.isNull() ? QStringList() : QStringList{QStringLiteral("1.emlx")});
    }
}

// A stored message sent back to a server: exactly the server's bytes (its CR
// LF line ends restored, bare CRs and 8-bit bytes as they were), of the length
// announced, whatever room each read has, and the same again after a rewind.
TEST(TDWStoredMessageLiteralTest, GivesBackTheServersBytes)
{
    QByteArray large = "Subject: large\r\n\r\n";
    for (int i = 0; large.size() < 300 * 1024; ++i)
        large += "line " + QByteArray::number(i) + "\r\n";
    const QByteArray cases[] = {"Subject: s\r\n\r\na\r\r\nb\rc\r\n\r", "\r\n\r\n", "no line end", "", EightBitMessage, large};
    for (const QByteArray &server : cases) {
        SCOPED_TRACE(server.left(40).toStdString());
        const QString stored = tdwtest::freshDir(QStringLiteral("emlx")) + QStringLiteral("/1.emlx");
        ASSERT_TRUE(writeMessageFile(stored, server, 0, 4096));
        TDWError error;
        const std::unique_ptr<TDWStoredMessageLiteral> literal = TDWStoredMessageLiteral::open(stored, &error);
        ASSERT_TRUE(literal) << error.description().toStdString();
        EXPECT_EQ(literal->size(), server.size());
        for (const qint64 room : {2, 3, 7, 65536}) {
            SCOPED_TRACE(room);
            ASSERT_TRUE(literal->rewind(&error));
            QByteArray sent;
            QByteArray buffer(room, '\0');
            for (qint64 n; (n = literal->read(buffer.data(), room, &error)) > 0;) {
                ASSERT_LE(n, room);
                sent += buffer.left(n);
            }
            EXPECT_TRUE(error.isNull()) << error.description().toStdString();
            EXPECT_EQ(sent, server);
        }
    }
}

TEST(TDWStoredMessageLiteralTest, AFileThatIsNotWholeIsRefused)
{
    const QByteArray server = "Subject: kept\r\n\r\nbody\r\n";
    const std::pair<const char *, std::function<QByteArray(const QByteArray &)>> damages[] = {
        {"missing", [](const QByteArray &) { return QByteArray(); }},
        {"cut in the message", [](const QByteArray &file) { return file.left(15); }},
        {"count not padded", [](const QByteArray &file) { return "19\n" + file.mid(11); }},
    };
    for (const auto &[name, damage] : damages) {
        SCOPED_TRACE(name);
        const QString stored = tdwtest::freshDir(QStringLiteral("emlx")) + QStringLiteral("/1.emlx");
        ASSERT_TRUE(writeMessageFile(stored, server, 0));
        const QByteArray damaged = damage(readAll(stored));
        QFile::remove(stored);
        if (!damaged.isNull()) {
            QFile file(stored);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(damaged) == damaged.size());
        }
        TDWError error;
        EXPECT_FALSE(TDWStoredMessageLiteral::open(stored, &error));
        EXPECT_EQ(error.code(), TDWImapError::File);
        EXPECT_EQ(int(error.scope()), int(TDWError::Scope::Item));
    }
}

// One byte with its high bit set anywhere in the message part, whatever the
// message's length, keeps the file from being copied; the same file without it
// is copied.
TEST(TDWStoredMessageFileTest, AnyEightBitByteInTheMessageKeepsItFromBeingCopied)
{
    const qsizetype headers = QByteArray("Subject: s\n\n").size();
    for (qsizetype length = 1; length <= 20; ++length) {
        const QString dir = tdwtest::freshDir(QStringLiteral("emlx"));
        const QString stored = dir + QStringLiteral("/1.emlx");
        ASSERT_TRUE(writeMessageFile(stored, "Subject: s\r\n\r\n" + QByteArray(length, 'a'), 0));
        const QByteArray whole = readAll(stored);
        TDWMessageFileWriter intact(dir + QStringLiteral("/2.emlx"), 17);
        EXPECT_TRUE(TDWStoredMessageFile(stored).copyInto(intact)) << length;
        intact.abort();
        for (qsizetype at = 0; at < length; ++at) {
            QByteArray damaged = whole;
            damaged[TDWMessageFile::countLine(0).size() + headers + at] = char(0x80 | 'a');
            QFile::remove(stored);
            QFile file(stored);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(damaged) == damaged.size());
            file.close();
            TDWMessageFileWriter writer(dir + QStringLiteral("/2.emlx"), 17);
            EXPECT_FALSE(TDWStoredMessageFile(stored).copyInto(writer)) << length << " " << at;
        }
    }
}

class ProcessMessageResultTest : public MailStoreFixture
{
protected:
    void SetUp() override
    {
        MailStoreFixture::SetUp();
        auto doc = TDWDoc::newWithMoc(*m_moc, m_mailStore);
        doc->setDocId(QStringLiteral("1001"));
        doc->setDocType(QStringLiteral("message"));
        doc->setService(QStringLiteral("mail"));
        doc->setAccountUsername(Alice);
        auto revision = TDWDocRev::newWithMoc(*m_moc, m_mailStore);
        revision->setDoc(doc);
        revision->setFilePath(QStringLiteral("alice/Hello/1001.emlx"));
        revision->setTitle(QStringLiteral("Hello"));
        revision->setExportStatus(TDWDocRev::DownloadPending);
        revision->setLatest(true);
        revision->setIsUnread(true);
        revision->setStarred(true);
        save();
        m_revisionId = revision->objectID();
        m_path = QDir(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail"))).filePath(revision->filePath());
        TDWLog::setObserver([this](const QString &line) { m_log.append(line); });
    }

    void TearDown() override
    {
        TDWLog::setObserver({});
        MailStoreFixture::TearDown();
    }

    // Downloads `server` for the revision as the download does: its file
    // prepared, the bytes streamed in through a body sink (unless the download
    // failed first with `downloadError`), and what came of it recorded;
    // `afterDownload` runs between the two.
    void process(const QByteArray &server, const TDWError &downloadError = {}, const std::function<void()> &afterDownload = {})
    {
        auto result = std::make_shared<TDWProcessMessageResultOperation>(*m_engine, m_revisionId);
        const std::shared_ptr<TDWMessageFileWriter> file = result->prepareFile();
        ASSERT_TRUE(file);
        TDWImapBodySink sink(file);
        TDWError error = downloadError;
        if (error.isNull()) {
            sink.begin(server.size());
            sink.write(server.constData(), server.size());
            sink.commit(&error);
        }
        if (afterDownload)
            afterDownload();
        result->setInputError(error);
        result->start();
        ASSERT_TRUE(result->isFinished());
    }

    // The message downloaded for the revision and its file saved, not yet
    // recorded: as the download's lanes and writers leave it for the recorder.
    std::shared_ptr<TDWProcessMessageResultOperation> savedDownload(const QByteArray &server)
    {
        auto result = std::make_shared<TDWProcessMessageResultOperation>(*m_engine, m_revisionId);
        const std::shared_ptr<TDWMessageFileWriter> file = result->prepareFile();
        EXPECT_TRUE(file);
        if (!file)
            return result;
        TDWImapBodySink sink(file);
        TDWError error;
        sink.begin(server.size());
        sink.write(server.constData(), server.size());
        EXPECT_TRUE(sink.commit(&error)) << error.description().toStdString();
        result->saveFile();
        return result;
    }

    qint64 savedStatus()
    {
        const auto moc = m_engine->masterStore().newMoc();
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(m_revisionId, nullptr));
        return revision ? revision->exportStatus() : -1;
    }

    // A good earlier backup of the message, locked as backups are.
    void writeOldBackup()
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(m_path).path()));
        ASSERT_TRUE(writeMessageFile(m_path, "From: a@example.org\r\n\r\nthe old copy\r\n", 1));
        ASSERT_TRUE(TDWFileLock::setLocked(m_path, true));
    }

    TDWManagedObjectID m_revisionId;
    QString m_path;
    QStringList m_log;
};

TEST_F(ProcessMessageResultTest, AMessageIsStoredLockedAndRecordedBackedUp)
{
    m_engine->defaults().setBool(true, QStringLiteral("lockBackupFiles"));
    process(EightBitMessage);
    EXPECT_EQ(savedStatus(), TDWDocRev::BackedUp);
    EXPECT_FALSE(writable(m_path));
    // No IMAP flags were stored: unread and starred give flagged only.
    EXPECT_EQ(mailtest::messageFileVerdict(m_path, EightBitMessage, 16), QString());
}

TEST_F(ProcessMessageResultTest, ALockedOldFileIsReplacedAndTheSettingDecidesTheNewLock)
{
    for (const bool lock : {true, false}) {
        SCOPED_TRACE(lock);
        writeOldBackup();
        m_engine->defaults().setBool(lock, QStringLiteral("lockBackupFiles"));
        process(EightBitMessage);
        EXPECT_EQ(savedStatus(), TDWDocRev::BackedUp);
        EXPECT_EQ(mailtest::messageFileVerdict(m_path, EightBitMessage, 16), QString());
        EXPECT_EQ(writable(m_path), !lock);
    }
}

// The file is locked (or not) as it takes its name on the writer, not later
// by the recorder: no one sees it writable under its name in between.
TEST_F(ProcessMessageResultTest, AFileTakesItsNameLockedAsTheSettingAsks)
{
    for (const bool lock : {true, false}) {
        SCOPED_TRACE(lock);
        m_engine->defaults().setBool(lock, QStringLiteral("lockBackupFiles"));
        const auto result = savedDownload(EightBitMessage);
        EXPECT_EQ(writable(m_path), !lock);
        TDWProcessMessageResultOperation::record(*m_engine, {result.get()});
        EXPECT_EQ(savedStatus(), TDWDocRev::BackedUp);
        EXPECT_EQ(writable(m_path), !lock);
        EXPECT_EQ(mailtest::messageFileVerdict(m_path, EightBitMessage, 16), QString());
    }
}

// An answer without data, a failed download and a file that cannot be
// written all leave the earlier backup whole: it is never removed first.
TEST_F(ProcessMessageResultTest, AFailureKeepsTheOldFile)
{
    writeOldBackup();
    const QByteArray old = readAll(m_path);

    process(QByteArray());
    EXPECT_EQ(savedStatus(), TDWDocRev::DownloadFailed);
    EXPECT_EQ(readAll(m_path), old);
    EXPECT_TRUE(m_log.contains(QStringLiteral("ERROR: Unable to retrieve message: The server sent no content for the message.")));

    process(QByteArray(), TDWImapError::make(TDWImapError::Cancelled, QStringLiteral("gone")));
    EXPECT_EQ(savedStatus(), TDWDocRev::DownloadFailed);
    EXPECT_EQ(readAll(m_path), old);
    EXPECT_TRUE(m_log.contains(QStringLiteral("ERROR: Unable to retrieve message: gone")));

    // A folder that refuses new files: the temporary file cannot be made
    // (permissions do not hold back the superuser).
    if (::geteuid() == 0)
        return;
    const QString folder = QFileInfo(m_path).path();
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    process(EightBitMessage);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(savedStatus(), TDWDocRev::DownloadFailed);
    EXPECT_EQ(readAll(m_path), old);
    EXPECT_TRUE(m_log.contains(QStringLiteral("ERROR: Failed to write message to “%1”").arg(m_path)));
}

// A disk that fills while the message is written, one held until its commit
// or one written as it arrives: the download failed, the old file stays whole
// and nothing is left beside it.
TEST_F(ProcessMessageResultTest, ADiskThatFillsIsAFailedDownloadThatKeepsTheOldFile)
{
    QByteArray large = "Subject: large\r\n\r\n";
    while (large.size() < 4 * TDWMessageFileWriter::MaximumHeld)
        large += "a line of a large message\r\n";
    for (const QByteArray &server : {EightBitMessage, large}) {
        SCOPED_TRACE(server.size());
        writeOldBackup();
        const QByteArray old = readAll(m_path);
        m_log.clear();
        // Until the download is over: the store records what came of it.
        std::optional<FileSizeLimit> full(std::in_place, rlim_t(server.size() / 2));
        process(server, {}, [&full] { full.reset(); });
        EXPECT_EQ(savedStatus(), TDWDocRev::DownloadFailed);
        EXPECT_EQ(readAll(m_path), old);
        EXPECT_EQ(QDir(QFileInfo(m_path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(m_path).fileName()});
        EXPECT_TRUE(m_log.contains(QStringLiteral("ERROR: Failed to write message to “%1”").arg(m_path)));
    }
}

// The complete file takes its name only after the download, on the writer
// queue: when it cannot, the download failed and nothing of it is left.
TEST_F(ProcessMessageResultTest, AFileThatCannotTakeItsNameIsAFailedDownload)
{
    process(EightBitMessage, {}, [this] { ASSERT_TRUE(QDir().mkpath(m_path)); });
    EXPECT_EQ(savedStatus(), TDWDocRev::DownloadFailed);
    EXPECT_TRUE(QFileInfo(m_path).isDir());
    EXPECT_EQ(QDir(QFileInfo(m_path).path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(m_log.contains(QStringLiteral("ERROR: Failed to write message to “%1”").arg(m_path)));
}

// The size and digest recorded for the backed-up file are those of its bytes
// on disk, for a message held whole until its commit and for one streamed.
TEST_F(ProcessMessageResultTest, TheRecordedDigestIsThatOfTheFileOnDisk)
{
    const QByteArray head = "Subject: size\r\n\r\n";
    for (const qsizetype lines : {qsizetype(3), 3 * TDWMessageFileWriter::MaximumHeld / 64}) {
        SCOPED_TRACE(lines);
        QByteArray server = head;
        for (qsizetype line = 0; line < lines; ++line)
            server += QByteArray::number(line).rightJustified(62, 'x') + "\r\n";
        process(server);
        TDWError error;
        const std::optional<TDWFileDigest> onDisk = TDWFileDigest::ofFile(m_path, &error);
        ASSERT_TRUE(onDisk) << error.description().toStdString();
        const auto moc = m_engine->masterStore().newMoc();
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(m_revisionId, nullptr));
        ASSERT_TRUE(revision);
        const std::optional<TDWFileDigest> recorded = revision->recordedFile();
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->size(), onDisk->size());
        EXPECT_EQ(recorded->digest().toHex(), onDisk->digest().toHex());
    }
}

// The status is recorded as a saved revision would be, modification date
// included; a revision removed while its message downloaded is told as gone
// and nothing is recorded for it.
TEST_F(ProcessMessageResultTest, TheStatusIsRecordedWithItsDateAndARemovedRevisionIsLeftOut)
{
    const QDateTime recorded = QDateTime(QDate(2030, 5, 6), QTime(7, 8, 9), QTimeZone::utc());
    TDWClock::setNowProvider([recorded] { return recorded; });
    process(EightBitMessage);
    TDWClock::setNowProvider({});
    const auto moc = m_engine->masterStore().newMoc();
    const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(m_revisionId, nullptr));
    ASSERT_TRUE(revision);
    EXPECT_EQ(revision->exportStatus(), TDWDocRev::BackedUp);
    EXPECT_EQ(revision->dateValue(QStringLiteral("modifiedDate")), recorded);

    process(EightBitMessage, {}, [&] {
        moc->deleteObject(revision);
        ASSERT_TRUE(moc->save(nullptr));
    });
    EXPECT_EQ(savedStatus(), -1);
    EXPECT_TRUE(m_log.filter(QStringLiteral("Unable to save")).isEmpty());
}

// A save that fails tells the monitor no status as recorded: the revision
// keeps the status it had, and the monitor is left to look it up itself.
TEST_F(ProcessMessageResultTest, AStatusTheStoreRefusedIsNotToldAsRecorded)
{
    m_moc->addSqlToSave(m_mailStore, QStringLiteral("CREATE TRIGGER \"refuseStatus\" BEFORE UPDATE ON \"DocRev\" BEGIN SELECT RAISE(ABORT, 'refused'); END"), {});
    save();
    const auto result = savedDownload(EightBitMessage);
    TDWActivityMonitor monitor(m_engine->masterStore());
    m_engine->setActivityMonitor(&monitor);
    std::optional<TDWProcessMessageResultOperation::Ended> told;
    TDWProcessMessageResultOperation::record(*m_engine, {result.get()}, [&told](const TDWProcessMessageResultOperation::Ended &ended) { told = ended; });
    m_engine->setActivityMonitor(nullptr);

    EXPECT_FALSE(m_log.filter(QStringLiteral("ERROR: Unable to save message status")).isEmpty());
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->isEmpty());
    EXPECT_EQ(savedStatus(), TDWDocRev::DownloadPending);
}

// One batch recorded together: more revisions than one statement records,
// each with its own file's size and digest and the batch's date; one that
// held its status already keeps its date but takes its new file's facts; a
// failed download takes its status alone; one removed meanwhile is left out,
// and only it is not told as recorded.
TEST_F(ProcessMessageResultTest, ABatchRecordsEachRevisionWithItsOwnFile)
{
    const QDateTime before = day(1);
    const QDateTime recorded = day(2);
    enum Kind { New, AlreadyBackedUp, Failed, Removed };
    struct Case
    {
        Kind kind;
        TDWDocRev::Ptr revision;
        std::shared_ptr<TDWProcessMessageResultOperation> result;
        QString path;
    };
    QList<Case> cases;
    TDWClock::setNowProvider([before] { return before; });
    for (int i = 0; i < 150; ++i) {
        const Kind kind = i == 40 ? AlreadyBackedUp : i == 70 ? Failed : i == 100 ? Removed : New;
        auto doc = TDWDoc::newWithMoc(*m_moc, m_mailStore);
        doc->setDocId(QString::number(2000 + i));
        doc->setService(QStringLiteral("mail"));
        doc->setAccountUsername(Alice);
        auto revision = TDWDocRev::newWithMoc(*m_moc, m_mailStore);
        revision->setDoc(doc);
        revision->setFilePath(QStringLiteral("alice/Batch/%1.emlx").arg(2000 + i));
        revision->setExportStatus(kind == AlreadyBackedUp ? TDWDocRev::BackedUp : TDWDocRev::DownloadPending);
        revision->setLatest(true);
        cases.append({kind, revision, nullptr, {}});
    }
    save();
    TDWClock::setNowProvider({});
    for (qsizetype i = 0; i < cases.size(); ++i) {
        Case &c = cases[i];
        c.result = std::make_shared<TDWProcessMessageResultOperation>(*m_engine, c.revision->objectID());
        const std::shared_ptr<TDWMessageFileWriter> file = c.result->prepareFile();
        ASSERT_TRUE(file);
        c.path = QDir(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail"))).filePath(c.revision->filePath());
        if (c.kind == Failed) {
            c.result->setInputError(TDWImapError::make(TDWImapError::Cancelled, QStringLiteral("gone")));
            continue;
        }
        // Messages of different lengths and bytes.
        const QByteArray server = "Subject: " + QByteArray::number(i) + "\r\n\r\n" + QByteArray(i + 1, char('a' + i % 26)) + "\r\n";
        TDWImapBodySink sink(file);
        TDWError error;
        sink.begin(server.size());
        sink.write(server.constData(), server.size());
        ASSERT_TRUE(sink.commit(&error)) << error.description().toStdString();
        c.result->saveFile();
    }
    for (const Case &c : std::as_const(cases))
        if (c.kind == Removed)
            m_moc->deleteObject(c.revision);
    save();

    QList<TDWProcessMessageResultOperation *> results;
    for (const Case &c : std::as_const(cases))
        results.append(c.result.get());
    TDWClock::setNowProvider([recorded] { return recorded; });
    TDWActivityMonitor monitor(m_engine->masterStore());
    m_engine->setActivityMonitor(&monitor);
    QHash<TDWManagedObjectID, qint64> told;
    TDWProcessMessageResultOperation::record(*m_engine, results, [&told](const TDWProcessMessageResultOperation::Ended &ended) {
        for (const auto &[revision, status] : ended)
            told.insert(revision.docRevId, status);
    });
    m_engine->setActivityMonitor(nullptr);
    TDWClock::setNowProvider({});
    EXPECT_TRUE(m_log.filter(QStringLiteral("Unable to save")).isEmpty());
    // Each told with the status recorded; the removed one not at all.
    EXPECT_EQ(told.size(), cases.size() - 1);
    for (const Case &c : std::as_const(cases))
        EXPECT_EQ(told.value(c.revision->objectID(), -1), c.kind == Removed ? -1 : c.kind == Failed ? TDWDocRev::DownloadFailed : TDWDocRev::BackedUp);

    const auto moc = m_engine->masterStore().newMoc();
    for (const Case &c : std::as_const(cases)) {
        SCOPED_TRACE(c.revision->filePath().toStdString());
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(c.revision->objectID(), nullptr));
        if (c.kind == Removed) {
            EXPECT_FALSE(revision);
            continue;
        }
        ASSERT_TRUE(revision);
        EXPECT_EQ(revision->exportStatus(), c.kind == Failed ? TDWDocRev::DownloadFailed : TDWDocRev::BackedUp);
        EXPECT_EQ(revision->dateValue(QStringLiteral("modifiedDate")), c.kind == AlreadyBackedUp ? before : recorded);
        const std::optional<TDWFileDigest> file = revision->recordedFile();
        if (c.kind == Failed) {
            EXPECT_FALSE(file);
            continue;
        }
        TDWError error;
        const std::optional<TDWFileDigest> onDisk = TDWFileDigest::ofFile(c.path, &error);
        ASSERT_TRUE(onDisk) << error.description().toStdString();
        ASSERT_TRUE(file);
        EXPECT_EQ(file->size(), onDisk->size());
        EXPECT_EQ(file->digest().toHex(), onDisk->digest().toHex());
    }
}

// The facts a download prepares its file with, read for many revisions in
// one query, are those each one's own query reads: revisions with and
// without an item, flags, unread and starred marks, a status and a path; a
// removed revision and a row id never used are left out; the ids asked for
// in any order, one of them twice.
TEST_F(ProcessMessageResultTest, FactsReadTogetherAreEachRevisionsOwn)
{
    struct Case
    {
        bool withDoc;
        QVariant flags;
        QVariant unread;
        QVariant starred;
        QVariant exportStatus;
        QString filePath;
    };
    const QList<Case> cases{
        {true, qlonglong(TDWImapMessageFlagSeen | TDWImapMessageFlagFlagged), false, true, qlonglong(TDWDocRev::DownloadPending), QStringLiteral("alice/A/1.emlx")},
        {true, qlonglong(TDWImapMessageFlagAnswered), true, false, qlonglong(TDWDocRev::DownloadFailed), QStringLiteral("alice/B/2.emlx")},
        {true, QVariant(), false, true, QVariant(), QStringLiteral("alice/C/3.emlx")},
        {true, QVariant(), true, false, qlonglong(TDWDocRev::DownloadPending), QStringLiteral("alice/C/3b.emlx")},
        {true, QVariant(), QVariant(), QVariant(), qlonglong(TDWDocRev::BackedUp), QString()},
        {false, qlonglong(TDWImapMessageFlagSeen), false, false, qlonglong(TDWDocRev::DownloadPending), QStringLiteral("alice/D/4.emlx")},
    };
    QList<TDWDocRev::Ptr> revisions;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        auto revision = TDWDocRev::newWithMoc(*m_moc, m_mailStore);
        if (c.withDoc) {
            auto doc = TDWDoc::newWithMoc(*m_moc, m_mailStore);
            doc->setDocId(QString::number(3000 + i));
            doc->setService(QStringLiteral("mail"));
            doc->setAccountUsername(Alice);
            revision->setDoc(doc);
        }
        revision->setMessageFlags(c.flags);
        revision->setValue(QStringLiteral("isUnread"), c.unread);
        revision->setValue(QStringLiteral("starred"), c.starred);
        revision->setValue(QStringLiteral("exportStatus"), c.exportStatus);
        if (!c.filePath.isNull())
            revision->setFilePath(c.filePath);
        revisions.append(revision);
    }
    auto removed = TDWDocRev::newWithMoc(*m_moc, m_mailStore);
    removed->setFilePath(QStringLiteral("alice/E/5.emlx"));
    save();
    const TDWManagedObjectID removedId = removed->objectID();
    m_moc->deleteObject(removed);
    save();

    // Out of order, one of them twice.
    QList<qint64> rows{m_revisionId.rowId(), removedId.rowId(), removedId.rowId() + 1000};
    for (const TDWDocRev::Ptr &revision : std::as_const(revisions))
        rows.prepend(revision->objectID().rowId());
    rows.append(revisions[2]->objectID().rowId());
    const auto together = TDWProcessMessageResultOperation::readFacts(*m_engine, m_mailStore->identifier(), rows);
    ASSERT_TRUE(together);
    EXPECT_EQ(together->size(), cases.size() + 1);
    EXPECT_FALSE(together->contains(removedId.rowId()));
    EXPECT_FALSE(TDWProcessMessageResultOperation::readFacts(*m_engine, removedId));
    for (const qint64 row : std::as_const(rows)) {
        SCOPED_TRACE(row);
        const auto own = TDWProcessMessageResultOperation::readFacts(*m_engine, TDWManagedObjectID::permanent(m_mailStore->identifier(), QStringLiteral("DocRev"), row));
        ASSERT_EQ(own.has_value(), together->contains(row));
        if (own) {
            EXPECT_TRUE(*own == together->value(row));
        }
    }
    // What each holds, so that a column read in the wrong place fails both.
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case &c = cases[i];
        const TDWProcessMessageResultOperation::Facts facts = together->value(revisions[i]->objectID().rowId());
        EXPECT_EQ(facts.docFound, c.withDoc);
        EXPECT_EQ(facts.docId, c.withDoc ? QString::number(3000 + i) : QString());
        EXPECT_EQ(facts.accountUsername, c.withDoc ? Alice : QString());
        EXPECT_EQ(facts.service, c.withDoc ? QStringLiteral("mail") : QString());
        EXPECT_EQ(facts.filePath, c.filePath);
        EXPECT_EQ(facts.exportStatus, c.exportStatus.isNull() ? 0 : c.exportStatus.toLongLong());
        EXPECT_EQ(facts.flagWord, TDWMessageFile::flagWordFor(c.flags, c.unread.toBool(), c.starred.toBool()));
    }
    const TDWProcessMessageResultOperation::Facts first = together->value(m_revisionId.rowId());
    EXPECT_EQ(first.filePath, QStringLiteral("alice/Hello/1001.emlx"));
    EXPECT_EQ(first.docId, QStringLiteral("1001"));
}

} // namespace
