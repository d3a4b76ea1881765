/*
 * Builds and drives the whole-account export window. The constructor lays out the form and starts
 * determineBackupStatus, which on a worker checks each configured service for a begun backup and
 * its completeness and posts the statuses back to the main thread for showStatuses to turn into
 * checkboxes. Export opens a save dialog; exportTo vets the destination, prepares a
 * TDWAccountExport and runs it on a worker, posting progress and the result back through a
 * QPointer, so a window deleted meanwhile is skipped. m_export is set for the whole run and is
 * what isExporting, Cancel and closing all test.
 */
#include "restore/TDWExportBackupWindowController.h"

#include "agent/TDWCompletenessCheckOperation.h"
#include "common/BKSDateFormatUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWWorkerPool.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "restore/TDWAccountExport.h"
#include "restore/TDWExportDestination.h"
#include "ui/common/TDWMailboxFormatChooser.h"
#include "ui/common/TDWWindowUtilities.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// One translation context shared by the class and the helpers of this namespace.
QString tr(const char *text)
{
    return QCoreApplication::translate("TDWExportBackupWindowController", text);
}

// No setting gives an invalid start, hence false. With a valid snapshot the first iteration must
// have started by then: a start on day 10 fails a day 9 snapshot. An invalid snapshot, the current
// state, accepts any valid start.
bool begunBy(const QString &username, const QString &service, const QDateTime &snapshotDate, TDWManagedObjectContext &moc)
{
    const TDWAccountServiceSetting::Ptr setting = TDWAccountServiceSetting::byAccountUsername(username, service, moc);
    const QDateTime start = setting ? setting->firstIterationStartTime() : QDateTime();
    return start.isValid() && (!snapshotDate.isValid() || start <= snapshotDate);
}

QString dateText(const QDateTime &snapshotDate)
{
    if (!snapshotDate.isValid())
        return tr("current");
    return BKSDateFormatUtils::formatDate(snapshotDate, true);
}

} // namespace

TDWExportBackupWindowController::TDWExportBackupWindowController(TDWEngineContext &engine, const QString &accountUsername, const QDateTime &snapshotDate,
                                                                 QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_engine(engine)
    , m_accountUsername(accountUsername)
    , m_snapshotDate(snapshotDate)
{
    setWindowTitle(tr("Export Backups"));
    setObjectName(QStringLiteral("TDWExportBackupWindow"));
    auto *layout = new QVBoxLayout(this);
    auto *fields = new QFormLayout;
    auto *account = new QLabel(accountUsername, this);
    account->setTextFormat(Qt::PlainText);
    fields->addRow(tr("Account:"), account);
    auto *snapshot = new QLabel(dateText(snapshotDate), this);
    snapshot->setObjectName(QStringLiteral("snapshotDate"));
    fields->addRow(tr("Snapshot:"), snapshot);
    layout->addLayout(fields);
    layout->addWidget(new QLabel(tr("Export these services:"), this));
    m_boxes = new QVBoxLayout;
    layout->addLayout(m_boxes);
    // The one choice of layout for every mail restore and export.
    auto *formatFields = new QFormLayout;
    // Each item holds its format as an int, read back in exportTo; the remembered format is
    // preselected.
    m_mailboxFormat = new QComboBox(this);
    m_mailboxFormat->setObjectName(QStringLiteral("mailboxFormat"));
    for (const TDWMailboxFormat format : {TDWMailboxFormat::MailboxFolder, TDWMailboxFormat::Maildir, TDWMailboxFormat::Mbox})
        m_mailboxFormat->addItem(TDWMailboxFormatChooser::formatName(format), QVariant::fromValue(int(format)));
    m_mailboxFormat->setCurrentIndex(m_mailboxFormat->findData(int(TDWMailboxFormatChooser::remembered(m_engine))));
    formatFields->addRow(tr("Mailboxes as:"), m_mailboxFormat);
    layout->addLayout(formatFields);
    auto *status = new QHBoxLayout;
    m_exportingLabel = new QLabel(tr("Determining backup status…"), this);
    m_progress = new QProgressBar(this);
    // An equal minimum and maximum make the bar busy until statuses arrive; a running export
    // switches it to 0–1000 on its first report.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    status->addWidget(m_exportingLabel);
    status->addWidget(m_progress, 1);
    layout->addLayout(status);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_exportButton = new QPushButton(tr("Export…"), this);
    m_exportButton->setDefault(true);
    // Both stay off until showStatuses; Export then follows the boxes.
    m_cancelButton->setEnabled(false);
    m_exportButton->setEnabled(false);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_exportButton);
    layout->addLayout(buttons);
    connect(m_exportButton, &QPushButton::clicked, this, &TDWExportBackupWindowController::handleExport);
    connect(m_cancelButton, &QPushButton::clicked, this, &TDWExportBackupWindowController::handleCancel);
    resize(420, sizeHint().height());
    // Called last, once m_boxes and the status widgets that showStatuses uses exist.
    determineBackupStatus();
}

