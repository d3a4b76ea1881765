#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class TDWEngineContext;

// The folders of a page's new items, each item's folder and in it its first
// revision's ("1"), made on a worker thread while the page's other entries are
// processed: two mkdirs a new item are a large part of a first listing's work.
// The worker takes each folder as it is added, item folders first, as the save
// waits for those; the revision folders can go on while the page is saved. Item
// folders, all in one parent, are made one at a time across every page. A
// revision folder missing after a stop is made again by the download that needs
// it.
class TDWNewItemFolders
{
public:
    enum class Outcome { Made, ItemFolderNotMade, RevisionFolderNotMade };

    explicit TDWNewItemFolders(const TDWEngineContext &engine);
    // Makes nothing more and waits for the folders being made.
    ~TDWNewItemFolders();
    TDWNewItemFolders(const TDWNewItemFolders &) = delete;
    TDWNewItemFolders &operator=(const TDWNewItemFolders &) = delete;

    // Queues an item folder (absolute path) that must be new; answers its index for outcome().
    qsizetype add(const QString &itemFolder);
    // Makes the item folders still queued (the calling thread helps) and
    // waits for every item folder; no folder may be added after it.
    void waitForItemFolders();
    // Valid after waitForItemFolders(). An item folder that was there already
    // (or whose parent is missing) is not made, and its revision folder neither.
    bool itemFolderMade(qsizetype index) const;
    // Makes what is still queued (the calling thread helps) and waits for every folder.
    void wait();
    // Valid after wait().
    Outcome outcome(qsizetype index) const;

private:
    struct Feed;

    const TDWEngineContext &m_engine;
    const std::shared_ptr<Feed> m_feed;
};
