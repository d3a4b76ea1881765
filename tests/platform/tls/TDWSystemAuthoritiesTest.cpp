// When the system's bundle of certificate authorities may be left unloaded
// for lookups by hash in its folder.
#include "platform/tls/TDWSystemAuthorities.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <openssl/x509.h>

namespace {

TEST(TDWSystemAuthorities, OnlyTheSystemsBundleStandsForItsHashedFolder)
{
    const QByteArray systemBundle = X509_get_default_cert_file();
    const QByteArray systemFolder = X509_get_default_cert_dir();
    // A bundle of the user's own, and a folder of links to the system's
    // authorities that is not the system's folder.
    const QString other = tdwtest::freshDir(QStringLiteral("other"));
    const QByteArray ownBundle = QFile::encodeName(QDir(other).filePath(QStringLiteral("own.pem")));
    ASSERT_TRUE(QFile::copy(QFile::decodeName(systemBundle), QFile::decodeName(ownBundle)));
    const QByteArray otherFolder = QFile::encodeName(other);
    ASSERT_TRUE(QFile::link(QFile::decodeName(systemBundle), QDir(other).filePath(QStringLiteral("5a4d6896.0"))));

    struct Row
    {
        const char *name;
        QByteArray bundle;
        QList<QByteArray> folders;
        bool inFolders;
    };
    const Row rows[] = {
        {"the system's bundle, its folder", systemBundle, {systemFolder}, true},
        {"its folder among others", systemBundle, {otherFolder, systemFolder}, true},
        {"its folder by another path", systemBundle, {systemFolder + "/."}, true},
        {"a copy of the bundle", ownBundle, {systemFolder}, false},
        {"another folder only", systemBundle, {otherFolder}, false},
        {"no folder", systemBundle, {}, false},
        {"a bundle that is not there", QFile::encodeName(QDir(other).filePath(QStringLiteral("none.pem"))), {systemFolder}, false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(TDWSystemAuthorities::bundleIsInHashedFolders(row.bundle, row.folders), row.inFolders) << row.name;
}

} // namespace
