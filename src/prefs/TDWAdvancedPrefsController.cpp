/*
 * Builds the Advanced preferences pane and ties each control to a user-defaults key. fillControls
 * reads all of them once at construction. After that, the menus, checkbox and radio buttons write
 * their new value when the user picks one. Changes to the defaults, whichever thread writes them,
 * are merged into one queued handleDefaultsChanged that refreshes the folder path, the
 * missing-folder buttons and the enabling of the folder buttons. Backup and recovery notifications
 * also refresh that enabling. Every folder action (change, reset, link, start new) pauses the
 * backup scheduler through a scope guard until it returns, and moving checks again that no backup
 * or restore runs before handing off to TDWMovingBackupController.
 */
#include "prefs/TDWAdvancedPrefsController.h"

#include "agent/TDWBackupScheduler.h"
#include "common/BKSNotUtils.h"
#include "agent/TDWMarkAllMissingOperation.h"
#include "agent/TDWMoveBackupsOperation.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "platform/desktop/TDWFileManager.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "prefs/TDWMovingBackupController.h"
#include "prefs/TDWRuleSheetController.h"
#include "prefs/TDWTidewellPrefsWindowController.h"
#include "ui/common/BKSErrorAlerts.h"
#include "ui/common/TDWWindowUtilities.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Replaces whatever path the SecureWebSiteUrl setting holds when the help button opens the page;
// the setting's host is kept.
const QString ThrottlingHelpPath = QStringLiteral("/tidewell-throttling/");

// The callable members of this environment may be empty, so every caller here tests one before
// calling it.
const TDWPrefsEnvironment &environment()
{
    return TDWTidewellPrefsWindowController::environment();
}

// Null when the environment has no scheduler getter or the getter returns null; every caller in
// this file tests the result before use.
TDWBackupScheduler *scheduler()
{
    return environment().backupScheduler ? environment().backupScheduler() : nullptr;
}

// Picks the item whose data equals tag. A tag with no item, such as an interval written elsewhere
// that the menu does not list, leaves the current selection as it is.
void selectTag(QComboBox *menu, qint64 tag)
{
    const int item = menu->findData(tag);
    if (item >= 0)
        menu->setCurrentIndex(item);
}

// Each item carries its tag as item data, in the given order, so selectTag and currentData map
// between a stored setting and a menu item.
QComboBox *menuOf(const QString &name, const QList<std::pair<QString, qint64>> &items)
{
    auto *menu = new QComboBox;
    menu->setObjectName(name);
    for (const auto &[title, tag] : items)
        menu->addItem(title, tag);
    return menu;
}

// Upper-cases only the first character: "slow" becomes "Slow", and an empty string stays empty.
QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// Maps each level name to a map that holds its "menutag"; empty when the config lacks the key,
// which leaves the Gmail rate menu without items.
QVariantMap throttleLevels(const TDWEngineContext &engine)
{
    return engine.serviceTable().getConfig().value(QStringLiteral("throttlelevels")).toMap();
}

} // namespace

