/*
 * Pins the rules of TDWFileUtils for turning titles into file names and names into folders and
 * files. generateFilenameFromString's character filter, space shortening, 32-character cut and
 * extension handling are checked row by row and against every ASCII character's category, along
 * with rules every result keeps. The creators number past whatever already holds a name, plain
 * files and dangling links included, and threads racing on one title get distinct folders. Further
 * tests cover how failures are reported, which names dirName takes as based on a title, temporary
 * folders, emptyDir's view of hidden entries, and path comparison through links, dot segments and
 * trailing slashes.
 */
#include "common/TDWFileUtils.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Wraps QString::repeated so the rows below read as repeated(text, count).
QString repeated(const QString &text, int times)
{
    return text.repeated(times);
}

// A letter outside the basic plane (CJK Extension B): two UTF-16 units, kept by the filter.
const QString wideLetter = QString::fromUcs4(U"\U00020000");

// Makes an empty file; an ASSERT in a void helper ends only this helper, not the calling test.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace

TEST(TDWFileUtils, GeneratesSafeFileNames)
{
    // One title and extension with the exact name expected; what labels the row in the failure
    // trace.
    struct Row
    {
        const char *what;
        QString title;
        QString extension;
        QString expected;
    };
    // A title left empty by the filter becomes "blank", and a name starting with a full stop gets
    // a "_" in front, so "." and ".." never come out. In the 40-character row, the first 32
    // characters end in the space after "abcdefghi"; the cut keeps that space and trimming removes
    // it before ".pdf" is added.
    const Row rows[] = {
        {"punctuation only", QStringLiteral("???"), {}, QStringLiteral("blank")},
        {"empty title", QString(), QStringLiteral("pdf"), QStringLiteral("blank.pdf")},
        {"blank stays blank", QStringLiteral("blank"), {}, QStringLiteral("blank")},
        {"leading full stop after a space", QStringLiteral(" .hidden"), {}, QStringLiteral("_.hidden")},
        {"dot", QStringLiteral("."), {}, QStringLiteral("_.")},
        {"dot dot", QStringLiteral(".."), {}, QStringLiteral("_..")},
        {"four spaces", QStringLiteral("two    words"), {}, QStringLiteral("two words")},
        {"ten spaces", QStringLiteral("a") + repeated(QStringLiteral(" "), 10) + QStringLiteral("b"), {}, QStringLiteral("a b")},
        // Three passes of shortening leave two of 28 spaces; folder names depend on this staying put.
        {"28 spaces", QStringLiteral("a") + repeated(QStringLiteral(" "), 28) + QStringLiteral("b"), {}, QStringLiteral("a  b")},
        {"punctuation removed, not replaced", QStringLiteral("Hello, World!"), {}, QStringLiteral("Hello World")},
        {"slashes removed", QStringLiteral("/etc/passwd"), {}, QStringLiteral("etcpasswd")},
        {"control characters removed", QStringLiteral("a\tb\nc") + QChar(0) + QStringLiteral("d\u007f"), {}, QStringLiteral("abcd")},
        {"symbols removed, spaces shortened", QStringLiteral("Trip \U0001F3D6 photos"), {}, QStringLiteral("Trip photos")},
        {"Cyrillic", QStringLiteral("Привет, мир"), {}, QStringLiteral("Привет мир")},
        {"CJK", QStringLiteral("東京の報告書"), QStringLiteral("pdf"), QStringLiteral("東京の報告書.pdf")},
        {"Devanagari marks kept", QStringLiteral("हिन्दी"), {}, QStringLiteral("हिन्दी")},
        {"Arabic digits kept", QStringLiteral("تقرير ٢٠١٣"), {}, QStringLiteral("تقرير ٢٠١٣")},
        {"40 characters cut to 32 then trimmed", QStringLiteral("abcdefghij abcdefghij abcdefghi xyzxyzxy"), QStringLiteral("pdf"),
         QStringLiteral("abcdefghij abcdefghij abcdefghi.pdf")},
        {"extension already there", QStringLiteral("Plan.pdf"), QStringLiteral("pdf"), QStringLiteral("Plan.pdf")},
        {"extension compared by case", QStringLiteral("Plan.pdf"), QStringLiteral("PDF"), QStringLiteral("Plan.pdf.PDF")},
        {"extension trimmed", QStringLiteral("Plan"), QStringLiteral(" pdf "), QStringLiteral("Plan.pdf")},
        {"blank extension", QStringLiteral("Plan"), QStringLiteral("   "), QStringLiteral("Plan")},
        {"wide letter kept whole", QStringLiteral("x") + wideLetter, {}, QStringLiteral("x") + wideLetter},
        {"wide letter across the cut dropped whole", repeated(QStringLiteral("a"), 31) + wideLetter, {}, repeated(QStringLiteral("a"), 31)},
        {"wide letter inside the cut kept", repeated(QStringLiteral("a"), 30) + wideLetter + QStringLiteral("b"), {}, repeated(QStringLiteral("a"), 30) + wideLetter},
        {"unpaired surrogate dropped", QChar(0xD800) + QStringLiteral("abc") + QChar(0xDC00), {}, QStringLiteral("abc")},
        {"slash in extension", QStringLiteral("report"), QStringLiteral("p/df"), QStringLiteral("report.pdf")},
        {"extension climbing up", QStringLiteral("report"), QStringLiteral("../../etc"), QStringLiteral("report.....etc")},
        {"extension of dots", QStringLiteral("report"), QStringLiteral(".."), QStringLiteral("report...")},
        {"control character extension", QStringLiteral("report"), QStringLiteral("\n"), QStringLiteral("report")},
        {"long extension bounded", QStringLiteral("a"), repeated(QStringLiteral("x"), 40), QStringLiteral("a.") + repeated(QStringLiteral("x"), 32)},
        {"wide letter across the extension cut", QStringLiteral("a"), repeated(QStringLiteral("x"), 31) + wideLetter, QStringLiteral("a.") + repeated(QStringLiteral("x"), 31)},
    };
    // Extensions follow the same filter, with slashes dropped and full stops kept, so "../../etc"
    // becomes "....etc" after the joining full stop; an extension is cut at 32 characters, and a
    // title that already ends in the extension in the same case keeps it once.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = TDWFileUtils::generateFilenameFromString(row.title, row.extension);
        EXPECT_EQ(name, row.expected);
        // Whatever the input, the name must be one path component that Linux can store.
        EXPECT_FALSE(name.contains(QLatin1Char('/')));
        EXPECT_NE(name, QStringLiteral("."));
        EXPECT_NE(name, QStringLiteral(".."));
        // A round trip through UTF-8 would change a lone surrogate, so this catches half of a wide
        // letter left at a cut.
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);
        // Linux file systems store at most 255 bytes in one name, so UTF-8 bytes are counted, not
        // characters.
        EXPECT_LE(name.toUtf8().size(), 255);
        for (const QChar c : name)
            EXPECT_NE(c.category(), QChar::Other_Control);
    }
}

