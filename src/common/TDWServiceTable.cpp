/*
 * Loads the service table from a property list and answers lookups from a snapshot (Data) derived
 * once per load. The path is: load reads the file, derive builds the indexes of services, document
 * types and special mail labels, and publish swaps the snapshot in. Publish uses a release store
 * that data() pairs with an acquire load, so readers take no lock. Every published snapshot stays
 * in m_published until the object goes away, so a reference from data() outlives a reload. A
 * snapshot changes only once after publishing: the first exportTypes call reorders its export
 * types through a once flag and then drops the kept text.
 */
#include "common/TDWServiceTable.h"

#include "common/TDWServiceTableError.h"
#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPropertyList.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/xml/TDWXMLDocument.h"

namespace {

// Entries keyed by their "id"; a later entry with the same id replaces an earlier one.
QHash<QString, QVariantMap> indexById(const QVariantList &entries)
{
    QHash<QString, QVariantMap> byId;
    for (const QVariant &entry : entries) {
        const QVariantMap map = entry.toMap();
        const QString id = map.value(QStringLiteral("id")).toString();
        // An entry without an id is left out of the index but stays in the list it came from.
        if (!id.isEmpty())
            byId.insert(id, map);
    }
    return byId;
}

// The value element that follows a dictionary's <key> of that name; null when none.
TDWXMLElement plistValue(const TDWXMLElement &dict, const QString &key)
{
    // `found` is set when the previous sibling is the named <key>, so the loop returns the element
    // right after it. When that key is the last child, the result is null.
    bool found = false;
    for (const TDWXMLElement child : dict.children()) {
        if (found)
            return child;
        found = child.hasName("key") && child.stringValue() == key;
    }
    return {};
}

// Each document type's export types in the order the table's text lists them:
// the dictionaries read from property lists do not keep their keys' order.
QHash<QString, QStringList> exportTypesInTextOrder(const QByteArray &text)
{
    TDWXMLDocument document;
    // An empty result replaces nothing in orderExportTypes, so text that does not parse keeps the
    // dictionaries' order.
    if (!document.parse(text))
        return {};
    QHash<QString, QStringList> byId;
    const TDWXMLElement docTypes = plistValue(document.rootElement().firstChildNamed("dict"), QStringLiteral("doctypes"));
    if (docTypes.isNull())
        return {};
    for (const TDWXMLElement docType : docTypes.childrenNamed("dict")) {
        const TDWXMLElement exports = plistValue(docType, QStringLiteral("exports"));
        if (exports.isNull())
            continue;
        QStringList types;
        // The <key> elements of the exports dictionary, taken in document order, are the export
        // type names.
        for (const TDWXMLElement key : exports.childrenNamed("key"))
            types.append(key.stringValue());
        byId.insert(plistValue(docType, QStringLiteral("id")).stringValue(), types);
    }
    return byId;
}

} // namespace

TDWServiceTable::TDWServiceTable()
{
    // Publishing an empty snapshot at construction means data() never reads a null pointer before
    // load has run.
    publish(std::make_unique<const Data>());
}

bool TDWServiceTable::load(const QString &path, TDWError *error)
{
    TDWError readError;
    QByteArray text;
    const QVariant root = TDWPropertyList::readFile(path, &readError, &text);
    // A file that reads but whose root is not a dictionary is treated the same as a read failure.
    if (readError.isNull() && root.typeId() != QMetaType::QVariantMap)
        readError = TDWServiceTableError::make(TDWServiceTableError::NotADictionary, QStringLiteral("The service table is not a dictionary."));
    if (!readError.isNull()) {
        // A failed load publishes an empty snapshot, so lookups answer empty instead of from the
        // previous table.
        publish(std::make_unique<const Data>());
        tdwLog(QStringLiteral("ERROR: Unable to read the service table at %1: %2").arg(path, readError.localizedDescription()));
        tdwSetError(error, readError);
        return false;
    }
    std::unique_ptr<Data> data = derive(root.toMap());
    // The raw text is kept only for orderExportTypes, which parses it on the first exportTypes
    // call.
    data->text = std::move(text);
    publish(std::move(data));
    return true;
}

void TDWServiceTable::orderExportTypes(const Data &data)
{
    const QHash<QString, QStringList> ordered = exportTypesInTextOrder(data.text);
    for (auto it = ordered.cbegin(); it != ordered.cend(); ++it)
        if (data.exportTypesById.value(it.key()).size() == it->size())
            data.exportTypesById.insert(it.key(), *it);
    // call_once makes this the only writer of exportTypesById and text, and every reader reaches
    // them after the same call_once, so clearing the text here is not raced.
    data.text = QByteArray();
}

