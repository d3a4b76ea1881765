/*
 * Keeps a dictionary of extra properties in one data attribute as a JSON archive, and caches its
 * unarchived form per object. Reads go through primitiveExtensibleProperties, which compares the
 * attribute's current bytes with m_cachedArchive and rebuilds the cache when they differ. Most
 * writes change the cached dictionary first, and writeArchive then stores the whole dictionary
 * back and records the new bytes. The JSON-member paths instead write the attribute directly and
 * leave the cache to be rebuilt on the next read. Key-value access falls back to this dictionary
 * for keys that are not attributes.
 */
#include "dataobjects/KSExtensibleManagedObject.h"

#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWEntityDescription.h"
#include "platform/store/TDWJsonArchive.h"

namespace {

// Null values remove their keys.
void applyValues(QVariantMap &properties, const QVariantMap &values)
{
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (it.value().isNull())
            properties.remove(it.key());
        else
            properties.insert(it.key(), it.value());
    }
}

} // namespace

QString KSExtensibleManagedObject::extensiblePropertiesDataKey()
{
    return QStringLiteral("extensiblePropertiesData");
}

QByteArray KSExtensibleManagedObject::archiveExtensibleProperties(const QVariantMap &properties)
{
    return TDWJsonArchive::archive(properties);
}

