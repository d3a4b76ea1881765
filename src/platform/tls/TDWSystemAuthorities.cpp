/*
 * Tells whether a named certificate bundle is the system default one and whether its authorities
 * can be looked up by hash in a listed folder instead. Paths are compared after resolving them
 * with canonicalPath(), which follows symlinks and gives an empty string for a missing path. The
 * folder test ends at the first entry shaped like a hash link.
 */
#include "platform/tls/TDWSystemAuthorities.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <string_view>

namespace {

// "5a4d6896.0": eight hex digits of a subject hash, a dot, a number.
bool isHashLinkName(const char *name)
{
    const std::string_view text(name);
    const auto all = [](std::string_view part, int (*test)(int)) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
    };
    // Needing more than nine characters leaves at least one digit after the dot, so "5a4d6896." is
    // rejected.
    return text.size() > 9 && text[8] == '.' && all(text.substr(0, 8), ::isxdigit) && all(text.substr(9), ::isdigit);
}

// Whether a folder holds a link named by subject hash, which a lookup by hash needs.
bool holdsHashLinks(const QString &folder)
{
    // An empty folder (a missing system folder canonicalizes to "") is refused before opendir, so
    // two missing paths that compare equal never count as found.
    DIR *entries = folder.isEmpty() ? nullptr : ::opendir(QFile::encodeName(folder).constData());
    if (!entries)
        return false;
    bool hashed = false;
    while (const dirent *entry = ::readdir(entries)) {
        hashed = isHashLinkName(entry->d_name);
        if (hashed)
            break;
    }
    ::closedir(entries);
    return hashed;
}

QString canonicalPath(const QByteArray &path)
{
    return QFileInfo(QFile::decodeName(path)).canonicalFilePath();
}

} // namespace

bool TDWSystemAuthorities::bundleIsInHashedFolders(const QByteArray &bundle, const QList<QByteArray> &folders)
{
    const QString systemBundle = canonicalPath(X509_get_default_cert_file());
    // A missing system bundle gives an empty path, which is refused so that it cannot equal a
    // missing named bundle.
    if (systemBundle.isEmpty() || canonicalPath(bundle) != systemBundle)
        return false;
    const QString systemFolder = canonicalPath(X509_get_default_cert_dir());
    const bool searched = std::any_of(folders.begin(), folders.end(), [&](const QByteArray &folder) { return canonicalPath(folder) == systemFolder; });
    return searched && holdsHashLinks(systemFolder);
}
