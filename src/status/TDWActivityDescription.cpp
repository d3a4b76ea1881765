/*
 * Turns one activity record into what the displays show: a first line chosen by the record's
 * status, an optional second line, and a fraction where the stage reports one. Service labels come
 * from the service table by the record's service id. Every string is translated in one shared
 * context, and counts are formatted with the current locale.
 */
#include "status/TDWActivityDescription.h"

#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "status/TDWActivityMonitor.h"

#include <QCoreApplication>
#include <QLocale>

namespace {

QString localized(const char *text)
{
    // Every text here is looked up under the Activity window controller's translation context, so
    // one set of translations serves both displays.
    return QCoreApplication::translate("TDWActivityWindowController", text);
}

QString grouped(qint64 count)
{
    return QLocale().toString(count);
}

} // namespace

TDWActivityDescription TDWActivityDescription::of(const TDWServiceTable &services, const TDWActivityMonitorBackupStatus &activity)
{
    const TDWServiceConfig service = services.serviceConfig(activity.service);
    const QString &user = activity.accountUsername;
    // Only the default case uses this verb: an initial retrieval reads "Retrieving" and a later
    // one "Updating".
    const QString verb = activity.initial ? localized("Retrieving") : localized("Updating");
    TDWActivityDescription description;
    switch (activity.status) {
    case TDWActivityMonitor::CheckingRules:
        description.text = localized("Updating item status values");
        break;
    case TDWActivityMonitor::ValidatingBackups:
        description.text = localized("Validating existing %1 backup files for “%2”").arg(service.serviceLabelLong, user);
        break;
    case TDWActivityMonitor::CreatingSnapshot:
        description.text = localized("Creating a snapshot");
        break;
    case TDWActivityMonitor::UpdatingStatusCache:
        description.text = localized("Updating summary cache");
        break;
    case TDWActivityMonitor::LoggingIn:
        description.text = localized("Logging into %1 for “%2”").arg(service.serviceLabelLong, user);
        break;
    case TDWActivityMonitor::ListRetrievalFailed:
        description.text = localized("Unable to retrieve %1 for “%2”").arg(service.serviceLabelLong, user);
        break;
    case TDWActivityMonitor::LoginFailed:
        description.text = localized("Error logging into %1 for “%2”").arg(service.serviceLabelLong, user);
        break;
    case TDWActivityMonitor::QueueingDownloads:
        description.text = localized("Queueing download of %1 for “%2”").arg(service.itemNamePluralNoService, user);
        break;
    case TDWActivityMonitor::Downloading:
        description.text = localized("Downloading %1 for “%2”").arg(service.itemNamePluralNoService, user);
        // The batch size is shown only while more batches follow this one.
        if (activity.moreBatches)
            description.secondLine = localized("Downloading batch of %1 messages").arg(grouped(activity.numQueuedItems));
        // Example: 50 processed of 200 queued gives 0.25; with nothing queued the fraction is set
        // to 0 rather than left unset.
        description.fraction = activity.numQueuedItems > 0 ? double(activity.numQueuedItemsProcessed) / double(activity.numQueuedItems) : 0.0;
        break;
    default:
        description.text = localized("%1 %2 for “%3”").arg(verb, service.listOfItemsLabel, user);
        // Mail's list retrieval reports a fraction and no count line. Other services show a
        // running count once it is non-zero. The remaining statuses that reach the default case
        // leave the fraction unset, so the display only shows that they are busy.
        if (activity.status == TDWActivityMonitor::RetrievingList && activity.service == TDWServiceIds::Mail)
            description.fraction = activity.pctComplete;
        else if (activity.status == TDWActivityMonitor::RetrievingList && activity.numItemsRetrieved != 0)
            description.secondLine = localized("%1 items retrieved").arg(grouped(activity.numItemsRetrieved));
        break;
    }
    return description;
}
