#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class TDWEngineContext;

// The folders of a page's new items, made on a worker thread while the page's
// other entries are processed: a mkdir a new item is a large part of a first
// listing's work. An item folder's mkdir claims its name on disk (a name found
// taken then gives way before the save); all in one parent, item folders are
// made one at a time across every page. The first revision's folder ("1") in a
// fresh item folder can be taken by nothing else, so it is left to the
// download, which makes the folder of the file it writes.
class TDWNewItemFolders
{
public:
    explicit TDWNewItemFolders(const TDWEngineContext &engine);
    // Makes nothing more and waits for the folders being made.
    ~TDWNewItemFolders();
    TDWNewItemFolders(const TDWNewItemFolders &) = delete;
    TDWNewItemFolders &operator=(const TDWNewItemFolders &) = delete;

    // Queues an item folder (absolute path) that must be new; answers its index for itemFolderMade().
    qsizetype add(const QString &itemFolder);
    // Makes the item folders still queued (the calling thread helps) and
    // waits for every item folder; no folder may be added after it.
    void waitForItemFolders();
    // Valid after waitForItemFolders(). An item folder that was there already
    // (or whose parent is missing) is not made.
    bool itemFolderMade(qsizetype index) const;

private:
    struct Feed;

    const TDWEngineContext &m_engine;
    const std::shared_ptr<Feed> m_feed;
};
