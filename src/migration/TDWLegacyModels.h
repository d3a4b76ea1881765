#pragma once

#include "platform/store/TDWManagedObjectModel.h"

#include <QList>
#include <QString>

#include <memory>

// The models of the master stores of the older releases, "v3" to "v8", "v10"
// and "v11" (there was no "v9"), in the order they are tried, all before the
// current "v12" (TDWMetadataModel). Such a store held everything in its one
// file, of configuration "master"; its entities, attributes and relationships
// are those the legacy migrators read (TDWEntityMigrator), each under the name
// and from the version the old release had it. Where the old releases left a
// type to the reader, it is the one the migrators read it as: times are dates,
// flags booleans, counts and states integers, and the archived dictionaries
// ("extensiblePropertiesData") Json, as this store keeps dictionaries.
class TDWLegacyModels
{
public:
    static inline const QString Configuration = QStringLiteral("master");

    // 3, 4, 5, 6, 7, 8, 10, 11.
    static QList<int> versions();
    // The shared model of that version; null for a version that never was.
    static std::shared_ptr<const TDWManagedObjectModel> model(int version);
    // The version whose model wrote a store with this metadata; 0 for none.
    static int versionOfStoreMetadata(const QVariantMap &metadata);
};
