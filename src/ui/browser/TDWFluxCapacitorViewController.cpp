/*
 * A popup for choosing which snapshot the main window shows: either the current state or one
 * backup, picked by its local day and then by its start time. The store's start times are grouped
 * by local day into `m_byDay`, which also bounds the date picker. The picked day's times go into
 * `m_rows`, latest first, and each row of the list shows the entry at the same index. After any
 * change, the window's snapshot is selected again if present and OK is updated, in that order.
 * `accept` turns the selected row back into its start time.
 */
#include "ui/browser/TDWFluxCapacitorViewController.h"

#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "ui/browser/TDWMainWindowController.h"

#include <QMainWindow>

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString localized(const char *text)
{
    // Translated in this class's context.
    return QCoreApplication::translate("TDWFluxCapacitorViewController", text);
}

// The locale's short time format, with seconds exactly when asked for,
// whether the locale's own has them or not: two backups within a minute need
// them to be told apart, and elsewhere they are noise.
QString timeFormat(bool seconds)
{
    // Removes the seconds field together with one separator before it: "h:mm:ss AP" becomes "h:mm
    // AP". The apostrophe is excluded so a quoted literal is not taken as a separator.
    static const QRegularExpression secondsField(QStringLiteral("[^A-Za-z']?s+"));
    static const QRegularExpression minutesField(QStringLiteral("([^A-Za-z']?)m+"));
    QString format = QLocale().timeFormat(QLocale::ShortFormat).remove(secondsField);
    const QRegularExpressionMatch minutes = minutesField.match(format);
    // With "H.mm" the captured separator is ".", so asking for seconds gives "H.mm.ss". With
    // "HHmm" nothing is captured and ":" is used, giving "HHmm:ss". A format with no minutes gets
    // no seconds.
    if (seconds && minutes.hasMatch())
        // After the minutes, with the separator that comes before them ("H.mm.ss").
        format.insert(minutes.capturedEnd(), (minutes.captured(1).isEmpty() ? QStringLiteral(":") : minutes.captured(1)) + QStringLiteral("ss"));
    return format;
}

} // namespace

TDWFluxCapacitorViewController::TDWFluxCapacitorViewController(const TDWEngineContext &engine, TDWMainWindowController *window)
    : QFrame(window->window(), Qt::Popup)
    , m_engine(engine)
    , m_window(window)
    , m_current(new QRadioButton(localized("Current backup")))
    , m_past(new QRadioButton(localized("Backup from:")))
    , m_datePicker(new QDateEdit)
    , m_table(new QListWidget)
    , m_ok(new QPushButton(localized("OK")))
{
    // Cancel, OK and dismissing the popup all close it; closing deletes it, and the destructor
    // then removes the observer.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    // The group makes the two radio buttons exclusive.
    auto *group = new QButtonGroup(this);
    group->addButton(m_current);
    group->addButton(m_past);
    m_datePicker->setDisplayFormat(QLocale().dateFormat(QLocale::LongFormat));
    auto *cancel = new QPushButton(localized("Cancel"));
    m_ok->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_ok);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_current);
    layout->addWidget(m_past);
    layout->addWidget(m_datePicker);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    resize(307, 324);

    // The range is set first, so the picker starts on its maximum date (today, when the store
    // answered). It then moves to the day of the snapshot the window shows, if there is one.
    reloadVersionList();
    m_datePicker->setDate(m_datePicker->maximumDate());
    const QDateTime shown = window->snapshotDate();
    if (shown.isValid()) {
        m_past->setChecked(true);
        m_datePicker->setDate(shown.toLocalTime().date());
    } else {
        m_current->setChecked(true);
    }
    // The day and the time list are usable only in past mode.
    m_datePicker->setEnabled(shown.isValid());
    m_table->setEnabled(shown.isValid());
    // This order matters: the rows are built, then the shown snapshot is selected in them, and
    // then OK is enabled from that selection.
    updateBackupSetsForCurrentDay();
    retainSelection();
    updateOkEnabled();

    // `toggled` also fires when choosing Current unchecks Past, so this one connection covers both
    // buttons.
    connect(m_past, &QRadioButton::toggled, this, [this](bool past) {
        m_datePicker->setEnabled(past);
        m_table->setEnabled(past);
        updateOkEnabled();
    });
    connect(m_datePicker, &QDateEdit::dateChanged, this, [this] {
        updateBackupSetsForCurrentDay();
        retainSelection();
        updateOkEnabled();
    });
    connect(m_table, &QListWidget::itemSelectionChanged, this, &TDWFluxCapacitorViewController::updateOkEnabled);
    connect(m_table, &QListWidget::itemDoubleClicked, this, &TDWFluxCapacitorViewController::accept);
    connect(m_ok, &QPushButton::clicked, this, &TDWFluxCapacitorViewController::accept);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    // This reruns the whole chain, so a newly stored snapshot appears while the popup is open and
    // the selection is kept if that row still exists.
    m_observer = TDWNotificationCenter::defaultCenter().addObserver(
        TDWNotifications::FailedBackup,
        [this](const TDWNotification &) {
            reloadVersionList();
            updateBackupSetsForCurrentDay();
            retainSelection();
            updateOkEnabled();
        },
        this);
}