TDWExportBackupWindowController::~TDWExportBackupWindowController()
{
    // Deleted with its export under way (the application quits): the worker
    // holds the export and would write on unseen; stopping it removes its staging.
    if (m_export)
        m_export->cancel();
}

void TDWExportBackupWindowController::showWindow()
{
    // Placed only when hidden, so showing an open window again keeps its position.
    if (!isVisible())
        TDWWindowUtilities::placeWindow(m_engine, this);
    show();
    raise();
    activateWindow();
}

void TDWExportBackupWindowController::determineBackupStatus()
{
    // Copies taken on the main thread, so the worker reads no member; the engine is captured by
    // reference and must outlive the task.
    const QString username = m_accountUsername;
    const QDateTime snapshotDate = m_snapshotDate;
    QPointer<TDWExportBackupWindowController> window(this);
    const TDWEngineContext &engine = m_engine;
    engine.workerPool().run([&engine, window, username, snapshotDate] {
        const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
        const TDWContextReset resetContext(moc.get());
        if (!TDWAccount::byUsername(username, *moc, nullptr))
            return; // the window keeps determining, as for an account gone meanwhile
        QList<ServiceStatus> statuses;
        for (const TDWServiceConfig &config : engine.serviceTable().serviceConfigs()) {
            // complete stays false unless the check below runs; a service not begun is never
            // checked.
            ServiceStatus status{config.id, config.serviceLabel, begunBy(username, config.id, snapshotDate, *moc), false, config.disabled};
            if (status.begun) {
                // The completeness check runs to its end on this worker thread before the next
                // service.
                TDWCompletenessCheckOperation check(engine, username, config.id, snapshotDate);
                check.start();
                status.complete = check.complete();
            }
            statuses << status;
        }
        // If the window was deleted meanwhile, the statuses are dropped.
        TDWMainThread::post([window, statuses] {
            if (window)
                window->showStatuses(statuses);
        });
    });
}

void TDWExportBackupWindowController::showStatuses(const QList<ServiceStatus> &statuses)
{
    for (const ServiceStatus &status : statuses) {
        // A disabled service that never began is hidden; an enabled one that never began shows as
        // an unchecked, disabled box.
        if (!status.begun && status.disabled)
            continue;
        auto *box = new QCheckBox(status.begun && !status.complete ? tr("%1 (incomplete)").arg(status.label) : status.label, this);
        box->setChecked(status.begun);
        box->setEnabled(status.begun);
        // Only these boxes may be enabled again by setChoosing.
        if (status.begun)
            m_allowedServices << status.id;
        connect(box, &QCheckBox::toggled, this, &TDWExportBackupWindowController::handleCheckbox);
        m_boxes->addWidget(box);
        m_checkboxes.insert(status.id, box);
        // Keeps service table order for checkedServices and setChoosing, as QHash order is
        // arbitrary.
        m_serviceOrder << status.id;
    }
    m_exportingLabel->hide();
    m_progress->hide();
    m_cancelButton->setEnabled(true);
    // Enables Export now that boxes exist, since some start checked.
    handleCheckbox();
    adjustSize();
}

