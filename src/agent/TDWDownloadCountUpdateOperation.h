#pragma once

#include "platform/foundation/TDWOperation.h"

#include <QHash>
#include <QString>

#include <optional>

class TDWAccountServiceSetting;
class TDWEngineContext;
class TDWError;

// Recounts the download counters of one account service from its store (the
// latest revisions of live items that count in the status, by export status)
// and marks them up to date. Callers run main() directly, except the
// scheduler, which queues it. Failures are logged and leave the counters and
// their up-to-date mark as they were.
class TDWDownloadCountUpdateOperation : public TDWOperation
{
    Q_OBJECT

public:
    // `engine` outlives the operation.
    TDWDownloadCountUpdateOperation(const TDWEngineContext &engine, QString accountUsername, QString service);

    void main() override;

    // Marks the counters of the account service stale for a backup run that
    // begins (it counts them again when it ends, or marks them up to date);
    // whether they were up to date before. False when there is no setting.
    static bool markStale(const TDWEngineContext &engine, const QString &accountUsername, const QString &service);
    // Marks the counters up to date as they stand: for a run that began with
    // them up to date and wrote no item or revision, they still count right.
    static void markUpToDate(const TDWEngineContext &engine, const QString &accountUsername, const QString &service);
    // Moves the counters by `changes` (by export status) and marks them up to
    // date: for a run that began with them up to date and knows what its
    // writes changed. False, with nothing saved, when a counter would go
    // below zero (they were not right) or there is no setting.
    static bool moveBy(const TDWEngineContext &engine, const QString &accountUsername, const QString &service, const QHash<qint64, qint64> &changes);
    // Sets the account service's up-to-date mark and saves it; the mark it had
    // before, or nullopt when there is no setting. A failed save is left in
    // `saveError` for the caller's own log line.
    static std::optional<bool> setUpToDate(const TDWEngineContext &engine, const QString &accountUsername, const QString &service,
                                           bool upToDate, TDWError *saveError);

    const QString &accountUsername() const { return m_accountUsername; }
    const QString &service() const { return m_service; }

private:
    // The counters from `counts` (by export status), marked up to date.
    static void setCounts(TDWAccountServiceSetting &setting, const QHash<qint64, qint64> &counts);

    const TDWEngineContext &m_engine;
    QString m_accountUsername;
    QString m_service;
};
