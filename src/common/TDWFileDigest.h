#pragma once

#include "platform/foundation/TDWError.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The length and SHA-256 digest of a stored file's bytes, as a revision
// records them once its file is written and as the backup's verification
// reads them again. SHA-256 through OpenSSL: the CPUs we run on compute it in
// hardware (about 1 GB/s on one core, several times Qt's own SHA-256 and twice
// OpenSSL's BLAKE2b), so reading the file stays the cost, and the digest
// is the standard one any tool checks.
//
// The file is read start to end through one buffer, never whole into
// memory, with the kernel told it is read once in order.
class TDWFileDigest
{
public:
    static constexpr qsizetype Length = 32;
    // Errors carry the failed call's errno value as their code (ENOENT: no file there).
    static inline const QString ErrorDomain = QStringLiteral("TDWFileDigest");

    TDWFileDigest(qint64 size, QByteArray digest) : m_size(size), m_digest(std::move(digest)) {}

    // The digest of the file at `path` (a final link is followed); nothing,
    // with the error, when it cannot be opened or read.
    static std::optional<TDWFileDigest> ofFile(const QString &path, TDWError *error);
    // The digest of bytes in hand: what ofFile() gives for a file of exactly
    // these bytes, without reading it back.
    static TDWFileDigest ofBytes(const QByteArray &bytes);

    qint64 size() const { return m_size; }
    // Length raw bytes.
    const QByteArray &digest() const { return m_digest; }

private:
    qint64 m_size = 0;
    QByteArray m_digest;
};