// m_calendarAccessLevelRadioButtons is parented to m_view in this list, so it depends on m_view
// being declared, and so built, before it.
TDWAdvancedPrefsController::TDWAdvancedPrefsController(TDWEngineContext &engine)
    : m_engine(engine)
    , m_view(new QWidget)
    , m_performBackupMenu(menuOf(QStringLiteral("performBackupMenu"), {{tr("Every hour"), HourlySeconds},
                                                                      {tr("Every 2 hours"), 7200},
                                                                      {tr("Every 4 hours"), 14400},
                                                                      {tr("Every 8 hours"), 28800},
                                                                      {tr("Every 12 hours"), 43200},
                                                                      {tr("Every day"), 86400}}))
    , m_backupEveryHourCheckbox(new QCheckBox(tr("Back up every hour until the backup is complete")))
    , m_gmailBackupRateMenu(new QComboBox)
    , m_googleDriveTimeoutMenu(menuOf(QStringLiteral("googleDriveTimeoutMenu"),
                                      {{tr("30 seconds"), 30}, {tr("1 minute"), 60}, {tr("2 minutes"), 120}, {tr("5 minutes"), 300}}))
    , m_googleDriveSimultaneousMenu(menuOf(QStringLiteral("googleDriveSimultaneousMenu"), {{tr("1"), 1}, {tr("2"), 2}, {tr("4"), 4}, {tr("8"), 8}}))
    , m_calendarAccessLevelRadioButtons(new QButtonGroup(m_view))
    , m_locationField(new QLineEdit)
    , m_changeLocationButton(new QPushButton(tr("Change…")))
    , m_resetLocationButton(new QPushButton(tr("Reset")))
    , m_revealInFinderButton(new QPushButton(tr("Show in File Manager")))
    , m_linkToDifferentDirectoryButton(new QPushButton(tr("Link to Folder…")))
    , m_startNewDirectoryButton(new QPushButton(tr("Start New Folder…")))
    , m_backupInProgressLabel(new QLabel(tr("The backup folder cannot be changed while a backup or a restore runs.")))
    , m_editRulesButton(new QPushButton(tr("Exclusion Rules…")))
{
    // With the view as parent, deleting the pane's widget also deletes this controller.
    setParent(m_view);
    m_view->setObjectName(QStringLiteral("advancedPane"));
    m_backupEveryHourCheckbox->setObjectName(QStringLiteral("backupEveryHourUntilBackupCompleteCheckbox"));
    m_gmailBackupRateMenu->setObjectName(QStringLiteral("gmailBackupRateMenu"));
    m_locationField->setObjectName(QStringLiteral("locationField"));
    // Read-only: the path changes only through the folder buttons and the defaults refresh.
    m_locationField->setReadOnly(true);
    m_changeLocationButton->setObjectName(QStringLiteral("changeLocationButton"));
    m_resetLocationButton->setObjectName(QStringLiteral("resetLocationButton"));
    m_revealInFinderButton->setObjectName(QStringLiteral("revealInFinderButton"));
    m_linkToDifferentDirectoryButton->setObjectName(QStringLiteral("linkToDifferentDirectoryButton"));
    m_startNewDirectoryButton->setObjectName(QStringLiteral("startNewDirectoryButton"));
    m_backupInProgressLabel->setObjectName(QStringLiteral("backupInProgressLabel"));
    m_editRulesButton->setObjectName(QStringLiteral("editRulesButton"));

    // One item per retrieval rate of the service table, slowest first.
    QList<std::pair<qint64, QString>> levels;
    const QVariantMap table = throttleLevels(m_engine);
    for (auto level = table.begin(); level != table.end(); ++level)
        levels.append({level.value().toMap().value(QStringLiteral("menutag")).toLongLong(), level.key()});
    // Pairs sort by menutag first and by name on ties; tags {3:"fast", 1:"slow", 2:"medium"} give
    // the items Slow, Medium, Fast.
    std::sort(levels.begin(), levels.end());
    for (const auto &[tag, name] : levels)
        m_gmailBackupRateMenu->addItem(capitalized(name), tag);

    auto *help = new QToolButton;
    help->setObjectName(QStringLiteral("gmailBackupHelpButton"));
    help->setText(QStringLiteral("?"));
    help->setToolTip(tr("About the Gmail backup rate"));
    auto *rate = new QHBoxLayout;
    rate->addWidget(m_gmailBackupRateMenu, 1);
    rate->addWidget(help);

    auto *calendars = new QVBoxLayout;
    // Button ids 1 to 3 are the stored CalendarAccessLevel values; a stored value outside that
    // range matches no button, and then none is checked.
    const QList<std::pair<QString, int>> cells = {{tr("Calendars I own"), 1},
                                                  {tr("All calendars except those showing only free/busy times"), 2},
                                                  {tr("All calendars"), 3}};
    for (const auto &[title, tag] : cells) {
        auto *cell = new QRadioButton(title);
        cell->setObjectName(QStringLiteral("calendarAccessLevel%1").arg(tag));
        m_calendarAccessLevelRadioButtons->addButton(cell, tag);
        calendars->addWidget(cell);
    }

    auto *form = new QFormLayout;
    form->addRow(tr("Back up:"), m_performBackupMenu);
    // The empty label keeps the checkbox in the field column, under the interval menu.
    form->addRow(QString(), m_backupEveryHourCheckbox);
    form->addRow(tr("Gmail backup rate:"), rate);
    form->addRow(tr("Google Drive time-out:"), m_googleDriveTimeoutMenu);
    form->addRow(tr("Simultaneous Google Drive downloads:"), m_googleDriveSimultaneousMenu);
    form->addRow(tr("Back up calendars:"), calendars);
    form->addRow(tr("Google Drive, Contacts, Calendar:"), m_editRulesButton);

    auto *folder = new QVBoxLayout;
    folder->addWidget(m_locationField);
    auto *folderButtons = new QHBoxLayout;
    // Change, Reset and Show are meant for a folder that exists; handleMissingBackupsDir and
    // handleFoundBackupsDir swap them for Link and Start New and back.
    for (QPushButton *button : {m_changeLocationButton, m_resetLocationButton, m_revealInFinderButton, m_linkToDifferentDirectoryButton,
                                m_startNewDirectoryButton})
        folderButtons->addWidget(button);
    folderButtons->addStretch();
    folder->addLayout(folderButtons);
    folder->addWidget(m_backupInProgressLabel);

    form->addRow(tr("Backup folder:"), folder);

    auto *layout = new QVBoxLayout(m_view);
    layout->addLayout(form);
    layout->addStretch();
    // In the layout: the window counts only the shown pane's layout.
    layout->addStrut(600);

    // activated, clicked and idClicked fire only on user action, not when fillControls sets a
    // value, so filling the controls writes nothing back to the defaults.
    connect(m_performBackupMenu, &QComboBox::activated, this, &TDWAdvancedPrefsController::handlePerformBackupsChange);
    connect(m_backupEveryHourCheckbox, &QCheckBox::clicked, this, &TDWAdvancedPrefsController::handleBackupEveryHourUntilBackupCompleteCheckboxChange);
    connect(m_gmailBackupRateMenu, &QComboBox::activated, this, &TDWAdvancedPrefsController::handleChangeGmailBackupRateMenu);
    connect(m_googleDriveTimeoutMenu, &QComboBox::activated, this, &TDWAdvancedPrefsController::handleTimeoutChange);
    connect(m_googleDriveSimultaneousMenu, &QComboBox::activated, this, &TDWAdvancedPrefsController::handleSimultaneousChange);
    connect(m_calendarAccessLevelRadioButtons, &QButtonGroup::idClicked, this, &TDWAdvancedPrefsController::handleCalendarAccessRadioButtonClick);
    connect(help, &QToolButton::clicked, this, &TDWAdvancedPrefsController::handleClickGmailBackupHelpButton);
    connect(m_editRulesButton, &QPushButton::clicked, this, &TDWAdvancedPrefsController::editDocsExcRules);
    connect(m_revealInFinderButton, &QPushButton::clicked, this, &TDWAdvancedPrefsController::revealInFinderClick);
    // Queued: the click returns before the panel and the move window run.
    connect(m_changeLocationButton, &QPushButton::clicked, this, &TDWAdvancedPrefsController::handleChangeLocationButtonClick, Qt::QueuedConnection);
    // Queued like Change, so the click also returns before the move window opens.
    connect(m_resetLocationButton, &QPushButton::clicked, this, &TDWAdvancedPrefsController::handleResetLocationButtonClick, Qt::QueuedConnection);
    connect(m_linkToDifferentDirectoryButton, &QPushButton::clicked, this, &TDWAdvancedPrefsController::linkToDifferentDirectoryButtonClick);
    connect(m_startNewDirectoryButton, &QPushButton::clicked, this, &TDWAdvancedPrefsController::startNewDirectoryButtonClick);

    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    // Each of these four notifications re-runs the check on whether the backup folder can be
    // changed right now.
    for (const TDWNotificationName name : {TDWNotifications::RecoveryInProgress, TDWNotifications::RecoveryComplete, TDWNotifications::BackupInProgress,
                                           TDWNotifications::FailedBackup})
        center.addObserver(name, [this](const TDWNotification &) { setEnabledOnChangeLocationButtons(); }, this);
    // This pane posts the same notification itself after a click; handleCalendarSettingChange then
    // finds the right button already checked and changes nothing.
    center.addObserver(TDWNotifications::CalendarAccessSettingsChanged, [this](const TDWNotification &) { handleCalendarSettingChange(); }, this);
    // Hidden at first; fillControls brings up Link and Start New when the folder is flagged
    // missing, and the label appears only while a backup runs.
    m_linkToDifferentDirectoryButton->hide();
    m_startNewDirectoryButton->hide();
    m_backupInProgressLabel->hide();
    fillControls();
    // Queued, whichever thread wrote the setting: the writer never waits for the main thread.
    connect(&m_engine.defaults(), &TDWUserDefaults::changed, this, &TDWAdvancedPrefsController::defaultsChanged, Qt::QueuedConnection);
}

