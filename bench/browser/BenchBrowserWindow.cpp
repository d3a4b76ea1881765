// The backup browser's main thread while it works on a large account: a 1 ms
// heartbeat timer runs on the main thread and each case prints the largest
// gap between two beats (the longest the window could not answer), with the
// wall time of the case, as min / median / max over the runs, and the main
// thread's CPU time (in that gap, the most between two beats, in all). Nothing is
// asserted. The account is the generated mail store of bench_dataobjects
// (200,000 messages under 1,000 labels; the Inbox's 5,000 never downloaded and
// named with 300 characters) and a Drive store whose top-level folder
// "My Drive" holds 5,000 folders of one file each.
//   restore cases:  All Mail as a mailbox; 1,000 selected messages as a mailbox;
//                   1,000 selected folders; "My Drive" (5,000 folders)
//   menu case:      the list's menu with 1,000 selected rows never downloaded
//   window cases:   the last page, a page past the last, 10,000 download and 1,000 list notifications,
//                   painting and resizing over long names, 100 arrow moves in the list and in the
//                   source list (with the defaults file's writes, bytes and fsyncs)
// Usage: bench_browser_window [--runs N] [restore] [menu] [window | pages notifications paint arrows]
//        (all groups when none given; "window" is the last four)
// Runs offscreen unless QT_QPA_PLATFORM says otherwise; the settings it writes
// stay in a temporary folder of its own (XDG_CONFIG_HOME).
#include "BenchStores.h"

#include "app/TDWMakeEngineContext.h"
#include "browser/TDWSourceTreeModel.h"
#include "browser/TDWSourceViewController.h"
#include "common/BKSNotUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "restore/TDWStagedRestore.h"
#include "status/TDWActivityMonitor.h"
#include "ui/browser/TDWDataView.h"
#include "ui/browser/TDWDataViewController.h"
#include "ui/browser/TDWItemListActions.h"
#include "ui/browser/TDWItemListModel.h"
#include "ui/browser/TDWMainWindowController.h"
#include "ui/browser/TDWSourceListView.h"
#include "ui/browser/TDWSourceTreeCommands.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const QString User = QStringLiteral("bench@example.com");
constexpr int DriveFolders = 5000;

// The defaults file's folder, and what was synced there since the counters were reset.
QByteArray g_defaultsFolder;
std::atomic<int> g_defaultsSyncs{0};
std::atomic<int> g_defaultsFileSyncs{0};
std::atomic<qint64> g_defaultsBytes{0};
// The longest of those syncs, in µs, and the thread it ran on.
std::atomic<qint64> g_defaultsLongestSyncUs{0};
std::atomic<bool> g_defaultsSyncedOnMainThread{false};

bool isDefaultsPath(int fd)
{
    if (g_defaultsFolder.isEmpty())
        return false;
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    if (length <= 0)
        return false;
    const QByteArray path(target, int(length));
    return path == g_defaultsFolder || path.startsWith(g_defaultsFolder + '/');
}

void noteSync(int fd, std::chrono::steady_clock::duration took)
{
    ++g_defaultsSyncs;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // The safe writer writes the whole file under a temporary name and syncs it once.
        ++g_defaultsFileSyncs;
        g_defaultsBytes += info.st_size;
    }
    const qint64 us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    qint64 longest = g_defaultsLongestSyncUs.load();
    while (us > longest && !g_defaultsLongestSyncUs.compare_exchange_weak(longest, us)) {
    }
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        g_defaultsSyncedOnMainThread = true;
}

} // namespace

// Every fsync of the program passes here first (the libraries are linked in
// statically), so the defaults file's writes are counted where they reach the disk.
extern "C" int fsync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    if (!isDefaultsPath(fd))
        return real(fd);
    const auto start = std::chrono::steady_clock::now();
    const int result = real(fd);
    noteSync(fd, std::chrono::steady_clock::now() - start);
    return result;
}

