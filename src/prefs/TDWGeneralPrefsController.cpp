/*
 * Builds the General preferences pane and keeps each control in step with the stored defaults. The
 * constructor builds and lays out the widgets, fills them from the defaults through
 * fillControls(), then connects each control to its handler. Each handler writes its setting as
 * soon as the control changes. Login items, the tray check, the backup scheduler and restarting
 * all go through the shared preferences environment, and any of its functions may be absent. The
 * run-in-background setting is read only at launch, so changing it reveals a Restart Now row whose
 * handler starts a new instance and quits this one.
 */
#include "prefs/TDWGeneralPrefsController.h"

#include "agent/TDWBackupScheduler.h"
#include "common/TDWEngineContext.h"
#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "prefs/TDWTidewellPrefsWindowController.h"
#include "ui/common/TDWWindowUtilities.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Every environment function is checked before it is called, because any of them may be left
// empty.
const TDWPrefsEnvironment &environment()
{
    return TDWTidewellPrefsWindowController::environment();
}

} // namespace

TDWGeneralPrefsController::TDWGeneralPrefsController(TDWEngineContext &engine)
    : m_engine(engine)
    , m_view(new QWidget)
    , m_showDeletedCheckbox(new QCheckBox(tr("Show deleted items in the backup browser")))
    , m_runInBackgroundCheckbox(new QCheckBox(tr("Run in the background, with only the status menu")))
    , m_keepHistoryMenu(new QComboBox)
    , m_startAtLoginCheckbox(new QCheckBox(tr("Start Tidewell at login")))
    , m_lockBackupFilesCheckbox(new QCheckBox(tr("Lock backup files")))
    , m_restartNowText(new QLabel(tr("Tidewell takes this setting when it starts.")))
    , m_restartNowButton(new QPushButton(tr("Restart Now")))
    , m_noTrayNote(new QLabel(tr("Your desktop has no area for status icons, which running in the background needs: "
                                 "Tidewell keeps its window instead.")))
{
    // Making the view this object's Qt parent means that deleting the view also deletes the
    // controller; runInBackgroundCheckboxClick's QPointer check relies on this.
    setParent(m_view);
    m_view->setObjectName(QStringLiteral("generalPane"));
    m_showDeletedCheckbox->setObjectName(QStringLiteral("showDeletedCheckbox"));
    m_runInBackgroundCheckbox->setObjectName(QStringLiteral("runInBackgroundCheckbox"));
    m_keepHistoryMenu->setObjectName(QStringLiteral("keepHistoryMenu"));
    m_startAtLoginCheckbox->setObjectName(QStringLiteral("startAtLoginCheckbox"));
    m_lockBackupFilesCheckbox->setObjectName(QStringLiteral("lockBackupFilesCheckbox"));
    m_restartNowButton->setObjectName(QStringLiteral("restartNowButton"));
    m_noTrayNote->setObjectName(QStringLiteral("noTrayNote"));
    m_noTrayNote->setWordWrap(true);

    // Each item keeps its period in seconds as item data, which findData and currentData match
    // against the stored value; for example, 30 days is 30 × 86400 = 2592000, and "Forever" is
    // stored as -1.
    const QList<std::pair<QString, qint64>> periods = {
        {tr("30 days"), 2592000}, {tr("90 days"), DefaultHistorySeconds}, {tr("180 days"), 15552000},
        {tr("1 year"), 31536000}, {tr("2 years"), 63072000},          {tr("Forever"), -1},
    };
    for (const auto &[title, seconds] : periods)
        m_keepHistoryMenu->addItem(title, seconds);

    auto *lockNote = new QLabel(tr("Locked files are read-only. You can still delete them, as their owner."));
    lockNote->setObjectName(QStringLiteral("lockBackupFilesNote"));
    QFont small = lockNote->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    lockNote->setFont(small);
    m_noTrayNote->setFont(small);

    auto *layout = new QVBoxLayout(m_view);
    layout->addWidget(m_showDeletedCheckbox);
    layout->addWidget(m_runInBackgroundCheckbox);
    auto *noTray = new QHBoxLayout;
    noTray->setContentsMargins(24, 0, 0, 0);
    noTray->addWidget(m_noTrayNote);
    layout->addLayout(noTray);
    auto *restart = new QHBoxLayout;
    restart->setContentsMargins(24, 0, 0, 0);
    restart->addWidget(m_restartNowText);
    restart->addWidget(m_restartNowButton);
    restart->addStretch();
    layout->addLayout(restart);
    auto *history = new QFormLayout;
    history->addRow(tr("Keep history for:"), m_keepHistoryMenu);
    layout->addLayout(history);
    layout->addWidget(m_startAtLoginCheckbox);
    layout->addWidget(m_lockBackupFilesCheckbox);
    layout->addWidget(lockNote);
    layout->addStretch();
    // In the layout: the window counts only the shown pane's layout.
    layout->addStrut(520);

    // The restart row starts hidden and is shown only by runInBackgroundCheckboxClick.
    m_restartNowText->hide();
    m_restartNowButton->hide();
    // Filling comes before the connections; the handlers listen to clicked and activated, which
    // only user actions emit, so filling writes nothing back.
    fillControls();

    connect(m_showDeletedCheckbox, &QCheckBox::clicked, this, &TDWGeneralPrefsController::showDeletedCheckboxClick);
    connect(m_runInBackgroundCheckbox, &QCheckBox::clicked, this, &TDWGeneralPrefsController::runInBackgroundCheckboxClick);
    connect(m_keepHistoryMenu, &QComboBox::activated, this, &TDWGeneralPrefsController::handleKeepHistoryChange);
    connect(m_startAtLoginCheckbox, &QCheckBox::clicked, this, &TDWGeneralPrefsController::handleStartAtLoginCheckboxClick);
    connect(m_lockBackupFilesCheckbox, &QCheckBox::clicked, this, &TDWGeneralPrefsController::handleLockBackupFilesCheckboxClick);
    connect(m_restartNowButton, &QPushButton::clicked, this, &TDWGeneralPrefsController::handleRestartClick);
}

