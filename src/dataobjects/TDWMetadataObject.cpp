/*
 * Gives the metadata records their shared behavior: identity by object URI, a test that a whole
 * list is deleted, and the insertDate and modifiedDate stamps set when a record is inserted and
 * before it is saved.
 */
#include "dataobjects/TDWMetadataObject.h"

#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"

// A temporary ID has no lasting URI, so either side being unsaved is logged and answered false;
// saved records match when their URI strings are equal.
bool TDWMetadataObject::isSameObject(const TDWManagedObject &other) const
{
    if (objectID().isTemporaryID()) {
        tdwLog(QStringLiteral("ERROR: self objectid temporary in isSameObject"));
        return false;
    }
    if (other.objectID().isTemporaryID()) {
        tdwLog(QStringLiteral("ERROR: argOther objectid temporary in isSameObject"));
        return false;
    }
    return objectID().uriRepresentation().toString() == other.objectID().uriRepresentation().toString();
}

// An empty list answers true; a null entry counts as not deleted.
bool TDWMetadataObject::allDeleted(const QList<TDWManagedObjectPtr> &objects)
{
    for (const TDWManagedObjectPtr &object : objects)
        if (!object || !object->isDeleted())
            return false;
    return true;
}

void TDWMetadataObject::awakeFromInsert()
{
    setValue<u"insertDate">(TDWClock::now());
}

void TDWMetadataObject::willSave()
{
    // A deleted row is not written, so stamping it would change nothing.
    if (!isDeleted())
        setValue<u"modifiedDate">(TDWClock::now());
}

void TDWMetadataObject::logMissingStore(const QString &entityName)
{
    tdwLog(QStringLiteral("ERROR: No store given for a new %1").arg(entityName));
}
