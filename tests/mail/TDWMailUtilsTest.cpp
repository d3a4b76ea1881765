// Gmail's folder and label rules: the flag table, decoding, the labels a user
// may choose, and the mailbox folders written for restores.
#include "mail/TDWMailUtils.h"

#include "MailTestSupport.h"
#include "TestEngineContext.h"
#include "TestSupport.h"

#include "common/TDWEngineContext.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Test paths are UTF-8 literals; converting them this way keeps non-ASCII names such as "Entwürfe"
// intact when compared with the code's QStrings.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// Each case gives foldersWithFlagsFrom a single folder, then checks whether the table gets a row
// for it and which flag names that row holds.
TEST(TDWMailUtils, FolderFlagsBecomeFlagNames)
{
    using F = TDWImapFolderFlag;
    struct Case
    {
        const char *path;
        // Bitwise OR of TDWImapFolderFlag values as a server reports them; 0 leaves the path alone
        // to decide.
        int flags;
        std::optional<QSet<QString>> expected;   // nullopt: left out of the table
    };
    // A NoSelect flag drops a folder even with AllMail set. The bare "[Gmail]" and "[Google Mail]"
    // roots are dropped too. An inbox name in any case becomes "Inbox" without a flag. Names
    // starting with a backslash count only with the matching flag, and "\\Inbox" is dropped even
    // then. An unflagged folder such as "Work" still gets a row, with an empty set.
    const std::vector<Case> cases = {
        {"INBOX", F::TDWImapFolderFlagHasNoChildren, QSet<QString>{"Inbox"}},
        {"Inbox", F::TDWImapFolderFlagInbox, QSet<QString>{"Inbox"}},   // XLIST's name for it
        {"inbox", 0, QSet<QString>{"Inbox"}},
        {"[Gmail]/All Mail", F::TDWImapFolderFlagAllMail, QSet<QString>{"AllMail"}},
        {"[Gmail]/Sent Mail", F::TDWImapFolderFlagSent, QSet<QString>{"Sent"}},
        {"[Gmail]/Drafts", F::TDWImapFolderFlagDrafts, QSet<QString>{"Drafts"}},
        {"[Gmail]/Spam", F::TDWImapFolderFlagSpam, QSet<QString>{"Spam"}},
        {"[Gmail]/Starred", F::TDWImapFolderFlagStarred, QSet<QString>{"Starred"}},
        {"[Google Mail]/Trash", F::TDWImapFolderFlagTrash, QSet<QString>{"Trash"}},
        {"Odd", F::TDWImapFolderFlagSent | F::TDWImapFolderFlagStarred, QSet<QString>{"Sent", "Starred"}},
        {"[Gmail]/Important", F::TDWImapFolderFlagImportant, QSet<QString>{}},
        {"Work", F::TDWImapFolderFlagHasNoChildren, QSet<QString>{}},
        {"Entw&APw-rfe", 0, QSet<QString>{}},
        {"[Gmail]", F::TDWImapFolderFlagNoSelect | F::TDWImapFolderFlagHasChildren, std::nullopt},
        {"[Gmail]", 0, std::nullopt},
        {"[Google Mail]", 0, std::nullopt},
        {"Personal", F::TDWImapFolderFlagNoSelect, std::nullopt},
        {"[Gmail]/All Mail", F::TDWImapFolderFlagAllMail | F::TDWImapFolderFlagNoSelect, std::nullopt},
        {"\\Sent", 0, std::nullopt},
        {"\\Sent", F::TDWImapFolderFlagSent, QSet<QString>{"Sent"}},
        {"\\Draft", 0, std::nullopt},
        {"\\Draft", F::TDWImapFolderFlagDrafts, QSet<QString>{"Drafts"}},
        {"\\Inbox", F::TDWImapFolderFlagInbox, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags));
        const TDWFoldersWithFlags table = TDWMailUtils::foldersWithFlagsFrom({TDWImapFolder{u8(c.path), QChar('/'), c.flags}});
        // nullopt demands no row at all, which differs from a row holding an empty set.
        if (!c.expected) {
            EXPECT_TRUE(table.isEmpty());
            continue;
        }
        // ASSERT so that table.value below is never read for a missing key; the key is the path
        // exactly as given, still encoded for "Entw&APw-rfe".
        ASSERT_EQ(table.keys(), QStringList{u8(c.path)});
        // Both sides are sorted so that the set's iteration order cannot fail the comparison.
        EXPECT_EQ(mailtest::sortedNames(table.value(u8(c.path))), mailtest::sortedNames(*c.expected));
    }
    EXPECT_TRUE(TDWMailUtils::foldersWithFlagsFrom({}).isEmpty());
}

