/*
 * Shows the activity monitor's statuses as a one-column table in which each activity takes two
 * rows: its cell view at row 2i and a thin separator at 2i+1. m_activities mirrors the table in
 * the same order, so every insert, refill and removal keeps entry i together with rows 2i and
 * 2i+1. Notifications about one account and service, or about the global operation, fetch the
 * monitor's current record and then add, refresh or remove the matching entry. The window is
 * placed only when it is first shown.
 */
#include "ui/statusmenu/TDWActivityWindowController.h"

#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceTable.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "status/TDWActivityDescription.h"
#include "status/TDWActivityMonitor.h"
#include "ui/statusmenu/TDWActivityCellView.h"
#include "ui/common/TDWWindowUtilities.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWActivityWindowController", text);
}

} // namespace

TDWActivityWindowController::TDWActivityWindowController(const TDWEngineContext &engine, TDWActivityMonitor *monitor, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_monitor(monitor)
    , m_window(std::make_unique<QWidget>())
    , m_tableView(new QTableWidget(0, 1, m_window.get()))
{
    m_window->setObjectName(QStringLiteral("TDWActivityWindow"));
    m_window->setWindowTitle(localized("Activity"));
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tableView);
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_tableView->verticalHeader()->hide();
    // Lets rows be as short as SeparatorHeight, the height given to every separator row.
    m_tableView->verticalHeader()->setMinimumSectionSize(SeparatorHeight);
    m_tableView->setShowGrid(false);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_window->resize(423, 309);

    // Without a monitor the list stays empty. Each later change then finds neither a record nor an
    // entry, and does nothing.
    if (m_monitor)
        m_activities = m_monitor->currentStatusValues();
    // Filling the rows in list order keeps entry i at rows 2i and 2i+1.
    for (qsizetype i = 0; i < m_activities.size(); ++i)
        insertRowsForActivity(i);

    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    // All three per-account notifications go through statusChanged, which reads the account and
    // the service from the notification's user info.
    for (const TDWNotificationName name :
         {TDWNotifications::IndexRetrievalStatusChange, TDWNotifications::IndexRetrievalFailed, TDWNotifications::RetrievalAttempted})
        center.addObserver(name, [this](const TDWNotification &notification) { statusChanged(notification); }, this);
    center.addObserver(TDWNotifications::GlobalBackupStatusChange, [this](const TDWNotification &) { globalStatusChanged(); },
                       this);
}

TDWActivityWindowController::~TDWActivityWindowController() = default;