namespace {

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The CPU time the calling thread has used.
Clock::duration threadCpu()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A thread of its own that only sleeps a millisecond at a time: the gaps
// between its wake-ups are the machine's stalls (other load, the host), which
// no work of the window's causes. A main-thread gap it shares is one of those.
class StallWitness
{
public:
    StallWitness()
        : m_thread([this] { watch(); })
    {
    }
    ~StallWitness()
    {
        m_stop = true;
        m_thread.join();
    }
    // How much of [from, to] this thread also spent not running, in ms.
    double missedWithin(Clock::time_point from, Clock::time_point to) const
    {
        const std::lock_guard lock(m_mutex);
        Clock::duration missed {};
        for (const auto &[start, end] : m_gaps)
            if (start < to && end > from)
                missed += std::min(end, to) - std::max(start, from);
        return milliseconds(missed);
    }

private:
    void watch()
    {
        Clock::time_point last = Clock::now();
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const Clock::time_point now = Clock::now();
            // A wake-up a few ms late is the scheduler's ordinary slack.
            if (now - last > std::chrono::milliseconds(4)) {
                const std::lock_guard lock(m_mutex);
                m_gaps.emplace_back(last + std::chrono::milliseconds(1), now);
            }
            last = now;
        }
    }

    mutable std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_gaps;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A timer that should fire every millisecond on the main thread; the largest
// gap between two of its beats is how long the main thread was busy at once.
// The main thread's CPU time is read at each beat too: on a loaded machine a
// gap's wall time includes the time the thread waited for a core, its CPU time
// only the work done.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { beat(); });
    }
    void start()
    {
        m_last = m_start = Clock::now();
        m_lastCpu = m_startCpu = threadCpu();
        m_largest = m_largestCpu = m_mostCpu = 0;
        m_timer.start();
    }
    // The largest gap since start(), in ms.
    double stop()
    {
        beat();
        m_timer.stop();
        return m_largest;
    }
    // The main thread's CPU time in the largest gap, in ms.
    double largestGapCpu() const { return m_largestCpu; }
    // The most CPU time the main thread used between two beats, in ms.
    double mostCpu() const { return m_mostCpu; }
    // How much of the largest gap the witness thread also did not run, in ms.
    double largestGapStalled(const StallWitness &witness) const { return witness.missedWithin(m_largestSpan.first, m_largestSpan.second); }
    // The main thread's CPU time from start() to stop(), in ms.
    double totalCpu() const { return milliseconds(m_lastCpu - m_startCpu); }

private:
    void beat()
    {
        const Clock::time_point now = Clock::now();
        const Clock::duration cpu = threadCpu();
        const double gap = milliseconds(now - m_last);
        const double used = milliseconds(cpu - m_lastCpu);
        if (gap > m_largest) {
            m_largest = gap;
            m_largestCpu = used;
            m_largestSpan = {m_last, now};
        }
        m_mostCpu = std::max(m_mostCpu, used);
        if (s_logAboveMs > 0 && gap > s_logAboveMs)
            std::fprintf(stderr, "  gap %.1f ms (CPU %.1f ms) ending %.0f ms into the case, at %.1f\n", gap, used, milliseconds(now - m_start), milliseconds(now.time_since_epoch()));
        m_last = now;
        m_lastCpu = cpu;
    }

    // TDW_BENCH_GAP_LOG=ms: every gap longer than that goes to stderr, with when it ended.
    static inline const double s_logAboveMs = qEnvironmentVariableIntValue("TDW_BENCH_GAP_LOG");

    QTimer m_timer;
    Clock::time_point m_start;
    Clock::time_point m_last;
    std::pair<Clock::time_point, Clock::time_point> m_largestSpan;
    Clock::duration m_lastCpu {};
    Clock::duration m_startCpu {};
    double m_largest = 0;
    double m_largestCpu = 0;
    double m_mostCpu = 0;
};

// Runs the event loop until `done` holds or `timeoutMs` passed; whether it held.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

