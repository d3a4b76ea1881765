#include "services/TDWNewItemFolders.h"

#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWWorkerPool.h"

#include <QFile>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

namespace {

// Folders per worker job: a page of 1,000 new items is made by four workers.
constexpr qsizetype ChunkSize = 250;

} // namespace

struct TDWNewItemFolders::Chunk
{
    std::vector<QByteArray> itemFolders;
    std::vector<Outcome> outcomes;
};

struct TDWNewItemFolders::Jobs
{
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
};

TDWNewItemFolders::TDWNewItemFolders()
    : m_jobs(std::make_shared<Jobs>())
{
}

TDWNewItemFolders::~TDWNewItemFolders()
{
    std::unique_lock lock(m_jobs->mutex);
    m_jobs->done.wait(lock, [this] { return m_jobs->running == 0; });
}

qsizetype TDWNewItemFolders::add(const QString &itemFolder)
{
    m_queued.push_back(QFile::encodeName(itemFolder));
    const qsizetype index = qsizetype(m_chunks.size()) * ChunkSize + qsizetype(m_queued.size()) - 1;
    if (qsizetype(m_queued.size()) == ChunkSize)
        startQueued();
    return index;
}

void TDWNewItemFolders::startQueued()
{
    if (m_queued.empty())
        return;
    auto chunk = std::make_shared<Chunk>();
    chunk->itemFolders = std::move(m_queued);
    m_queued.clear();
    chunk->outcomes.resize(chunk->itemFolders.size(), Outcome::ItemFolderNotMade);
    m_chunks.push_back(chunk);
    {
        std::lock_guard lock(m_jobs->mutex);
        ++m_jobs->running;
    }
    TDWWorkerPool::shared().run([chunk, jobs = m_jobs] {
        for (size_t i = 0; i < chunk->itemFolders.size(); ++i) {
            const QByteArray &item = chunk->itemFolders[i];
            // mkdir fails on anything already there, dangling links included: the name is then not ours.
            if (::mkdir(item.constData(), TDWPrivateFiles::FolderMode) != 0)
                continue;
            chunk->outcomes[i] = ::mkdir((item + "/1").constData(), TDWPrivateFiles::FolderMode) == 0 ? Outcome::Made
                                                                                                    : Outcome::RevisionFolderNotMade;
        }
        std::lock_guard lock(jobs->mutex);
        if (--jobs->running == 0)
            jobs->done.notify_all();
    });
}

void TDWNewItemFolders::wait()
{
    startQueued();
    std::unique_lock lock(m_jobs->mutex);
    m_jobs->done.wait(lock, [this] { return m_jobs->running == 0; });
}

TDWNewItemFolders::Outcome TDWNewItemFolders::outcome(qsizetype index) const
{
    return m_chunks[size_t(index / ChunkSize)]->outcomes[size_t(index % ChunkSize)];
}
