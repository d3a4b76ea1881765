// Drive list retrieval of a large account from the fake Google server: a
// first full run, a full run with nothing changed, a full run with 1% of the
// files changed, an incremental run over another 1%, and a full run in which
// a tenth of the files are gone, then one a day later that prunes them.
// Prints entries per second, the peak resident memory, the CPU time and the
// page faults of each; and, for scale, how fast the same pages arrive when
// only fetched.
//
//   ./build/bench/services/bench_list_retrieval                 # 100,000 files in pages of 1,000
//   TDW_BENCH_FILES=10000 ./build/bench/services/bench_list_retrieval
//   TDW_BENCH_MALLOC_ARENAS=8 ./build/bench/services/bench_list_retrieval  # the program's arena cap replaced
#include "DataObjectsTestSupport.h"
#include "FakeGoogleServer.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWGoogleEndpoints.h"
#include "accounts/TDWKeychainMgr.h"
#include "agent/TDWApiBackupOperation.h"
#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "common/TDWSettingsKeys.h"
#include "common/TDWUrlEncoding.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDataProperty.h"
#include "dataobjects/TDWDoc.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/http/TDWHttpClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

#include <malloc.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

const QString User = QStringLiteral("bench@example.com");
const QString Docs = QStringLiteral("docs");
constexpr int PageSize = 1000;

int fileCount()
{
    const int files = qEnvironmentVariableIntValue("TDW_BENCH_FILES");
    return files > 0 ? files : 100000;
}

// The resident high-water mark since the last reset, so that each phase is
// measured on its own (the scenario built for the fake is not counted). What
// the driver freed before a phase is handed back to the system first: its
// allocator would otherwise keep it resident and count it into every phase.
void resetPeak()
{
    malloc_trim(0);
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// The CPU time (user and system) of all the bench's threads so far: under a
// shared machine's load it moves less than the wall time does. The fake
// server is a process of its own and not counted.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The page faults of all the bench's threads so far: each one a trap that
// this machine's hypervisor makes dear, most of them memory the allocator
// gave back and took again.
long pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// A field of /proc/self/status in megabytes ("VmHWM", "RssFile", ...).
double statusMegabytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = field + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Files in 100 folders; each run changes every hundredth file's title.
QJsonObject scenario(int files)
{
    QJsonArray items;
    for (int folder = 0; folder < 100; ++folder)
        items.append(QJsonObject{{"id", QStringLiteral("folder%1").arg(folder)}, {"title", QStringLiteral("Folder %1").arg(folder)},
                                 {"mimeType", "application/vnd.google-apps.folder"}});
    for (int i = 100; i < files; ++i)
        items.append(QJsonObject{{"id", QStringLiteral("file%1").arg(i)}, {"title", QStringLiteral("Report %1.pdf").arg(i)},
                                 {"mimeType", "application/pdf"}, {"parents", QJsonArray{QStringLiteral("folder%1").arg(i % 100)}}});
    QJsonArray runs;
    for (int run = 0; run < 2; ++run) {
        QJsonArray changes;
        for (int i = 100 + run; i < files; i += 100)
            changes.append(QJsonObject{{"id", QStringLiteral("file%1").arg(i)}, {"title", QStringLiteral("Report %1 v%2.pdf").arg(i).arg(run + 2)}});
        runs.append(QJsonObject{{User, QJsonObject{{"docs", QJsonObject{{"files", QJsonObject{{"change", changes}}}}}}}});
    }
    QJsonArray deletions;
    for (int i = 105; i < files; i += 10)
        deletions.append(QStringLiteral("file%1").arg(i));
    runs.append(QJsonObject{{User, QJsonObject{{"docs", QJsonObject{{"files", QJsonObject{{"delete", deletions}}}}}}}});
    return QJsonObject{{"accounts", QJsonArray{QJsonObject{{"email", User}, {"access_token", "at-bench"}}}},
                       {"lists", QJsonObject{{"page_size", PageSize}, {"data", QJsonObject{{User, QJsonObject{{"docs", QJsonObject{{"files", items}}}}}}},
                                             {"runs", runs}}}};
}

class ListRetrievalBench : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TDWRegisterClasses(*stack.engine);
        // TDW_BENCH_MALLOC_ARENAS=n: the allocator's arena cap of the program
        // (TDWMallocPolicy) replaced, to see what the arenas' locks cost.
        // Threads that already have an arena keep it.
        if (const int arenas = qEnvironmentVariableIntValue("TDW_BENCH_MALLOC_ARENAS"); arenas > 0) {
            mallopt(M_ARENA_MAX, arenas);
            std::printf("malloc arenas at most %d (the program's cap replaced)\n", arenas);
        }
        stack.addAccount(User, {Docs});
        auto credential = std::make_shared<TDWCredential>();
        credential->setAccessToken(QStringLiteral("at-bench"));
        credential->setAccessTokenExpires(TDWClock::now().addSecs(36000));
        ASSERT_TRUE(stack.engine->keychain().setCredential(credential, User, true));
    }

    // One retrieval in a new iteration; its seconds.
    double runOnce()
    {
        const TDWBackupIteration::Ptr iteration = TDWBackupIteration::newWithMoc(*stack.moc);
        iteration->setIterationStartTime(QDateTime::fromSecsSinceEpoch(TDWClock::now().toSecsSinceEpoch() + ++m_runs, Qt::UTC));
        TDWError error;
        EXPECT_TRUE(stack.moc->save(&error));
        const TDWManagedObjectID iterationId = iteration->objectID();
        stack.moc->reset();
        resetPeak();
        std::shared_ptr<TDWOperation> retrieval(
            stack.engine->part<TDWListRetrievalClasses>().create(TDWApiBackupOperation::ListRetrievalClass, *stack.engine, User, Docs, iterationId, nullptr));
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = cpuSeconds();
        const long faultsBefore = pageFaults();
        TDWOperationQueue queue;
        queue.addOperation(retrieval);
        queue.waitUntilAllOperationsAreFinished();
        lastCpu = cpuSeconds() - cpuBefore;
        lastFaults = pageFaults() - faultsBefore;
        return double(timer.nsecsElapsed()) / 1e9;
    }

    void forgetChangeId()
    {
        TDWDataProperty::removePropertyForName(QStringLiteral("lastChangeId"), stack.store(User, Docs), *stack.moc);
        TDWError error;
        EXPECT_TRUE(stack.moc->save(&error));
        stack.moc->reset();
    }

    void report(const char *name, double seconds, qint64 entries)
    {
        const double peak = statusMegabytes("VmHWM");
        // File pages resident at the end (the stores are read through a memory map): part of the peak.
        const double mapped = statusMegabytes("RssFile");
        TDWError error;
        const qint64 items = TDWDoc::countByStore(stack.store(User, Docs), *stack.moc, &error);
        stack.moc->reset();
        std::printf("%-26s %7lld entries %7.2f s %7.0f entries/s  peak %4.0f MB (file-backed %3.0f MB)  %lld items stored  CPU %.2f s  %ld page faults\n",
                    name, (long long)entries, seconds, double(entries) / seconds, peak, mapped, (long long)items, lastCpu, lastFaults);
        std::fflush(stdout);
    }

    dotest::MetadataStack stack;
    // The CPU time and the page faults the last run or pass took.
    double lastCpu = 0;
    long lastFaults = 0;