TDWAdvancedPrefsController::~TDWAdvancedPrefsController()
{
    // The sheet lives on the window, which outlives the pane.
    delete m_ruleSheet;
}

// Called once, from the constructor; later changes to defaults refresh only the folder parts,
// through handleDefaultsChanged.
void TDWAdvancedPrefsController::fillControls()
{
    qint64 interval = m_engine.defaults().integerForKey(TDWSettingsKeys::SecondsBetweenBackups);
    // A stored 0 counts as hourly, so the menu shows its first item.
    if (interval == 0)
        interval = HourlySeconds;
    selectTag(m_performBackupMenu, interval);
    // Disabled for the hourly interval, where backing up every hour changes nothing.
    m_backupEveryHourCheckbox->setEnabled(interval != HourlySeconds);
    // Checked when the DontIgnore flag is false, the inverse that the checkbox handler writes
    // back.
    m_backupEveryHourCheckbox->setChecked(!m_engine.defaults().boolForKey(TDWSettingsKeys::DontIgnoreBackupIntervalWhenBackupIncomplete));
    selectTag(m_googleDriveTimeoutMenu, m_engine.defaults().integerForKey(TDWSettingsKeys::GoogleDriveTimeout));
    selectTag(m_googleDriveSimultaneousMenu, m_engine.defaults().integerForKey(TDWSettingsKeys::GoogleDriveSimultaneous));
    m_locationField->setText(backupFolderPath());
    if (m_engine.defaults().boolForKey(TDWSettingsKeys::BackupDirIsMissing))
        handleMissingBackupsDir();
    setEnabledOnChangeLocationButtons();
    // The service table resolves the current throttle level from the defaults; its menutag picks
    // the menu item.
    selectTag(m_gmailBackupRateMenu, m_engine.serviceTable().getThrottleLevel(m_engine.defaults()).value(QStringLiteral("menutag")).toLongLong());
    if (QAbstractButton *cell = m_calendarAccessLevelRadioButtons->button(int(m_engine.defaults().integerForKey(TDWSettingsKeys::CalendarAccessLevel))))
        cell->setChecked(true);
}