void TDWActivityWindowController::showWindow()
{
    // Placement runs once, at the first show, after the size is set. placeWindow also starts
    // remembering later moves.
    if (!m_calledAwakeFromNib) {
        m_calledAwakeFromNib = true;
        TDWWindowUtilities::placeWindow(m_engine, m_window.get());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

TDWActivityWindowController::CellType TDWActivityWindowController::cellTypeForActivity(const TDWActivityMonitorBackupStatus &activity)
{
    // Failures show text only. A list retrieval that has already counted items, or a download with
    // more batches to come, adds a second line. Everything else shows text and a bar.
    if (activity.status == TDWActivityMonitor::LoginFailed || activity.status == TDWActivityMonitor::ListRetrievalFailed)
        return TextOnly;
    if (activity.status == TDWActivityMonitor::RetrievingList && activity.numItemsRetrieved != 0)
        return TextBarAndSecondLine;
    if (activity.status == TDWActivityMonitor::Downloading && activity.moreBatches)
        return TextBarAndSecondLine;
    return TextAndBar;
}

int TDWActivityWindowController::heightForCellType(CellType type)
{
    switch (type) {
    case TextOnly:
        return 22;
    case TextAndBar:
        return 39;
    case TextBarAndSecondLine:
        return 52;
    }
    // Any value outside the three cases gets TextAndBar's height.
    return 39;
}

void TDWActivityWindowController::updateCellView(const TDWEngineContext &engine, TDWActivityCellView *cell,
                                                 const TDWActivityMonitorBackupStatus &activity)
{
    const TDWActivityDescription description = TDWActivityDescription::of(engine.serviceTable(), activity);
    // A fraction is taken as a share of 1.0, so 0.4 fills 400 of the bar's steps. Without a
    // fraction, the bar is reset to spinning only when it is not spinning already.
    if (description.fraction)
        cell->setDeterminate(*description.fraction, 1.0);
    else if (!cell->isIndeterminate())
        cell->setIndeterminate();
    cell->primaryTextField()->setText(description.text);
    cell->secondaryTextField()->setText(description.secondLine);
    const CellType type = cellTypeForActivity(activity);
    cell->progressIndicator()->setVisible(type != TextOnly);
    cell->secondaryTextField()->setVisible(type == TextBarAndSecondLine);
}

qsizetype TDWActivityWindowController::indexOfActivity(const QString &username, const QString &service) const
{
    // An entry matches only when both username and service match; the result is -1 when none does.
    // The global operation's entry is the one with an empty username and an empty service.
    for (qsizetype i = 0; i < m_activities.size(); ++i)
        if (m_activities.at(i).accountUsername == username && m_activities.at(i).service == service)
            return i;
    return -1;
}

void TDWActivityWindowController::statusChanged(const TDWNotification &notification)
{
    const QString username = notification.userInfo().value(TDWNotifications::AccountUsernameKey).toString();
    const QString service = notification.userInfo().value(TDWNotifications::ServiceKey).toString();
    std::optional<TDWActivityMonitorBackupStatus> record;
    // An empty record means the monitor no longer reports this activity, or there is no monitor.
    // In that case the matching entry, if there is one, is removed.
    if (m_monitor)
        record = m_monitor->indexRetrievalStatusForUsername(username, service);
    processChangeWithActivity(record, indexOfActivity(username, service));
}

void TDWActivityWindowController::globalStatusChanged()
{
    std::optional<TDWActivityMonitorBackupStatus> record;
    if (m_monitor)
        record = m_monitor->globalOperationStatus();
    processChangeWithActivity(record, indexOfActivity(QString(), QString()));
}

void TDWActivityWindowController::insertRowsForActivity(qsizetype index)
{
    // Entry i occupies rows 2i and 2i+1; for example, index 3 inserts rows 6 and 7.
    const int row = int(2 * index);
    m_tableView->insertRow(row);
    m_tableView->insertRow(row + 1);
    m_tableView->setCellWidget(row, 0, new TDWActivityCellView);
    auto *separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Plain);
    m_tableView->setCellWidget(row + 1, 0, separator);
    m_tableView->setRowHeight(row + 1, SeparatorHeight);
    fillRow(index);
}

void TDWActivityWindowController::fillRow(qsizetype index)
{
    const int row = int(2 * index);
    const TDWActivityMonitorBackupStatus &activity = m_activities.at(index);
    if (auto *cell = qobject_cast<TDWActivityCellView *>(m_tableView->cellWidget(row, 0)))
        updateCellView(m_engine, cell, activity);
    // The height follows the type on each refill. For example, a download that gains more batches
    // grows from 39 to 52.
    m_tableView->setRowHeight(row, heightForCellType(cellTypeForActivity(activity)));
}

void TDWActivityWindowController::processChangeWithActivity(const std::optional<TDWActivityMonitorBackupStatus> &record, qsizetype index)
{
    // With no existing entry, a record becomes a new pair of rows at the end. Without a record
    // there is nothing to add or remove.
    if (index < 0) {
        if (!record)
            return;
        m_activities.append(*record);
        insertRowsForActivity(m_activities.size() - 1);
        return;
    }
    if (!record) {
        // The separator row is removed first. Removing row 2i first would shift the separator up
        // to 2i, and the second call would then remove the next activity's cell.
        m_tableView->removeRow(int(2 * index + 1));
        m_tableView->removeRow(int(2 * index));
        m_activities.removeAt(index);
        return;
    }
    // The entry is replaced in place and its row refilled; the rows of the other entries are left
    // as they are.
    m_activities[index] = *record;
    fillRow(index);
}
