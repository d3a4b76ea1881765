/*
 * Checks that a file digest covers every byte of the file: files of many lengths are written with
 * known bytes, digested with ofFile, and compared in size and SHA-256 value with
 * QCryptographicHash over the same bytes. A missing file must fail with its errno as the error
 * code.
 */
#include "common/TDWFileDigest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

QByteArray bytesOfLength(qsizetype length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = char((i * 131 + i / 4093) & 0xff);
    return bytes;
}

} // namespace

// Lengths around the smallest and the largest buffer the read takes for a
// file: each digest and length is that of the whole file.
TEST(TDWFileDigest, DigestsEveryByteOfFilesOfAnyLength)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Each of 4096 and 256 KiB is tried exactly, one byte under and one byte over, with 19 KiB in
    // between, and 1 MiB plus 3 leaves a short tail after whole buffers.
    const qsizetype lengths[] = {0, 1, 4095, 4096, 4097, 19 * 1024, (256 << 10) - 1, 256 << 10, (256 << 10) + 1, (1 << 20) + 3};
    for (const qsizetype length : lengths) {
        SCOPED_TRACE(length);
        const QString path = folder.filePath(QStringLiteral("file-%1").arg(length));
        const QByteArray bytes = bytesOfLength(length);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), length);
        file.close();
        TDWError error;
        const std::optional<TDWFileDigest> digest = TDWFileDigest::ofFile(path, &error);
        ASSERT_TRUE(digest) << error.description().toStdString();
        EXPECT_EQ(digest->size(), length);
        EXPECT_EQ(digest->digest(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }
}

TEST(TDWFileDigest, AMissingFileIsAnErrorWithItsErrno)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TDWError error;
    EXPECT_FALSE(TDWFileDigest::ofFile(folder.filePath(QStringLiteral("none")), &error));
    EXPECT_EQ(error.domain(), TDWFileDigest::ErrorDomain);
    EXPECT_EQ(error.code(), ENOENT);
}
