#include "common/TDWFileUtils.h"

#include "common/TDWFileUtilsError.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype MaxNameUnits = 32;

bool isKept(char32_t codePoint)
{
    if (codePoint == U'.' || codePoint == U' ' || codePoint == U'-' || codePoint == U'_')
        return true;
    // Of ASCII, only the letters and digits fall into the categories below
    // (told here without the category table: most titles are plain ASCII).
    if (codePoint < 0x80)
        return (codePoint >= U'a' && codePoint <= U'z') || (codePoint >= U'A' && codePoint <= U'Z') || (codePoint >= U'0' && codePoint <= U'9');
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// Judges whole code points, so a character outside the basic plane is kept or
// dropped as one; an unpaired surrogate (text that is not valid UTF-16) is dropped.
QString keepSafeCharacters(const QString &text)
{
    // Text with nothing to drop is kept as it is, uncopied.
    qsizetype first = 0;
    while (first < text.size() && !text.at(first).isSurrogate() && isKept(text.at(first).unicode()))
        ++first;
    if (first == text.size())
        return text;
    QString kept;
    kept.reserve(text.size());
    kept.append(QStringView(text).left(first));
    for (qsizetype i = first; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            if (isKept(QChar::surrogateToUcs4(c, text.at(i + 1)))) {
                kept.append(c);
                kept.append(text.at(i + 1));
            }
            ++i;
        } else if (!c.isSurrogate() && isKept(c.unicode())) {
            kept.append(c);
        }
    }
    return kept;
}

// Cutting between the halves of a surrogate pair would leave text that has no
// UTF-8 form, so such a pair is dropped whole.
QString cutOnCharacterBoundary(const QString &text, qsizetype units)
{
    if (text.size() <= units)
        return text;
    const qsizetype cut = text.at(units - 1).isHighSurrogate() ? units - 1 : units;
    return text.left(cut);
}

QString pathExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// The value a leading integer would have is zero exactly when its digits are all zeros.
bool leadingIntegerIsNonZero(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        if (text.at(i) != QLatin1Char('0'))
            return true;
    }
    return false;
}

TDWError posixError(int code, const QString &path)
{
    return TDWError::fromErrno(TDWFileUtilsError::Domain, code, QStringLiteral("Unable to create the folder “%1”").arg(path));
}

// The n-th name tried for a folder based on `base`: "base", "base-1", "base-2", ...,
// each followed by `suffix` (an extension with its dot, or nothing).
QString numberedName(const QString &parent, const QString &base, qint64 n, const QString &suffix = {})
{
    return QDir(parent).filePath((n == 0 ? base : QStringLiteral("%1-%2").arg(base).arg(n)) + suffix);
}

// The entry made, or nothing with `error` set and `failedAt` the path tried
// and why it failed, for the caller that logs it.
QString makeEntry(const QString &parent, const QString &title, const QString &extension, TDWFileUtils::Entry entry, TDWError *error,
                  QString *failedAt)
{
    // An empty parent would mean the working directory, which is never where data belongs.
    if (parent.isEmpty()) {
        *failedAt = QStringLiteral("%1: no parent folder given").arg(title);
        tdwSetError(error, posixError(TDWFileUtilsError::NoParentFolder, title));
        return {};
    }
    // The extension is cut off again so that the number can go before it.
    QString base = TDWFileUtils::generateFilenameFromString(title, extension);
    QString suffix;
    if (!extension.isEmpty() && !pathExtension(base).isEmpty()) {
        suffix = QLatin1Char('.') + pathExtension(base);
        base.chop(suffix.size());
    }
    bool parentMade = false;
    for (qint64 n = 0;; ++n) {
        const QString candidate = numberedName(parent, base, n, suffix);
        // mkdir and an exclusive open fail on anything already there, dangling
        // links included, so two callers racing for one name never share it.
        const QByteArray name = QFile::encodeName(candidate);
        const int made = entry == TDWFileUtils::Entry::Folder
                             ? ::mkdir(name.constData(), TDWPrivateFiles::FolderMode)
                             : ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, TDWPrivateFiles::FileMode);
        if (made >= 0) {
            if (entry == TDWFileUtils::Entry::File)
                ::close(made);
            return candidate;
        }
        const int code = errno;
        if (code == EEXIST)
            continue;
        // The parent is nearly always there already: it is made only when
        // missing, and a failure shows in the next mkdir, with its reason.
        if (code == ENOENT && !parentMade) {
            parentMade = true;
            TDWPrivateFiles::makeFolder(parent);
            --n;
            continue;
        }
        *failedAt = QStringLiteral("%1: %2").arg(candidate, TDWError::errnoText(code));
        tdwSetError(error, posixError(code, candidate));
        return {};
    }
}

} // namespace

