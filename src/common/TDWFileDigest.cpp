#include "common/TDWFileDigest.h"

#include "common/MYSHA256Digest.h"
#include "platform/tls/TDWOpenSsl.h"

#include <QFile>
#include <QScopeGuard>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large enough that a read costs little beside the bytes it brings, small
// enough that several verifications at once hold little memory.
constexpr size_t BufferSize = size_t(256) << 10;
// The least buffer for a file that the size its folder gives fits in.
constexpr size_t SmallestBuffer = size_t(4) << 10;

// A buffer no larger than the file needs (one more byte: the read that
// finds its end), so that the many small files of a download, hashed side
// by side, take small blocks the allocator keeps at hand.
size_t bufferSizeFor(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_size < 0)
        return BufferSize;
    return std::clamp(size_t(info.st_size) + 1, SmallestBuffer, BufferSize);
}

} // namespace

std::optional<TDWFileDigest> TDWFileDigest::ofFile(const QString &path, TDWError *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        tdwSetError(error, TDWError::fromErrno(ErrorDomain, errno, QStringLiteral("Unable to open “%1”").arg(path)));
        return std::nullopt;
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    TDWOpenSsl::initialize();
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        tdwSetError(error, TDWError::fromErrno(ErrorDomain, ENOMEM, QStringLiteral("Unable to start a digest of “%1”").arg(path)));
        return std::nullopt;
    }
    const size_t bufferSize = bufferSizeFor(fd);
    const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    qint64 size = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), bufferSize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            tdwSetError(error, TDWError::fromErrno(ErrorDomain, errno, QStringLiteral("Unable to read “%1”").arg(path)));
            return std::nullopt;
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.get(), size_t(got));
        size += got;
    }
    QByteArray digest(Length, Qt::Uninitialized);
    EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char *>(digest.data()), nullptr);
    return TDWFileDigest(size, digest);
}

TDWFileDigest TDWFileDigest::ofBytes(const QByteArray &bytes)
{
    return TDWFileDigest(bytes.size(), MYSHA256Digest::digestOfData(bytes).asData());
}
