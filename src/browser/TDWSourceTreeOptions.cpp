/*
 * Fills a tree build's options on the main thread. The caller supplies the account, the date and
 * the DELETED flag, and three settings are read once from the context's defaults, so a worker
 * building later sees a fixed copy.
 */
#include "browser/TDWSourceTreeOptions.h"

#include "common/TDWEngineContext.h"
#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWUserDefaults.h"

TDWSourceTreeOptions TDWSourceTreeOptions::fromDefaults(const TDWEngineContext &engine, const QString &username, const QDateTime &snapshotDate, bool showDeleted)
{
    const TDWUserDefaults *defaults = &engine.defaults();
    TDWSourceTreeOptions options;
    options.username = username;
    options.snapshotDate = snapshotDate;
    options.showDeleted = showDeleted;
    options.showAllMail = defaults->boolForKey(TDWSettingsKeys::ShowAllMail);
    options.showExcludedLabels = defaults->boolForKey(TDWSettingsKeys::ShowExcludedLabels);
    options.calendarAccessLevel = defaults->integerForKey(TDWSettingsKeys::CalendarAccessLevel);
    return options;
}