std::unique_ptr<TDWServiceTable::Data> TDWServiceTable::derive(const QVariantMap &config)
{
    auto data = std::make_unique<Data>();
    data->config = config;
    for (const QVariant &entry : config.value(QStringLiteral("services")).toList()) {
        TDWServiceConfig service(entry.toMap());
        // A service without an id stays in `services` but cannot be found by serviceConfig. When
        // two services share an id, the later one replaces the earlier in servicesById, while both
        // stay in `services`.
        if (!service.id.isEmpty())
            data->servicesById.insert(service.id, service);
        data->services.append(std::move(service));
    }
    data->docTypes = config.value(QStringLiteral("doctypes")).toList();
    data->docTypesById = indexById(data->docTypes);
    for (auto it = data->docTypesById.cbegin(); it != data->docTypesById.cend(); ++it) {
        // QVariantMap keys come back sorted, not in the table's order. For example, {"pdf",
        // "docx"} comes back as ["docx", "pdf"] until orderExportTypes runs.
        const QStringList types = it->value(QStringLiteral("exports")).toMap().keys();
        if (!types.isEmpty())
            data->exportTypesById.insert(it.key(), types);
        if (it->value(QStringLiteral("isGrouping")).toBool())
            data->groupingTypes.insert(it.key());
    }
    for (const QVariant &entry : config.value(QStringLiteral("specialmaillabels")).toList()) {
        // A label can be both forced and required; it then appears in both of those lists and also
        // in specialMailLabels.
        const TDWSpecialMailLabel label(entry.toMap());
        if (label.forced)
            data->forcedMailLabels.append(label);
        if (label.required)
            data->requiredMailLabels.append(label);
        data->specialMailLabels.append(label);
    }
    return data;
}

void TDWServiceTable::publish(std::unique_ptr<const Data> data)
{
    // The mutex only keeps publishers apart from each other; readers go through the atomic pointer
    // alone.
    std::lock_guard lock(m_publishMutex);
    // Moving the unique_ptr into the vector does not change the address it holds, so the stored
    // pointer stays owned by m_published.
    m_current.store(data.get(), std::memory_order_release);
    m_published.push_back(std::move(data));
}

const TDWServiceTable::Data &TDWServiceTable::data() const
{
    // The acquire load pairs with publish's release store, so a reader sees the Data fully built.
    return *m_current.load(std::memory_order_acquire);
}

QVariantMap TDWServiceTable::getConfig() const
{
    return data().config;
}

QList<TDWServiceConfig> TDWServiceTable::serviceConfigs() const
{
    return data().services;
}

TDWServiceConfig TDWServiceTable::serviceConfig(const QString &serviceId) const
{
    return data().servicesById.value(serviceId);
}

QVariantList TDWServiceTable::docTypeConfigs() const
{
    return data().docTypes;
}

QVariantMap TDWServiceTable::docTypeConfig(const QString &docType) const
{
    return data().docTypesById.value(docType);
}

bool TDWServiceTable::isGroupingType(const QString &docType) const
{
    return data().groupingTypes.contains(docType);
}

QStringList TDWServiceTable::exportTypes(const QString &docType) const
{
    const Data &table = data();
    // The once flag belongs to the snapshot, so a reload brings a fresh flag and reorders its own
    // export types.
    std::call_once(table.exportTypesOrdered, [&table] { orderExportTypes(table); });
    return table.exportTypesById.value(docType);
}

QList<TDWSpecialMailLabel> TDWServiceTable::specialMailLabels() const
{
    return data().specialMailLabels;
}

QList<TDWSpecialMailLabel> TDWServiceTable::forcedMailLabels() const
{
    return data().forcedMailLabels;
}

QList<TDWSpecialMailLabel> TDWServiceTable::requiredMailLabels() const
{
    return data().requiredMailLabels;
}

QVariantMap TDWServiceTable::getThrottleLevel(const TDWUserDefaults &defaults) const
{
    QString name = defaults.stringForKey(TDWSettingsKeys::ThrottleLevel);
    if (name.isEmpty())
        name = QStringLiteral("moderate");
    // A missing "throttlelevels" dictionary, or a level name it lacks, gives an empty map.
    return data().config.value(QStringLiteral("throttlelevels")).toMap().value(name).toMap();
}
