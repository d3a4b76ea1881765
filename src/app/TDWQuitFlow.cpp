/*
 * Runs the quit sequence. quitConfirming() may ask the user first; quit() and
 * addToLoginItemsThenQuit() mark the quit as the user's and reach terminate(). terminate() runs
 * applicationShouldTerminate() on the main thread and emits approved() only on a Now reply.
 * m_userSaidQuit stays set, so later checks skip their prompts.
 */
#include "app/TDWQuitFlow.h"

#include "agent/TDWBackupScheduler.h"
#include "app/TDWAppController.h"
#include "app/TDWRecoveryQueue.h"
#include "app/TDWStartupFixups.h"
#include "common/TDWEngineContext.h"
#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QTimer>

namespace {

// The pause before quitting once the login item has been added.
constexpr int QuitAfterLoginItemDelayMs = 1000;

} // namespace

TDWQuitFlow::TDWQuitFlow(TDWAppController &app)
    : m_app(app)
{
}

bool TDWQuitFlow::inLoginItems() const
{
    const auto &inLoginItems = m_app.loginItems().inLoginItems;
    // With no inLoginItems callback, the program counts as a login item, so no start-at-login
    // choice is offered.
    return !inLoginItems || inLoginItems();
}

void TDWQuitFlow::quitConfirming()
{
    if (m_userSaidQuit || m_app.engine().defaults().boolForKey(TDWSettingsKeys::QuitNoPrompt) || !m_app.engine().defaults().boolForKey(TDWSettingsKeys::FirstTime)) {
        quit();
        return;
    }
    // The start-at-login choice is offered only when the program is not already a login item.
    const TDWAppPrompts::QuitAnswer answer = m_app.prompts().askToQuit(!inLoginItems());
    switch (answer.choice) {
    case TDWAppPrompts::QuitChoice::Quit:
        if (answer.suppress)
            m_app.engine().defaults().setBool(true, TDWSettingsKeys::QuitNoPrompt);
        quit();
        break;
    case TDWAppPrompts::QuitChoice::QuitAndStartAtLogin:
        addToLoginItemsThenQuit();
        break;
    case TDWAppPrompts::QuitChoice::DontQuit:
        break;
    }
}

void TDWQuitFlow::quit()
{
    m_userSaidQuit = true;
    terminate();
}

void TDWQuitFlow::addToLoginItemsThenQuit()
{
    if (const auto &add = m_app.loginItems().addToLoginItems)
        add();
    m_userSaidQuit = true;
    // After 1000 ms terminate() runs with m_userSaidQuit already set, so
    // applicationShouldTerminate() asks nothing.
    QTimer::singleShot(QuitAfterLoginItemDelayMs, this, &TDWQuitFlow::terminate);
}

void TDWQuitFlow::terminate()
{
    // Quitting works the windows and waits in the main thread's event loop:
    // a request from another thread is carried over to it.
    if (!TDWMainThread::isCurrent()) {
        TDWMainThread::post(this, [this] { terminate(); });
        return;
    }
    // A second quit while the first waits for restores adds nothing.
    if (m_app.isStopping() || m_terminating)
        return;
    // The flag is held only across applicationShouldTerminate(), which can wait on prompts and
    // restores; a nested terminate() during that wait returns early.
    m_terminating = true;
    const TerminateReply reply = applicationShouldTerminate();
    m_terminating = false;
    if (reply == TerminateReply::Now)
        emit approved();
}

TDWQuitFlow::TerminateReply TDWQuitFlow::applicationShouldTerminate()
{
    m_app.engine().defaults().synchronize();
    // A quit not marked as the user's can still ask about starting at login. Choosing it cancels
    // this quit, and the delayed terminate() that follows retries without asking.
    if (!m_userSaidQuit && !inLoginItems() && !m_app.engine().defaults().boolForKey(TDWSettingsKeys::QuitNoPrompt) && !m_restartingTemp
        && m_app.engine().defaults().boolForKey(TDWSettingsKeys::FirstTimeV2)) {
        const TDWAppPrompts::StartAtLoginAnswer answer = m_app.prompts().askToStartAtLogin();
        if (answer.choice == TDWAppPrompts::StartAtLoginChoice::StartAtLogin) {
            addToLoginItemsThenQuit();
            return TerminateReply::Cancel;
        }
        if (answer.suppress)
            m_app.engine().defaults().setBool(true, TDWSettingsKeys::QuitNoPrompt);
    }
    // Queued restores finish before the monitor is stopped and the Quick Look folder is deleted.
    m_app.recoveryQueue()->waitUntilAllOperationsAreFinished();
    // A backup still running when the quit goes ahead is recorded in LastCancelled.
    if (m_app.backupScheduler() && m_app.backupScheduler()->backupInProgress())
        m_app.engine().defaults().setBool(true, TDWSettingsKeys::LastCancelled);
    m_app.quitTidewellMonitor();
    TDWStartupFixups::deleteQuickLookFolder();
    return TerminateReply::Now;
}
