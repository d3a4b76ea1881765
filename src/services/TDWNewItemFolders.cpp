#include "services/TDWNewItemFolders.h"

#include "common/TDWEngineContext.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWWorkerPool.h"

#include <QFile>

#include <condition_variable>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace {

// Workers a page's folders are made by. One: mkdirs on one file system do not
// run side by side (each waits on its parent's lock and the file system's
// journal, spinning for them), so more workers took several times the CPU for
// no less time, CPU that the page's transfers and its save are short of.
constexpr int MaxWorkers = 1;
// Folders waiting before a worker is woken or started: one wake-up per
// handful of folders, not per folder.
constexpr size_t WakeBatch = 16;

// Held around each item folder's mkdir, by every page's folders: item folders
// share their parent, and mkdirs in one parent side by side each wait in the
// kernel on its lock, spinning for it (two or three threads took several times
// the CPU of one for the same folders).
std::mutex g_itemFolderMaking;

// mkdir fails on anything already there, dangling links included: the name is then not ours.
bool makeItemFolder(const QByteArray &path)
{
    const std::lock_guard making(g_itemFolderMaking);
    return ::mkdir(path.constData(), TDWPrivateFiles::FolderMode) == 0;
}

} // namespace

struct TDWNewItemFolders::Feed
{
    std::mutex mutex;
    std::condition_variable more;    // folders to take, or the feed closed
    std::condition_variable settled; // an item folder's mkdir returned, or a worker left
    std::vector<QByteArray> itemFolders;
    std::vector<char> made;
    size_t itemsTaken = 0;
    size_t itemsSettled = 0;
    bool closed = false;
    int workers = 0;
    int waiting = 0;

    size_t pending() const { return itemFolders.size() - itemsTaken; }

    // Makes one item folder; false when none is queued. With `lock` held, released around the mkdir.
    bool makeOne(std::unique_lock<std::mutex> &lock)
    {
        if (itemsTaken == itemFolders.size())
            return false;
        const size_t index = itemsTaken++;
        const QByteArray item = itemFolders[index];
        lock.unlock();
        const bool madeNow = makeItemFolder(item);
        lock.lock();
        made[index] = madeNow;
        if (++itemsSettled == itemFolders.size())
            settled.notify_all();
        return true;
    }

    void work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (makeOne(lock))
                continue;
            if (closed)
                break;
            ++waiting;
            more.wait(lock);
            --waiting;
        }
        if (--workers == 0)
            settled.notify_all();
    }
};

TDWNewItemFolders::TDWNewItemFolders(const TDWEngineContext &engine)
    : m_engine(engine)
    , m_feed(std::make_shared<Feed>())
{
}

TDWNewItemFolders::~TDWNewItemFolders()
{
    std::unique_lock lock(m_feed->mutex);
    m_feed->itemsTaken = m_feed->itemFolders.size();
    m_feed->closed = true;
    m_feed->more.notify_all();
    m_feed->settled.wait(lock, [this] { return m_feed->workers == 0; });
}

qsizetype TDWNewItemFolders::add(const QString &itemFolder)
{
    bool startWorker = false;
    qsizetype index = 0;
    {
        std::lock_guard lock(m_feed->mutex);
        m_feed->itemFolders.push_back(QFile::encodeName(itemFolder));
        m_feed->made.push_back(false);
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
    if (startWorker)
        m_engine.workerPool().run([feed = m_feed] { feed->work(); });
    return index;
}

void TDWNewItemFolders::waitForItemFolders()
{
    std::unique_lock lock(m_feed->mutex);
    m_feed->closed = true;
    m_feed->more.notify_all();
    while (m_feed->makeOne(lock)) {
    }
    m_feed->settled.wait(lock, [this] { return m_feed->itemsSettled == m_feed->itemFolders.size(); });
}

bool TDWNewItemFolders::itemFolderMade(qsizetype index) const
{
    std::lock_guard lock(m_feed->mutex);
    return m_feed->made[size_t(index)] != 0;
}
