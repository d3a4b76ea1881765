/*
 * Tests TDWUserDefaults, a key-value store backed by a property-list file. Registered defaults lie
 * beneath stored values and are never written. Typed getters convert what is stored. Setters emit
 * changed and schedule a write that runs off the scheduling thread. synchronize takes in another
 * writer's changes while keeping unwritten local ones. A corrupt file is kept until the first real
 * write moves it to a ".corrupt" copy. Helpers give each test a fresh path and read the file back
 * as a parsed map or as raw bytes.
 */
#include "platform/foundation/TDWUserDefaults.h"

#include "platform/foundation/TDWPropertyList.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace {

QString freshPath()
{
    return QDir(tdwtest::freshDir()).filePath(QStringLiteral("Tidewell/defaults.plist"));
}

QVariantMap fileContents(const QString &path)
{
    // The error is ignored. toMap gives an empty map for anything that is not a dictionary, so
    // polling comparisons keep failing until a whole dictionary is on disk.
    return TDWPropertyList::readFile(path, nullptr).toMap();
}

QByteArray rawBytes(const QString &path)
{
    QFile file(path);
    // An unopenable file yields empty bytes, so failure messages that print the file print nothing
    // instead of erroring.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeRaw(const QString &path, const QByteArray &bytes)
{
    // The parent directory is made here, because the fresh path's subdirectory may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // An ASSERT in a void helper returns only from the helper; the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList spiedKeys(const QSignalSpy &spy)
{
    QStringList keys;
    // Each emission's first argument is the changed key, kept in emission order.
    for (const QList<QVariant> &args : spy)
        keys << args.at(0).toString();
    return keys;
}

TEST(TDWUserDefaults, StoredValuesOverlayRegisteredOnesWhichAreNeverWritten)
{
    const QString path = freshPath();
    TDWUserDefaults defaults(path);
    defaults.registerDefaults({{QStringLiteral("SecondsBetweenBackups"), 3600}, {QStringLiteral("backgroundapp"), false}});
    // A later registration replaces the earlier value per key, so backgroundapp reads true.
    defaults.registerDefaults({{QStringLiteral("backgroundapp"), true}});

    EXPECT_EQ(defaults.integerForKey(QStringLiteral("SecondsBetweenBackups")), 3600);
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("backgroundapp")));
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("unknown")).isValid());

    defaults.setInteger(60, QStringLiteral("SecondsBetweenBackups"));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("SecondsBetweenBackups")), 60);
    // dictionaryRepresentation merges registered values beneath stored ones, so
    // SecondsBetweenBackups appears once, as the stored qint64 60, beside the registered
    // backgroundapp.
    EXPECT_EQ(defaults.dictionaryRepresentation(),
              (QVariantMap{{QStringLiteral("SecondsBetweenBackups"), QVariant::fromValue(qint64(60))}, {QStringLiteral("backgroundapp"), true}}));

    ASSERT_TRUE(defaults.synchronize());
    // Only the stored value reaches the file; registered ones never do.
    EXPECT_EQ(fileContents(path), (QVariantMap{{QStringLiteral("SecondsBetweenBackups"), QVariant::fromValue(qint64(60))}}));

    // Removing the stored value uncovers the registered 3600 again, and the file is left an empty
    // dictionary.
    defaults.removeObjectForKey(QStringLiteral("SecondsBetweenBackups"));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("SecondsBetweenBackups")), 3600);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(fileContents(path), QVariantMap());
}

