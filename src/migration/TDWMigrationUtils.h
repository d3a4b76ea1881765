#pragma once

#include "platform/store/TDWManagedObject.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

// Readings of an old master store that several legacy migrators share.
class TDWMigrationUtils
{
public:
    // Whether the old item counts as deleted in a store of that version: its own
    // flag from version 11, a mail item's deletion date, otherwise whether none
    // of its revisions (sightings before version 5) was seen in the last list
    // iteration of its account and service.
    static bool docIsDeleted(const TDWManagedObjectPtr &doc, int sourceVersion);
    // The context's accounts by user name (a later duplicate replaces an
    // earlier one); no value when they cannot be read (logged).
    static std::optional<QHash<QString, TDWManagedObjectPtr>> accountsByUsername(TDWManagedObjectContext &moc);
    // The old item's service: its own from version 5, "docs" before.
    static QString serviceOfDoc(const TDWManagedObjectPtr &doc, int sourceVersion);
    // The account attribute that held the last list iteration of a service up to version 7.
    static QString lastListIterationKey(const QString &service);
    // The first new iteration of the context that started at the time (the
    // counterpart of an old one); null when none (logged).
    static TDWManagedObjectPtr backupIterationWithStartTime(const QDateTime &startTime, TDWManagedObjectContext &moc);
    // Copies the values of the keys from an old object to a new one.
    static void copyValues(const TDWManagedObjectPtr &from, const TDWManagedObjectPtr &to, const QStringList &keys);
};