void pause(int ms)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    waitUntil([end] { return Clock::now() >= end; }, ms + 1000);
}

QString spread(std::vector<double> values, int decimals = 1)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return QStringLiteral("-");
    return QStringLiteral("%1 / %2 / %3")
        .arg(values.front(), 0, 'f', decimals)
        .arg(values[values.size() / 2], 0, 'f', decimals)
        .arg(values.back(), 0, 'f', decimals);
}

// One case: `prepare` (not measured), then `act` from the event loop with the
// heartbeat running, until `settled`; `note` describes the run afterwards.
struct Case
{
    const char *name;
    std::function<void()> prepare;
    std::function<void()> act;
    std::function<bool()> settled;
    std::function<QString()> note;
    int timeoutMs = 120000;
};

void run(const Case &c, int runs)
{
    static const StallWitness witness;
    Heartbeat heartbeat;
    std::vector<double> stalls;
    std::vector<double> gaps;
    std::vector<double> gapCpus;
    std::vector<double> mostCpus;
    std::vector<double> totalCpus;
    std::vector<double> walls;
    QStringList notes;
    for (int i = 0; i < runs; ++i) {
        if (c.prepare)
            c.prepare();
        pause(200);
        bool acted = false;
        heartbeat.start();
        const Clock::time_point start = Clock::now();
        QTimer::singleShot(0, [&] {
            c.act();
            acted = true;
        });
        const bool settled = waitUntil([&] { return acted && (!c.settled || c.settled()); }, c.timeoutMs);
        walls.push_back(milliseconds(Clock::now() - start));
        gaps.push_back(heartbeat.stop());
        gapCpus.push_back(heartbeat.largestGapCpu());
        stalls.push_back(heartbeat.largestGapStalled(witness));
        mostCpus.push_back(heartbeat.mostCpu());
        totalCpus.push_back(heartbeat.totalCpu());
        QString note = c.note ? c.note() : QString();
        if (!settled)
            note += QStringLiteral(" (did not settle)");
        notes << note;
    }
    std::printf("%-58s gap %-24s ms  wall %-30s ms  %s\n", c.name, qPrintable(spread(gaps)), qPrintable(spread(walls, 0)),
                qPrintable(notes.join(QStringLiteral("; "))));
    std::printf("%-58s     main thread's CPU: in the largest gap %s ms, most between two beats %s ms, in all %s ms; "
                "of the largest gap, a sleeping thread also stalled %s ms\n",
                "", qPrintable(spread(gapCpus)), qPrintable(spread(mostCpus)), qPrintable(spread(totalCpus, 0)), qPrintable(spread(stalls)));
    std::fflush(stdout);
}

