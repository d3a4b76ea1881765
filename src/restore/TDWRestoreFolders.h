#pragma once

#include "platform/foundation/TDWError.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>
#include <sys/types.h>

// The folders one restore request made below its root, each made and checked
// for links once rather than once for every file going into it. A folder made
// before is checked again, cheaply, whenever it is asked for: its path below
// the root must still open, in one call and without a link anywhere on it, as
// the very folder made, so a link or another folder put on the way since is
// not taken for it (the whole chain is then made and checked again, and a link
// refused). Shared by the request's planning and its steps, on any thread.
class TDWRestoreFolders
{
public:
    explicit TDWRestoreFolders(QString root);
    ~TDWRestoreFolders();
    TDWRestoreFolders(const TDWRestoreFolders &) = delete;
    TDWRestoreFolders &operator=(const TDWRestoreFolders &) = delete;

    const QString &root() const { return m_root; }
    // Makes `components` below the root as TDWRestorePaths::makeFolders does.
    bool make(const QStringList &components, TDWError *error);

private:
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
    };
    // Whether `relativePath` still opens below `rootFd`, without a link on
    // the way, as `made`. False as well where the kernel cannot tell (before
    // Linux 5.6): the caller then checks the whole chain.
    static bool isStill(int rootFd, const QString &relativePath, const Identity &made);

    const QString m_root;
    std::mutex m_mutex;
    int m_rootFd = -1; // the root, held once a folder was made below it
    QHash<QString, Identity> m_made; // components joined with "/" -> the folder made
};
