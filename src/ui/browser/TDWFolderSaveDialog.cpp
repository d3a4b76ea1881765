/*
 * A window-modal save dialog that starts in the home folder and never confirms overwriting. An
 * existing folder whose suffix equals the default suffix is returned as the chosen name instead of
 * being opened.
 */
#include "ui/browser/TDWFolderSaveDialog.h"

#include <QDir>
#include <QFileInfo>

TDWFolderSaveDialog::TDWFolderSaveDialog(QWidget *parent, const QString &caption, const QString &suffix)
    : QFileDialog(parent, caption, QDir::homePath())
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setAcceptMode(QFileDialog::AcceptSave);
    setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    setDefaultSuffix(suffix);
}

void TDWFolderSaveDialog::accept()
{
    const QString path = selectedFiles().value(0);
    const QFileInfo chosen(path);
    // For example, an existing "Mail.mbox" folder is emitted and the dialog closes; calling
    // `QDialog::accept` skips the file dialog's navigation into that folder.
    if (chosen.isDir() && chosen.suffix() == defaultSuffix()) {
        emit fileSelected(path);
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
}
