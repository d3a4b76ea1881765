/*
 * Builds one service record from one dictionary of the service table. Each string field is read
 * from its own key, and each of the two endpoint lists is read by readListUrls. A missing key, or
 * a value QVariant cannot convert, gives an empty string, an empty list, or false for
 * serviceDisabled. The finished record holds plain values only.
 */
#include "common/TDWServiceConfig.h"

namespace {

// Reads a list of dictionaries into endpoints, keeping the list's order. A value that is not a
// list gives no endpoints. An entry that is not a dictionary still adds an endpoint, with both
// strings empty.
QList<TDWServiceConfig::ListUrl> readListUrls(const QVariant &entries)
{
    QList<TDWServiceConfig::ListUrl> urls;
    for (const QVariant &entry : entries.toList()) {
        const QVariantMap map = entry.toMap();
        urls.append({map.value(QStringLiteral("url")).toString(), map.value(QStringLiteral("parserClass")).toString()});
    }
    return urls;
}

} // namespace

// The key spellings differ in case from one field to the next ("listdir", "preflighturl",
// "BackupOperationClass"), and each must match the table's text exactly or that field silently
// stays empty.
TDWServiceConfig::TDWServiceConfig(const QVariantMap &entry)
    : id(entry.value(QStringLiteral("id")).toString())
    , listDir(entry.value(QStringLiteral("listdir")).toString())
    , itemDir(entry.value(QStringLiteral("itemdir")).toString())
    , listOfItemsLabel(entry.value(QStringLiteral("listOfItemsLabel")).toString())
    , serviceLabel(entry.value(QStringLiteral("serviceLabel")).toString())
    , serviceLabelLong(entry.value(QStringLiteral("serviceLabelLong")).toString())
    , itemName(entry.value(QStringLiteral("itemName")).toString())
    , itemNamePlural(entry.value(QStringLiteral("itemNamePlural")).toString())
    , itemNamePluralNoService(entry.value(QStringLiteral("itemNamePluralNoService")).toString())
    , preflightClass(entry.value(QStringLiteral("preflightClass")).toString())
    , preflightUrl(entry.value(QStringLiteral("preflighturl")).toString())
    , backupOperationClass(entry.value(QStringLiteral("BackupOperationClass")).toString())
    , gdataVersion(entry.value(QStringLiteral("gdataversion")).toString())
    , oauthScope(entry.value(QStringLiteral("oauthScope")).toString())
    , imapHost(entry.value(QStringLiteral("imapHost")).toString())
    , exportOperationClass(entry.value(QStringLiteral("exportOperationClass")).toString())
    , serviceDelegateClass(entry.value(QStringLiteral("serviceDelegateClass")).toString())
    , diagnosticClass(entry.value(QStringLiteral("diagnosticClass")).toString())
    , restoreQueueOperationClass(entry.value(QStringLiteral("restoreQueueOperationClass")).toString())
    , listUrls(readListUrls(entry.value(QStringLiteral("listurls"))))
    , changeUrls(readListUrls(entry.value(QStringLiteral("changeUrls"))))
    , maxChangeIdUrl(entry.value(QStringLiteral("maxChangeIdUrl")).toString())
    , folderType(entry.value(QStringLiteral("folderType")).toString())
    , contentHosts(entry.value(QStringLiteral("contentHosts")).toStringList())
    , disabled(entry.value(QStringLiteral("serviceDisabled")).toBool())
{
}
