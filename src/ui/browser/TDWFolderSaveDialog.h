#pragma once

#include <QFileDialog>

// A window-modal save dialog for a name that becomes a folder (a ".mbox"
// mailbox). The widget dialog opens a folder whose name is chosen, so an
// existing folder with the dialog's suffix is taken as the choice instead,
// and the caller asks whether to replace it; the dialog never asks itself.
class TDWFolderSaveDialog : public QFileDialog
{
    Q_OBJECT

public:
    TDWFolderSaveDialog(QWidget *parent, const QString &caption, const QString &suffix);

    void accept() override;
};
