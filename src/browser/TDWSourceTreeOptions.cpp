#include "browser/TDWSourceTreeOptions.h"

#include "platform/foundation/TDWUserDefaults.h"

TDWSourceTreeOptions TDWSourceTreeOptions::fromDefaults(const QString &username, const QDateTime &snapshotDate, bool showDeleted)
{
    const TDWUserDefaults *defaults = TDWUserDefaults::standard();
    TDWSourceTreeOptions options;
    options.username = username;
    options.snapshotDate = snapshotDate;
    options.showDeleted = showDeleted;
    options.showAllMail = defaults->boolForKey(QStringLiteral("showallmail"));
    options.showExcludedLabels = defaults->boolForKey(QStringLiteral("ShowExcludedLabels"));
    options.calendarAccessLevel = defaults->integerForKey(QStringLiteral("calendarAccessLevel"));
    return options;
}
