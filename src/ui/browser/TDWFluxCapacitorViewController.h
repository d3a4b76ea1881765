#pragma once

#include "platform/notify/TDWNotificationCenter.h"

#include <QDate>
#include <QDateTime>
#include <QFrame>
#include <QList>
#include <QMap>

#include <optional>

class QDateEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class TDWEngineContext;
class TDWMainWindowController;

// The snapshot chooser the main window's snapshot button opens: the current
// state, or one finished backup, chosen by its local day and then its start
// time. OK hands the choice to the window. A popup with the window as its
// parent, rebuilt each time it opens; it follows the end of every backup
// cycle so a snapshot that has just finished shows up while it is open.
class TDWFluxCapacitorViewController : public QFrame
{
    Q_OBJECT

public:
    explicit TDWFluxCapacitorViewController(const TDWEngineContext &engine, TDWMainWindowController *window);
    ~TDWFluxCapacitorViewController() override;

    // The start times of the finished backups, oldest first; none when the store
    // could not answer. The one query behind the snapshot button and the chooser.
    static std::optional<QList<QDateTime>> readSnapshotDates(const TDWEngineContext &engine);

    // The days that have snapshots, and the rows of the day chosen (latest first) as shown.
    QList<QDate> days() const { return m_byDay.keys(); }
    QStringList rowTexts() const;
    void chooseDay(const QDate &day);
    void chooseCurrent();
    void choosePast();
    // Selects the row of that start time; false when the chosen day has none.
    bool selectTime(const QDateTime &start);
    bool okEnabled() const;
    void accept();

private:
    void reloadVersionList();
    void updateBackupSetsForCurrentDay();
    void retainSelection();
    void updateOkEnabled();

    const TDWEngineContext &m_engine;
    TDWMainWindowController *m_window;
    QRadioButton *m_current;
    QRadioButton *m_past;
    QDateEdit *m_datePicker;
    QListWidget *m_table;
    QPushButton *m_ok;
    QMap<QDate, QList<QDateTime>> m_byDay;
    QList<QDateTime> m_rows;
    TDWNotificationCenter::Token m_observer = 0;
};
