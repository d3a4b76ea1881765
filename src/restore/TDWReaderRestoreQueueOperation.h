#pragma once

#include "restore/TDWRestoreQueueOperation.h"

// The Reader part of a whole-account export: no files to copy, but two files
// of its own in the service's folder, the subscriptions ("Subscriptions.opml")
// and the saved articles ("All saved articles.html") as they stood at the
// date. A failure or a cancel leaves results() empty; a file written before
// it stays.
class TDWReaderRestoreQueueOperation : public TDWRestoreQueueOperation
{
    Q_OBJECT

public:
    using TDWRestoreQueueOperation::TDWRestoreQueueOperation;

    static inline const QString SubscriptionsFileName = QStringLiteral("Subscriptions.opml");
    static inline const QString SavedArticlesFileName = QStringLiteral("All saved articles.html");

protected:
    void main() override;
};
