/*
 * Provides the modal dialog that runs one backup move. The move operation is created with the
 * dialog, but it runs only when showWindow() adds it to a fresh queue and enters the dialog's
 * event loop. The queue's count reaching zero is routed to handleDone on the main thread. On
 * success handleDone closes the dialog at once; on failure the error stays on screen until OK.
 * m_moving blocks closing during the move, and the scheduler stays paused from the start of the
 * move until the dialog closes.
 */
#include "prefs/TDWMovingBackupController.h"

#include "agent/TDWBackupScheduler.h"
#include "agent/TDWMoveBackupsOperation.h"
#include "platform/foundation/TDWOperationQueue.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TDWMovingBackupController::TDWMovingBackupController(const TDWEngineContext &engine, const QString &src, const QString &dest, TDWBackupScheduler *scheduler, QWidget *parent)
    : QDialog(parent)
    , m_progressIndicator(new QProgressBar)
    , m_label(new QLabel(tr("Moving your backups to “%1”…").arg(QDir::toNativeSeparators(dest))))
    , m_okButton(new QPushButton(tr("OK")))
    , m_scheduler(scheduler)
    , m_moveBackupsOperation(std::make_shared<TDWMoveBackupsOperation>(engine, src, dest))
{
    setObjectName(QStringLiteral("movingBackupWindow"));
    setWindowTitle(tr("Moving Backups"));
    setModal(true);
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    m_progressIndicator->setRange(0, 0); // turning, no amount
    m_progressIndicator->setTextVisible(false);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->hide();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_progressIndicator);
    layout->addWidget(m_okButton, 0, Qt::AlignRight);
    setMinimumWidth(420);
    connect(m_okButton, &QPushButton::clicked, this, &TDWMovingBackupController::okButtonClick);
}

TDWMovingBackupController::~TDWMovingBackupController()
{
    // The queue goes first: its observer must not reach a window half gone.
    m_opQueue.reset();
}

bool TDWMovingBackupController::showWindow()
{
    // A new queue is made for each call. The queued connection delivers count changes from the
    // queue's thread to this object's thread.
    m_opQueue = std::make_unique<TDWOperationQueue>();
    // The count may change on the queue's thread; handleDone runs on the main thread.
    connect(m_opQueue.get(), &TDWOperationQueue::operationCountChanged, this, [this](int count) {
        if (count == 0)
            handleDone();
    }, Qt::QueuedConnection);
    // The scheduler is paused before the move is queued.
    if (m_scheduler)
        m_scheduler->stopForOutsideOperation();
    m_moving = true;
    m_opQueue->addOperation(m_moveBackupsOperation);
    // exec() blocks until accept(), and the result comes from the operation itself.
    exec();
    return m_moveBackupsOperation->success();
}

void TDWMovingBackupController::handleDone()
{
    // Only the first zero count of a move is handled.
    if (!m_moving)
        return;
    m_moving = false;
    if (!m_moveBackupsOperation->success()) {
        showError(m_moveBackupsOperation->errorMessage());
        // On failure the scheduler stays paused until okButtonClick resumes it.
        return;
    }
    if (m_scheduler)
        m_scheduler->resumeAfterOutsideOperation();
    accept();
}

void TDWMovingBackupController::showError(const QString &message)
{
    m_progressIndicator->hide();
    // A real range stops the busy animation while the bar is hidden.
    m_progressIndicator->setRange(0, 1);
    m_label->setText(message);
    m_okButton->show();
    m_okButton->setDefault(true);
}

void TDWMovingBackupController::okButtonClick()
{
    if (m_scheduler)
        m_scheduler->resumeAfterOutsideOperation();
    accept();
}

void TDWMovingBackupController::reject()
{
    // While moving, Escape and the close button do nothing. Afterwards they act like OK and resume
    // the scheduler.
    if (m_moving)
        return;
    okButtonClick();
}
