/*
 * Drives one restore request's status window from the request's progress object. Each progress
 * update calls updateProgress(). Before the window exists, that either shows the window (a failure
 * or a result to read), ends the controller (a quiet finish or a cancel), or waits; once the
 * window exists, updateWindow() redraws it. A timer sets m_delayOver after ShowDelayMs and shows
 * the window if the request is still running. A plain Finished closes or deletes the controller
 * only after the queued finishedChanged has set m_requestEnded, and every path that closes the
 * window also calls deleteLater().
 */
#include "restore/TDWRecoveringStatusWindowController.h"

#include "restore/TDWGmailRestoreOperation.h"
#include "restore/TDWGmailRestoreProgress.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace {

// The bar's steps: fine enough for a restore of many thousand items.
constexpr int ProgressSteps = 10000;

} // namespace

// Both public constructors pass the request together with its progress() to the private
// constructor, which does the wiring.
TDWRecoveringStatusWindowController::TDWRecoveringStatusWindowController(const std::shared_ptr<TDWRecoveryUserOperation> &request, QObject *parent)
    : TDWRecoveringStatusWindowController(request, request->progress(), parent)
{
}

TDWRecoveringStatusWindowController::TDWRecoveringStatusWindowController(const std::shared_ptr<TDWGmailRestoreOperation> &request, QObject *parent)
    : TDWRecoveringStatusWindowController(request, request->progress(), parent)
{
}

TDWRecoveringStatusWindowController::TDWRecoveringStatusWindowController(std::shared_ptr<TDWOperation> request,
                                                                         std::shared_ptr<TDWRecoveryProgress> progress, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_progress(std::move(progress))
{
    connect(m_progress.get(), &TDWRecoveryProgress::updated, this, &TDWRecoveringStatusWindowController::updateProgress);
    // Every item restored is not the end: a replaced mailbox takes its place
    // afterwards, and that may still fail. Queued behind the request's last
    // report, this tells the outcome is final.
    connect(
        m_request.get(), &TDWOperation::finishedChanged, this,
        [this](bool finished) {
            // Once true it stays true, so a later finishedChanged(false) cannot undo it.
            m_requestEnded = m_requestEnded || finished;
            updateProgress();
        },
        Qt::QueuedConnection);
    // The timer has this object as its context, so it never fires into a controller that was
    // already deleted.
    QTimer::singleShot(ShowDelayMs, this, &TDWRecoveringStatusWindowController::showIfInProgress);
}

TDWRecoveringStatusWindowController::~TDWRecoveringStatusWindowController() = default;

void TDWRecoveringStatusWindowController::showIfInProgress()
{
    // Set before the state check, so a Finished seen here can let updateProgress() delete the
    // controller once m_requestEnded is also set.
    m_delayOver = true;
    if (m_progress->state() == TDWRecoveryProgress::State::InProgress)
        showWindow();
    else
        updateProgress();
}

void TDWRecoveringStatusWindowController::showWindow()
{
    // The widgets are built only on first need, so a quick restore with nothing to report never
    // creates them.
    if (!m_window)
        loadWindow();
    m_window->show();
    // Wayland may only mark the window as wanting attention.
    m_window->raise();
    m_window->activateWindow();
}

void TDWRecoveringStatusWindowController::loadWindow()
{
    // The label, bar and buttons are reparented to m_window through its layout, so the unique_ptr
    // owns the whole tree.
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(tr("Restore"));
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_progressIndicator = new QProgressBar;
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    m_progressIndicator->setTextVisible(false);
    m_cancelButton = new QPushButton(tr("Cancel"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_okButton = new QPushButton(tr("OK"));
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setDefault(true);
    connect(m_cancelButton, &QPushButton::clicked, this, &TDWRecoveringStatusWindowController::cancel);
    connect(m_okButton, &QPushButton::clicked, this, &TDWRecoveringStatusWindowController::okButtonClick);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->addWidget(m_text);
    layout->addWidget(m_progressIndicator);
    layout->addStretch();
    layout->addLayout(buttons);
    m_window->resize(440, 130);
    // Centred on the primary screen's available area; with no primary screen the window keeps its
    // default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    // Fills text and button visibility for the current state at once, since reports may have
    // arrived before the window existed.
    updateWindow();
}

void TDWRecoveringStatusWindowController::updateProgress()
{
    // Once the window exists, it is always redrawn here rather than the controller deleted;
    // updateWindow() closes it for Cancelled, or for Finished after the request has ended.
    if (m_window) {
        updateWindow();
        return;
    }
    // A restore that went through without anything to say stays invisible.
    const TDWRecoveryProgress::State state = m_progress->state();
    // The three states the user must read show the window even before the delay is over. A
    // Finished state ends the controller only after both the delay and the request's end, so an
    // early Finished waits for the timer or for the queued finishedChanged to call back; Cancelled
    // ends it at once.
    if (state == TDWRecoveryProgress::State::Failed || state == TDWRecoveryProgress::State::FinishedNotBackedUp
        || state == TDWRecoveryProgress::State::FinishedWithSummary)
        showWindow();
    else if ((state == TDWRecoveryProgress::State::Finished && m_delayOver && m_requestEnded) || state == TDWRecoveryProgress::State::Cancelled)
        deleteLater();
}

void TDWRecoveringStatusWindowController::updateWindow()
{
    const TDWRecoveryProgress &progress = *m_progress;
    const TDWRecoveryProgress::State state = progress.state();
    // Set before the switch, so every state, including those that return early, shows its current
    // text.
    m_text->setText(progress.text());
    switch (state) {
    case TDWRecoveryProgress::State::Failed:
        m_progressIndicator->hide();
        m_cancelButton->hide();
        m_okButton->show();
        return;
    case TDWRecoveryProgress::State::Cancelled:
        closeWindow();
        return;
    case TDWRecoveryProgress::State::Finished:
        // The bar is filled before closing; if the request has not ended yet, the window stays at
        // full until finishedChanged calls back here.
        m_progressIndicator->setRange(0, ProgressSteps);
        m_progressIndicator->setValue(ProgressSteps);
        if (m_requestEnded)
            closeWindow();
        return;
    case TDWRecoveryProgress::State::FinishedNotBackedUp:
    case TDWRecoveryProgress::State::FinishedWithSummary:
        m_progressIndicator->hide();
        m_cancelButton->hide();
        m_okButton->show();
        // Brings the window forward so the result is seen even if it sat behind other windows.
        m_window->raise();
        m_window->activateWindow();
        return;
    case TDWRecoveryProgress::State::InProgress:
        break;
    }
    m_cancelButton->show();
    m_okButton->hide();
    // A barValue() of 0.25 gives 2500 of the 10000 steps; lround picks the nearest step.
    if (const std::optional<double> value = progress.barValue()) {
        m_progressIndicator->setRange(0, ProgressSteps);
        m_progressIndicator->setValue(int(std::lround(*value * ProgressSteps)));
    } else {
        // A busy indicator until the first file is copied.
        m_progressIndicator->setRange(0, 0);
    }
    m_progressIndicator->show();
}

void TDWRecoveringStatusWindowController::cancel()
{
    // Cancels the request and closes at once, without waiting for the Cancelled report.
    m_request->cancel();
    closeWindow();
}

void TDWRecoveringStatusWindowController::okButtonClick()
{
    closeWindow();
}

void TDWRecoveringStatusWindowController::closeWindow()
{
    if (m_window)
        m_window->hide();
    // Runs even if the window was never built; the unique_ptr destroys any window together with
    // the controller.
    deleteLater();
}
