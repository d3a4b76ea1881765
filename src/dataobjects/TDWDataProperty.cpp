/*
 * Reads, writes and removes named string values in one store, each time finding properties by an
 * exact name match. A read treats duplicates as no value. A write updates a single match in place;
 * otherwise it deletes every duplicate and inserts a fresh property. Prefix lookup hands its
 * failure to the caller instead of logging it.
 */
#include "dataobjects/TDWDataProperty.h"

#include "dataobjects/TDWEntityFetch.h"
#include "platform/foundation/TDWLog.h"

namespace {

const QString EntityName = QStringLiteral("DataProperty");

std::optional<QList<TDWDataProperty::Ptr>> byName(const QString &name, const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc,
                                                  TDWError *error)
{
    return TDWEntityFetch(moc, EntityName).where(QStringLiteral("tdwPropertyName = %@"), {name}).in(store).objects<TDWDataProperty>(error);
}

} // namespace

TDWDataProperty::Ptr TDWDataProperty::newWithMoc(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store)
{
    Ptr property = insertIntoStore<TDWDataProperty>(moc, EntityName, store);
    if (property) {
        // setPropertyValue overwrites both placeholders right after insertion.
        property->setTdwPropertyName(QStringLiteral("x"));
        property->setTdwPropertyValue(QStringLiteral("x"));
    }
    return property;
}

QString TDWDataProperty::propertyValueForName(const QString &name, const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc)
{
    TDWError error;
    const auto found = byName(name, store, moc, &error);
    if (!found) {
        tdwLog(QStringLiteral("ERROR: Unable to find property value for %1: %2").arg(name, error.description()));
        return {};
    }
    // Several values are answered like no value at all, with an empty string, so a caller cannot
    // tell a duplicate from an absent property.
    if (found->size() > 1) {
        tdwLog(QStringLiteral("ERROR: Multiple property values for property %1").arg(name));
        return {};
    }
    return found->isEmpty() ? QString() : found->first()->tdwPropertyValue();
}

void TDWDataProperty::setPropertyValue(const QString &value, const QString &name, const TDWPersistentStorePtr &store,
                                       TDWManagedObjectContext &moc)
{
    TDWError error;
    const auto found = byName(name, store, moc, &error);
    if (!found) {
        tdwLog(QStringLiteral("ERROR: Unable to find property value for %1: %2").arg(name, error.description()));
        return;
    }
    // Exactly one match: its value is updated in place and no object is created.
    if (found->size() == 1) {
        found->first()->setTdwPropertyValue(value);
        return;
    }
    // With n matches, all n are deleted and one is inserted below, so the count goes from n to 1;
    // with no match control falls straight through to the insert.
    if (found->size() > 1) {
        tdwLog(QStringLiteral("ERROR: Multiple property values with name %1").arg(name));
        for (const Ptr &duplicate : *found)
            moc.deleteObject(duplicate);
    }
    Ptr property = newWithMoc(moc, store);
    if (!property)
        return;
    property->setTdwPropertyName(name);
    property->setTdwPropertyValue(value);
}

std::optional<QList<TDWDataProperty::Ptr>> TDWDataProperty::byNamePrefix(const QString &prefix, const TDWPersistentStorePtr &store,
                                                                       TDWManagedObjectContext &moc, TDWError *error)
{
    // The failure is not logged here; it reaches the caller through error.
    return TDWEntityFetch(moc, EntityName).where(QStringLiteral("tdwPropertyName BEGINSWITH %@"), {prefix}).in(store).objects<TDWDataProperty>(error);
}

void TDWDataProperty::removePropertyForName(const QString &name, const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc)
{
    TDWError error;
    const auto found = byName(name, store, moc, &error);
    if (!found) {
        // Nothing is removed; say so, since the caller cannot tell.
        tdwLog(QStringLiteral("ERROR: Unable to remove property %1: %2").arg(name, error.description()));
        return;
    }
    // Every match is deleted, duplicates included; no match deletes nothing.
    for (const Ptr &property : *found)
        moc.deleteObject(property);
}
