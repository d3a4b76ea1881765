#pragma once

#include "TestSupport.h"

#include "common/TDWServiceTable.h"
#include "platform/foundation/TDWPropertyList.h"
#include "platform/foundation/TDWResources.h"

#include <QVariantList>
#include <QVariantMap>

namespace readertest {

// The shipped service table with the Reader service enabled (the shipped one
// disables it), loaded as `table`; answers whether it loaded.
inline bool loadServiceTableWithReaderEnabled(TDWServiceTable &table)
{
    QVariantMap config = TDWPropertyList::readFile(TDWResources::path(QStringLiteral("Config"), QStringLiteral("plist")), nullptr).toMap();
    QVariantList services = config.value(QStringLiteral("services")).toList();
    bool found = false;
    for (QVariant &service : services) {
        QVariantMap entry = service.toMap();
        if (entry.value(QStringLiteral("id")) == QStringLiteral("reader")) {
            entry.insert(QStringLiteral("serviceDisabled"), false);
            service = entry;
            found = true;
        }
    }
    config.insert(QStringLiteral("services"), services);
    const QString path = tdwtest::freshDir(QStringLiteral("table")) + QStringLiteral("/Config.plist");
    return found && TDWPropertyList::writeFile(config, path, nullptr) && table.load(path, nullptr);
}

} // namespace readertest
