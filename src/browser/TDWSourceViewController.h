#pragma once

#include "browser/TDWSourceTreeModel.h"
#include "browser/TDWSourceTreeOptions.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>

class TDWAccountServiceSetting;
class TDWEngineContext;
class TDWManagedObjectContext;
class TDWOperationQueue;
class TDWNotification;

// Keeps the source tree of the account being browsed, current or at a snapshot
// date. Each rebuild is computed on one serial worker from values taken on the
// main thread and handed back by a queued call; a newer request makes an
// older result stale (generation number), and nothing waits for the main
// thread, so closing or quitting cannot deadlock with a build in progress.
// Rebuilds follow the account, the date, the "showdeleted" setting, the
// account's services, its labels, the Drive, contacts and Picasa lists, and
// the calendar access setting.
class TDWSourceViewController : public QObject
{
    Q_OBJECT

public:
    explicit TDWSourceViewController(const TDWEngineContext &engine, QObject *parent = nullptr);
    ~TDWSourceViewController() override;

    TDWSourceTreeModel *model() const { return m_model; }
    const QString &currentAccountUsername() const { return m_username; }
    const QDateTime &snapshotDate() const { return m_snapshotDate; }
    bool isHistorical() const { return m_snapshotDate.isValid(); }
    bool showingDeleted() const { return m_showingDeleted; }

    // The account or date shown changed; rebuilds when the account differs or
    // `forceRefresh` is set.
    void changeSelectionToUsername(const QString &username, const QDateTime &snapshotDate, bool forceRefresh);
    void clearData();
    // Starts a rebuild with the settings as they stand now.
    void reload();
    // Whether the state shown holds backed-up data of `service` for the
    // account: now, once the service was listed; at a snapshot, when its
    // first backup began by then. Enables the tree's commands.
    bool hasItemListForService(const QString &service) const;
    // Whether `entry` may be dragged out as a mailbox: a mail entry whose
    // service had begun its first backup by the state shown.
    bool canDragEntry(const TDWTreeNode &entry) const;

    // How many rebuilds were handed to the model: for waiting on one.
    quint64 appliedGeneration() const { return m_applied; }

signals:
    // The model holds a new tree.
    void treeReloaded();

private:
    void defaultsChanged(const QString &key);
    void mailLabelsChanged(const TDWNotification &notification);
    void docListRefresh(const TDWNotification &notification);
    void handleAccountUpdates(const TDWNotification &notification);
    bool concernsCurrentAccount(const TDWNotification &notification) const;
    // The shown account's setting for `service`, or null; a missing account
    // is logged with `caller`, the command that asked.
    std::shared_ptr<TDWAccountServiceSetting> shownSetting(const QString &service, const QString &caller, TDWManagedObjectContext &moc) const;
    void apply(quint64 generation, const QList<TDWTreeNode::Ptr> &headings, const QSet<QString> &services);

    const TDWEngineContext &m_engine;
    TDWSourceTreeModel *m_model;
    TDWOperationQueue *m_queue;
    QString m_username;
    QDateTime m_snapshotDate;
    bool m_showingDeleted = false;
    QSet<QString> m_shownServices;
    quint64 m_generation = 0;
    quint64 m_applied = 0;
    // Cleared first thing on destruction: a build that ends later hands nothing back.
    std::shared_ptr<std::atomic<bool>> m_alive;
};