TEST(TDWMailUtils, DecodesFolderPaths)
{
    // Runs between "&" and "-" are modified base64, and "&-" stands for a literal "&", so "A&-B"
    // gives "A&B". Decoding is all or nothing: one bad run anywhere, as "x&!-" after the good
    // "&AGEAYgBj-", returns the whole input unchanged.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"INBOX", "INBOX"},
        {"Entw&APw-rfe", "Entwürfe"},
        {"&AGEAYgBj-", "abc"},
        {"A&-B", "A&B"},
        {"&-&-", "&&"},
        {"[Gmail]/Entw&APw-rfe/&AMQ-", "[Gmail]/Entwürfe/Ä"},
        {"&ZeVnLIqe-", "日本語"},
        // No closing "-": nothing to decode there.
        {"Tom&Jerry", "Tom&Jerry"},
        {"&AGEAYgBj-&more", "abc&more"},
        // A run that is not modified base64 leaves the whole name as it was.
        {"Bad&!!-", "Bad&!!-"},
        {"&AGEA-", "&AGEA-"},
        {"&AGEAYgBj-x&!-", "&AGEAYgBj-x&!-"},
        {"&AGEAYgBj-/&2D0-", "&AGEAYgBj-/&2D0-"},
    };
    for (const auto &[encoded, decoded] : cases)
        EXPECT_EQ(TDWMailUtils::decodedFolderPath(u8(encoded)), u8(decoded)) << encoded;
}

TEST(TDWMailUtils, UserLabelsLeaveOutSpecialFoldersAndChats)
{
    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
    // Any row with a flag name is left out, as are "Chats" directly under either root.
    // "Work/Chats" and the unflagged "[Gmail]/Important" stay.
    const TDWFoldersWithFlags table = {
        {"INBOX", {"Inbox"}},
        {"[Gmail]/All Mail", {"AllMail"}},
        {"[Gmail]/Starred", {"Starred"}},
        {"Flagged Too", {"Starred"}},
        {"[Gmail]/Chats", {}},
        {"[Google Mail]/Chats", {}},
        {"[Gmail]/Important", {}},
        {"work", {}},
        {"Work/Chats", {}},
        {"Entw&APw-rfe", {}},
        {"zebra", {}},
        {"Alpha", {}},
        {"alpha", {}},
        {"Bad&!-", {}},
        // Not UTF-16: two labels, not two "?".
        {"&2D0-", {}},
        {"&3gA-", {}},
    };
    // Case folds to lower case, so "[" comes before the letters.
    const QStringList expected = {"&2D0-", "&3gA-", "[Gmail]/Important", "Alpha", "alpha", "Bad&!-", u8("Entwürfe"), "work", "Work/Chats", "zebra"};
    // The result is decoded and sorted by folded case; "Alpha" and "alpha" both stay, so equal
    // folded names are not merged.
    EXPECT_EQ(TDWMailUtils::userLabelsBasedOnFoldersWithFlags(*engine, table), expected);
    EXPECT_TRUE(TDWMailUtils::userLabelsBasedOnFoldersWithFlags(*engine, {}).isEmpty());
}

TEST(TDWMailUtils, TellsUserLabelsFromSystemFolders)
{
    // Only the inbox, in any case, and paths starting with either root are system folders;
    // "Projects/[Gmail]" is a label because the root is not at its start.
    const std::vector<std::pair<const char *, bool>> cases = {
        {"Work", true},
        {"Entw&APw-rfe", true},
        {"Projects/[Gmail]", true},
        {"INBOX", false},
        {"Inbox", false},
        {"[Gmail]", false},
        {"[Gmail]/Sent Mail", false},
        {"[Google Mail]", false},
        {"[Google Mail]/Sent Mail", false},
        {"[Google Mail]/Chats", false},
    };
    for (const auto &[path, isLabel] : cases)
        EXPECT_EQ(TDWMailUtils::folderPathIsGmailLabel(u8(path)), isLabel) << path;
}

// The "MailboxName" of each folder's Info.plist, read by Python's own reader, not ours.
QStringList mailboxNamesWrittenIn(const QStringList &folders)
{
    QStringList files;
    for (const QString &folder : folders)
        files.append(QDir(folder).filePath(QStringLiteral("Info.plist")));
    // python3 must be on PATH; the file paths follow the script as sys.argv[1:], so the JSON names
    // come back in the order of `folders`.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 QStringList{QStringLiteral("-c"),
                             QStringLiteral("import json, plistlib, sys\n"
                                            "print(json.dumps([plistlib.load(open(f, 'rb'))['MailboxName'] for f in sys.argv[1:]]))")}
                     + files);
    // Waits up to 60000 ms; if python3 cannot start, the exit code check below fails and prints
    // stderr.
    python.waitForFinished(60000);
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QStringList names;
    // Output that is not a JSON array gives an empty list, so the caller's comparison fails
    // instead of crashing.
    for (const QJsonValue &name : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        names.append(name.toString());
    return names;
}

