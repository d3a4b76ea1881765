/*
 * Keeps a settings dictionary in memory, backed by a property-list file, with registered defaults
 * beneath the stored values. A setter changes the map under m_mutex, records the key in m_pending
 * with a rising sequence number, and queues a write when none is waiting. The queued write runs on
 * one worker thread shared by every instance and calls synchronize(). synchronize() holds
 * m_fileMutex, rereads the file when its stamp changed, lays pending keys over what it read,
 * reports the keys that changed outside, and rewrites the whole file with private permissions. The
 * destructor waits for its own queued writes and then writes on its own thread whatever is still
 * pending.
 */
#include "platform/foundation/TDWUserDefaults.h"

#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWNumber.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWPropertyList.h"
#include "platform/foundation/TDWSafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <sys/stat.h>

namespace {

// The worker that does the scheduled writes of every instance, one at a time,
// and which instances have one on its way (an instance waits for its own before it goes).
struct ScheduledWrites
{
    // One thread, so the scheduled writes of all instances run one after another.
    ScheduledWrites() { pool.setMaxThreadCount(1); }
    QThreadPool pool;
    std::mutex mutex;
    std::condition_variable done;
    // Per instance, the writes queued on the pool or running; an entry is removed at zero, which
    // is what the destructor waits for.
    QHash<const TDWUserDefaults *, int> running;
};

ScheduledWrites &scheduledWrites()
{
    // Never destroyed: an instance still alive as the program ends may have a write on its way.
    static ScheduledWrites *writes = new ScheduledWrites;
    return *writes;
}

// Truncates toward zero and saturates: 3.7 gives 3, -3.7 gives -3, 1e19 gives the qint64 maximum,
// and NaN gives 0.
qint64 clampToInteger(double d)
{
    if (std::isnan(d))
        return 0;
    // 2^63 is exactly representable; anything at or past it would overflow the cast.
    if (d >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

} // namespace

TDWUserDefaults::TDWUserDefaults(const QString &path, QObject *parent)
    : QObject(parent), m_path(path)
{
    // Stamped before the read, so a change made between the two shows as a different stamp at the
    // next synchronize(), which then rereads.
    m_stamp = stampOf(m_path);
    m_stored = load();
}

TDWUserDefaults::~TDWUserDefaults()
{
    ScheduledWrites &writes = scheduledWrites();
    {
        std::unique_lock lock(writes.mutex);
        // A queued or running write calls synchronize() on this object, so none may outlive it.
        writes.done.wait(lock, [&] { return !writes.running.contains(this); });
    }
    bool pending;
    {
        std::lock_guard lock(m_mutex);
        // Keys stay pending when no write ran since they were set, or when the last write failed.
        pending = !m_pending.isEmpty();
    }
    if (pending)
        synchronize();
}

QString TDWUserDefaults::path() const
{
    return m_path;
}

TDWUserDefaults::FileStamp TDWUserDefaults::stampOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Inode, size and the modification time in nanoseconds (5 s and 20 ns give 5,000,000,020); a
    // file replaced by a rename gets a new inode, so even a replacement with the same size and
    // time is seen. A file that cannot be stat'ed gives a default-made stamp.
    return {true, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

QVariantMap TDWUserDefaults::load()
{
    // A missing file is an empty dictionary, not a corrupt one.
    m_corrupt = false;
    if (!QFileInfo::exists(m_path))
        return {};
    TDWError error;
    const QVariant value = TDWPropertyList::readFile(m_path, &error);
    // Only a dictionary at the top is accepted; any other valid value is treated as corruption,
    // and an invalid value means readFile failed and filled `error`.
    if (value.typeId() == QMetaType::QVariantMap)
        return value.toMap();
    if (value.isValid())
        error = TDWPropertyListError::make(TDWPropertyListError::Corrupt, QStringLiteral("the file does not hold a dictionary"));
    // Kept as it is until a setter gives us something to write; then a copy is kept aside.
    m_corrupt = true;
    tdwLog(QStringLiteral("ERROR: Unable to read the user defaults at %1: %2").arg(m_path, error.localizedDescription()));
    return {};
}

void TDWUserDefaults::registerDefaults(const QVariantMap &defaults)
{
    std::lock_guard lock(m_mutex);
    // For a key registered twice, the later value wins; registered values are never written to the
    // file.
    m_registered.insert(defaults);
}

QVariant TDWUserDefaults::objectForKey(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_stored.constFind(key);
    if (it != m_stored.constEnd())
        return *it;
    return m_registered.value(key);
}

QString TDWUserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

bool TDWUserDefaults::boolForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        // "yes" or "true" in any case is true; anything else goes through integerForKey: " 2 " is
        // true, while "0.5" parses as the double 0.5, truncates to 0 and is false.
        return s.compare(u"yes", Qt::CaseInsensitive) == 0 || s.compare(u"true", Qt::CaseInsensitive) == 0 || integerForKey(key) != 0;
    }
    // A fractional number is compared as a double, so 0.5 is true where truncation would make it
    // false.
    if (const std::optional<TDWNumber> number = TDWNumber::of(v); number && !number->isInteger())
        return number->toDouble() != 0.0;
    return integerForKey(key) != 0;
}

qint64 TDWUserDefaults::integerForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (const std::optional<TDWNumber> number = TDWNumber::of(v)) {
        if (!number->isInteger())
            return clampToInteger(number->toDouble());
        // Only an unsigned value above the signed range has no signed form.
        return number->toSigned().value_or(std::numeric_limits<qint64>::max());
    }
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const QString s = v.toString().trimmed();
        // Parsed as an integer first, so large values such as 9007199254740993 keep every digit;
        // only then as a double, so "1e3" gives 1000.
        const qint64 n = s.toLongLong(&ok);
        if (ok)
            return n;
        const double d = s.toDouble(&ok);
        return ok ? clampToInteger(d) : 0;
    }
    return 0;
}

