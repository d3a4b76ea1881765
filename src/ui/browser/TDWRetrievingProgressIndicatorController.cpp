/*
 * Drives an overlay view, a wrapped summary label over a progress bar, that says why an account's
 * service list has nothing to show. changeSelection stores the account, service and snapshot date
 * and calls doUpdate, which reads the account on a one-at-a-time operation queue and posts what it
 * found back to the main thread. doUpdateOnMain drops any answer older than the latest request and
 * picks the text from the account's state, the snapshot date or the activity monitor's retrieval
 * record. addAsObserver and removeAsObserver tie doUpdate to the retrieval-status and account
 * notifications; the destructor removes them and cancels queued reads.
 */
#include "ui/browser/TDWRetrievingProgressIndicatorController.h"

#include "common/BKSDateFormatUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "status/TDWActivityMonitor.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWRetrievingProgressIndicatorController", text);
}

} // namespace

TDWRetrievingProgressIndicatorController::TDWRetrievingProgressIndicatorController(const TDWEngineContext &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_view(new QWidget)
    , m_summary(new QLabel(m_view))
    , m_progress(new QProgressBar(m_view))
    , m_queue(new TDWOperationQueue(this))
{
    // One update reads the stores at a time; a newer one drops those still waiting.
    m_queue->setMaxConcurrentOperationCount(1);
    // The filled background makes the overlay hide the list under it.
    m_view->setAutoFillBackground(true);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setAlignment(Qt::AlignCenter);
    m_summary->setWordWrap(true);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(240);
    // The bar starts hidden; displayStatus and the retrieving branch decide when it shows.
    m_progress->hide();
    auto *layout = new QVBoxLayout(m_view);
    layout->addStretch(1);
    layout->addWidget(m_summary);
    layout->addWidget(m_progress, 0, Qt::AlignHCenter);
    // Stretches of 1 above and 2 below put the text and bar above the middle of the view.
    layout->addStretch(2);
}

TDWRetrievingProgressIndicatorController::~TDWRetrievingProgressIndicatorController()
{
    removeAsObserver();
    // An answer already posted is guarded by the QPointer taken in doUpdate and is skipped once
    // this object is gone.
    m_queue->cancelAllOperations();
    // The view belongs to the list it covers once placed there.
    if (m_view && !m_view->parent())
        delete m_view.data();
}

QString TDWRetrievingProgressIndicatorController::summaryText() const
{
    return m_summary->text();
}

bool TDWRetrievingProgressIndicatorController::progressBarShown() const
{
    // isHidden rather than isVisible, so the answer holds while the view itself is not on screen.
    return !m_progress->isHidden();
}

void TDWRetrievingProgressIndicatorController::changeSelection(const QString &username, const QString &service, const QDateTime &snapshotDate,
                                                               bool forceRefresh)
{
    // The same account, service and date do nothing unless forceRefresh; changing only the
    // snapshot date, e.g. from null to a past date, reruns the update.
    if (username == m_username && service == m_service && snapshotDate == m_snapshotDate && !forceRefresh)
        return;
    m_username = username;
    m_service = service;
    m_snapshotDate = snapshotDate;
    doUpdate();
}

void TDWRetrievingProgressIndicatorController::addAsObserver()
{
    // Registers only once; a second call while observing adds nothing.
    if (!m_observers.isEmpty())
        return;
    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    // Any account's change: the record shown may have turned from pending into retrieving.
    for (const TDWNotificationName name : {TDWNotifications::IndexRetrievalStatusChange, TDWNotifications::AccountUpdate})
        m_observers << center.addObserver(name, [this](const TDWNotification &) { doUpdate(); }, this);
}

void TDWRetrievingProgressIndicatorController::removeAsObserver()
{
    for (TDWNotificationCenter::Token token : std::as_const(m_observers))
        TDWNotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
}

void TDWRetrievingProgressIndicatorController::doUpdate()
{
    // Without both an account and a service nothing is read and the view keeps its text.
    if (m_username.isEmpty() || m_service.isEmpty())
        return;
    // Each call takes a new generation; the values are copied so the worker never reads members
    // the main thread may change meanwhile.
    const quint64 generation = ++m_generation;
    const QString username = m_username;
    const QString service = m_service;
    const QDateTime snapshotDate = m_snapshotDate;
    QPointer<TDWRetrievingProgressIndicatorController> self(this);
    // Reads still waiting are cancelled; an answer that still arrives from an earlier read is
    // dropped by the generation check.
    m_queue->cancelAllOperations();
    m_queue->addOperation([=, this] {
        const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
        // Without a context nothing is posted and the view keeps its text.
        if (!moc)
            return;
        const TDWAccount::Ptr account = TDWAccount::byUsername(username, *moc, nullptr);
        const auto setting = account ? account->settingForService(service) : nullptr;
        // Once the current state has been retrieved, the list shows it and the overlay stays as it is.
        const bool changes = snapshotDate.isValid() || !setting || !setting->firstIterationStartTime().isValid();
        // A missing account counts as disabled; with no setting, changes is also true.
        const bool enabled = account && account->enabledForService(service);
        // Reset before posting: only plain values leave the worker, no managed object.
        moc->reset();
        // A controller deleted before the post runs is skipped through the QPointer.
        TDWMainThread::post(self.data(), [self, generation, changes, enabled] {
            if (self)
                self->doUpdateOnMain(generation, changes, enabled);
        });
    });
}

void TDWRetrievingProgressIndicatorController::doUpdateOnMain(quint64 generation, bool changes, bool accountEnabled)
{
    // An update asked for since has the newer account, service or date.
    if (generation != m_generation)
        return;
    // Records the latest answer taken, even one that changes nothing.
    m_applied = generation;
    // No changes: the current state has been retrieved, and the view is left as it is.
    if (!changes)
        return;
    const QString labelLong = m_engine.serviceTable().serviceConfig(m_service).serviceLabelLong;
    // The checks run in this order: a disabled account wins over a snapshot date, which wins over
    // the retrieval record; e.g. a disabled account browsed at a past date says backup is
    // disabled.
    if (!accountEnabled)
        displayStatus(localized("Backup of %1 disabled for account").arg(labelLong), std::nullopt, false);
    else if (m_snapshotDate.isValid())
        displayStatus(localized("No %1 snapshot data from %2").arg(labelLong, BKSDateFormatUtils::formatDate(m_snapshotDate, true)), std::nullopt, false);
    else if (TDWActivityMonitor *monitor = m_engine.activityMonitor()) {
        // The run's end removes a failed list's record; the failure still says why there is nothing to show.
        std::optional<TDWActivityMonitorBackupStatus> record = monitor->indexRetrievalStatusForUsername(m_username, m_service);
        if (!record)
            record = monitor->failedListRetrievalForUsername(m_username, m_service);
        updateForIndexRetrievalStatus(record);
    }
}

void TDWRetrievingProgressIndicatorController::updateForIndexRetrievalStatus(const std::optional<TDWActivityMonitorBackupStatus> &record)
{
    const QString label = m_engine.serviceTable().serviceConfig(m_service).listOfItemsLabel;
    if (!record) {
        // Called only where an activity monitor exists. With no current status values at all the
        // list reads as not yet retrieved; otherwise it is pending, with a busy bar.
        if (m_engine.activityMonitor()->currentStatusValues().isEmpty())
            displayStatus(localized("%1 not yet retrieved").arg(label), std::nullopt, false);
        else
            displayStatus(localized("Pending %1 retrieval").arg(label), std::nullopt, true);
        return;
    }
    switch (record->status) {
    case 1:
    case 2:
        // Statuses 1 and 2 share this branch. A positive fraction gives a determinate bar on 0 to
        // 1000, e.g. 0.4275 shows 427; the text is set directly, so there is no detail line and
        // displayStatus does not turn the bar indeterminate.
        if (record->pctComplete > 0.0) {
            m_summary->setText(localized("Retrieving %1").arg(label));
            m_progress->setRange(0, 1000);
            m_progress->setValue(int(record->pctComplete * 1000));
            m_progress->show();
        } else {
            // A count of zero gives no detail text; other counts use the locale's grouping, e.g.
            // 12,345 in English.
            const QString detail = record->numItemsRetrieved == 0
                                       ? QString()
                                       : localized("%1 items retrieved").arg(QLocale().toString(record->numItemsRetrieved));
            displayStatus(localized("Retrieving %1").arg(label), detail, true);
        }
        return;
    case 3:
    case 6:
    case 7:
        displayStatus(localized("Unable to retrieve %1").arg(label), record->errorMessage, false);
        return;
    case 4:
        displayStatus(localized("Logging in user"), std::nullopt, true);
        return;
    case 5:
        displayStatus(localized("Unable to log in"), record->errorMessage, false);
        return;
    default:
        // Any other status is only logged; the view keeps its previous text and bar.
        tdwLog(QStringLiteral("unexpected retrieval status in updateForIndexRetrievalStatus -- %1").arg(record->status));
    }
}

void TDWRetrievingProgressIndicatorController::displayStatus(const QString &text, const std::optional<QString> &detail, bool progressBarOn)
{
    // A detail, when present, goes on a line under the text.
    m_summary->setText(detail ? text + QLatin1Char('\n') + *detail : text);
    // An indeterminate bar is a busy indicator that animates by itself. Off
    // hides it whichever kind it was: a determinate bar left from a retrieval
    // with progress must not stay under "Unable to retrieve".
    if (progressBarOn)
        m_progress->setRange(0, 0);
    m_progress->setVisible(progressBarOn);
}
