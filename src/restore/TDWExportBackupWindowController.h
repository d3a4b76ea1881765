#pragma once

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class TDWAccountExport;
class TDWEngineContext;

// The whole-account export window: one box per service that had begun
// backing up by the snapshot date (its completeness checked first), a
// destination from a window-modal file dialog, and the export run on a worker
// with a progress bar; the mail's mailboxes in the format chosen in the window
// (remembered with the mail restores' choice). The backup and data folders (and folders holding or
// inside them) are refused as destinations; something else already there
// goes to the trash once the user agrees. Closing the window while an export
// runs cancels it; the window goes once the worker has ended. A window
// deleted meanwhile (at quit) cancels its export as well.
class TDWExportBackupWindowController : public QWidget
{
    Q_OBJECT

public:
    // An invalid date exports the current state.
    TDWExportBackupWindowController(TDWEngineContext &engine, const QString &accountUsername, const QDateTime &snapshotDate,
                                    QWidget *parent = nullptr);
    ~TDWExportBackupWindowController() override;

    void showWindow();

    const QString &accountUsername() const { return m_accountUsername; }
    // Invalid for the current state.
    const QDateTime &snapshotDate() const { return m_snapshotDate; }

    // The service ids whose box is on.
    QStringList checkedServices() const;
    bool isExporting() const { return static_cast<bool>(m_export); }

    // Starts the export into `destination` (the file dialog's answer, a local
    // path): a refused destination shows an alert; one that exists goes to
    // the trash when `replaceConfirmed`, else the user is asked first.
    // Answers whether the export started.
    bool exportTo(const QString &destination, bool replaceConfirmed);

signals:
    // The window has closed; its owner may drop it.
    void windowClosed(TDWExportBackupWindowController *controller);
    // An export ended (for tests and the owner): succeeded, failed or cancelled.
    void exportEnded(int result);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct ServiceStatus
    {
        QString id;
        QString label;
        bool begun = false;
        bool complete = false;
        bool disabled = false;
    };
    void determineBackupStatus();
    void showStatuses(const QList<ServiceStatus> &statuses);
    void handleCheckbox();
    void handleExport();
    void handleCancel();
    void exportEndedWith(int result);
    void setChoosing(bool choosing);
    // Window-modal on `parent` when it is this window; a parentless alert
    // outlives the window.
    void showAlert(const QString &title, const QString &text, QWidget *parent);

    TDWEngineContext &m_engine;
    const QString m_accountUsername;
    const QDateTime m_snapshotDate;
    QLabel *m_exportingLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_exportButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QVBoxLayout *m_boxes = nullptr;
    QComboBox *m_mailboxFormat = nullptr; // how the mail's mailboxes are laid out
    QHash<QString, QCheckBox *> m_checkboxes;
    QStringList m_serviceOrder;
    QStringList m_allowedServices;
    QPointer<QFileDialog> m_dialog;
    std::shared_ptr<TDWAccountExport> m_export;
    bool m_closeWhenEnded = false;
};
