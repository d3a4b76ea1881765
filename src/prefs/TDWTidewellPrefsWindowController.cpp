/*
 * Keeps at most one preferences window for the whole program in a guarded pointer, and one
 * program-wide TDWPrefsEnvironment, both in function-local statics. sharedPrefsWindowController
 * makes the window or replaces it, setupToolbar builds its three panes, and windowWillClose drops
 * the shared pointer so that the next request builds a new one.
 */
#include "prefs/TDWTidewellPrefsWindowController.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <QTimer>

namespace {

QPointer<TDWTidewellPrefsWindowController> &sharedInstance()
{
    // A QPointer turns null by itself when the window is deleted, so a deleted window is never
    // handed out.
    static QPointer<TDWTidewellPrefsWindowController> shared;
    return shared;
}

TDWPrefsEnvironment &sharedEnvironment()
{
    static TDWPrefsEnvironment environment;
    return environment;
}

QIcon themeIcon(const char *name, QStyle::StandardPixmap fallback)
{
    // When the icon theme has no icon of that name, the style's standard pixmap is used instead.
    return QIcon::fromTheme(QString::fromLatin1(name), QApplication::style()->standardIcon(fallback));
}

} // namespace

TDWTidewellPrefsWindowController::TDWTidewellPrefsWindowController(TDWEngineContext &engine)
    : DBPrefsWindowController(engine)
{
}

TDWTidewellPrefsWindowController *TDWTidewellPrefsWindowController::sharedPrefsWindowController(TDWEngineContext &engine)
{
    QPointer<TDWTidewellPrefsWindowController> &shared = sharedInstance();
    // A window of another context (one that may be gone) is not handed on.
    if (shared && &shared->m_engine != &engine)
        delete shared;
    if (!shared)
        shared = new TDWTidewellPrefsWindowController(engine);
    return shared;
}

bool TDWTidewellPrefsWindowController::hasSharedPrefsWindowController()
{
    return !sharedInstance().isNull();
}

void TDWTidewellPrefsWindowController::setEnvironment(TDWPrefsEnvironment environment)
{
    sharedEnvironment() = std::move(environment);
}

const TDWPrefsEnvironment &TDWTidewellPrefsWindowController::environment()
{
    return sharedEnvironment();
}

void TDWTidewellPrefsWindowController::setupToolbar()
{
    m_accountPrefsViewController = new TDWAccountPrefController(m_engine);
    addView(m_accountPrefsViewController->view(), AccountsIdentifier, tr("Google Accounts"),
            themeIcon("system-users", QStyle::SP_DirHomeIcon), 0);
    m_generalPrefsController = new TDWGeneralPrefsController(m_engine);
    addView(m_generalPrefsController->view(), GeneralIdentifier, tr("General"), themeIcon("preferences-system", QStyle::SP_ComputerIcon), 1);
    m_advancedPrefsController = new TDWAdvancedPrefsController(m_engine);
    addView(m_advancedPrefsController->view(), AdvancedIdentifier, tr("Advanced"),
            themeIcon("preferences-other", QStyle::SP_FileDialogDetailedView), 2);
}

void TDWTidewellPrefsWindowController::showAccountSheetFor(const QString &username)
{
    // Only one sheet at a time: a second request is refused with a beep, not queued.
    if (attachedSheet()) {
        QApplication::beep();
        return;
    }
    toggleActivePreferenceView(AccountsIdentifier);
    displayViewForIdentifier(AccountsIdentifier, true);
    // The timer is tied to this window, so it does not fire once the window is gone; the pane
    // controller is checked as well, since it may have been released during the delay.
    QTimer::singleShot(AccountSheetDelayMs, this, [this, username] {
        if (m_accountPrefsViewController)
            m_accountPrefsViewController->showAuthForUsername(username);
    });
}

void TDWTidewellPrefsWindowController::windowWillClose()
{
    // The shared pointer is cleared only while it still points here, so a window already replaced
    // for another context does not clear its successor.
    if (sharedInstance() == this)
        sharedInstance() = nullptr;
    DBPrefsWindowController::windowWillClose();
}