TEST(TDWUserDefaults, TypedGettersConvertLikeTheirNamesSay)
{
    // Rows are value and expected string, bool, integer and double. Reals truncate toward zero
    // (3.9 gives 3, 2.75 gives 2). Values beyond qint64 saturate at its maximum, for example 1e300
    // or the largest unsigned, whose double is 1.8446744073709552e19. Strings give a bool from
    // YES, true or a nonzero number. Only strings give a string; dates and arrays give all zeros.
    const struct
    {
        const char *name;
        QVariant value;
        QString asString;
        bool asBool;
        qint64 asInteger;
        double asDouble;
    } rows[] = {
        {"absent", QVariant(), {}, false, 0, 0.0},
        {"string YES", QStringLiteral("YES"), QStringLiteral("YES"), true, 0, 0.0},
        {"string true", QStringLiteral("true"), QStringLiteral("true"), true, 0, 0.0},
        {"string 1", QStringLiteral("1"), QStringLiteral("1"), true, 1, 1.0},
        {"string NO", QStringLiteral("NO"), QStringLiteral("NO"), false, 0, 0.0},
        {"numeric string", QStringLiteral(" 42 "), QStringLiteral(" 42 "), true, 42, 42.0},
        {"real string", QStringLiteral("2.75"), QStringLiteral("2.75"), true, 2, 2.75},
        {"word", QStringLiteral("maybe"), QStringLiteral("maybe"), false, 0, 0.0},
        {"true", true, {}, true, 1, 1.0},
        {"false", false, {}, false, 0, 0.0},
        {"integer", QVariant::fromValue(qint64(-7)), {}, true, -7, -7.0},
        {"zero", QVariant::fromValue(qint64(0)), {}, false, 0, 0.0},
        {"real", 3.9, {}, true, 3, 3.9},
        {"small real", 0.25, {}, true, 0, 0.25},
        {"huge real", 1e300, {}, true, std::numeric_limits<qint64>::max(), 1e300},
        {"huge unsigned", QVariant::fromValue(std::numeric_limits<qulonglong>::max()), {}, true, std::numeric_limits<qint64>::max(), 1.8446744073709552e19},
        {"huge unsigned long", QVariant::fromValue(std::numeric_limits<ulong>::max()), {}, true, std::numeric_limits<qint64>::max(), 1.8446744073709552e19},
        {"date", QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC), {}, false, 0, 0.0},
        {"array", QVariantList{1}, {}, false, 0, 0.0},
    };
    // One store serves every row; each row's key is its own name, so rows cannot disturb one
    // another.
    TDWUserDefaults defaults(freshPath());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString key = QString::fromLatin1(row.name);
        // Setting an invalid QVariant clears the key, as EveryChangeIsSignalled shows, so the
        // "absent" row reads as missing.
        defaults.setObject(row.value, key);
        EXPECT_EQ(defaults.stringForKey(key), row.asString);
        EXPECT_EQ(defaults.boolForKey(key), row.asBool);
        EXPECT_EQ(defaults.integerForKey(key), row.asInteger);
        EXPECT_DOUBLE_EQ(defaults.doubleForKey(key), row.asDouble);
    }
}

