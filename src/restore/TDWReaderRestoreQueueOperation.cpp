/*
 * Writes the Reader export's two files into the top-level folder, subscriptions first, with a
 * cancel check before each. The first failure is logged, and the run returns before any results
 * are set.
 */
#include "restore/TDWReaderRestoreQueueOperation.h"

#include "platform/foundation/TDWLog.h"
#include "restore/TDWBookmarksFileGenerator.h"
#include "restore/TDWOpmlGenerator.h"

void TDWReaderRestoreQueueOperation::main()
{
    if (isCancelled())
        return;
    if (!TDWOpmlGenerator(engine(), accountUsername(), snapshotDate()).writeToFile(topLevelDirPath() + QLatin1Char('/') + SubscriptionsFileName)) {
        tdwLog(QStringLiteral("ERROR: Unable to write OPML file"));
        return;
    }
    if (isCancelled())
        return;
    if (!TDWBookmarksFileGenerator::forAllSavedArticles(engine(), accountUsername(), snapshotDate())
             .writeToFile(topLevelDirPath() + QLatin1Char('/') + SavedArticlesFileName)) {
        tdwLog(QStringLiteral("ERROR: Unable to write bookmarks file %1").arg(SavedArticlesFileName));
        return;
    }
    // Reached only once both files are written.
    setResults({});
}