// The Drive store: "My Drive" (Doc 1) at the top, 5,000 folders in it, one file in each.
void fillDriveStore(const QString &path)
{
    using bench::bindText;
    using bench::hour;
    using bench::stored;
    bench::RawDb raw(path);
    raw.exec("BEGIN");
    sqlite3_stmt *doc = raw.prepare("INSERT INTO Doc (pk, service, accountUsername, docId, docType, includeInStatus, deleted) "
                                    "VALUES (?, 'docs', ?, ?, ?, 1, 0)");
    sqlite3_stmt *rev = raw.prepare("INSERT INTO DocRev (doc, title, title__ci, lastModifiedDate, firstSeenDate, lastSeenDate, latest, exportStatus, "
                                    "filePath) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)");
    sqlite3_stmt *link = raw.prepare("INSERT INTO DocParent (doc, parentDoc, assocCurrent, firstSeenDate) VALUES (?, ?, 1, ?)");
    const auto add = [&](qint64 pk, const QByteArray &type, const QByteArray &title, qint64 parent) {
        sqlite3_bind_int64(doc, 1, pk);
        bindText(doc, 2, User.toUtf8());
        bindText(doc, 3, "drive-" + QByteArray::number(pk));
        bindText(doc, 4, type);
        sqlite3_step(doc);
        sqlite3_reset(doc);
        const bool file = type == "file";
        sqlite3_bind_int64(rev, 1, pk);
        bindText(rev, 2, title);
        bindText(rev, 3, title.toLower());
        sqlite3_bind_double(rev, 4, stored(hour(0).addSecs(pk)));
        sqlite3_bind_double(rev, 5, stored(hour(0)));
        sqlite3_bind_double(rev, 6, stored(hour(0)));
        sqlite3_bind_int(rev, 7, file ? 3 : 0);
        if (file)
            bindText(rev, 8, "Drive/" + QByteArray::number(pk) + ".txt");
        else
            sqlite3_bind_null(rev, 8);
        sqlite3_step(rev);
        sqlite3_reset(rev);
        if (parent) {
            sqlite3_bind_int64(link, 1, pk);
            sqlite3_bind_int64(link, 2, parent);
            sqlite3_bind_double(link, 3, stored(hour(0)));
            sqlite3_step(link);
            sqlite3_reset(link);
        }
    };
    add(1, "folder", "My Drive", 0);
    for (int i = 0; i < DriveFolders; ++i) {
        const qint64 folder = 2 + i;
        add(folder, "folder", "Folder " + QByteArray::number(i), 1);
        add(2 + DriveFolders + i, "file", "Notes " + QByteArray::number(i) + ".txt", folder);
    }
    sqlite3_finalize(doc);
    sqlite3_finalize(rev);
    sqlite3_finalize(link);
    raw.commitFill();
}