QString TDWFileUtils::generateFilenameFromString(const QString &title, const QString &extension)
{
    QString name = cutOnCharacterBoundary(keepSafeCharacters(title), MaxNameUnits).trimmed();
    if (name.contains(QLatin1String("  "))) {
        name.replace(QStringLiteral("   "), QStringLiteral(" "));
        name.replace(QStringLiteral("   "), QStringLiteral(" "));
        name.replace(QStringLiteral("  "), QStringLiteral(" "));
    }
    if (name.isEmpty())
        name = QStringLiteral("blank");
    if (name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1Char('_'));

    // Extensions come from remote data too, so they get the same filter and bound.
    const QString suffix = cutOnCharacterBoundary(keepSafeCharacters(extension), MaxNameUnits).trimmed();
    if (!suffix.isEmpty() && suffix != pathExtension(name))
        name += QLatin1Char('.') + suffix;
    return name;
}

QString TDWFileUtils::createDirectoryIn(const QString &parent, const QString &title, TDWError *error)
{
    // Its callers go on without the folder (an item's name stands all the
    // same), so the failure is told here.
    QString failedAt;
    const QString made = makeEntry(parent, title, {}, Entry::Folder, error, &failedAt);
    if (made.isEmpty())
        tdwLog(QStringLiteral("ERROR: Error creating directory at %1").arg(failedAt));
    return made;
}

QString TDWFileUtils::createEntryWithExtensionIn(const QString &parent, const QString &title, const QString &extension, Entry entry,
                                                 TDWError *error)
{
    QString failedAt;
    return makeEntry(parent, title, extension, entry, error, &failedAt);
}

QString TDWFileUtils::freeDirectoryPathIn(const QString &parent, const QString &title)
{
    const QString base = generateFilenameFromString(title);
    for (qint64 n = 0;; ++n) {
        const QString candidate = numberedName(parent, base, n);
        // A name that cannot be looked up is answered too: the move there then tells why.
        struct stat status;
        if (::lstat(QFile::encodeName(candidate).constData(), &status) != 0)
            return candidate;
    }
}

bool TDWFileUtils::moveDirectory(const QString &from, const QString &to, TDWError *error)
{
    if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(), RENAME_NOREPLACE) == 0)
        return true;
    const int code = errno;
    tdwSetError(error, TDWError::fromErrno(TDWFileUtilsError::Domain, code, QStringLiteral("Unable to move “%1” to “%2”").arg(from, to)));
    return false;
}

QString TDWFileUtils::canonicalPath(const QString &path)
{
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    QStringList rest;
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        rest.prepend(QFileInfo(existing).fileName());
        existing = parent;
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    // A dangling link or an unreadable folder: as written, cleaned.
    QString canonical = resolved.isEmpty() ? existing : resolved;
    for (const QString &name : std::as_const(rest))
        canonical = QDir(canonical).filePath(name);
    return QDir::cleanPath(canonical);
}

bool TDWFileUtils::isSamePath(const QString &a, const QString &b)
{
    return canonicalPath(a) == canonicalPath(b);
}

bool TDWFileUtils::isInside(const QString &path, const QString &folder)
{
    const QString parent = canonicalPath(folder);
    const QString child = canonicalPath(path);
    return child != parent && child.startsWith(parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/'));
}

bool TDWFileUtils::dirName(const QString &name, const QString &title)
{
    const QString base = generateFilenameFromString(title);
    if (name == base)
        return true;
    if (!name.startsWith(base + QLatin1Char('-')))
        return false;
    QString rest = name.mid(base.size());
    rest.remove(QLatin1Char('-'));
    return leadingIntegerIsNonZero(rest);
}

QString TDWFileUtils::createTempDir(const QString &parent, const QString &mask)
{
    QByteArray pattern = QFile::encodeName(QDir(parent).filePath(mask));
    if (!::mkdtemp(pattern.data())) {
        tdwLog(QStringLiteral("ERROR: createTempDir failing -- mkdtemp call returned null"));
        return {};
    }
    return QFile::decodeName(pattern);
}

std::optional<QStringList> TDWFileUtils::entryNames(const QString &path, TDWError *error)
{
    const auto failed = [&](int code) {
        tdwSetError(error, TDWError::fromErrno(TDWFileUtilsError::Domain, code, QStringLiteral("Unable to list “%1”").arg(path)));
        return std::nullopt;
    };
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return failed(errno);
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0)
        return failed(code);
    names.sort();
    return names;
}

bool TDWFileUtils::emptyDir(const QString &path)
{
    // Read with the C library: a listing that fails must answer false, never "empty".
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return false;
    bool onlyHidden = true;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            onlyHidden = onlyHidden && errno == 0;
            break;
        }
        if (entry->d_name[0] != '.') {
            onlyHidden = false;
            break;
        }
    }
    ::closedir(dir);
    return onlyHidden;
}
