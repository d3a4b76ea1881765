#pragma once

#include "restore/TDWStagedRestore.h"

#include <QMimeData>
#include <QUrl>

// What a drag out of the browser carries. There is no file-promise protocol
// here: the file URLs are made when a drop target first asks for them, by
// restoring the dragged items into a folder of their own under the cache
// folder, so the target receives copies (each drag its own, never the
// backed-up file) and may move them as it likes. Copy is the only action
// offered. The plain text describes the items.
class TDWRestoreMimeData : public QMimeData
{
    Q_OBJECT

public:
    TDWRestoreMimeData(QList<TDWQueuedRecovery> records, const QDateTime &snapshotDate, const QString &text, TDWStagedRestore::Enqueue enqueue);

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    // Restores the items once, waiting for the restore (the event loop runs meanwhile).
    QList<QUrl> restoredUrls() const;

    const QList<TDWQueuedRecovery> m_records;
    const QDateTime m_snapshotDate;
    const QString m_text;
    const TDWStagedRestore::Enqueue m_enqueue;
    mutable bool m_restored = false;
    mutable QList<QUrl> m_urls;
};