// The Inbox's messages (Doc 1-5,000): never downloaded, with names of 300 characters.
void makeInboxLongAndPending(const QString &path)
{
    bench::RawDb raw(path);
    raw.exec("UPDATE DocRev SET exportStatus = 1, title = title || ' ' || replace(hex(zeroblob(280)), '00', '~'), "
             "title__ci = title__ci || ' ' || replace(hex(zeroblob(280)), '00', '~'), "
             "sortTitle = sortTitle || ' ' || replace(hex(zeroblob(280)), '00', '~') WHERE doc <= 5000");
    raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Mail and Drive listed once, an hour in: the browser shows both.
void markListed(const TDWEngineContext &engine)
{
    auto moc = engine.masterStore().newMoc();
    const auto iteration = TDWBackupIteration::newWithMoc(*moc);
    iteration->setIterationStartTime(bench::hour(0));
    iteration->setIterationEndTime(bench::hour(1));
    for (const QString &service : {QStringLiteral("mail"), QStringLiteral("docs")}) {
        const auto setting = TDWAccountServiceSetting::byAccountUsername(User, service, *moc);
        setting->setFirstIterationStartTime(bench::hour(0));
        setting->setLastListIteration(iteration);
    }
    TDWError error;
    if (!moc->save(&error))
        std::fprintf(stderr, "the settings were not saved: %s\n", qPrintable(error.description()));
    moc->reset();
}

// The browser window over the account, with the application's restore queue.
class Browser
{
public:
    explicit Browser(const TDWEngineContext &engine)
        : window(engine, {})
    {
        window.dataViewController()->actions()->setEnqueue([this](const std::shared_ptr<TDWRecoveryUserOperation> &request) { enqueue(request); });
        QObject::connect(&window, &TDWMainWindowController::recoveryRequested,
                         [this](const std::shared_ptr<TDWRecoveryUserOperation> &request) { enqueue(request); });
        window.selectAccountWithUsername(User);
        window.showWindow();
        window.window()->resize(1200, 800);
        if (!waitUntil([this] { return !entryId(QStringLiteral("My Drive")).isEmpty(); }, 60000))
            std::fprintf(stderr, "the source tree did not come\n");
    }

    TDWDataViewController *list() const { return window.dataViewController(); }
    TDWDataView *view() const { return list()->listView(); }

    QString entryId(const QString &title) const
    {
        const TDWSourceTreeModel *model = window.sourceViewController()->model();
        for (int heading = 0; heading < model->rowCount(); ++heading) {
            const QModelIndex parent = model->index(heading, 0);
            for (int row = 0; row < model->rowCount(parent); ++row)
                if (const TDWTreeNode *node = model->node(model->index(row, 0, parent)); node && node->nodeTitle == title)
                    return node->persistentId;
        }
        return {};
    }
    TDWTreeNode::Ptr entry(const QString &title) const { return window.sourceViewController()->model()->nodeForPersistentId(entryId(title)); }

    // Shows the entry's list from its first page, whatever was shown before.
    void show(const QString &title)
    {
        const QString other = title == QLatin1String("Drafts") ? QStringLiteral("Sent Mail") : QStringLiteral("Drafts");
        for (const QString &id : {entryId(other), entryId(title)}) {
            window.sourceList()->selectPersistentId(id);
            if (!waitUntil([this, id] { return list()->currentNode() && list()->currentNode()->persistentId == id; }, 10000))
                std::fprintf(stderr, "the list did not follow the source list\n");
            settle();
        }
    }
    void settle() const
    {
        if (!waitUntil([this] { return !list()->building(); }, 120000))
            std::fprintf(stderr, "the list did not settle\n");
    }
    void selectPage()
    {
        view()->setCurrentIndex(list()->model()->index(0, 0));
        view()->selectAll();
    }

    // The request last queued, until it is stopped.
    std::shared_ptr<TDWRecoveryUserOperation> request;
    // Planned, or ended before: a mailbox's copies start while it is still
    // planned, and the generated messages have no files to copy.
    bool planned() const { return request && (request->progress()->planKnown() || request->isFinished()); }
    QString planNote() const
    {
        if (!request)
            return QStringLiteral("nothing queued");
        if (!request->progress()->planKnown())
            return QStringLiteral("ended unplanned: %1").arg(request->progress()->failureError().description());
        const TDWRecoveryProgress::Plan &plan = request->progress()->plan();
        return QStringLiteral("%1 steps").arg(plan.numSteps);
    }
    // Stops the request queued last and waits for it.
    void stopRequest()
    {
        if (!request)
            return;
        request->cancel();
        if (!waitUntil([this] { return request->isFinished(); }, 600000))
            std::fprintf(stderr, "a restore did not stop\n");
        request.reset();
    }

    TDWMainWindowController window;

private:
    void enqueue(const std::shared_ptr<TDWRecoveryUserOperation> &operation)
    {
        request = operation;
        queue.addOperation(operation);
    }

    TDWOperationQueue queue;
};

void restoreCases(Browser &browser, const QString &out, int runs)
{
    int serial = 0;
    const auto destination = [&](const char *name) { return QDir(out).filePath(QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(++serial)); };
    const auto queued = [&browser] { return browser.planned(); };
    const auto note = [&browser] {
        const QString text = browser.planNote();
        browser.stopRequest();
        return text;
    };

    run({"restore All Mail as a mailbox (200,000 messages)", nullptr,
         [&] { browser.window.treeCommands()->restoreEntryToMailbox(browser.entry(QStringLiteral("All Mail")), destination("allmail") + ".mbox", false); },
         queued, note, 600000},
        runs);
    run({"restore 1,000 selected messages as a mailbox",
         [&] {
             browser.show(QStringLiteral("All Mail"));
             browser.selectPage();
         },
         [&] { browser.list()->actions()->restoreSelectionToDest(browser.view()->selectedRows(), destination("messages") + ".mbox", true); }, queued, note},
        runs);
    run({"restore 1,000 selected folders (a page of My Drive)",
         [&] {
             browser.show(QStringLiteral("My Drive"));
             browser.selectPage();
         },
         [&] { browser.list()->actions()->restoreSelectionToDest(browser.view()->selectedRows(), destination("folders"), false); }, queued, note},
        runs);
    // "My Drive" as a row of a list, as it would be one level up.
    TDWItemRow root;
    root.name = QStringLiteral("My Drive");
    root.isGrouping = true;
    root.service = QStringLiteral("docs");
    root.docRevId = TDWManagedObjectID::permanent(browser.entry(QStringLiteral("My Drive"))->store->identifier(), QStringLiteral("DocRev"), 1);
    run({"restore My Drive (5,000 folders, one file each)", nullptr,
         [&] { browser.list()->actions()->restoreSelectionToDest({root}, destination("mydrive"), false); }, queued, note},
        runs);
}

void menuCase(Browser &browser, int runs)
{
    std::unique_ptr<QMenu> menu;
    run({"list menu, 1,000 selected rows never downloaded",
         [&] {
             browser.show(QStringLiteral("Inbox"));
             browser.selectPage();
         },
         [&] {
             TDWDataView *view = browser.view();
             menu.reset(view->contextMenuAt(view->visualRect(browser.list()->model()->index(0, 0)).center()));
             if (!menu)
                 return;
             menu->popup(view->mapToGlobal(QPoint(10, 10)));
             menu->hide();
         },
         nullptr,
         [&] {
             QStringList enabled;
             for (QAction *action : menu ? menu->actions() : QList<QAction *>())
                 if (action->isEnabled() && !action->isSeparator())
                     enabled << action->text();
             const QString text = QStringLiteral("%1 rows, enabled: %2").arg(browser.view()->selectedRows().size()).arg(enabled.join(QLatin1Char(',')));
             menu.reset();
             return text;
         }},
        runs);
}

// Runs `step` `count` times, one every `intervalMs`, from the event loop; `done` once the last has run.
void repeat(QObject *context, int count, int intervalMs, const std::function<void(int)> &step, bool &done)
{
    auto next = std::make_shared<int>(0);
    auto *timer = new QTimer(context);
    timer->setInterval(intervalMs);
    QObject::connect(timer, &QTimer::timeout, context, [=, &done] {
        step(*next);
        if (++*next == count) {
            timer->deleteLater();
            done = true;
        }
    });
    timer->start();
}

QString defaultsNote()
{
    return QStringLiteral("defaults: %1 writes, %2 bytes, %3 fsyncs (longest %4 ms%5)")
        .arg(g_defaultsFileSyncs.load())
        .arg(g_defaultsBytes.load())
        .arg(g_defaultsSyncs.load())
        .arg(g_defaultsLongestSyncUs.load() / 1000.0, 0, 'f', 1)
        .arg(g_defaultsSyncedOnMainThread.load() ? QStringLiteral(", on the main thread") : QString());
}

void resetDefaultsCounters()
{
    g_defaultsSyncs = 0;
    g_defaultsFileSyncs = 0;
    g_defaultsBytes = 0;
    g_defaultsLongestSyncUs = 0;
    g_defaultsSyncedOnMainThread = false;
}

void windowCases(Browser &browser, int runs, const std::function<bool(const char *)> &wanted)
{
    TDWDataViewController *list = browser.list();
    if (wanted("pages")) {
        run({"All Mail: next to the last page (189)",
             [&] {
                 browser.show(QStringLiteral("All Mail"));
                 list->goToPage(188);
                 browser.settle();
             },
             [&] { list->goToPage(189); }, [&] { return !list->building(); },
             [&] { return QStringLiteral("page %1, %2").arg(list->pageNum()).arg(list->pagerText()); }},
            runs);
        run({"All Mail: to page 199 (past the last: shown as 189)", [&] { browser.show(QStringLiteral("All Mail")); },
             [&] { list->goToPage(199); }, [&] { return !list->building(); },
             [&] { return QStringLiteral("page %1, %2").arg(list->pageNum()).arg(list->pagerText()); }},
            runs);
    }

    // Download notifications for the rows shown, as a batch of downloads posts
    // them; then list notifications, as the mail listing posts them.
    if (wanted("notifications")) {
        std::atomic<int> delivered{0};
        QList<TDWNotificationCenter::Token> counting;
        for (const TDWNotificationName name : {TDWNotifications::RetrievalStarted, TDWNotifications::RetrievalAttempted, TDWNotifications::IndexRetrievalSucceeded})
            counting << TDWNotificationCenter::defaultCenter().addObserver(name, [&delivered](const TDWNotification &) { ++delivered; });
        std::thread poster;
        int batchesBefore = 0;
        QList<TDWManagedObjectID> shown;
        run({"10,000 download notifications for the rows shown",
             [&] {
                 browser.show(QStringLiteral("All Mail"));
                 delivered = 0;
                 shown.clear();
                 const auto &set = list->model()->dataSet();
                 for (qint64 row = 0; set && row < set->itemCount(); ++row)
                     shown << set->itemAtIndex(row).docRevId;
                 batchesBefore = set ? set->refreshBatches() : 0;
             },
             [&] {
                 poster = std::thread([&shown] {
                     for (int i = 0; i < 10000; ++i)
                         BKSNotUtils::postNotificationName(i % 2 ? TDWNotifications::RetrievalAttempted : TDWNotifications::RetrievalStarted, nullptr,
                                                           {{TDWNotifications::AccountUsernameKey, User},
                                                            {TDWNotifications::DocRevObjectIdKey, QVariant::fromValue(shown.at(i % shown.size()))}});
                 });
             },
             [&] { return delivered.load() == 10000; },
             [&] {
                 poster.join();
                 pause(500);
                 const auto &set = list->model()->dataSet();
                 return QStringLiteral("%1 row refreshes").arg(set ? set->refreshBatches() - batchesBefore : -1);
             }},
            runs);
        int buildsBefore = 0;
        run({"1,000 list notifications for mail",
             [&] {
                 browser.show(QStringLiteral("All Mail"));
                 delivered = 0;
                 buildsBefore = list->buildsRun();
             },
             [&] {
                 poster = std::thread([] {
                     for (int i = 0; i < 1000; ++i)
                         BKSNotUtils::postNotificationName(TDWNotifications::IndexRetrievalSucceeded, nullptr,
                                                           {{TDWNotifications::AccountUsernameKey, User}, {TDWNotifications::ServiceKey, QStringLiteral("mail")}});
                 });
             },
             [&] { return delivered.load() == 1000 && !list->building(); },
             [&] {
                 poster.join();
                 return QStringLiteral("%1 list builds").arg(list->buildsRun() - buildsBefore);
             }},
            runs);
        for (TDWNotificationCenter::Token token : std::as_const(counting))
            TDWNotificationCenter::defaultCenter().removeObserver(token);
    }

    // The Inbox's names are 300 characters long: every visible one is elided.
    if (wanted("paint")) {
        bool done = false;
        std::vector<double> steps;
        const auto showing = [&](const char *title) {
            return [&, title] {
                browser.show(QString::fromLatin1(title));
                browser.window.window()->resize(1200, 800);
                done = false;
                steps.clear();
            };
        };
        const auto prepare = showing("Inbox");
        const auto note = [&] { return QStringLiteral("each %1 ms").arg(spread(steps)); };
        const auto timed = [&](const std::function<void(int)> &work) {
            return [&, work] {
                repeat(browser.view(), 20, 0, [&, work](int k) {
                    const Clock::time_point start = Clock::now();
                    work(k);
                    steps.push_back(milliseconds(Clock::now() - start));
                }, done);
            };
        };
        run({"repainting the list of long names, 20 times", prepare, timed([&](int) { browser.view()->viewport()->repaint(); }),
             [&] { return done; }, note},
            runs);
        run({"repainting the list of short names (All Mail), 20 times", showing("All Mail"),
             timed([&](int) { browser.view()->viewport()->repaint(); }), [&] { return done; }, note},
            runs);
        run({"resizing the window over long names, 20 widths", prepare,
             timed([&](int k) { browser.window.window()->resize(800 + 25 * k, 800); }), [&] { return done; }, note},
            runs);
    }

    if (wanted("arrows")) {
        bool done = false;
        Clock::time_point finished;
        const auto settled = [&] {
            if (done && finished == Clock::time_point())
                finished = Clock::now();
            // The debounced write comes within a second of the last move.
            return done && !list->building() && Clock::now() - finished > std::chrono::milliseconds(1500);
        };
        // The list shows the entry's first page, all of it selected, and the last write has happened.
        const auto selectedIn = [&](const char *title) {
            browser.show(QString::fromLatin1(title));
            browser.selectPage();
            done = false;
            finished = {};
            pause(1500);
            resetDefaultsCounters();
        };
        run({"100 arrow moves in the list, 1,000 rows selected first", [&] { selectedIn("All Mail"); },
             [&] { repeat(browser.view(), 100, 20, [&](int) { QTest::keyClick(browser.view(), Qt::Key_Down); }, done); }, settled, defaultsNote},
            runs);
        int buildsBefore = 0;
        run({"100 arrow moves in the source list, 1,000 rows selected first",
             [&] {
                 selectedIn("Inbox");
                 buildsBefore = list->buildsRun();
             },
             [&] { repeat(browser.view(), 100, 20, [&](int) { QTest::keyClick(browser.window.sourceList(), Qt::Key_Down); }, done); }, settled,
             [&] { return defaultsNote() + QStringLiteral(", %1 list builds").arg(list->buildsRun() - buildsBefore); }},
            runs);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TIDEWELL_RESOURCES"))
        qputenv("TIDEWELL_RESOURCES", TDW_BENCH_RESOURCES);
    QTemporaryDir root(QDir(qEnvironmentVariable("TDW_BENCH_DIR", QDir::tempPath())).filePath(QStringLiteral("bench-browser-XXXXXX")));
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString folder = QDir(root.path()).filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(folder);
        qputenv(name, QFile::encodeName(folder));
    }
    QApplication app(argc, argv);
    QStringList groups = app.arguments().mid(1);
    int runs = 3;
    if (const qsizetype at = groups.indexOf(QStringLiteral("--runs")); at >= 0 && at + 1 < groups.size()) {
        runs = groups.at(at + 1).toInt();
        groups.remove(at, 2);
    }
    if (groups.isEmpty())
        groups = {QStringLiteral("restore"), QStringLiteral("menu"), QStringLiteral("window")};

    bench::Stack stack(QDir(root.path()).filePath(QStringLiteral("data")), {User});
    stack.engine->defaults().setBool(true, QStringLiteral("showallmail"));
    stack.engine->defaults().synchronize();
    g_defaultsFolder = QFile::encodeName(QFileInfo(stack.engine->defaults().path()).absolutePath());
    const QString mail = stack.storeMgr->storeForAccountUsername(User, QStringLiteral("mail"))->path();
    bench::fillMailStore(mail, User);
    makeInboxLongAndPending(mail);
    fillDriveStore(stack.storeMgr->storeForAccountUsername(User, QStringLiteral("docs"))->path());
    // The stack's context: the stores it opened are the browser's.
    const std::unique_ptr<TDWEngineContext> &engine = stack.engine;
    markListed(*engine);

    TDWActivityMonitor monitor(engine->masterStore());
    engine->setActivityMonitor(&monitor);
    {
        Browser browser(*engine);
        const QString out = QDir(root.path()).filePath(QStringLiteral("restored"));
        QDir().mkpath(out);
        std::printf("%-58s %-28s    %-34s    %s\n", "case (runs min / median / max)", "largest main-thread gap", "wall", "");
        if (groups.contains(QLatin1String("restore")))
            restoreCases(browser, out, runs);
        if (groups.contains(QLatin1String("menu")))
            menuCase(browser, runs);
        const auto wanted = [&groups](const char *group) {
            return groups.contains(QLatin1String("window")) || groups.contains(QLatin1String(group));
        };
        windowCases(browser, runs, wanted);
    }
    engine->setActivityMonitor(nullptr);
    return 0;
}
