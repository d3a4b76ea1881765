#include "services/TDWNewItemFolders.h"

#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWWorkerPool.h"

#include <QFile>

#include <condition_variable>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace {

// Workers a page's folders are made by: more only wait on the common parent.
constexpr int MaxWorkers = 4;
// Folders waiting before a worker is woken or started: one wake-up per
// handful of folders, not per folder.
constexpr size_t WakeBatch = 16;

} // namespace

struct TDWNewItemFolders::Feed
{
    std::mutex mutex;
    std::condition_variable more; // folders to take, or the feed closed
    std::condition_variable done; // the last worker left
    std::vector<QByteArray> itemFolders;
    std::vector<Outcome> outcomes;
    size_t taken = 0;
    bool closed = false;
    int workers = 0;
    int waiting = 0;

    size_t pending() const { return itemFolders.size() - taken; }

    static Outcome make(const QByteArray &item)
    {
        // mkdir fails on anything already there, dangling links included: the name is then not ours.
        if (::mkdir(item.constData(), TDWPrivateFiles::FolderMode) != 0)
            return Outcome::ItemFolderNotMade;
        return ::mkdir((item + "/1").constData(), TDWPrivateFiles::FolderMode) == 0 ? Outcome::Made : Outcome::RevisionFolderNotMade;
    }

    // Makes folders until the feed is closed and none is left; with `mutex` held.
    void takeFolders(std::unique_lock<std::mutex> &lock)
    {
        for (;;) {
            if (pending() > 0) {
                const size_t index = taken++;
                const QByteArray item = itemFolders[index];
                lock.unlock();
                const Outcome outcome = make(item);
                lock.lock();
                outcomes[index] = outcome;
            } else if (closed) {
                return;
            } else {
                ++waiting;
                more.wait(lock);
                --waiting;
            }
        }
    }
};

TDWNewItemFolders::TDWNewItemFolders()
    : m_feed(std::make_shared<Feed>())
{
}

TDWNewItemFolders::~TDWNewItemFolders()
{
    std::unique_lock lock(m_feed->mutex);
    m_feed->taken = m_feed->itemFolders.size();
    m_feed->closed = true;
    m_feed->more.notify_all();
    m_feed->done.wait(lock, [this] { return m_feed->workers == 0; });
}

qsizetype TDWNewItemFolders::add(const QString &itemFolder)
{
    bool startWorker = false;
    qsizetype index = 0;
    {
        std::lock_guard lock(m_feed->mutex);
        m_feed->itemFolders.push_back(QFile::encodeName(itemFolder));
        m_feed->outcomes.push_back(Outcome::ItemFolderNotMade);
        index = qsizetype(m_feed->itemFolders.size()) - 1;
        if (m_feed->pending() >= WakeBatch) {
            if (m_feed->waiting > 0) {
                m_feed->more.notify_one();
            } else if (m_feed->workers < MaxWorkers) {
                ++m_feed->workers;
                startWorker = true;
            }
        }
    }
    if (startWorker) {
        TDWWorkerPool::shared().run([feed = m_feed] {
            std::unique_lock lock(feed->mutex);
            feed->takeFolders(lock);
            if (--feed->workers == 0)
                feed->done.notify_all();
        });
    }
    return index;
}

void TDWNewItemFolders::wait()
{
    std::unique_lock lock(m_feed->mutex);
    m_feed->closed = true;
    m_feed->more.notify_all();
    m_feed->takeFolders(lock);
    m_feed->done.wait(lock, [this] { return m_feed->workers == 0; });
}

TDWNewItemFolders::Outcome TDWNewItemFolders::outcome(qsizetype index) const
{
    std::lock_guard lock(m_feed->mutex);
    return m_feed->outcomes[size_t(index)];
}
