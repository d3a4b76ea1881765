/*
 * Runs the upgrade behind a small window that holds a label and a progress bar. showWindow shows
 * the window and queues work() on a queue of at most one operation, so the work runs off the main
 * thread. work() upgrades the data file with a TDWMigrationManager and then surveys the sign-in
 * accounts. The manager's progress, finished() and failed() all reach the main thread through
 * TDWMainThread::post. The destructor waits for the queue, so a posted lambda never outlives the
 * work.
 */
#include "migration/TDWMigratingProgressWindowController.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWMasterStore.h"
#include "migration/TDWDataFileUpgrade.h"
#include "migration/TDWMigrationManager.h"
#include "migration/TDWSignInSurvey.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWOperationQueue.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// The bar's steps: fine enough that every fraction the migration reports moves it.
constexpr int ProgressSteps = 1000;

} // namespace

TDWMigratingProgressWindowController::TDWMigratingProgressWindowController(const TDWEngineContext &engine, bool updateDatabase, bool updateOauth,
                                                                           QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_updateDatabase(updateDatabase)
    , m_updateOauth(updateOauth)
    , m_window(std::make_unique<QWidget>())
    , m_workQueue(std::make_unique<TDWOperationQueue>())
{
    // At most one operation runs at a time, so a second showWindow queues another run after the
    // first rather than beside it.
    m_workQueue->setMaxConcurrentOperationCount(1);
    m_window->setWindowTitle(QStringLiteral("Tidewell"));
    m_label = new QLabel(updateDatabase ? tr("Updating the backup database…") : tr("Updating authentication credentials…"));
    m_progressIndicator = new QProgressBar;
    // No fraction is known yet: a busy indicator.
    m_progressIndicator->setRange(0, 0);
    // The layout is set on the window and reparents the label and bar to it, so the window deletes
    // them. m_label and m_progressIndicator are not owned here.
    auto *layout = new QVBoxLayout(m_window.get());
    layout->addWidget(m_label);
    layout->addWidget(m_progressIndicator);
    m_window->resize(420, 110);
}

TDWMigratingProgressWindowController::~TDWMigratingProgressWindowController()
{
    // The work reaches this object until it ends.
    m_workQueue->waitUntilAllOperationsAreFinished();
}

void TDWMigratingProgressWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    startMigration();
}

void TDWMigratingProgressWindowController::close()
{
    m_window->close();
}

QString TDWMigratingProgressWindowController::labelText() const
{
    return m_label->text();
}

void TDWMigratingProgressWindowController::startMigration()
{
    m_workQueue->addOperation([this] { work(); });
}

std::unique_ptr<TDWManagedObjectContext> TDWMigratingProgressWindowController::newMoc(const std::shared_ptr<TDWPersistentStoreCoordinator> &destPsc)
{
    // Without a coordinator (no database update, or one that failed), the context comes from the
    // engine's master store.
    return destPsc ? std::make_unique<TDWManagedObjectContext>(destPsc) : m_engine.masterStore().newMoc();
}

void TDWMigratingProgressWindowController::work()
{
    TDWUpgradeResult result;
    if (m_updateDatabase) {
        TDWMigrationManager manager(m_engine);
        // With Qt::DirectConnection the lambda runs on the worker thread as the signal is emitted.
        // It only posts, so the bar changes on the main thread.
        connect(
            &manager, &TDWMigrationManager::tdwMigrationProgressChanged, this,
            [this](float progress) { TDWMainThread::post(this, [this, progress] { showProgress(progress); }); },
            Qt::DirectConnection);
        result.destPsc = TDWDataFileUpgrade::run(m_engine, manager, TDWFileMgr::dataFilePath(), QDateTime::currentDateTimeUtc());
        // A null coordinator means the data-file upgrade failed: failed() is posted, and the
        // sign-in survey is skipped.
        if (!result.destPsc) {
            TDWMainThread::post(this, [this] { emit failed(); });
            return;
        }
    }
    if (m_updateOauth) {
        TDWSignInSurvey survey;
        const std::unique_ptr<TDWManagedObjectContext> moc = newMoc(result.destPsc);
        // Unread accounts are no reason to stop: the notes then name none.
        if (moc && TDWSignInSurvey::take(m_engine, *moc, &survey)) {
            result.allUsernames = survey.allUsernames;
            result.failedOauthAccountUsernames = survey.failedUsernames;
        }
    }
    // The result is captured by value, so the posted lambda keeps its own copy after work()
    // returns. With neither flag set, the result is default-constructed.
    TDWMainThread::post(this, [this, result] { emit finished(result); });
}

void TDWMigratingProgressWindowController::showProgress(float progress)
{
    // Tiny fractions leave the indicator spinning.
    if (progress <= 0.0001f)
        return;
    // Switching to a real range ends the busy indicator. The value is truncated: for example,
    // 0.4567 × 1000 = 456.7 becomes 456.
    m_progressIndicator->setRange(0, ProgressSteps);
    m_progressIndicator->setValue(int(progress * ProgressSteps));
}
