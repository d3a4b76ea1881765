#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// The folders of a page's new items, each item's folder and in it its first
// revision's ("1"), made on worker threads while the page's other entries are
// processed: mkdir is most of a first listing's time, and folders in
// different parents are made side by side. After wait() every folder is in
// place or known not made, before anything that names them is saved.
class TDWNewItemFolders
{
public:
    enum class Outcome { Made, ItemFolderNotMade, RevisionFolderNotMade };

    TDWNewItemFolders();
    // Waits for the folders still being made.
    ~TDWNewItemFolders();
    TDWNewItemFolders(const TDWNewItemFolders &) = delete;
    TDWNewItemFolders &operator=(const TDWNewItemFolders &) = delete;

    // Queues an item folder (absolute path) that must be new; answers its index for outcome().
    qsizetype add(const QString &itemFolder);
    // Makes what is still queued and waits for every folder.
    void wait();
    // Valid after wait(). An item folder that was there already (or whose
    // parent is missing) is not made, and its revision folder neither.
    Outcome outcome(qsizetype index) const;

private:
    struct Chunk;
    struct Jobs;
    void startQueued();

    const std::shared_ptr<Jobs> m_jobs;
    std::vector<std::shared_ptr<Chunk>> m_chunks;
    std::vector<QByteArray> m_queued;
};
