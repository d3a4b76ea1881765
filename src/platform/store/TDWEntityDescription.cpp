#include "platform/store/TDWEntityDescription.h"

#include "platform/store/TDWManagedObject.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>

namespace {

// Slots found by name, kept by each thread under the address of the key's
// characters: accessors pass the same literals over and over (tens of times
// for every item a listing stores), so a key is found again by its address
// and compared with the characters kept, instead of hashed. Keys are short;
// a longer one is looked up by name every time.
struct SlotCacheEntry
{
    static constexpr qsizetype MaxKeySize = 40;
    const QChar *address = nullptr;
    quint64 layoutSerial = 0;
    qsizetype size = 0;
    int slot = -1;
    char16_t characters[MaxKeySize];
};

constexpr int SlotCacheBits = 8;
using SlotCache = std::array<SlotCacheEntry, 1 << SlotCacheBits>;

// Made at a thread's first lookup. Not the table itself in thread-local
// storage: its 28 KB would be cleared at every thread's start, seven pages
// first touched by whoever starts the thread, for threads (lookups, a
// connection's) that never find a slot.
thread_local std::unique_ptr<SlotCache> slotCache;

SlotCacheEntry &slotCacheEntry(const QChar *address, quint64 layoutSerial)
{
    if (!slotCache) [[unlikely]]
        slotCache = std::make_unique<SlotCache>();
    const quint64 mixed = (quint64(quintptr(address)) ^ (layoutSerial << 40)) * 0x9E3779B97F4A7C15ull;
    return (*slotCache)[mixed >> (64 - SlotCacheBits)];
}

} // namespace

TDWEntityDescription::TDWEntityDescription(QString name, QStringList configurations, TDWObjectFactory factory)
    : m_name(std::move(name))
    , m_configurations(std::move(configurations))
    , m_factory(std::move(factory))
{
}

TDWEntityDescription &TDWEntityDescription::addAttribute(const QString &name, TDWAttributeType type, const TDWAttributeOptions &options)
{
    m_attributes.append(TDWAttributeDescription{name, type, options, -1});
    return *this;
}

TDWEntityDescription &TDWEntityDescription::addToOne(const QString &name, const QString &destination, const QString &inverse,
                                                     TDWDeleteRule rule)
{
    m_relationships.append(TDWRelationshipDescription{name, destination, false, inverse, rule, -1});
    return *this;
}

TDWEntityDescription &TDWEntityDescription::addToMany(const QString &name, const QString &destination, const QString &inverse,
                                                      TDWDeleteRule rule)
{
    m_relationships.append(TDWRelationshipDescription{name, destination, true, inverse, rule, -1});
    return *this;
}

TDWEntityDescription &TDWEntityDescription::addIndex(const QStringList &keys)
{
    m_indexes.append(keys);
    return *this;
}

TDWEntityDescription &TDWEntityDescription::addIndexWhereSet(const QStringList &keys, const QString &setKey)
{
    m_indexesWhereSet.append({keys, setKey});
    return *this;
}

bool TDWEntityDescription::belongsToConfiguration(const QString &configuration) const
{
    return configuration.isEmpty() || m_configurations.contains(configuration);
}

const TDWAttributeDescription *TDWEntityDescription::attribute(const QString &name) const
{
    for (const TDWAttributeDescription &attribute : m_attributes)
        if (attribute.name == name)
            return &attribute;
    return nullptr;
}

const TDWRelationshipDescription *TDWEntityDescription::relationship(const QString &name) const
{
    for (const TDWRelationshipDescription &relationship : m_relationships)
        if (relationship.name == name)
            return &relationship;
    return nullptr;
}

int TDWEntityDescription::slotForKey(const QString &key) const
{
    const qsizetype size = key.size();
    if (m_layoutSerial == 0 || size > SlotCacheEntry::MaxKeySize)
        return m_slotByKey.value(key, -1);
    const QChar *address = key.constData();
    SlotCacheEntry &entry = slotCacheEntry(address, m_layoutSerial);
    // The address alone proves nothing (a buffer may hold another key by
    // now): the characters kept decide.
    if (entry.address == address && entry.layoutSerial == m_layoutSerial && entry.size == size
        && std::memcmp(entry.characters, address, size * sizeof(QChar)) == 0)
        return entry.slot;
    const int slot = m_slotByKey.value(key, -1);
    entry.address = address;
    entry.layoutSerial = m_layoutSerial;
    entry.size = size;
    entry.slot = slot;
    std::memcpy(entry.characters, address, size * sizeof(QChar));
    return slot;
}

QString TDWEntityDescription::keyForSlot(int slot) const
{
    const Slot &s = m_slots[slot];
    return s.attribute >= 0 ? m_attributes[s.attribute].name : m_relationships[s.relationship].name;
}

QString TDWEntityDescription::columnForSlot(int slot) const
{
    return keyForSlot(slot);
}

std::shared_ptr<TDWManagedObject> TDWEntityDescription::newObject() const
{
    return m_factory ? m_factory() : std::make_shared<TDWManagedObject>();
}

void TDWEntityDescription::finalizeSlots(int entityIndex)
{
    static std::atomic<quint64> lastLayoutSerial{0};
    m_layoutSerial = ++lastLayoutSerial;
    m_index = entityIndex;
    m_slots.clear();
    m_slotByKey.clear();
    for (int i = 0; i < m_attributes.size(); ++i) {
        m_attributes[i].slot = m_slots.size();
        m_slotByKey.insert(m_attributes[i].name, m_slots.size());
        m_slots.append(Slot{i, -1});
    }
    for (int i = 0; i < m_relationships.size(); ++i) {
        if (m_relationships[i].toMany)
            continue;
        m_relationships[i].slot = m_slots.size();
        m_slotByKey.insert(m_relationships[i].name, m_slots.size());
        m_slots.append(Slot{-1, i});
    }
    m_defaultValues = QList<QVariant>(m_slots.size());
    for (const TDWAttributeDescription &attribute : std::as_const(m_attributes))
        m_defaultValues[attribute.slot] = attribute.options.defaultValue;
}
