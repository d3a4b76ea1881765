#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The folders of a page's new items, each item's folder and in it its first
// revision's ("1"), made on worker threads while the page's other entries are
// processed: mkdir is most of a first listing's time, and folders in
// different parents are made side by side. The workers take each folder as
// it is added, so little is left to make when the page's entries are done.
// After wait() every folder is in place or known not made, before anything
// that names them is saved.
class TDWNewItemFolders
{
public:
    enum class Outcome { Made, ItemFolderNotMade, RevisionFolderNotMade };

    TDWNewItemFolders();
    // Makes nothing more and waits for the folders being made.
    ~TDWNewItemFolders();
    TDWNewItemFolders(const TDWNewItemFolders &) = delete;
    TDWNewItemFolders &operator=(const TDWNewItemFolders &) = delete;

    // Queues an item folder (absolute path) that must be new; answers its index for outcome().
    qsizetype add(const QString &itemFolder);
    // Makes what is still queued (the calling thread helps) and waits for every folder.
    void wait();
    // Valid after wait(). An item folder that was there already (or whose
    // parent is missing) is not made, and its revision folder neither.
    Outcome outcome(qsizetype index) const;

private:
    struct Feed;

    const std::shared_ptr<Feed> m_feed;
};