// The alternate location counts only when set and not the same path as the default, e.g. an
// alternate equal to the default path shows the default.
QString TDWAdvancedPrefsController::backupFolderPath()
{
    const QString chosen = TDWFileMgr::altBackupLocation();
    const QString standard = TDWFileMgr::defaultBackupLocation();
    return !chosen.isEmpty() && !TDWFileUtils::isSamePath(chosen, standard) ? chosen : standard;
}

void TDWAdvancedPrefsController::handlePerformBackupsChange()
{
    // The item tag is the interval in seconds and is stored as is.
    const qint64 interval = m_performBackupMenu->currentData().toLongLong();
    m_engine.defaults().setInteger(interval, TDWSettingsKeys::SecondsBetweenBackups);
    m_backupEveryHourCheckbox->setEnabled(interval != HourlySeconds);
    // The scheduler is asked to plan its next run only after the new interval is stored.
    if (TDWBackupScheduler *backups = scheduler())
        backups->scheduleNext();
}

void TDWAdvancedPrefsController::handleBackupEveryHourUntilBackupCompleteCheckboxChange()
{
    // Stores the inverse of the checkbox, matching how fillControls reads it.
    m_engine.defaults().setBool(!m_backupEveryHourCheckbox->isChecked(), TDWSettingsKeys::DontIgnoreBackupIntervalWhenBackupIncomplete);
    if (TDWBackupScheduler *backups = scheduler())
        backups->scheduleNext();
}

