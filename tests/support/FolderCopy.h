#pragma once

#include <QString>

namespace tdwtest {

// Copies the folder tree at `from` to `to` (made if missing) as `cp -a` does,
// in this process: links as links, each file's bytes, permission bits and
// modification time, each folder's too. Answers whether every entry was
// copied; an entry that is neither a file, a folder nor a link fails it.
bool copyFolder(const QString &from, const QString &to);

} // namespace tdwtest
