/*
 * Builds identifiers and converts them to and from their URI and predicate forms. Every identifier
 * points at a Names record from intern, which keeps one record per store-and-entity pair in a
 * process-wide hash behind a mutex, with a small per-thread cache in front. Equal pairs share one
 * pointer, so copying or comparing identifiers never touches the strings.
 */
#include "platform/store/TDWManagedObjectID.h"

#include "platform/store/TDWManagedObject.h"

#include <QPair>

#include <array>
#include <atomic>
#include <mutex>

namespace {
// Starts at 1 and only grows, so temporary numbers stay distinct within the process; relaxed order
// suffices because only the counter's own atomicity matters.
std::atomic<qint64> g_nextTemporary{1};
}

// A few dozen stores hold a couple of dozen entities each: the pairs stay few.
const TDWManagedObjectID::Names *TDWManagedObjectID::intern(const QString &storeIdentifier, const QString &entityName)
{
    // So permanent or temporary with an empty entity name gives a null identifier.
    if (entityName.isEmpty())
        return nullptr;
    // A thread makes identifiers of the same few pairs over and over: those
    // are found without the process-wide lock.
    thread_local std::array<const Names *, 8> recent{};
    // Ring position in the cache: with 8 slots, the ninth pair stored overwrites the first. Cached
    // pointers stay valid because Names records are never freed.
    thread_local size_t nextRecent = 0;
    for (const Names *names : recent)
        if (names && names->entityName == entityName && names->storeIdentifier == storeIdentifier)
            return names;
    static std::mutex mutex;
    // Never destroyed: identifiers may still be used while the process exits.
    static auto *const pairs = new QHash<QPair<QString, QString>, const Names *>;
    const Names *names = nullptr;
    {
        std::lock_guard lock(mutex);
        // operator[] inserts a null pointer for a new pair, and the next line fills it; holding
        // the lock across both keeps two threads from making two records for one pair.
        const Names *&slot = (*pairs)[{storeIdentifier, entityName}];
        if (!slot)
            slot = new Names{storeIdentifier, entityName};
        names = slot;
    }
    recent[nextRecent++ % recent.size()] = names;
    return names;
}

TDWManagedObjectID TDWManagedObjectID::permanent(const QString &storeIdentifier, const QString &entityName, qint64 rowId)
{
    TDWManagedObjectID id;
    id.m_names = intern(storeIdentifier, entityName);
    id.m_rowId = rowId;
    return id;
}

TDWManagedObjectID TDWManagedObjectID::temporary(const QString &entityName)
{
    TDWManagedObjectID id;
    // The empty store identifier keeps temporary pairs apart from every store's pairs.
    id.m_names = intern(QString(), entityName);
    id.m_rowId = g_nextTemporary.fetch_add(1, std::memory_order_relaxed);
    id.m_temporary = true;
    return id;
}

TDWManagedObjectID TDWManagedObjectID::fromURIRepresentation(const QUrl &uri)
{
    if (!uri.isValid() || uri.scheme() != UriScheme || uri.host().isEmpty())
        return {};
    const QStringList parts = uri.path().split(QLatin1Char('/'));
    // The path is "/<Entity>/p<rowid>".
    if (parts.size() != 3 || !parts[0].isEmpty() || parts[1].isEmpty() || !parts[2].startsWith(QLatin1Char('p')))
        return {};
    bool ok = false;
    const qint64 rowId = parts[2].mid(1).toLongLong(&ok);
    if (!ok || rowId <= 0)
        return {};
    return permanent(uri.host(), parts[1], rowId);
}

QUrl TDWManagedObjectID::uriRepresentation() const
{
    if (isNull())
        return {};
    // A temporary identifier names no store: its authority is empty.
    return QUrl(QStringLiteral("%1://%2/%3/%4%5")
                    .arg(UriScheme, m_temporary ? QString() : storeIdentifier(), entityName(), m_temporary ? QStringLiteral("t") : QStringLiteral("p"))
                    .arg(m_rowId));
}

TDWPredicateObjectRef TDWManagedObjectID::predicateObjectRef() const
{
    if (isNull() || m_temporary)
        return {};
    return TDWPredicateObjectRef(storeIdentifier(), entityName(), m_rowId);
}

void TDWManagedObjectID::registerMetaTypes()
{
    static std::once_flag once;
    // call_once makes repeated or concurrent calls register the types and converters once.
    std::call_once(once, [] {
        qRegisterMetaType<TDWManagedObjectID>();
        qRegisterMetaType<TDWManagedObjectPtr>();
        QMetaType::registerConverter<TDWManagedObjectID, TDWPredicateObjectRef>(&TDWManagedObjectID::predicateObjectRef);
        QMetaType::registerConverter<TDWManagedObjectPtr, TDWPredicateObjectRef>(
            [](const TDWManagedObjectPtr &object) { return object ? object->objectRef() : TDWPredicateObjectRef(); });
    });
}