QStringList TDWExportBackupWindowController::checkedServices() const
{
    QStringList checked;
    // Every id in m_serviceOrder was inserted into m_checkboxes with it, so value(id) never yields
    // null here.
    for (const QString &id : m_serviceOrder) {
        if (m_checkboxes.value(id)->isChecked())
            checked << id;
    }
    return checked;
}

void TDWExportBackupWindowController::handleCheckbox()
{
    // Run on every toggle and by setChoosing: Export is on only while idle with at least one box
    // checked.
    m_exportButton->setEnabled(!isExporting() && !checkedServices().isEmpty());
}

void TDWExportBackupWindowController::handleExport()
{
    // Repeats the button's own rule for a click that arrives after the boxes changed.
    if (checkedServices().isEmpty())
        return;
    auto *dialog = new QFileDialog(this, tr("Export"), QDir::homePath());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::Accept, tr("Export"));
    dialog->setLabelText(QFileDialog::FileName, tr("Restore to:"));
    dialog->selectFile(tr("Exported backups"));
    // Replacing is asked in this window, where the trash is explained.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setWindowModality(Qt::WindowModal);
    // Deleted on close, so each Export click builds a fresh dialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    // Accepted, not urlSelected: Qt's own dialog never emits the latter.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // With no selection value(0) is an empty URL, which is not a local file and gets the
        // alert.
        const QUrl url = dialog->selectedUrls().value(0);
        if (!url.isLocalFile()) {
            showAlert(tr("Unable to export"), tr("Unable to export to a location other than one on a local file system."), this);
            return;
        }
        // Not yet confirmed: an existing destination leads to the replace question first.
        exportTo(url.toLocalFile(), false);
    });
    dialog->open();
}

bool TDWExportBackupWindowController::exportTo(const QString &destination, bool replaceConfirmed)
{
    const QStringList services = checkedServices();
    // Also turns away a confirmation that arrives after an export has already started.
    if (isExporting() || services.isEmpty())
        return false;
    switch (TDWExportDestination::check(destination, TDWExportDestination::protectedFolders())) {
    case TDWExportDestination::Verdict::Refused:
        showAlert(tr("Unable to export"), tr("Unable to export to “%1”: it holds your backups or lies among them.").arg(destination), this);
        return false;
    case TDWExportDestination::Verdict::Exists: {
        // Asking answers false at once; accepting re-enters with true, which checks the services,
        // busy state and destination again.
        if (!replaceConfirmed) {
            auto *question = new QMessageBox(QMessageBox::Warning, tr("Replace"),
                                             tr("“%1” already exists. Move it to the Trash and export there?").arg(destination),
                                             QMessageBox::Cancel, this);
            question->setTextFormat(Qt::PlainText);
            question->addButton(tr("Move to Trash"), QMessageBox::AcceptRole);
            question->setWindowModality(Qt::WindowModal);
            question->setAttribute(Qt::WA_DeleteOnClose);
            connect(question, &QMessageBox::accepted, this, [this, destination] { exportTo(destination, true); });
            question->open();
            return false;
        }
        TDWError error;
        // The old item goes to the trash before prepare runs; a failing prepare leaves it there.
        if (!TDWExportDestination::moveToTrash(destination, &error)) {
            tdwLog(QStringLiteral("ERROR: %1").arg(error.description()));
            showAlert(tr("Unable to overwrite"), tr("Unable to overwrite the file or folder at “%1”").arg(destination), this);
            return false;
        }
        break;
    }
    case TDWExportDestination::Verdict::Free:
        break;
    }
    // The export is laid out beside the destination and takes its name once whole.
    auto exporting = std::make_shared<TDWAccountExport>(m_engine, m_accountUsername, m_snapshotDate, destination, services);
    const auto format = TDWMailboxFormat(m_mailboxFormat->currentData().toInt());
    // Remembered even if prepare fails below.
    TDWMailboxFormatChooser::remember(m_engine, format);
    exporting->setMailboxFormat(format);
    TDWError error;
    if (!exporting->prepare(&error)) {
        tdwLog(QStringLiteral("ERROR: %1").arg(error.description()));
        showAlert(tr("Unable to create folder"), tr("Unable to create a folder at “%1”").arg(destination), this);
        return false;
    }
    // Set only after a successful prepare; from here on isExporting is true.
    m_export = std::move(exporting);
    // Disables the boxes, format choice and Export, and shows the busy bar.
    setChoosing(false);
    // This copy keeps the export alive on the worker after m_export is reset or the window
    // deleted.
    const std::shared_ptr<TDWAccountExport> run = m_export;
    QPointer<TDWExportBackupWindowController> window(this);
    // The worker holds the export; the window hears of it only while it lives,
    // and nothing here waits for the main thread.
    m_engine.workerPool().run([run, window] {
        // Each report becomes a post; a fraction of 0.25 shows as 250 of 1000.
        const TDWAccountExport::Result result = run->run([window](double fraction) {
            TDWMainThread::post([window, fraction] {
                if (window) {
                    window->m_progress->setRange(0, 1000);
                    window->m_progress->setValue(int(fraction * 1000));
                }
            });
        });
        // The result crosses to the main thread as an int and is cast back in exportEndedWith.
        TDWMainThread::post([window, result] {
            if (window)
                window->exportEndedWith(int(result));
        });
    });
    return true;
}