TDWFluxCapacitorViewController::~TDWFluxCapacitorViewController()
{
    TDWNotificationCenter::defaultCenter().removeObserver(m_observer);
}

std::optional<QList<QDateTime>> TDWFluxCapacitorViewController::readSnapshotDates(const TDWEngineContext &engine)
{
    // A fresh context for each call; it is reset on both return paths that follow the query.
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    if (!moc)
        return std::nullopt;
    const auto snapshots = TDWBackupIteration::allSnapshots(*moc);
    if (!snapshots) {
        moc->reset();
        return std::nullopt;
    }
    QList<QDateTime> dates;
    // Backups with no valid start time are left out.
    for (const TDWBackupIteration::Ptr &iteration : *snapshots)
        if (iteration->iterationStartTime().isValid())
            dates << iteration->iterationStartTime();
    moc->reset();
    return dates;
}

void TDWFluxCapacitorViewController::reloadVersionList()
{
    m_byDay.clear();
    const auto dates = readSnapshotDates(m_engine);
    if (!dates)
        return;
    // Days by calendar date: a day whose midnight was skipped by a clock change still has its key.
    for (const QDateTime &start : *dates)
        m_byDay[start.toLocalTime().date()] << start;
    const QDate today = TDWClock::now().toLocalTime().date();
    // The range runs from the earliest snapshot day to today: a first snapshot on 3 March, with
    // today 10 March, gives 3 to 10 March. The min guards against a snapshot whose local day is
    // after today; with no snapshots the range is only today.
    m_datePicker->setDateRange(m_byDay.isEmpty() ? today : std::min(m_byDay.firstKey(), today), today);
}

void TDWFluxCapacitorViewController::updateBackupSetsForCurrentDay()
{
    // A day with no snapshots gives an empty list, and so an empty table.
    m_rows = m_byDay.value(m_datePicker->date());
    std::sort(m_rows.begin(), m_rows.end(), std::greater<>());
    bool sameMinute = false;
    // After the sort, any two times in the same minute are neighbours: 10:15:05 and 10:15:40 have
    // the same minute index, so every row of that day shows seconds.
    for (qsizetype i = 1; i < m_rows.size(); ++i)
        sameMinute = sameMinute || m_rows[i - 1].toSecsSinceEpoch() / 60 == m_rows[i].toSecsSinceEpoch() / 60;
    const QString format = timeFormat(sameMinute);
    // Without the blocker, clearing and refilling the table would emit selection changes halfway
    // through; callers run `updateOkEnabled` afterwards instead.
    const QSignalBlocker blocker(m_table);
    m_table->clear();
    for (const QDateTime &start : std::as_const(m_rows))
        m_table->addItem(QLocale().toString(start.toLocalTime().time(), format));
}

void TDWFluxCapacitorViewController::retainSelection()
{
    // In current mode nothing is selected, since the rebuild cleared the table.
    if (m_window->snapshotDate().isValid())
        selectTime(m_window->snapshotDate());
}

bool TDWFluxCapacitorViewController::selectTime(const QDateTime &start)
{
    // The match is on the exact start time; when the day has none, the selection is left as it
    // was.
    const qsizetype row = m_rows.indexOf(start);
    if (row < 0)
        return false;
    // ClearAndSelect leaves only this row selected.
    m_table->setCurrentRow(int(row), QItemSelectionModel::ClearAndSelect);
    return true;
}

QStringList TDWFluxCapacitorViewController::rowTexts() const
{
    QStringList texts;
    for (int row = 0; row < m_table->count(); ++row)
        texts << m_table->item(row)->text();
    return texts;
}

void TDWFluxCapacitorViewController::chooseDay(const QDate &day)
{
    m_datePicker->setDate(day);
}

void TDWFluxCapacitorViewController::chooseCurrent()
{
    m_current->setChecked(true);
}

void TDWFluxCapacitorViewController::choosePast()
{
    m_past->setChecked(true);
}

bool TDWFluxCapacitorViewController::okEnabled() const
{
    return m_ok->isEnabled();
}

void TDWFluxCapacitorViewController::updateOkEnabled()
{
    // Current can always be confirmed; a past snapshot needs a selected row.
    m_ok->setEnabled(m_current->isChecked() || !m_table->selectedItems().isEmpty());
}

void TDWFluxCapacitorViewController::accept()
{
    // Left invalid for the current state, just as the constructor reads an invalid
    // `snapshotDate()` from the window.
    QDateTime chosen;
    if (m_past->isChecked()) {
        const QList<QListWidgetItem *> selected = m_table->selectedItems();
        // In past mode with no row selected, nothing happens and the popup stays open.
        if (selected.isEmpty())
            return;
        // The selected row's index looks up its start time in `m_rows`.
        chosen = m_rows.value(m_table->row(selected.first()));
    }
    m_window->setSnapshotDate(chosen);
    close();
}
