#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class TDWBackupScheduler;
class TDWEngineContext;
class TDWMoveBackupsOperation;
class TDWOperationQueue;

// The small modal window shown while the backup folder moves: a turning
// spinner and a line saying where to; on failure the message and an OK
// button. The move runs on a queue of the window's own while the scheduler
// is paused; showWindow() returns once the window has closed, on success by
// itself, on failure when the user presses OK.
class TDWMovingBackupController : public QDialog
{
    Q_OBJECT

public:
    // `scheduler` may be null (nothing to pause).
    TDWMovingBackupController(const TDWEngineContext &engine, const QString &src, const QString &dest, TDWBackupScheduler *scheduler, QWidget *parent = nullptr);
    ~TDWMovingBackupController() override;

    // Runs the move; returns when the window closes. Whether it succeeded.
    bool showWindow();
    void showError(const QString &message);

    QProgressBar *progressIndicator() const { return m_progressIndicator; }
    QLabel *label() const { return m_label; }
    QPushButton *okButton() const { return m_okButton; }
    const std::shared_ptr<TDWMoveBackupsOperation> &moveBackupsOperation() const { return m_moveBackupsOperation; }

    // Closing is refused while the move runs.
    void reject() override;

private:
    void handleDone();
    void okButtonClick();

    QProgressBar *m_progressIndicator;
    QLabel *m_label;
    QPushButton *m_okButton;
    TDWBackupScheduler *m_scheduler;
    std::unique_ptr<TDWOperationQueue> m_opQueue;
    std::shared_ptr<TDWMoveBackupsOperation> m_moveBackupsOperation;
    bool m_moving = false;
};