private:
    int m_runs = 0;
};

// The page's "nextLink" string, found without parsing the page: the floor
// fetches pages and does nothing else with them. Empty on the last page.
static QString nextLinkOf(const QByteArray &body)
{
    static const QByteArray key = QByteArrayLiteral("\"nextLink\"");
    const qsizetype at = body.indexOf(key);
    if (at < 0)
        return {};
    qsizetype i = body.indexOf('"', body.indexOf(':', at + key.size()) + 1);
    if (i < 0)
        return {};
    QByteArray link;
    for (++i; i < body.size() && body[i] != '"'; ++i) {
        // Python's json escapes no character a URL holds but these.
        if (body[i] == '\\' && i + 1 < body.size())
            ++i;
        link.append(body[i]);
    }
    return QString::fromUtf8(link);
}

TEST_F(ListRetrievalBench, DriveAccountInPagesOfAThousand)
{
    const int files = fileCount();
    tdwtest::FakeGoogleServer fake;
    ASSERT_TRUE(fake.start(scenario(files)));

    // The pages alone, for scale: what the fake and the transport take. The
    // fake builds its pages when first asked and keeps them, as every run
    // below finds them: the second pass is the one reported.
    const auto fetchPages = [this] {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = cpuSeconds();
        const long faultsBefore = pageFaults();
        QString url = QStringLiteral("https://www.googleapis.com/drive/v2/files?maxResults=1000&q=")
                      + TDWUrlEncoding::stringByUrlEncoding(QStringLiteral("trashed=false"));
        TDWHttpClient client;
        while (!url.isEmpty()) {
            TDWHttpRequest request{QUrl(url)};
            request.setBearerToken("at-bench", TDWGoogleEndpoints::bearerHosts(*stack.engine));
            const TDWHttpResponse response = client.perform(request);
            if (response.statusCode() != 200)
                return -1.0;
            url = nextLinkOf(response.body());
        }
        lastCpu = cpuSeconds() - cpuBefore;
        lastFaults = pageFaults() - faultsBefore;
        return double(timer.nsecsElapsed()) / 1e9;
    };
    ASSERT_GT(fetchPages(), 0);
    resetPeak();
    const double pagesOnly = fetchPages();
    ASSERT_GT(pagesOnly, 0);
    report("pages fetched only", pagesOnly, files);

    report("first run (full)", runOnce(), files);
    forgetChangeId();
    report("unchanged (full)", runOnce(), files);
    ASSERT_EQ(fake.nextRun(), 1);
    forgetChangeId();
    report("1% changed (full)", runOnce(), files);
    ASSERT_EQ(fake.nextRun(), 2);
    report("1% changed (incremental)", runOnce(), files / 100);
    ASSERT_EQ(fake.nextRun(), 3);
    forgetChangeId();
    const qint64 left = files - (files - 96) / 10;
    report("10% deleted (full)", runOnce(), left);

    // A day on, keeping a second of history: the deleted tenth is pruned.
    stack.engine->defaults().setInteger(1, TDWSettingsKeys::DeleteReferenceDeltaSeconds);
    const QDateTime dayLater = TDWClock::now().addDays(1);
    TDWClock::setNowProvider([dayLater] { return dayLater; });
    forgetChangeId();
    report("tenth pruned (full)", runOnce(), left);
    TDWClock::setNowProvider({});
    EXPECT_EQ(TDWDoc::countByStore(stack.store(User, Docs), *stack.moc, nullptr), left);
    stack.moc->reset();
}

} // namespace