double TDWUserDefaults::doubleForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (const std::optional<TDWNumber> number = TDWNumber::of(v))
        return number->toDouble();
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    return 0.0;
}

QDateTime TDWUserDefaults::dateForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

QVariantMap TDWUserDefaults::dictionaryForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QVariantList TDWUserDefaults::arrayForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    // A QStringList converts to a list of string variants.
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList ? v.toList() : QVariantList();
}

QStringList TDWUserDefaults::stringArrayForKey(const QString &key) const
{
    QStringList strings;
    for (const QVariant &item : arrayForKey(key)) {
        // One item that is not a string empties the whole answer rather than being skipped.
        if (item.typeId() != QMetaType::QString)
            return {};
        strings.append(item.toString());
    }
    return strings;
}

void TDWUserDefaults::setObject(const QVariant &value, const QString &key)
{
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    // Through the file format and back: the value is then exactly what a
    // later run reads, and one that cannot be written never blocks saving.
    TDWError error;
    const QByteArray xml = TDWPropertyList::write(value, &error);
    // An empty result means write() failed and set `error`; an invalid one from read() means the
    // written form could not be read back.
    const QVariant normalized = xml.isEmpty() ? QVariant() : TDWPropertyList::read(xml, &error);
    if (!normalized.isValid()) {
        tdwLog(QStringLiteral("ERROR: Unable to store the user defaults value for \"%1\": %2").arg(key, error.localizedDescription()));
        return;
    }
    store(key, normalized);
}

void TDWUserDefaults::setBool(bool value, const QString &key)
{
    store(key, value);
}

void TDWUserDefaults::setInteger(qint64 value, const QString &key)
{
    store(key, QVariant::fromValue(value));
}

void TDWUserDefaults::setDouble(double value, const QString &key)
{
    store(key, value);
}

void TDWUserDefaults::setString(const QString &value, const QString &key)
{
    setObject(value, key);
}

void TDWUserDefaults::removeObjectForKey(const QString &key)
{
    store(key, QVariant());
}

void TDWUserDefaults::store(const QString &key, const QVariant &value)
{
    bool schedule;
    {
        std::lock_guard lock(m_mutex);
        if (value.isValid())
            m_stored.insert(key, value);
        else
            m_stored.remove(key);
        // The sequence lets synchronize() clear a key only if it did not change during the write:
        // written as 5 and set again meanwhile to 6, it stays pending.
        m_pending.insert(key, ++m_sequence);
        // Only the first change since the worker last started schedules a write; later ones ride
        // on it.
        schedule = !m_writeScheduled;
        m_writeScheduled = true;
    }
    if (schedule)
        scheduleWrite();
    emit changed(key);
}

