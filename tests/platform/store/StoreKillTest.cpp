#include "StoreTestModel.h"

#include "KillRunner.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <string>

using namespace storetest;

namespace {

// Reads one store file with plain SQLite, as a later start would find it.
struct StoreState
{
    qint64 counter = 0;
    QMap<qint64, qint64> entriesPerBatch;
};

StoreState readState(const QString &path)
{
    StoreState state;
    const QString counter = sqliteShell(path, QStringLiteral("SELECT ifnull(max(value), 0) FROM Counter"));
    state.counter = counter.toLongLong();
    const QString batches = sqliteShell(path, QStringLiteral("SELECT batch || ' ' || count(*) FROM Entry GROUP BY batch"));
    for (const QString &line : batches.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char(' '));
        state.entriesPerBatch.insert(parts.value(0).toLongLong(), parts.value(1).toLongLong());
    }
    return state;
}

// The kill points differ from run to run, so that runs together cover more of
// them; a failing run is repeated with TDW_KILL_SEED set to the seed it printed.
quint32 killSeed()
{
    bool given = false;
    const quint32 seed = qEnvironmentVariable("TDW_KILL_SEED").toUInt(&given);
    return given ? seed : QRandomGenerator::system()->generate();
}

// Checks one store file after a kill against the saves the writers reported.
// Each writer killed since the last report may have committed one more save
// (the one running at its kill): `unreported` counts those writers.
void checkStore(const QString &path, qint64 reported, qint64 unreported)
{
    if (!QFile::exists(path)) {
        // Killed before the file was made: nothing can have been reported.
        EXPECT_EQ(reported, 0);
        return;
    }
    ASSERT_EQ(sqliteShell(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    if (sqliteShell(path, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'Counter'")) == QStringLiteral("0")) {
        // Killed while the schema was being made: the next start makes it again.
        EXPECT_EQ(reported, 0);
        return;
    }
    const StoreState state = readState(path);
    // A save reported as done is there; the ones running at the kills may be too.
    ASSERT_GE(state.counter, reported);
    ASSERT_LE(state.counter, reported + unreported);
    for (auto it = state.entriesPerBatch.constBegin(); it != state.entriesPerBatch.constEnd(); ++it) {
        EXPECT_EQ(it.value(), 20) << "batch " << it.key() << " is partial";
        EXPECT_GT(it.key(), state.counter - 3) << "batch " << it.key() << " should have been deleted";
        EXPECT_LE(it.key(), state.counter) << "batch " << it.key() << " was written without its counter";
    }
    for (qint64 batch = std::max<qint64>(1, state.counter - 2); batch <= state.counter; ++batch)
        EXPECT_TRUE(state.entriesPerBatch.contains(batch)) << "batch " << batch << " is missing";
}

// A writer process killed (SIGKILL) at random moments, again and again on the
// same files: while it creates the stores, before its first save, and inside a
// stream of saves. Every time the files open, pass SQLite's integrity check, and
// hold every save the writer had reported, each save whole or not at all; and
// the next writer carries on from them.
TEST(StoreKill, KilledWriterLeavesHealthyStoresWithEverySaveItReported)
{
    const quint32 seed = killSeed();
    std::printf("[ SEED     ] TDW_KILL_SEED=%u\n", seed);
    RecordProperty("TDW_KILL_SEED", std::to_string(seed));
    QRandomGenerator random(seed);

    QString folder;
    QList<qint64> reported;
    qint64 unreported = 0;
    qint64 longestStartMicros = 0; // start to first save, the stores made new
    auto takeLine = [&](const QByteArray &line) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 3 || parts[0] != "saved")
            return false;
        reported = {parts[1].toLongLong(), parts[2].toLongLong()};
        unreported = 0;
        return true;
    };
    qint64 savesSeen = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round << ", TDW_KILL_SEED=" << seed);
        // Every fourth round starts with no files, so kills land in store creation too.
        const bool fresh = round % 4 == 0;
        if (fresh) {
            folder = tdwtest::freshDir(QStringLiteral("kill"));
            reported = {0, 0};
            unreported = 0;
        }
        // The first round measures how long start-up takes; later rounds kill
        // within it a third of the time, and otherwise after a few saves.
        const bool early = round > 0 && random.bounded(3) == 0;
        const int savesBeforeKill = early ? 0 : 1 + int(random.bounded(12));

        QElapsedTimer sinceStart;
        sinceStart.start();
        tdwtest::RunningChild writer = tdwtest::KillRunner(QStringLiteral(TDW_STORE_KILL_WRITER), {folder}).start(0);
        int seen = 0;
        while (seen < savesBeforeKill) {
            QByteArray line;
            if (!writer.nextLine(&line))
                FAIL() << "the writer ended or went quiet: " << writer.kill().errors.toStdString();
            if (seen == 0 && fresh)
                longestStartMicros = std::max(longestStartMicros, sinceStart.nsecsElapsed() / 1000);
            ASSERT_TRUE(takeLine(line)) << line.toStdString();
            ++seen;
        }
        savesSeen += seen;
        // Land the kill somewhere in start-up, or inside the next saves. A
        // real-time wait on purpose: the kill must fall at a moment no write
        // announces (within SQLite's commit too), which the kill point cannot reach.
        QThread::usleep(early ? random.bounded(std::max<qint64>(longestStartMicros, 1)) : random.bounded(15000));
        const tdwtest::ChildRun killed = writer.kill();
        for (const QByteArray &line : killed.output.split('\n'))
            takeLine(line);
        ++unreported;

        for (int store = 0; store < 2; ++store) {
            const char *name = store == 0 ? "one.sqlite3" : "two.sqlite3";
            SCOPED_TRACE(name);
            checkStore(QDir(folder).filePath(QString::fromLatin1(name)), reported[store], unreported);
        }
    }
    EXPECT_GT(savesSeen, 12);
}

} // namespace