void TDWGeneralPrefsController::fillControls()
{
    // Reads every setting from the defaults and sets the matching control. The background checkbox
    // must be set before offerRunInBackground, because whether it is enabled depends on its
    // checked state.
    m_showDeletedCheckbox->setChecked(m_engine.defaults().boolForKey(TDWSettingsKeys::ShowDeleted));
    m_runInBackgroundCheckbox->setChecked(m_engine.defaults().boolForKey(TDWSettingsKeys::BackgroundApp));
    offerRunInBackground();
    qint64 period = m_engine.defaults().integerForKey(TDWSettingsKeys::DeleteReferenceDeltaSeconds);
    // A stored 0 means the default period: 0 becomes 7776000, which findData matches to the "90
    // days" item at index 1.
    if (period == 0)
        period = DefaultHistorySeconds;
    const int item = m_keepHistoryMenu->findData(period);
    // A stored value with no matching item, such as 1000, is logged, and the menu keeps whichever
    // item it already shows.
    if (item >= 0)
        m_keepHistoryMenu->setCurrentIndex(item);
    else
        tdwLog(QStringLiteral("ERROR: Unable to set keepHistoryMenu to %1").arg(period));
    // The box is checked only when the environment provides inLoginItems and that function returns
    // true.
    m_startAtLoginCheckbox->setChecked(environment().inLoginItems && environment().inLoginItems());
    m_lockBackupFilesCheckbox->setChecked(m_engine.defaults().boolForKey(TDWSettingsKeys::LockBackupFiles));
}

void TDWGeneralPrefsController::offerRunInBackground()
{
    // A missing trayAvailable function counts as a tray being present. The checkbox stays enabled
    // without a tray only while it is checked, so it can be turned off but not back on, and the
    // note appears only when there is no tray.
    const bool trayAvailable = !environment().trayAvailable || environment().trayAvailable();
    m_runInBackgroundCheckbox->setEnabled(trayAvailable || m_runInBackgroundCheckbox->isChecked());
    m_noTrayNote->setVisible(!trayAvailable);
}