void TDWExportBackupWindowController::exportEndedWith(int result)
{
    // Cleared first so isExporting is false and the close() below is accepted by closeEvent.
    m_export.reset();
    emit exportEnded(result);
    if (TDWAccountExport::Result(result) == TDWAccountExport::Result::Failed) {
        // Failed before a cancel took: the window goes as asked, and the
        // failure is told all the same.
        const bool stays = !m_closeWhenEnded;
        // A closing window hands the alert to its parent, which may be null and leaves the alert
        // parentless.
        showAlert(tr("Unable to export"), tr("Tidewell was unable to export your backups."), stays ? this : parentWidget());
        if (stays) {
            setChoosing(true);
            return;
        }
    }
    // Success and cancellation both close the window.
    close();
}

void TDWExportBackupWindowController::setChoosing(bool choosing)
{
    // Boxes of services that never began stay disabled even when choosing.
    for (const QString &id : std::as_const(m_serviceOrder))
        m_checkboxes.value(id)->setEnabled(choosing && m_allowedServices.contains(id));
    m_mailboxFormat->setEnabled(choosing);
    // Replaces "Determining backup status…" for good; the label shows only while exporting.
    m_exportingLabel->setText(tr("Exporting…"));
    m_exportingLabel->setVisible(!choosing);
    // Back to busy until the next export reports progress.
    m_progress->setRange(0, 0);
    m_progress->setVisible(!choosing);
    handleCheckbox();
}

void TDWExportBackupWindowController::handleCancel()
{
    // Idle: Cancel just closes the window.
    if (!isExporting()) {
        close();
        return;
    }
    // The window closes in exportEndedWith once the worker ends; Cancel is disabled meanwhile so
    // it is not sent twice.
    m_closeWhenEnded = true;
    m_cancelButton->setEnabled(false);
    m_export->cancel();
}

void TDWExportBackupWindowController::closeEvent(QCloseEvent *event)
{
    // The worker still uses what the window handed it: closing is a Cancel,
    // and the window goes when the worker has ended.
    if (isExporting()) {
        event->ignore();
        handleCancel();
        return;
    }
    event->accept();
    // Emitted only for a close that was accepted.
    emit windowClosed(this);
}

void TDWExportBackupWindowController::showAlert(const QString &title, const QString &text, QWidget *parent)
{
    auto *alert = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    alert->setObjectName(QStringLiteral("exportAlert"));
    alert->setTextFormat(Qt::PlainText); // the text names a path the user chose
    // Window-modal and deleted on close; several alerts may be open at once.
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}