std::optional<QVariantMap> KSExtensibleManagedObject::unarchiveExtensibleProperties(const QByteArray &data)
{
    // Null data means no archive has been set, which is kept apart from an empty dictionary.
    if (data.isNull())
        return std::nullopt;
    TDWError error;
    const QVariant root = TDWJsonArchive::unarchive(data, &error);
    if (!error.isNull()) {
        tdwLog(QStringLiteral("ERROR: Unable to read extensible archive data."));
        return std::nullopt;
    }
    if (root.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    return root.toMap();
}

QSet<QString> KSExtensibleManagedObject::modifiedKeysBetweenDictionary(const std::optional<QVariantMap> &oldValues,
                                                                       const std::optional<QVariantMap> &newValues)
{
    QSet<QString> keys;
    // When one side is missing, every key of the other is reported; when both are missing, the
    // result is empty.
    if (!oldValues || !newValues) {
        const std::optional<QVariantMap> &present = oldValues ? oldValues : newValues;
        if (present)
            for (auto it = present->constBegin(); it != present->constEnd(); ++it)
                keys.insert(it.key());
        return keys;
    }
    // For example, old {a:1, b:2} and new {a:1, b:3, c:4} give {b, c}. Key b changed value and key
    // c is new.
    for (auto it = oldValues->constBegin(); it != oldValues->constEnd(); ++it)
        if (!newValues->contains(it.key()) || newValues->value(it.key()) != it.value())
            keys.insert(it.key());
    for (auto it = newValues->constBegin(); it != newValues->constEnd(); ++it)
        if (!oldValues->contains(it.key()))
            keys.insert(it.key());
    return keys;
}

bool KSExtensibleManagedObject::holdsArchive() const
{
    // An entity without the archive attribute reads as null data, which leaves the dictionary
    // empty.
    return entity().attribute(extensiblePropertiesDataKey()) != nullptr;
}

QByteArray KSExtensibleManagedObject::archiveData() const
{
    return holdsArchive() ? dataValue(extensiblePropertiesDataKey()) : QByteArray();
}

QVariantMap &KSExtensibleManagedObject::primitiveExtensibleProperties() const
{
    const QByteArray current = archiveData();
    // The null check is needed because QByteArray's == counts null and empty as equal. Without it,
    // a switch between no archive and an empty one would not rebuild the cache.
    if (!m_extensibleProperties || current != m_cachedArchive || current.isNull() != m_cachedArchive.isNull()) {
        // An unreadable archive caches an empty dictionary, which a later write would then store
        // over it.
        m_extensibleProperties = unarchiveExtensibleProperties(current).value_or(QVariantMap());
        m_cachedArchive = current;
    }
    // The reference points into the cache, so a caller that changes it must call writeArchive for
    // the attribute to follow.
    return *m_extensibleProperties;
}

std::optional<QVariantMap> KSExtensibleManagedObject::archivedExtensibleProperties() const
{
    return unarchiveExtensibleProperties(archiveData());
}

QVariant KSExtensibleManagedObject::extensiblePropertyForKey(const QString &key) const
{
    return primitiveExtensibleProperties().value(key);
}

bool KSExtensibleManagedObject::extensiblePropertyEqualsJson(const QString &key, const simdjson::dom::element &json) const
{
    return holdsArchive() && TDWJsonArchive::memberEquals(archiveData(), key.toStdString(), json);
}

QVariantMap KSExtensibleManagedObject::extensibleProperties() const
{
    return primitiveExtensibleProperties();
}

void KSExtensibleManagedObject::writeArchive()
{
    if (!holdsArchive()) {
        tdwLog(QStringLiteral("ERROR: %1 keeps no extensible properties").arg(entity().name()));
        return;
    }
    // Recording the attribute's bytes after the write keeps the cache valid, so the next read does
    // not unarchive again.
    setValue(extensiblePropertiesDataKey(), archiveExtensibleProperties(primitiveExtensibleProperties()));
    m_cachedArchive = archiveData();
}

void KSExtensibleManagedObject::setExtensibleProperty(const QVariant &value, const QString &key)
{
    setExtensibleProperties({{key, value}});
}

void KSExtensibleManagedObject::setExtensibleProperties(const QVariantMap &values)
{
    applyValues(primitiveExtensibleProperties(), values);
    writeArchive();
}

bool KSExtensibleManagedObject::setExtensiblePropertiesWithJson(const QVariantMap &values, const simdjson::dom::element &json,
                                                                const QString &key)
{
    if (!holdsArchive())
        return false;
    // The work is done on a copy, so a failed archiveWithMember leaves the cache and attribute
    // untouched. A successful one changes the bytes, and the cache then rebuilds on the next read.
    QVariantMap properties = primitiveExtensibleProperties();
    applyValues(properties, values);
    const std::optional<QByteArray> archive = TDWJsonArchive::archiveWithMember(properties, key, json);
    if (!archive)
        return false;
    // The dictionary is read from the new archive only when asked for.
    setValue(extensiblePropertiesDataKey(), *archive);
    return true;
}

bool KSExtensibleManagedObject::setExtensiblePropertiesArchive(const QByteArray &archive)
{
    // Only a null attribute counts as holding no archive; an empty but non-null one blocks the
    // set.
    if (!holdsArchive() || !archiveData().isNull())
        return false;
    setValue(extensiblePropertiesDataKey(), archive);
    return true;
}

void KSExtensibleManagedObject::removeExtensiblePropertyForKey(const QString &key)
{
    // Removing a key that is absent still rewrites the archive.
    primitiveExtensibleProperties().remove(key);
    writeArchive();
}

bool KSExtensibleManagedObject::usesExtensiblePropertiesForUndefinedKey(const QString &) const
{
    // By default no key is extensible, so undefined keys log an error until a subclass answers
    // true here.
    return false;
}

QVariant KSExtensibleManagedObject::valueForUndefinedKey(const QString &key) const
{
    if (usesExtensiblePropertiesForUndefinedKey(key))
        return extensiblePropertyForKey(key);
    tdwLog(QStringLiteral("ERROR: %1 has no key \"%2\"").arg(entity().name(), key));
    return {};
}

void KSExtensibleManagedObject::setValueForUndefinedKey(const QVariant &value, const QString &key)
{
    if (!usesExtensiblePropertiesForUndefinedKey(key)) {
        tdwLog(QStringLiteral("ERROR: %1 has no key \"%2\"").arg(entity().name(), key));
        return;
    }
    setExtensibleProperty(value, key);
}

QVariant KSExtensibleManagedObject::keyValue(const QString &key) const
{
    // A slot of zero or more means the key is an attribute of the entity.
    if (entity().slotForKey(key) >= 0)
        return value(key);
    return valueForUndefinedKey(key);
}

void KSExtensibleManagedObject::setKeyValue(const QVariant &value, const QString &key)
{
    if (entity().slotForKey(key) >= 0)
        setValue(key, value);
    else
        setValueForUndefinedKey(value, key);
}

QVariantMap KSExtensibleManagedObject::committedValuesForKeys(const QStringList &keys, bool includeExtensibleProperties) const
{
    if (!includeExtensibleProperties)
        return committedValues(keys);
    const QString archiveKey = extensiblePropertiesDataKey();
    QStringList requested = keys;
    // When specific keys are asked for, the archive attribute is added so its committed value can
    // be unpacked. An empty list asks for everything already.
    if (!requested.isEmpty() && !requested.contains(archiveKey) && holdsArchive())
        requested.append(archiveKey);
    const QVariantMap committed = committedValues(requested);
    QVariantMap result;
    const QVariant archive = committed.value(archiveKey);
    if (!archive.isNull()) {
        const QVariantMap properties = unarchiveExtensibleProperties(archive.toByteArray()).value_or(QVariantMap());
        for (auto it = properties.constBegin(); it != properties.constEnd(); ++it)
            if (keys.isEmpty() || keys.contains(it.key()))
                result.insert(it.key(), it.value());
    }
    // An attribute wins over an extensible property of the same name.
    for (auto it = committed.constBegin(); it != committed.constEnd(); ++it)
        result.insert(it.key(), it.value());
    // The archive bytes are returned only when the caller named them.
    if (!keys.contains(archiveKey))
        result.remove(archiveKey);
    return result;
}

QVariantMap KSExtensibleManagedObject::changedValuesIncludingExtensibleProperties(bool includeExtensibleProperties) const
{
    QVariantMap changed = changedValues();
    const QString archiveKey = extensiblePropertiesDataKey();
    if (!includeExtensibleProperties || !changed.contains(archiveKey))
        return changed;
    // A changed archive is replaced by the whole current dictionary, not only the keys that
    // changed.
    changed.remove(archiveKey);
    const QVariantMap properties = extensibleProperties();
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it)
        changed.insert(it.key(), it.value());
    return changed;
}

void KSExtensibleManagedObject::didTurnIntoFault()
{
    // Dropping both the cache and the recorded bytes makes the next read unarchive the refetched
    // attribute.
    m_extensibleProperties.reset();
    m_cachedArchive.clear();
}
