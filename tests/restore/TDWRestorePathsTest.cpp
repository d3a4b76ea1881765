// Where a restore may read and write.
#include "RestoreFixture.h"
#include "TestSupport.h"

#include "common/TDWFileUtils.h"
#include "restore/TDWRestoreFolders.h"
#include "restore/TDWRestorePaths.h"
#include "restore/TDWRestoreSources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <unistd.h>

namespace {

TEST(TDWRestorePaths, EveryComponentIsOneSafeName)
{
    const std::pair<QString, QStringList> rows[] = {
        {QStringLiteral(".."), {QStringLiteral("_..")}},
        {QStringLiteral("a/../../b"), {QStringLiteral("a"), QStringLiteral("_.."), QStringLiteral("_.."), QStringLiteral("b")}},
        {QStringLiteral("/abs//x/"), {QStringLiteral("abs"), QStringLiteral("x")}},
        {QStringLiteral("tab\there"), {QStringLiteral("tabhere")}},
        {QString(300, QLatin1Char('n')), {QString(32, QLatin1Char('n'))}},
        {QString::fromUtf8("bad\xff\xfe"), {QStringLiteral("bad")}},
        // Names the safe function made come back as they are.
        {QStringLiteral("Work Projects.mbox/Report-1.pdf"), {QStringLiteral("Work Projects.mbox"), QStringLiteral("Report-1.pdf")}},
        {TDWFileUtils::generateFilenameFromString(QString(40, QLatin1Char('L')), QStringLiteral("mbox")),
         {QString(32, QLatin1Char('L')) + QStringLiteral(".mbox")}},
    };
    for (const auto &[path, expected] : rows) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(TDWRestorePaths::safeComponents(path), expected);
    }
}

TEST(TDWRestorePaths, ATargetIsBelowItsRootOnlyThroughPlainNames)
{
    const QString root = QStringLiteral("/home/ann/Restored");
    const std::pair<QStringList, bool> rows[] = {
        {{QStringLiteral("a"), QStringLiteral("b.txt")}, true},
        {{QStringLiteral("Work.mbox"), QStringLiteral("Data"), QStringLiteral("0"), QStringLiteral("1.emlx")}, true},
        {{}, false},
        {{QStringLiteral("..")}, false},
        {{QStringLiteral("a"), QStringLiteral(".."), QStringLiteral(".."), QStringLiteral("b")}, false},
        {{QStringLiteral(".")}, false},
        {{QString(), QStringLiteral("b")}, false},
        {{QStringLiteral("a/../../b")}, false},
        {{QStringLiteral("a/b")}, false},
        {{QStringLiteral("/etc")}, false},
        {{QStringLiteral("a") + QChar(0) + QStringLiteral("b")}, false},
    };
    for (const auto &[components, below] : rows) {
        SCOPED_TRACE(components.join(QLatin1Char('|')).toStdString());
        EXPECT_EQ(TDWRestorePaths::isBelow(root, components), below);
        EXPECT_EQ(TDWRestorePaths::isBelow(root + QLatin1Char('/'), components), below);
    }
    EXPECT_TRUE(TDWRestorePaths::isBelow(QStringLiteral("/"), {QStringLiteral("x")}));
}

TEST(TDWRestorePaths, MakesFoldersButNeverThroughALink)
{
    const QString root = tdwtest::freshDir(QStringLiteral("root"));
    const QString outside = tdwtest::freshDir(QStringLiteral("outside"));
    TDWError error;
    EXPECT_TRUE(TDWRestorePaths::makeFolders(root, {QStringLiteral("a"), QStringLiteral("b")}, &error));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/a/b")).isDir());
    EXPECT_TRUE(TDWRestorePaths::makeFolders(root, {QStringLiteral("a"), QStringLiteral("b")}, &error)) << "folders already there are kept";

    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + QStringLiteral("/a/link")).constData()), 0);
    EXPECT_FALSE(TDWRestorePaths::makeFolders(root, {QStringLiteral("a"), QStringLiteral("link"), QStringLiteral("c")}, &error));
    EXPECT_EQ(error.code(), ENOTDIR);
    EXPECT_TRUE(QDir(outside).isEmpty());

    QFile file(root + QStringLiteral("/a/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(TDWRestorePaths::makeFolders(root, {QStringLiteral("a"), QStringLiteral("file")}, &error));
    EXPECT_EQ(error.code(), ENOTDIR);
}

// A folder made once is not taken for made again when something else took its
// path since: a link anywhere on the path (to a folder outside, or to the very
// folder made, moved aside), or a file, is refused as on the first making, and
// a folder removed is made anew.
TEST(TDWRestorePaths, FoldersMadeOnceAreCheckedAgainWhenAskedFor)
{
    const QStringList chain = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    enum class Planted { LinkOutside, LinkToTheFolderMoved, File, Nothing };
    const struct
    {
        const char *what;
        QString replaced; // below the root, with something planted there
        Planted planted;
        bool refused;
    } rows[] = {
        {"link at the folder itself", QStringLiteral("a/b/c"), Planted::LinkOutside, true},
        {"link on the way", QStringLiteral("a/b"), Planted::LinkOutside, true},
        {"link at the first folder", QStringLiteral("a"), Planted::LinkOutside, true},
        {"link at the folder itself that reaches the same folder", QStringLiteral("a/b/c"), Planted::LinkToTheFolderMoved, true},
        {"link on the way that still reaches the same folder", QStringLiteral("a/b"), Planted::LinkToTheFolderMoved, true},
        {"link at the first folder that still reaches the same folder", QStringLiteral("a"), Planted::LinkToTheFolderMoved, true},
        {"file on the way", QStringLiteral("a/b"), Planted::File, true},
        {"folder removed", QString(), Planted::Nothing, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString root = tdwtest::freshDir(QStringLiteral("root"));
        const QString outside = tdwtest::freshDir(QStringLiteral("outside"));
        TDWRestoreFolders folders(root);
        TDWError error;
        ASSERT_TRUE(folders.make(chain, &error));
        ASSERT_TRUE(folders.make(chain, &error)) << "made before: kept";
        const QString planted = root + QLatin1Char('/') + row.replaced;
        const QByteArray plantedName = QFile::encodeName(planted);
        if (row.planted == Planted::LinkToTheFolderMoved) {
            // The folder made stays the same one; only the path to it now has a link.
            const QString moved = outside + QLatin1Char('/') + QFileInfo(planted).fileName();
            ASSERT_TRUE(QDir().rename(planted, moved));
            ASSERT_EQ(::symlink(QFile::encodeName(moved).constData(), plantedName.constData()), 0);
        } else {
            ASSERT_TRUE(QDir(root + QStringLiteral("/a")).removeRecursively());
            ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/b/c"))); // what a link on the way would reach
            if (row.planted != Planted::Nothing) {
                ASSERT_TRUE(QDir().mkpath(QFileInfo(planted).path()));
            }
            if (row.planted == Planted::LinkOutside) {
                ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), plantedName.constData()), 0);
            } else if (row.planted == Planted::File) {
                QFile file(planted);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }
        }
        const QStringList outsideBefore = RestoreFixture::entriesUnder(outside);
        error = TDWError();
        EXPECT_EQ(folders.make(chain, &error), !row.refused);
        EXPECT_EQ(error.isNull(), !row.refused);
        if (row.refused)
            EXPECT_EQ(error.code(), ENOTDIR);
        else
            EXPECT_TRUE(QFileInfo(root + QStringLiteral("/a/b/c")).isDir());
        // Nothing was made through the link.
        EXPECT_EQ(RestoreFixture::entriesUnder(outside), outsideBefore);
    }
}

