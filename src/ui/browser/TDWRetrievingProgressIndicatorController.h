#pragma once

#include "platform/notify/TDWNotificationCenter.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QWidget;
class TDWEngineContext;
class TDWOperationQueue;
struct TDWActivityMonitorBackupStatus;

// The overlay over the item list that says why a service has nothing to show:
// not retrieved yet, being retrieved (with progress), failed, pending behind
// other work, switched off for the account, or absent from the snapshot shown.
// Each update takes the account, service and snapshot date on the main thread,
// reads the stores on a worker and hands its answer back without waiting; an
// answer overtaken by a newer update is dropped, and the activity monitor's
// record is read when the answer is applied, so the newest state always wins.
class TDWRetrievingProgressIndicatorController : public QObject
{
    Q_OBJECT

public:
    explicit TDWRetrievingProgressIndicatorController(const TDWEngineContext &engine, QObject *parent = nullptr);
    ~TDWRetrievingProgressIndicatorController() override;

    QWidget *view() const { return m_view; }
    QString summaryText() const;
    bool progressBarShown() const;

    // Retargets the overlay; updates when anything changed or `forceRefresh`.
    void changeSelection(const QString &username, const QString &service, const QDateTime &snapshotDate, bool forceRefresh);
    void addAsObserver();
    void removeAsObserver();
    // Updates handed back so far: for waiting on one.
    quint64 appliedGeneration() const { return m_applied; }

private:
    void doUpdate();
    void doUpdateOnMain(quint64 generation, bool changes, bool accountEnabled);
    void updateForIndexRetrievalStatus(const std::optional<TDWActivityMonitorBackupStatus> &status);
    void displayStatus(const QString &text, const std::optional<QString> &detail, bool progressBarOn);

    const TDWEngineContext &m_engine;
    // Deleted with the window it is placed in, or here when it never was.
    QPointer<QWidget> m_view;
    QLabel *m_summary;
    QProgressBar *m_progress;
    QString m_username;
    QString m_service;
    QDateTime m_snapshotDate;
    TDWOperationQueue *m_queue;
    quint64 m_generation = 0;
    quint64 m_applied = 0;
    QList<TDWNotificationCenter::Token> m_observers;
};