// ASCII is judged without the category table; every character must fare as
// its category says (letters, marks and numbers kept; ". -_" kept too).
TEST(TDWFileUtils, EveryAsciiCharacterIsKeptExactlyWhenItsCategoryKeepsIt)
{
    // The loop starts at 1 because a zero character in a title is covered by the control-character
    // row of the test above.
    for (char16_t c = 1; c < 0x80; ++c) {
        SCOPED_TRACE(int(c));
        const QChar character(c);
        const QChar::Category category = character.category();
        // The kept set: full stop, space, dash and underscore, plus letters, marks and the three
        // number categories.
        const bool kept = c == u'.' || c == u' ' || c == u'-' || c == u'_' || character.isLetter() || character.isMark()
                          || category == QChar::Number_DecimalDigit || category == QChar::Number_Letter || category == QChar::Number_Other;
        // Each character sits between "a" and "b" so trimming at the ends and the "_" put before a
        // leading full stop do not hide the result.
        const QString name = TDWFileUtils::generateFilenameFromString(QStringLiteral("a") + character + QStringLiteral("b"));
        EXPECT_EQ(name, kept ? QStringLiteral("a") + character + QStringLiteral("b") : QStringLiteral("ab"));
    }
}

TEST(TDWFileUtils, CreatesNumberedDirectoriesPastAnythingInTheWay)
{
    // The parent holds the folders "Notes" and "Notes-1", a plain file "Report" and a link "Plan"
    // to nothing.
    const QString parent = tdwtest::freshDir();
    ASSERT_TRUE(QDir(parent).mkdir(QStringLiteral("Notes")));
    ASSERT_TRUE(QDir(parent).mkdir(QStringLiteral("Notes-1")));
    touch(QDir(parent).filePath(QStringLiteral("Report")));
    // QFile::link makes "Plan" point at "nowhere", which does not exist; the name is still taken,
    // so a check that follows the link would wrongly see it free.
    ASSERT_TRUE(QFile::link(QDir(parent).filePath(QStringLiteral("nowhere")), QDir(parent).filePath(QStringLiteral("Plan"))));

    struct Row
    {
        QString title;
        QString expectedName;
    };
    // Each title gets the first free "-N" after whatever holds the name, so "Notes" skips to
    // "Notes-2"; "Q3: plans?" is filtered to "Q3 plans" before a folder is made.
    const Row rows[] = {
        {QStringLiteral("Notes"), QStringLiteral("Notes-2")},
        {QStringLiteral("Report"), QStringLiteral("Report-1")}, // a plain file
        {QStringLiteral("Plan"), QStringLiteral("Plan-1")},     // a dangling link
        {QStringLiteral("Q3: plans?"), QStringLiteral("Q3 plans")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        TDWError error;
        const QString path = TDWFileUtils::createDirectoryIn(parent, row.title, &error);
        EXPECT_EQ(path, QDir(parent).filePath(row.expectedName));
        EXPECT_TRUE(QFileInfo(path).isDir());
        EXPECT_TRUE(error.isNull());
    }

    const QString nested = QDir(parent).filePath(QStringLiteral("a/b"));
    // Missing parent folders are made on the way, and a null error pointer is accepted.
    EXPECT_EQ(TDWFileUtils::createDirectoryIn(nested, QStringLiteral("Deep"), nullptr), QDir(nested).filePath(QStringLiteral("Deep")));
}

TEST(TDWFileUtils, NumbersFoldersAndFilesBeforeTheirExtension)
{
    const QString parent = tdwtest::freshDir();
    using Entry = TDWFileUtils::Entry;
    struct Row
    {
        const char *title;
        const char *extension;
        Entry entry;
        const char *expectedName;
    };
    // A title that already ends in the extension keeps it once; a dot inside
    // the title is not taken for the extension. A file and a folder never share a name.
    const Row rows[] = {{"Inbox", "mbox", Entry::Folder, "Inbox.mbox"},
                        {"Inbox", "mbox", Entry::Folder, "Inbox-1.mbox"},
                        {"Inbox.mbox", "mbox", Entry::Folder, "Inbox-2.mbox"},
                        {"Q1.2024", "mbox", Entry::Folder, "Q1.2024.mbox"},
                        {"Q1.2024", "mbox", Entry::Folder, "Q1.2024-1.mbox"},
                        {"../x", "mbox", Entry::Folder, "_..x.mbox"},
                        {"Work/Projects", "mbox", Entry::Folder, "WorkProjects.mbox"},
                        {"Report.pdf", "pdf", Entry::File, "Report.pdf"},
                        {"Report", "pdf", Entry::File, "Report-1.pdf"},
                        {"Inbox", "mbox", Entry::File, "Inbox-3.mbox"},
                        {"Notes", "", Entry::File, "Notes"},
                        {"Notes", "", Entry::Folder, "Notes-1"}};
    // All rows share one parent and run in order, so each sees what earlier rows made: the file
    // "Inbox" gets "-3" after three "Inbox" folders, and the folder "Notes" gets "-1" after the
    // file "Notes".
    for (const Row &row : rows) {
        SCOPED_TRACE(row.title);
        TDWError error;
        const QString path =
            TDWFileUtils::createEntryWithExtensionIn(parent, QString::fromUtf8(row.title), QString::fromUtf8(row.extension), row.entry, &error);
        EXPECT_EQ(path, QDir(parent).filePath(QString::fromUtf8(row.expectedName)));
        // Each entry must be made as the kind asked for.
        EXPECT_EQ(QFileInfo(path).isDir(), row.entry == Entry::Folder);
        EXPECT_EQ(QFileInfo(path).isFile(), row.entry == Entry::File);
        EXPECT_TRUE(error.isNull());
    }
}

TEST(TDWFileUtils, ConcurrentCreatorsNeverShareADirectory)
{
    const QString parent = tdwtest::freshDir();
    std::vector<QString> paths(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back([&, i] { paths[i] = TDWFileUtils::createDirectoryIn(parent, QStringLiteral("Same"), nullptr); });
    for (std::thread &t : threads)
        t.join();
    QSet<QString> distinct;
    for (const QString &path : paths) {
        EXPECT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
        distinct.insert(path);
    }
    // Eight distinct paths, each a real folder, means no two threads were handed the same one.
    EXPECT_EQ(distinct.size(), qsizetype(paths.size()));
}

TEST(TDWFileUtils, AFreeNameIsPastEveryTakenOneAndAMoveNeverReplacesAnEmptyFolder)
{
    const QString parent = tdwtest::freshDir();
    // "Plan" holds one file and is the folder to be moved below.
    const QString from = QDir(parent).filePath(QStringLiteral("Plan"));
    ASSERT_TRUE(QDir().mkdir(from));
    touch(QDir(from).filePath(QStringLiteral("Plan.pdf")));
    // An empty folder under the wanted name, as another item may have just made
    // (rename(2) alone would replace it), a file and a dangling link.
    ASSERT_TRUE(QDir().mkdir(QDir(parent).filePath(QStringLiteral("Budget"))));
    touch(QDir(parent).filePath(QStringLiteral("Budget-1")));
    ASSERT_TRUE(QFile::link(QDir(parent).filePath(QStringLiteral("nowhere")), QDir(parent).filePath(QStringLiteral("Budget-2"))));

    // freeDirectoryPathIn only names the path: it skips the folder, the file and the dangling link
    // to reach "Budget-3" and makes nothing there.
    EXPECT_EQ(TDWFileUtils::freeDirectoryPathIn(parent, QStringLiteral("Budget")), QDir(parent).filePath(QStringLiteral("Budget-3")));
    EXPECT_FALSE(QFileInfo::exists(QDir(parent).filePath(QStringLiteral("Budget-3"))));

    TDWError error;
    // Moving onto the empty "Budget" must fail with EEXIST and leave that folder as it was, as
    // emptyDir then shows.
    EXPECT_FALSE(TDWFileUtils::moveDirectory(from, QDir(parent).filePath(QStringLiteral("Budget")), &error));
    EXPECT_EQ(error.code(), EEXIST);
    EXPECT_TRUE(TDWFileUtils::emptyDir(QDir(parent).filePath(QStringLiteral("Budget"))));
    // A move to the free name carries the folder's contents and leaves nothing at the source.
    ASSERT_TRUE(TDWFileUtils::moveDirectory(from, QDir(parent).filePath(QStringLiteral("Budget-3")), &error));
    EXPECT_TRUE(QFileInfo(QDir(parent).filePath(QStringLiteral("Budget-3/Plan.pdf"))).isFile());
    EXPECT_FALSE(QFileInfo::exists(from));
}

TEST(TDWFileUtils, FailedCreationIsReportedNotAnswered)
{
    const QString dir = tdwtest::freshDir();
    const QString file = QDir(dir).filePath(QStringLiteral("plain-file"));
    touch(file);
    // The failing parents are a plain file, a path below that file, an empty path and, when not
    // running as root, a folder without write permission.
    QStringList parents{file, QDir(file).filePath(QStringLiteral("below")), QString()};
    QString readOnly;
    if (::geteuid() != 0) { // permissions do not stop root
        readOnly = QDir(dir).filePath(QStringLiteral("read-only"));
        ASSERT_TRUE(QDir().mkdir(readOnly));
        // Owner read and search only, so nothing can be made inside this folder.
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
        parents << readOnly;
    }
    for (const QString &parent : parents) {
        SCOPED_TRACE(parent.toStdString());
        {
            tdwtest::LogCapture log;
            TDWError error;
            // createDirectoryIn answers with an empty path, fills the error and logs an error
            // line.
            EXPECT_TRUE(TDWFileUtils::createDirectoryIn(parent, QStringLiteral("Notes"), &error).isEmpty());
            EXPECT_FALSE(error.isNull());
            EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Error creating directory at ")));
        }
        // A drop's mailbox folder: the caller logs the failure, so this does not.
        tdwtest::LogCapture log;
        TDWError error;
        // The same failure through createEntryWithExtensionIn fills the error but writes no log
        // line.
        EXPECT_TRUE(TDWFileUtils::createEntryWithExtensionIn(parent, QStringLiteral("Inbox"), QStringLiteral("mbox"), TDWFileUtils::Entry::Folder, &error)
                        .isEmpty());
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(log.lines(), QStringList());
    }
    // An empty parent must not be taken as the working directory.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("Notes"))); // never in the working directory
    // Write permission is given back to the folder once the checks are done.
    if (!readOnly.isEmpty())
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(TDWFileUtils, RecognisesNamesBasedOnATitle)
{
    struct Row
    {
        const char *name;
        const char *title;
        bool expected;
    };
    const Row rows[] = {
        {"Notes", "Notes", true},
        {"Notes-12", "Notes", true},
        {"Notes-3x", "Notes", true},
        {"Notes--2", "Notes", true},
        {"Notes-99999999999999999999", "Notes", true},
        {"Notes-", "Notes", false},
        {"Notes-0", "Notes", false},
        {"Notes-x3", "Notes", false},
        {"Notesx", "Notes", false},
        {"notes-1", "Notes", false},
        {"Notes", "Notes?", true},
        {"blank-2", "???", true},
        {"_.hidden-1", ".hidden", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TDWFileUtils::dirName(QString::fromUtf8(row.name), QString::fromUtf8(row.title)), row.expected);
    }
}

TEST(TDWFileUtils, CreatesUniqueTemporaryDirectories)
{
    const QString parent = tdwtest::freshDir();
    // mkdtemp replaces the trailing six X's with characters that make the name unique, so two
    // calls with one template give two folders.
    const QString first = TDWFileUtils::createTempDir(parent, QStringLiteral("tidewell.XXXXXX"));
    const QString second = TDWFileUtils::createTempDir(parent, QStringLiteral("tidewell.XXXXXX"));
    EXPECT_TRUE(first.startsWith(QDir(parent).filePath(QStringLiteral("tidewell."))));
    EXPECT_TRUE(QFileInfo(first).isDir());
    EXPECT_TRUE(QFileInfo(second).isDir());
    EXPECT_NE(first, second);

    // A missing parent and a template without the trailing X's both make mkdtemp fail; each call
    // answers empty and logs the same line.
    for (const QString &failing : {QDir(parent).filePath(QStringLiteral("missing")), parent}) {
        tdwtest::LogCapture log;
        const QString mask = failing == parent ? QStringLiteral("no-template") : QStringLiteral("tidewell.XXXXXX");
        EXPECT_TRUE(TDWFileUtils::createTempDir(failing, mask).isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR: createTempDir failing -- mkdtemp call returned null")));
    }
}

TEST(TDWFileUtils, EmptyDirOnlyWhenListedAndHoldingHiddenEntries)
{
    const QString root = tdwtest::freshDir();
    const QDir dir(root);
    for (const char *name : {"empty", "hidden-only", "mixed", "subdir-only"})
        ASSERT_TRUE(dir.mkdir(QString::fromUtf8(name)));
    // "hidden-only" holds only names starting with a full stop, "mixed" adds a visible file,
    // "subdir-only" holds a folder, and "file" is a plain file.
    touch(dir.filePath(QStringLiteral("hidden-only/.DS_Store")));
    touch(dir.filePath(QStringLiteral("hidden-only/.another")));
    touch(dir.filePath(QStringLiteral("mixed/.DS_Store")));
    touch(dir.filePath(QStringLiteral("mixed/report.pdf")));
    ASSERT_TRUE(dir.mkdir(QStringLiteral("subdir-only/inner")));
    touch(dir.filePath(QStringLiteral("file")));

    struct Row
    {
        const char *path;
        bool expected;
    };
    // emptyDir is true for a folder with nothing in it or with hidden entries alone, and false for
    // a visible file, a subfolder, a missing path or a plain file.
    const Row rows[] = {
        {"empty", true},
        {"hidden-only", true},
        {"mixed", false},
        {"subdir-only", false},
        {"missing", false},
        {"file", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(TDWFileUtils::emptyDir(dir.filePath(QString::fromUtf8(row.path))), row.expected);
    }
    // emptyDir only looks, so the hidden file is still there afterwards.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("hidden-only/.DS_Store")))); // nothing deleted
}

// "dir/", "a/../dir" and a link to a folder name the folder itself, also
// for a path below it that does not exist yet; a name that only begins like
// the folder's is not inside it.
TEST(TDWFileUtils, ComparesPathsByWhatTheyName)
{
    const QString root = tdwtest::freshDir();
    const QString data = QDir(root).filePath(QStringLiteral("Tidewell"));
    ASSERT_TRUE(QDir().mkpath(QDir(data).filePath(QStringLiteral("backups"))));
    const QString link = QDir(root).filePath(QStringLiteral("link"));
    // The link points at the data folder, so paths through it name the same places as paths
    // through the folder.
    ASSERT_EQ(::symlink(QFile::encodeName(data).constData(), QFile::encodeName(link).constData()), 0);

    const struct
    {
        QString path;
        bool sameAsData;
        bool insideData;
    } rows[] = {
        {data + QStringLiteral("/"), true, false},
        {QDir(root).filePath(QStringLiteral("Tidewell/backups/..")), true, false},
        {link, true, false},
        {link + QStringLiteral("/"), true, false},
        {link + QStringLiteral("/backups"), false, true},
        {link + QStringLiteral("/not yet/made"), false, true},
        {data + QStringLiteral("/backups/"), false, true},
        {data + QStringLiteral(" Backups"), false, false},
        {QDir(root).filePath(QStringLiteral("elsewhere")), false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        EXPECT_EQ(TDWFileUtils::isSamePath(row.path, data), row.sameAsData);
        EXPECT_EQ(TDWFileUtils::isInside(row.path, data), row.insideData);
        // isInside must also resolve the link when it is the containing folder.
        EXPECT_EQ(TDWFileUtils::isInside(row.path, link), row.insideData);
    }
    // A path through the link matches the same path through the folder, the trailing slash
    // ignored.
    EXPECT_TRUE(TDWFileUtils::isSamePath(QDir(link).filePath(QStringLiteral("backups")), QDir(data).filePath(QStringLiteral("backups/"))));
}