TEST(TDWMailUtils, WritesMailboxFoldersNamedAfterTheFolder)
{
    const QString root = tdwtest::freshDir(QStringLiteral("mailboxes"));
    // The name is the last path component with one final ".mbox" removed: "Q1.2024.mbox" gives
    // "Q1.2024", and a trailing slash is ignored. A name that is only ".mbox" keeps it, and names
    // without the suffix stay whole.
    const std::vector<std::pair<QString, QString>> cases = {
        {"Work.mbox", "Work"},
        {"nested/deeper/Q1.2024.mbox", "Q1.2024"},
        {"Trailing.mbox/", "Trailing"},
        {u8("Entwürfe"), u8("Entwürfe")},
        {".mbox", ".mbox"},
    };
    QStringList folders;
    QStringList expected;
    for (const auto &[relative, name] : cases) {
        folders.append(root + QLatin1Char('/') + relative);
        expected.append(name);
        // ASSERT stops at the first folder that cannot be made, so no Info.plist is read for it.
        ASSERT_TRUE(TDWMailUtils::createMailboxDirectoryAtPath(folders.last(), QStringLiteral("5A4C1B52-0000-4000-8000-000000000001")))
            << relative.toStdString();
    }
    // One python run reads every folder's plist at once.
    EXPECT_EQ(mailboxNamesWrittenIn(folders), expected);
}

TEST(TDWMailUtils, PlacesMessagesUnderTheirDigitPath)
{
    const QString uuid = QStringLiteral("5A4C1B52-0000-4000-8000-000000000001");
    // The digits of number / 1000, least significant first, each become a directory level: 12345 /
    // 1000 = 12 gives "2/1", 100000 gives "0/0/1", and anything under 1000 goes to "0".
    const std::pair<qint64, QString> rows[] = {
        {1, QStringLiteral("0/Messages/1.emlx")},         {999, QStringLiteral("0/Messages/999.emlx")},
        {1000, QStringLiteral("1/Messages/1000.emlx")},   {9999, QStringLiteral("9/Messages/9999.emlx")},
        {10000, QStringLiteral("0/1/Messages/10000.emlx")}, {12345, QStringLiteral("2/1/Messages/12345.emlx")},
        {100000, QStringLiteral("0/0/1/Messages/100000.emlx")},
    };
    for (const auto &[number, path] : rows) {
        SCOPED_TRACE(number);
        EXPECT_EQ(TDWMailUtils::mailboxMessagePath(uuid, number), uuid + QStringLiteral("/Data/") + path);
        // An empty UUID drops the "<uuid>/Data/" prefix and leaves the bare digit path.
        EXPECT_EQ(TDWMailUtils::mailboxMessagePath(QString(), number), path);
        // The folder is the message path without its last component.
        EXPECT_EQ(TDWMailUtils::mailboxMessageFolder(uuid, number), uuid + QStringLiteral("/Data/") + path.section(QLatin1Char('/'), 0, -2));
    }
}

TEST(TDWMailUtils, NamesALabelsMailboxSafely)
{
    EXPECT_EQ(TDWMailUtils::mailboxFolderName(QStringLiteral("Work Projects")), QStringLiteral("Work Projects.mbox"));
    // A "/" in a label is removed, not replaced, so the label cannot make a nested folder.
    EXPECT_EQ(TDWMailUtils::mailboxFolderName(QStringLiteral("Clients/Acme")), QStringLiteral("ClientsAcme.mbox"));
    // ".." gets a "_" prefix before ".mbox" is added, giving "_...mbox", so the name cannot point
    // at the parent directory.
    EXPECT_EQ(TDWMailUtils::mailboxFolderName(QStringLiteral("..")), QStringLiteral("_...mbox"));
    // A label already ending in ".mbox" gets no second suffix.
    EXPECT_EQ(TDWMailUtils::mailboxFolderName(QStringLiteral("Inbox.mbox")), QStringLiteral("Inbox.mbox"));
}

TEST(TDWMailUtils, ReportsAMailboxFolderThatCannotBeMade)
{
    const QString root = tdwtest::freshDir(QStringLiteral("blocked"));
    // A regular file where the parent directory must be makes creating the mailbox fail.
    QFile blocker(root + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    tdwtest::LogCapture log;
    // An empty UUID is enough here, since creation fails before anything is written.
    EXPECT_FALSE(TDWMailUtils::createMailboxDirectoryAtPath(root + QStringLiteral("/file/Work.mbox"), QString()));
    // The logged message quotes the path with curly quotation marks, so the expected text must use
    // the same characters.
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to create directory at “%1/file/Work.mbox”").arg(root)));
}

} // namespace