void TDWUserDefaults::scheduleWrite()
{
    // The file is rewritten whole and synced: on the main thread that took
    // longer than a frame with a large file.
    QMetaObject::invokeMethod(
        this,
        [this] {
            ScheduledWrites &writes = scheduledWrites();
            {
                std::lock_guard lock(writes.mutex);
                ++writes.running[this];
            }
            writes.pool.start([this, &writes] {
                {
                    std::lock_guard lock(m_mutex);
                    // Cleared before synchronize() takes its snapshot, so a change made during the
                    // write schedules another write instead of being lost.
                    m_writeScheduled = false;
                }
                synchronize();
                std::lock_guard lock(writes.mutex);
                if (--writes.running[this] == 0)
                    writes.running.remove(this);
                writes.done.notify_all();
            });
        },
        Qt::QueuedConnection);
}

bool TDWUserDefaults::synchronize()
{
    // Serialises whole read-merge-write cycles between the worker and other callers; m_mutex is
    // held only briefly, so getters and setters never wait on the disk.
    std::unique_lock fileLock(m_fileMutex);
    QStringList externalChanges;
    QVariantMap snapshot;
    QHash<QString, quint64> written;

    const FileStamp stamp = stampOf(m_path);
    // Any stamp difference, including the file appearing or vanishing, causes a reread.
    const bool reread = !(stamp == m_stamp);
    QVariantMap base = reread ? load() : QVariantMap();
    m_stamp = stamp;
    {
        std::lock_guard lock(m_mutex);
        if (reread) {
            // Our unwritten changes win over the file's.
            for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it) {
                auto ours = m_stored.constFind(it.key());
                if (ours != m_stored.constEnd())
                    base.insert(it.key(), *ours);
                else
                    base.remove(it.key());
            }
            // Every key whose value differs between memory and the merged file is reported:
            // another process set "a" to 2 while we held 1 with nothing pending, so "a" is
            // reported and takes 2.
            QStringList keys = m_stored.keys() + base.keys();
            keys.removeDuplicates();
            for (const QString &key : keys) {
                if (m_stored.value(key) != base.value(key))
                    externalChanges.append(key);
            }
            m_stored = base;
        }
        snapshot = m_stored;
        written = m_pending;
    }

    bool ok = true;
    // With nothing pending no write happens, even after a reread.
    if (!written.isEmpty()) {
        TDWError error;
        TDWPrivateFiles::makeFolder(QFileInfo(m_path).absolutePath());
        // The copy is made from the canonical path because copy() refuses a link; if it fails, ok
        // stays false and the unreadable file is not replaced.
        if (m_corrupt && QFileInfo::exists(m_path)) {
            // Never replace the unreadable file without keeping it aside.
            const QString corruptCopy = m_path + QStringLiteral(".corrupt");
            ok = TDWSafeFile::copy(QFileInfo(m_path).canonicalFilePath(), corruptCopy, nullptr, TDWPrivateFiles::FileMode);
            if (!ok)
                error = TDWPropertyListError::make(TDWPropertyListError::FileWrite,
                                                   QStringLiteral("could not keep a copy of the unreadable file at %1").arg(corruptCopy));
        }
        // The settings name the user's accounts: theirs alone.
        ok = ok && TDWPropertyList::writeFile(snapshot, m_path, &error, TDWPrivateFiles::FileMode);
        if (ok) {
            m_corrupt = false;
            // Restamped after our own write, so the next synchronize() does not take it for an
            // outside change.
            m_stamp = stampOf(m_path);
            std::lock_guard lock(m_mutex);
            for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
                if (m_pending.value(it.key()) == it.value())
                    m_pending.remove(it.key());
            }
        } else {
            tdwLog(QStringLiteral("ERROR: Unable to save the user defaults to %1: %2").arg(m_path, error.localizedDescription()));
        }
    }
    // Released before emitting, so slots run without the file lock held.
    fileLock.unlock();

    // Emitted on whichever thread runs synchronize(): the worker's for a scheduled write.
    for (const QString &key : externalChanges)
        emit changed(key);
    return ok;
}

QVariantMap TDWUserDefaults::dictionaryRepresentation() const
{
    std::lock_guard lock(m_mutex);
    // Stored values override registered ones of the same key.
    QVariantMap all = m_registered;
    all.insert(m_stored);
    return all;
}