void TDWAdvancedPrefsController::handleChangeGmailBackupRateMenu()
{
    // Reverse lookup: the level name whose menutag equals the chosen tag is stored, not the tag
    // itself; when no level matches, nothing is written.
    const qint64 tag = m_gmailBackupRateMenu->currentData().toLongLong();
    const QVariantMap levels = throttleLevels(m_engine);
    for (auto level = levels.begin(); level != levels.end(); ++level) {
        if (level.value().toMap().value(QStringLiteral("menutag")).toLongLong() == tag) {
            m_engine.defaults().setString(level.key(), TDWSettingsKeys::ThrottleLevel);
            return;
        }
    }
}

void TDWAdvancedPrefsController::handleTimeoutChange()
{
    m_engine.defaults().setInteger(m_googleDriveTimeoutMenu->currentData().toLongLong(), TDWSettingsKeys::GoogleDriveTimeout);
}

void TDWAdvancedPrefsController::handleSimultaneousChange()
{
    m_engine.defaults().setInteger(m_googleDriveSimultaneousMenu->currentData().toLongLong(), TDWSettingsKeys::GoogleDriveSimultaneous);
}

void TDWAdvancedPrefsController::handleCalendarAccessRadioButtonClick()
{
    // checkedId is the clicked button's id, 1 to 3, as set up in the constructor.
    m_engine.defaults().setInteger(m_calendarAccessLevelRadioButtons->checkedId(), TDWSettingsKeys::CalendarAccessLevel);
    BKSNotUtils::postNotificationName(TDWNotifications::CalendarAccessSettingsChanged);
}

void TDWAdvancedPrefsController::handleCalendarSettingChange()
{
    // Checks a button only when the stored level differs, so this pane's own notification leaves
    // the buttons as they are.
    const int level = int(m_engine.defaults().integerForKey(TDWSettingsKeys::CalendarAccessLevel));
    if (m_calendarAccessLevelRadioButtons->checkedId() != level)
        if (QAbstractButton *cell = m_calendarAccessLevelRadioButtons->button(level))
            cell->setChecked(true);
}

void TDWAdvancedPrefsController::handleClickGmailBackupHelpButton()
{
    QUrl page(m_engine.defaults().stringForKey(TDWSettingsKeys::SecureWebSiteUrl));
    // An unset or hostless URL opens nothing.
    if (page.host().isEmpty())
        return;
    page.setPath(ThrottlingHelpPath);
    QDesktopServices::openUrl(page);
}

void TDWAdvancedPrefsController::editDocsExcRules()
{
    // Built on first use with the preferences window as parent, then reused;
    // configurePredicateEditor runs before every open.
    if (!m_ruleSheet)
        m_ruleSheet = new TDWRuleSheetController(m_engine, m_view->window());
    m_ruleSheet->configurePredicateEditor();
    m_ruleSheet->open();
}

void TDWAdvancedPrefsController::revealInFinderClick()
{
    const QString chosen = TDWFileMgr::altBackupLocation();
    // Unlike backupFolderPath, an alternate location is used even when it equals the default path.
    const QString path = chosen.isEmpty() ? TDWFileMgr::defaultBackupLocation() : chosen;
    if (!QFileInfo::exists(path)) {
        // Only a distinct alternate location is flagged missing; the default folder, or an
        // alternate equal to it, is created here.
        if (!chosen.isEmpty() && !TDWFileUtils::isSamePath(chosen, TDWFileMgr::defaultBackupLocation())) {
            // Its disk may be away: made here, it would end up on another disk
            // and take the next backups there.
            m_engine.defaults().setBool(true, TDWSettingsKeys::BackupDirIsMissing);
            handleMissingBackupsDir();
            return;
        }
        // Private from the start, as the program makes every folder of the backup.
        TDWPrivateFiles::makeFolder(path);
    }
    TDWFileManager::revealItem(path);
}

