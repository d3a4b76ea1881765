#pragma once

#include "platform/foundation/TDWError.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>
#include <sys/types.h>

// The folders one restore request made below its root, each made and checked
// for links once rather than once for every file going into it. A folder made
// before is checked again, cheaply, whenever it is asked for: its path must
// still open, without a link at its own name, as the very folder made, so a
// link or another folder put on the way since is not taken for it (the whole
// chain is then made and checked again, and a link refused). Shared by the
// request's planning and its steps, on any thread.
class TDWRestoreFolders
{
public:
    explicit TDWRestoreFolders(QString root);

    const QString &root() const { return m_root; }
    // Makes `components` below the root as TDWRestorePaths::makeFolders does.
    bool make(const QStringList &components, TDWError *error);

private:
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
    };
    // Whether `path` still opens, without a link at its own name, as `made`.
    static bool isStill(const QString &path, const Identity &made);

    const QString m_root;
    std::mutex m_mutex;
    QHash<QString, Identity> m_made; // components joined with "/" -> the folder made
};