TEST(TDWUserDefaults, ContainerAndDateGettersReturnNothingForOtherTypes)
{
    TDWUserDefaults defaults(freshPath());
    const QDateTime date(QDate(2026, 12, 10), QTime(12, 0), Qt::UTC);
    const QVariantMap map{{QStringLiteral("a"), QVariant::fromValue(qint64(1))}};
    defaults.setObject(date, QStringLiteral("date"));
    defaults.setObject(map, QStringLiteral("map"));
    defaults.setObject(QStringList{QStringLiteral("x"), QStringLiteral("y")}, QStringLiteral("strings"));
    defaults.setObject(QVariantList{QStringLiteral("x"), 2}, QStringLiteral("mixed"));

    // Each container or date getter answers only for its own type and returns an empty or null
    // value otherwise.
    EXPECT_EQ(defaults.dateForKey(QStringLiteral("date")), date);
    EXPECT_TRUE(defaults.dateForKey(QStringLiteral("map")).isNull());
    EXPECT_EQ(defaults.dictionaryForKey(QStringLiteral("map")), map);
    EXPECT_TRUE(defaults.dictionaryForKey(QStringLiteral("strings")).isEmpty());
    // A stored QStringList reads back both as strings and as a QVariantList.
    EXPECT_EQ(defaults.stringArrayForKey(QStringLiteral("strings")), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_EQ(defaults.arrayForKey(QStringLiteral("strings")), (QVariantList{QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_EQ(defaults.arrayForKey(QStringLiteral("mixed")).size(), 2);
    // stringArrayForKey needs every element to be a string; the integer in "mixed" empties the
    // result, although arrayForKey still gives both elements.
    EXPECT_TRUE(defaults.stringArrayForKey(QStringLiteral("mixed")).isEmpty());
    EXPECT_TRUE(defaults.arrayForKey(QStringLiteral("map")).isEmpty());
    EXPECT_TRUE(defaults.stringForKey(QStringLiteral("strings")).isEmpty());
}

TEST(TDWUserDefaults, ValuesPersistAcrossInstancesWithTheirTypes)
{
    const QString path = freshPath();
    // The expected types after a round trip: an int given to setObject comes back as qint64. The
    // qint64 minimum, 0.1, non-ASCII and XML-special characters, and bytes including a zero must
    // all survive exactly.
    const QVariantMap expected{
        {QStringLiteral("bool"), true},
        {QStringLiteral("integer"), QVariant::fromValue(std::numeric_limits<qint64>::min())},
        {QStringLiteral("int given"), QVariant::fromValue(qint64(5))},
        {QStringLiteral("double"), 0.1},
        {QStringLiteral("string"), QStringLiteral("caf\u00e9 <&>")},
        {QStringLiteral("list"), QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("data"), QByteArray("\x00\x01\xff", 3)},
    };
    {
        TDWUserDefaults defaults(path);
        defaults.setBool(true, QStringLiteral("bool"));
        defaults.setInteger(std::numeric_limits<qint64>::min(), QStringLiteral("integer"));
        defaults.setObject(5, QStringLiteral("int given"));
        defaults.setDouble(0.1, QStringLiteral("double"));
        defaults.setString(QStringLiteral("caf\u00e9 <&>"), QStringLiteral("string"));
        defaults.setObject(QStringList{QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("list"));
        defaults.setObject(QByteArray("\x00\x01\xff", 3), QStringLiteral("data"));
        // The value reads back now as it will after a restart.
        EXPECT_EQ(defaults.objectForKey(QStringLiteral("int given")).typeId(), QMetaType::LongLong);
        EXPECT_EQ(defaults.objectForKey(QStringLiteral("list")).typeId(), QMetaType::QVariantList);
        // No synchronize(): the destructor writes what is pending.
    }
    TDWUserDefaults reopened(path);
    EXPECT_EQ(reopened.dictionaryRepresentation(), expected);
    // Types are checked key by key as well as values, so a value that compares equal under another
    // type is still caught.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        EXPECT_EQ(reopened.objectForKey(it.key()).typeId(), it.value().typeId()) << qPrintable(it.key());
}

TEST(TDWUserDefaults, SettersScheduleAWriteOnTheEventLoop)
{
    const QString path = freshPath();
    TDWUserDefaults defaults(path);
    defaults.setString(QStringLiteral("one"), QStringLiteral("a"));
    defaults.setString(QStringLiteral("two"), QStringLiteral("b"));
    // Right after the setters nothing is on disk: the write is deferred, not done inside
    // setString.
    EXPECT_FALSE(QFile::exists(path));
    const QVariantMap both{{QStringLiteral("a"), QStringLiteral("one")}, {QStringLiteral("b"), QStringLiteral("two")}};
    // qWaitFor spins the event loop for up to 10000 ms, which lets the scheduled write run and put
    // both keys in the file.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileContents(path) == both; }, 10000)) << rawBytes(path).toStdString();
}

// The file is rewritten whole and synced, longer than a frame when it is large:
// a scheduled write is done off the thread whose event loop scheduled it, as
// the change it takes in from another writer, reported from where it is read,
// shows. The object still writes what waits when it goes.
TEST(TDWUserDefaults, ScheduledWritesAreDoneOffTheSchedulingThread)
{
    const QString path = freshPath();
    // ours is opened before theirs writes, so "other" reaches ours only as an external change
    // taken in by the scheduled write.
    TDWUserDefaults ours(path);
    {
        TDWUserDefaults theirs(path);
        theirs.setString(QStringLiteral("theirs"), QStringLiteral("other"));
        ASSERT_TRUE(theirs.synchronize());
    }
    std::atomic<QThread *> reportedFrom = nullptr;
    // A connection with no context object runs the lambda in the emitting thread, so reportedFrom
    // records where changed was emitted; it is atomic because another thread writes it.
    QObject::connect(&ours, &TDWUserDefaults::changed, [&reportedFrom](const QString &key) {
        if (key == QLatin1String("other"))
            reportedFrom = QThread::currentThread();
    });
    // This setter schedules the write that also reads the file and reports "other".
    ours.setString(QStringLiteral("ours"), QStringLiteral("mine"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reportedFrom.load() != nullptr; }, 10000));
    EXPECT_NE(reportedFrom.load(), QThread::currentThread());
    const QVariantMap both{{QStringLiteral("other"), QStringLiteral("theirs")}, {QStringLiteral("mine"), QStringLiteral("ours")}};
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileContents(path) == both; }, 10000)) << rawBytes(path).toStdString();

    {
        // going is destroyed right after its setter, before any scheduled write can run, so only
        // its destructor can write "last".
        TDWUserDefaults going(path);
        going.setString(QStringLiteral("last"), QStringLiteral("unwritten"));
    }
    EXPECT_EQ(fileContents(path).value(QStringLiteral("unwritten")), QStringLiteral("last"));
}

TEST(TDWUserDefaults, EveryChangeIsSignalled)
{
    TDWUserDefaults defaults(freshPath());
    // The spy sees, in order, a set, a set, a clear of "a" by an invalid value and a removal; the
    // refused QPoint emits nothing.
    QSignalSpy spy(&defaults, &TDWUserDefaults::changed);
    defaults.setBool(true, QStringLiteral("a"));
    defaults.setInteger(1, QStringLiteral("b"));
    defaults.setObject(QVariant(), QStringLiteral("a"));
    defaults.removeObjectForKey(QStringLiteral("b"));
    defaults.setObject(QPoint(1, 2), QStringLiteral("refused"));
    EXPECT_EQ(spiedKeys(spy), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("a")).isValid());
}