void TDWAdvancedPrefsController::setEnabledOnChangeLocationButtons()
{
    // A missing recovery getter counts as no recovery running.
    const bool backupRuns = scheduler() && scheduler()->backupInProgress();
    const bool allowed = !(environment().recoveryInProgress && environment().recoveryInProgress()) && !backupRuns;
    // The buttons first: a fade runs the event loop, and a later call made
    // from it must not be undone by this one's older answer. Nothing of the
    // pane is touched after the fade: the pane may be gone by then.
    m_changeLocationButton->setEnabled(allowed);
    const QString chosen = TDWFileMgr::altBackupLocation();
    m_resetLocationButton->setEnabled(allowed && !chosen.isEmpty() && !TDWFileUtils::isSamePath(chosen, TDWFileMgr::defaultBackupLocation()));
    if (backupRuns) {
        // The label appears only when neither it nor Start New is showing, so it never shows next
        // to the missing-folder buttons.
        if (m_backupInProgressLabel->isHidden() && m_startNewDirectoryButton->isHidden())
            TDWWindowUtilities::setHiddenWithFade(m_backupInProgressLabel, false, m_view->isVisible());
    } else if (!m_backupInProgressLabel->isHidden()) {
        TDWWindowUtilities::setHiddenWithFade(m_backupInProgressLabel, true, m_view->isVisible());
    }
}

void TDWAdvancedPrefsController::handleMissingBackupsDir()
{
    // Red text marks the path as missing; handleFoundBackupsDir restores the default palette.
    QPalette palette = m_locationField->palette();
    palette.setColor(QPalette::Text, Qt::red);
    m_locationField->setPalette(palette);
    // The normal folder actions go away because there is no folder to move, reset or show.
    m_changeLocationButton->hide();
    m_resetLocationButton->hide();
    m_revealInFinderButton->hide();
    m_startNewDirectoryButton->show();
    m_linkToDifferentDirectoryButton->show();
}

void TDWAdvancedPrefsController::handleFoundBackupsDir()
{
    // A default-constructed QPalette drops the red text set by handleMissingBackupsDir.
    m_locationField->setPalette(QPalette());
    m_startNewDirectoryButton->hide();
    m_linkToDifferentDirectoryButton->hide();
    m_changeLocationButton->show();
    m_resetLocationButton->show();
    m_revealInFinderButton->show();
}

void TDWAdvancedPrefsController::defaultsChanged()
{
    // Changes that come together are looked at once.
    if (m_defaultsChangePending)
        return;
    // A burst of changes queues a single refresh: three writes before the main thread runs give
    // one handleDefaultsChanged call.
    m_defaultsChangePending = true;
    QMetaObject::invokeMethod(this, &TDWAdvancedPrefsController::handleDefaultsChanged, Qt::QueuedConnection);
}

void TDWAdvancedPrefsController::handleDefaultsChanged()
{
    // Cleared first, so a change written while this runs queues another pass instead of being
    // dropped.
    m_defaultsChangePending = false;
    const QString path = backupFolderPath();
    if (m_locationField->text() != path)
        m_locationField->setText(path);
    const bool missing = m_engine.defaults().boolForKey(TDWSettingsKeys::BackupDirIsMissing);
    // The Link button's visibility shows which set of buttons is up, so the swap runs only when
    // the missing flag actually changed.
    if (missing && m_linkToDifferentDirectoryButton->isHidden())
        handleMissingBackupsDir();
    else if (!missing && !m_linkToDifferentDirectoryButton->isHidden())
        handleFoundBackupsDir();
    // Last: its fade runs the event loop, where the window may close and
    // release this pane, or a later change show a newer folder that nothing
    // read before the fade may put back.
    setEnabledOnChangeLocationButtons();
}

