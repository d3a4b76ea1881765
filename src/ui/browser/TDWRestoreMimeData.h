#pragma once

#include "platform/foundation/TDWError.h"
#include "restore/TDWQueuedRecovery.h"
#include "restore/TDWStagedRestore.h"

#include <QDateTime>
#include <QMimeData>
#include <QUrl>

#include <functional>
#include <memory>

class TDWEngineContext;

// What a drag out of the browser carries: items of the list or the history,
// or a mail entry of the source tree as one mailbox folder. There is no
// file-promise protocol here: the file URLs are made when a drop target first
// asks for them, by restoring into a folder of the drag's own under the cache
// folder (a temporary folder of TDWSafeFile, "Drags/.drag.tdw-…"), so the
// target receives copies (each drag its own, never the backed-up file) and may
// move them as it likes. Copies of drags from earlier days are removed then.
// Copy is the only action offered. The plain text describes what is dragged.
class TDWRestoreMimeData : public QMimeData
{
    Q_OBJECT

public:
    // The request restoring what is dragged into `folder`, the drag's own;
    // null with `error` set when it cannot be made.
    using MakeRequest = std::function<std::shared_ptr<TDWRecoveryUserOperation>(const QString &folder, TDWError *error)>;

    TDWRestoreMimeData(MakeRequest makeRequest, const QString &text, TDWStagedRestore::Enqueue enqueue);

    // The request for backed-up items, each keeping its name in the folder.
    static MakeRequest itemsRequest(const TDWEngineContext &engine, QList<TDWQueuedRecovery> records, const QDateTime &snapshotDate);
    // The folder holding every drag's own folder.
    static QString dragsFolder();

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    // Restores once, waiting for the restore (the event loop runs meanwhile):
    // a drop target may ask several times, one restore answers them all.
    QList<QUrl> restoredUrls() const;
    // A drag that cannot be restored is told in an alert, shown once the drop is over.
    static void tellFailure(const QString &message);

    const MakeRequest m_makeRequest;
    const QString m_text;
    const TDWStagedRestore::Enqueue m_enqueue;
    mutable bool m_restored = false;
    mutable QList<QUrl> m_urls;
};
