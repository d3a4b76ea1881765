#pragma once

#include <QByteArray>
#include <QList>

// The system's certificate authorities. Loading its bundle parses every one
// of them (about 250 million instructions, more than a warm backup's own
// work); where the system also keeps them as links named by subject hash,
// OpenSSL can read only the issuers a server's chain names.
class TDWSystemAuthorities
{
public:
    // Whether every authority of `bundle` can be found by hash in `folders`
    // instead: the bundle is the system's own (not one a user named), the
    // folders include the system's, and that folder holds hash links. The
    // system keeps both from the same authorities.
    static bool bundleIsInHashedFolders(const QByteArray &bundle, const QList<QByteArray> &folders);
};