// Checked alone, or among the files of one request (its items folder held
// open): the same files pass, with their size, and the same are refused, also
// a file checked before once a folder on its way has become a link.
TEST(TDWRestorePaths, ASourceMustBeARegularFileInsideTheItemsFolder)
{
    const QString items = tdwtest::freshDir(QStringLiteral("items"));
    ASSERT_TRUE(QDir().mkpath(items + QStringLiteral("/acct/item/1")));
    QFile file(items + QStringLiteral("/acct/item/1/file.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("12345"), 5);
    file.close();
    ASSERT_EQ(::symlink(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(items + QStringLiteral("/acct/link.txt")).constData()), 0);
    // A folder on the way that is a link to a folder outside holding a file.
    const QString outside = tdwtest::freshDir(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/item/1")));
    QFile outsideFile(outside + QStringLiteral("/item/1/file.txt"));
    ASSERT_TRUE(outsideFile.open(QIODevice::WriteOnly));
    outsideFile.close();
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(items + QStringLiteral("/acct/via")).constData()), 0);
    // ... and one to a folder inside: still a link on the way.
    ASSERT_EQ(::symlink("item", QFile::encodeName(items + QStringLiteral("/acct/alias")).constData()), 0);

    TDWRestoreSources sources;
    const std::pair<const char *, std::function<QString(const QString &, TDWError *, qint64 *)>> checks[] = {
        {"alone", [&](const QString &filePath, TDWError *error, qint64 *size) { return TDWRestorePaths::sourceInItemsFolder(items, filePath, error, size); }},
        {"in a request", [&](const QString &filePath, TDWError *error, qint64 *size) { return sources.source(items, filePath, error, size); }},
    };
    for (const auto &[how, check] : checks) {
        SCOPED_TRACE(how);
        TDWError error;
        qint64 size = 0;
        EXPECT_EQ(check(QStringLiteral("acct/item/1/file.txt"), &error, &size), file.fileName());
        EXPECT_TRUE(error.isNull());
        EXPECT_EQ(size, 5);
        for (const QString &filePath : {QString(), QStringLiteral("acct"), QStringLiteral("acct/link.txt"), QStringLiteral("../outside/file.txt"),
                                        QStringLiteral("acct/missing.txt"), QStringLiteral(".."), QStringLiteral("acct/via/item/1/file.txt"),
                                        QStringLiteral("acct/alias/1/file.txt")}) {
            SCOPED_TRACE(filePath.toStdString());
            error = TDWError();
            EXPECT_TRUE(check(filePath, &error, &size).isEmpty());
            EXPECT_FALSE(error.isNull());
        }
    }
    // The folder on the way moved aside and a link to it in its place: the
    // same file, now reached through a link.
    ASSERT_TRUE(QDir().rename(items + QStringLiteral("/acct/item"), items + QStringLiteral("/acct/moved")));
    ASSERT_EQ(::symlink("moved", QFile::encodeName(items + QStringLiteral("/acct/item")).constData()), 0);
    for (const auto &[how, check] : checks) {
        SCOPED_TRACE(how);
        TDWError error;
        qint64 size = 0;
        EXPECT_TRUE(check(QStringLiteral("acct/item/1/file.txt"), &error, &size).isEmpty());
        EXPECT_FALSE(error.isNull());
    }
}

} // namespace