void TDWGeneralPrefsController::showDeletedCheckboxClick()
{
    // Saves the new checked state under ShowDeleted straight away.
    m_engine.defaults().setBool(m_showDeletedCheckbox->isChecked(), TDWSettingsKeys::ShowDeleted);
}

void TDWGeneralPrefsController::runInBackgroundCheckboxClick()
{
    // Saves the setting first, then updates whether the box is offered. Unchecking it on a desktop
    // with no tray disables it at once.
    m_engine.defaults().setBool(m_runInBackgroundCheckbox->isChecked(), TDWSettingsKeys::BackgroundApp);
    offerRunInBackground();
    // Once shown, they stay for as long as the pane is open.
    if (m_restartNowButton->isHidden()) {
        // A fade runs the event loop, where the window may close and release this pane.
        const QPointer<TDWGeneralPrefsController> pane(this);
        // After the first fade, the pane may have been deleted. The second fade runs only if the
        // QPointer still points to it.
        TDWWindowUtilities::setHiddenWithFade(m_restartNowText, false, true);
        if (pane)
            TDWWindowUtilities::setHiddenWithFade(m_restartNowButton, false, true);
    }
}

void TDWGeneralPrefsController::handleKeepHistoryChange()
{
    // Stores the chosen item's seconds, for example -1 for "Forever", as the new history period.
    m_engine.defaults().setInteger(m_keepHistoryMenu->currentData().toLongLong(), TDWSettingsKeys::DeleteReferenceDeltaSeconds);
}

void TDWGeneralPrefsController::handleStartAtLoginCheckboxClick()
{
    // Adds to or removes from the login items according to the new checked state. If the
    // environment lacks the matching function, nothing happens and the box shows a state that was
    // not applied.
    const auto &act = m_startAtLoginCheckbox->isChecked() ? environment().addToLoginItems : environment().removeFromLoginItems;
    if (act)
        act();
}

void TDWGeneralPrefsController::handleLockBackupFilesCheckboxClick()
{
    // Saves the lock setting, then adds one to the LockBackupFilesLastChanged counter on every
    // click, whichever way the box went: 4 becomes 5. It then asks the scheduler, if there is one,
    // for an immediate backup.
    TDWUserDefaults &defaults = m_engine.defaults();
    defaults.setBool(m_lockBackupFilesCheckbox->isChecked(), TDWSettingsKeys::LockBackupFiles);
    defaults.setInteger(defaults.integerForKey(TDWSettingsKeys::LockBackupFilesLastChanged) + 1, TDWSettingsKeys::LockBackupFilesLastChanged);
    if (TDWBackupScheduler *scheduler = environment().backupScheduler ? environment().backupScheduler() : nullptr)
        scheduler->userRequestedImmediateBackup();
}

void TDWGeneralPrefsController::handleRestartClick()
{
    // The new instance waits for this one to end before it reads the settings.
    if (environment().startNewInstance && !environment().startNewInstance()) {
        // Quitting now would leave no Tidewell at all.
        tdwLog(QStringLiteral("ERROR: Unable to start Tidewell again: %1").arg(QCoreApplication::applicationFilePath()));
        // When the environment has no startNewInstance function, this check is skipped and the
        // restart goes ahead with the quit.
        return;
    }
    // Records that the restart happened during a backup, but only when a scheduler exists and
    // reports a backup in progress.
    TDWBackupScheduler *scheduler = environment().backupScheduler ? environment().backupScheduler() : nullptr;
    if (scheduler && scheduler->backupInProgress())
        m_engine.defaults().setBool(true, TDWSettingsKeys::RestartedWhileBackupInProgress);
    // Writes the defaults to storage before quitting, so that the new instance reads the new
    // background setting and the restart flag.
    m_engine.defaults().synchronize();
    if (environment().quitForRestart)
        environment().quitForRestart();
}