namespace {

// Pauses the backup scheduler until the end of the scope, whichever way it is left.
auto pauseScheduler()
{
    // The scheduler is fetched again when the guard runs; moveBackupsTo nests inside the Change
    // and Reset handlers, so stop and resume calls come in nested pairs.
    if (TDWBackupScheduler *backups = scheduler())
        backups->stopForOutsideOperation();
    return qScopeGuard([] {
        if (TDWBackupScheduler *backups = scheduler())
            backups->resumeAfterOutsideOperation();
    });
}

// Unlike backupFolderPath, an alternate location equal to the default is returned as it is.
QString currentBackupFolder()
{
    const QString chosen = TDWFileMgr::altBackupLocation();
    return chosen.isEmpty() ? TDWFileMgr::defaultBackupLocation() : chosen;
}

bool existsAt(const QString &path)
{
    // QFileInfo::exists follows links and reports false for a dangling one, so the isSymLink test
    // makes a broken link count as something in the way.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

void TDWAdvancedPrefsController::showSheet(const QString &message)
{
    // Errors appear over the preferences window rather than as free-standing windows.
    BKSErrorAlerts::showError(message, m_view->window());
}

bool TDWAdvancedPrefsController::refuseWhileBusy()
{
    // Asked again once paused: a run may have started since the button was enabled.
    const bool backupRuns = scheduler() && scheduler()->backupInProgress();
    const bool restoreRuns = environment().recoveryInProgress && environment().recoveryInProgress();
    if (!backupRuns && !restoreRuns)
        return false;
    // The label's own text serves as the error, so the two messages stay the same.
    showSheet(m_backupInProgressLabel->text());
    return true;
}

void TDWAdvancedPrefsController::handleChangeLocationButtonClick()
{
    // The scheduler stays paused while the panel is open and through the whole move.
    const auto resume = pauseScheduler();
    QFileDialog panel(m_view->window(), tr("Move Backups"));
    panel.setObjectName(QStringLiteral("moveBackupsPanel"));
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setOption(QFileDialog::DontConfirmOverwrite);
    panel.setLabelText(QFileDialog::FileName, tr("Move to:"));
    const QString chosen = TDWFileMgr::altBackupLocation();
    if (!chosen.isEmpty())
        panel.setDirectory(QFileInfo(chosen).path());
    // The suggested name of the new folder in the panel.
    panel.selectFile(QStringLiteral("Tidewell Backup Files"));
    // Checks follow in this order: cancel, something already at the path, inside the data folder,
    // inside the current backup folder.
    const QString path = chosenLocalPath(panel);
    if (path.isEmpty())
        return;
    if (existsAt(path)) {
        showSheet(tr("A file or folder already exists at that location."));
        return;
    }
    // The default backup location may itself sit inside the data folder, so that one path is
    // allowed.
    if (TDWFileUtils::isInside(path, TDWFileMgr::appSupportDir()) && !TDWFileUtils::isSamePath(path, TDWFileMgr::defaultBackupLocation())) {
        BKSErrorAlerts::showError(tr("Unable to move backups: Tidewell does not support storing backups inside its data folder (%1).")
                                      .arg(TDWFileMgr::appSupportDir()));
        return;
    }
    // Moving into a subfolder of itself would copy the folder into its own contents.
    if (TDWFileUtils::isInside(path, currentBackupFolder())) {
        showSheet(tr("Unable to move backups into a folder inside the backup folder itself."));
        return;
    }
    moveBackupsTo(path);
}

QString TDWAdvancedPrefsController::chosenLocalPath(QFileDialog &panel)
{
    // Returns an empty string on cancel, on no selection, or on a non-local URL (after an error);
    // otherwise a cleaned path, e.g. "/a/b/../c/" becomes "/a/c".
    if (panel.exec() != QDialog::Accepted || panel.selectedUrls().isEmpty())
        return {};
    const QUrl url = panel.selectedUrls().constFirst();
    if (!url.isLocalFile()) {
        showSheet(tr("Unable to save backups to a non-file URL."));
        return {};
    }
    return QDir::cleanPath(url.toLocalFile());
}

void TDWAdvancedPrefsController::handleResetLocationButtonClick()
{
    const auto resume = pauseScheduler();
    // Never merged into, nor renamed over, whatever is at the default place now.
    if (existsAt(TDWFileMgr::defaultBackupLocation())) {
        showSheet(tr("A file or folder already exists at that location."));
        return;
    }
    moveBackupsTo(TDWFileMgr::defaultBackupLocation());
}

bool TDWAdvancedPrefsController::moveBackupsTo(const QString &path)
{
    // Pauses again and checks busy state again, because the panel in the caller ran the event
    // loop.
    const auto resume = pauseScheduler();
    if (refuseWhileBusy())
        return false;
    const QString source = currentBackupFolder();
    if (!existsAt(source)) {
        // Setting the flag makes handleDefaultsChanged show the missing-folder buttons in place of
        // the normal ones.
        m_engine.defaults().setBool(true, TDWSettingsKeys::BackupDirIsMissing);
        showSheet(tr("The backups directory was not found."));
        return false;
    }
    // The window lives on the stack for the length of showWindow; the scheduler passed may be
    // null. The callers here ignore the returned result.
    TDWMovingBackupController window(m_engine, source, path, scheduler(), m_view->window());
    return window.showWindow();
}

void TDWAdvancedPrefsController::linkToDifferentDirectoryButtonClick()
{
    // The user picks an existing folder to use as the backup folder, with no files moved.
    const auto resume = pauseScheduler();
    QFileDialog panel(m_view->window(), tr("Link to Backup Folder"));
    panel.setObjectName(QStringLiteral("linkBackupsPanel"));
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setLabelText(QFileDialog::Accept, tr("Select"));
    const QString path = chosenLocalPath(panel);
    if (path.isEmpty())
        return;
    const QList<TDWServiceConfig> services = m_engine.serviceTable().serviceConfigs();
    // Found when any service's item folder exists inside the chosen folder; services with an empty
    // itemDir are skipped, so they cannot match the chosen folder itself.
    const bool found = std::any_of(services.cbegin(), services.cend(), [&path](const TDWServiceConfig &service) {
        return !service.itemDir.isEmpty() && existsAt(QDir(path).filePath(service.itemDir));
    });
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    // An empty folder is refused only when some document has a completed backup; with no context,
    // or none completed, the link goes ahead.
    if (!found && moc && TDWDocRev::atLeastOneWithBackupComplete(m_engine.masterStore(), *moc)) {
        QMessageBox alert(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), tr("No backups found."), QMessageBox::Ok, m_view->window());
        alert.setObjectName(QStringLiteral("noBackupsFoundAlert"));
        alert.setInformativeText(tr("Tidewell backups were not found in the selected directory."));
        alert.setWindowModality(Qt::ApplicationModal);
        alert.exec();
        return;
    }
    // The default path is saved as an empty location, so backupFolderPath and the Reset button
    // treat it as the default.
    TDWFileMgr::saveAltBackupLocation(TDWFileUtils::isSamePath(path, TDWFileMgr::defaultBackupLocation()) ? QString() : path);
    // A backup starts right away so the linked folder is brought up to date.
    if (TDWBackupScheduler *backups = scheduler())
        backups->userRequestedImmediateBackup();
}

void TDWAdvancedPrefsController::startNewDirectoryButtonClick()
{
    const auto resume = pauseScheduler();
    QMessageBox alert(QMessageBox::Question, QGuiApplication::applicationDisplayName(), tr("Create new backups directory?"),
                      QMessageBox::Ok | QMessageBox::Cancel, m_view->window());
    alert.setObjectName(QStringLiteral("startNewDirectoryAlert"));
    alert.setInformativeText(tr("This will mark all of your existing backups as Missing.  Tidewell will then back up all of your current data "
                                "from your accounts.  This is only advisable if you have deleted or lost your old backups."));
    alert.setDefaultButton(QMessageBox::Ok);
    alert.setWindowModality(Qt::ApplicationModal);
    if (alert.exec() != QMessageBox::Ok)
        return;
    // Clears the alternate location, so backups go back to the default folder.
    TDWFileMgr::saveAltBackupLocation({});
    TDWBackupScheduler *backups = scheduler();
    // The mark-all-missing operation needs the scheduler, so without one, or without a way to add
    // the operation, only the location is reset.
    if (backups && environment().addRecoveryOperation)
        environment().addRecoveryOperation(std::make_shared<TDWMarkAllMissingOperation>(m_engine, *backups));
}