TEST(TDWUserDefaults, UnstorableValueIsRefusedAndSavingGoesOn)
{
    const QString path = freshPath();
    TDWUserDefaults defaults(path);
    // The capture collects the log output checked for an "ERROR: " line.
    tdwtest::LogCapture log;
    defaults.setString(QStringLiteral("kept"), QStringLiteral("key"));
    // The refused value leaves the earlier "kept" in place under the same key.
    defaults.setObject(QPoint(1, 2), QStringLiteral("key"));
    // A string with a control character nested in a map is refused as a whole, so nothing is
    // stored under "other".
    defaults.setObject(QVariantMap{{QStringLiteral("inner"), QStringLiteral("bad\x01")}}, QStringLiteral("other"));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: ")));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("key")), QStringLiteral("kept"));
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("other")).isValid());
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(fileContents(path), (QVariantMap{{QStringLiteral("key"), QStringLiteral("kept")}}));
}

TEST(TDWUserDefaults, CorruptFileIsReportedKeptAndSetAsideBeforeItIsReplaced)
{
    // Three kinds of unreadable file: bytes that are not XML, XML cut off mid-dictionary, and a
    // valid plist whose root is not a dictionary.
    const struct
    {
        const char *name;
        QByteArray bytes;
    } rows[] = {
        {"not XML", "\x01\x02garbage"},
        {"truncated", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
        {"not a dictionary", "<?xml version=\"1.0\"?><plist><array/></plist>"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = freshPath();
        writeRaw(path, row.bytes);
        tdwtest::LogCapture log;
        // Loading reports the fault and starts empty instead of failing.
        TDWUserDefaults defaults(path);
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR: ")));
        EXPECT_TRUE(defaults.dictionaryRepresentation().isEmpty());

        // With nothing set, synchronize succeeds without touching the file, so the corrupt bytes
        // stay where they were.
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(rawBytes(path), row.bytes) << "replaced before anything was set";

        defaults.setBool(true, QStringLiteral("fresh"));
        // The first real write replaces the file and keeps the old bytes beside it under
        // ".corrupt".
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(fileContents(path), (QVariantMap{{QStringLiteral("fresh"), true}}));
        EXPECT_EQ(rawBytes(path + QStringLiteral(".corrupt")), row.bytes);
    }
}

TEST(TDWUserDefaults, SynchronizeTakesInAnotherWritersChangesAndKeepsOurs)
{
    const QString path = freshPath();
    TDWUserDefaults ours(path);
    TDWUserDefaults theirs(path);
    ours.setString(QStringLiteral("s-value"), QStringLiteral("shared"));
    ours.setString(QStringLiteral("old-value"), QStringLiteral("old"));
    ASSERT_TRUE(ours.synchronize());
    // theirs takes in what ours wrote, which is why "old" reads back before theirs removes it.
    ASSERT_TRUE(theirs.synchronize());
    EXPECT_EQ(theirs.stringForKey(QStringLiteral("old")), QStringLiteral("old-value"));

    theirs.setString(QStringLiteral("t-value"), QStringLiteral("theirs"));
    theirs.setString(QStringLiteral("their pick"), QStringLiteral("conflict"));
    theirs.removeObjectForKey(QStringLiteral("old"));
    ASSERT_TRUE(theirs.synchronize());

    // Changed here but not yet written: these win over the file.
    ours.setString(QStringLiteral("our pick"), QStringLiteral("conflict"));
    ours.setString(QStringLiteral("o-value"), QStringLiteral("ours"));
    // The spy starts after our own sets, so it records only keys that synchronize changes from the
    // file.
    QSignalSpy spy(&ours, &TDWUserDefaults::changed);
    ASSERT_TRUE(ours.synchronize());
    QStringList external = spiedKeys(spy);
    // Sorted because the order of the external reports is not fixed. "old" was removed and
    // "theirs" added; "conflict" is not reported because our pending value wins, and "shared" did
    // not change.
    external.sort();
    EXPECT_EQ(external, (QStringList{QStringLiteral("old"), QStringLiteral("theirs")}));

    const QVariantMap expected{{QStringLiteral("shared"), QStringLiteral("s-value")},
                               {QStringLiteral("theirs"), QStringLiteral("t-value")},
                               {QStringLiteral("ours"), QStringLiteral("o-value")},
                               {QStringLiteral("conflict"), QStringLiteral("our pick")}};
    EXPECT_EQ(ours.dictionaryRepresentation(), expected);
    EXPECT_EQ(fileContents(path), expected);
}

TEST(TDWUserDefaults, ConcurrentSettersLoseNothing)
{
    const QString path = freshPath();
    constexpr int Threads = 8;
    // 8 threads times 150 keys each, plus one "shared" key they all overwrite.
    constexpr int KeysPerThread = 150;
    {
        TDWUserDefaults defaults(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            // Each thread interleaves distinct keys, the shared key, a synchronize every 50
            // iterations and a full read, all on one store.
            threads.emplace_back([&defaults, t] {
                for (int i = 0; i < KeysPerThread; ++i) {
                    defaults.setInteger(t * 1000 + i, QStringLiteral("t%1-k%2").arg(t).arg(i));
                    defaults.setInteger(t, QStringLiteral("shared"));
                    if (i % 50 == 0)
                        defaults.synchronize();
                    (void)defaults.dictionaryRepresentation();
                }
            });
        }
        for (auto &thread : threads)
            thread.join();
        // After the joins, this final synchronize and the destructor leave everything on disk for
        // the reopened store.
        ASSERT_TRUE(defaults.synchronize());
    }
    TDWUserDefaults reopened(path);
    const QVariantMap stored = reopened.dictionaryRepresentation();
    // 8 × 150 distinct keys plus "shared" gives 1201 entries.
    EXPECT_EQ(stored.size(), Threads * KeysPerThread + 1);
    for (int t = 0; t < Threads; ++t) {
        for (int i = 0; i < KeysPerThread; ++i)
            ASSERT_EQ(stored.value(QStringLiteral("t%1-k%2").arg(t).arg(i)).toLongLong(), t * 1000 + i);
    }
    // "shared" holds the last writer's thread index, 0 to 7; which thread wins is not fixed, so
    // only the bound is checked.
    EXPECT_LT(reopened.integerForKey(QStringLiteral("shared")), Threads);
}

} // namespace
