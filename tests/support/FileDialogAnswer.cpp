/*
 * Types a path into a file dialog as a user would, by moving the dialog to the folder and filling
 * its name field.
 */
#include "FileDialogAnswer.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace tdwtest {

void enterPath(QFileDialog *dialog, const QString &path)
{
    const QFileInfo info(path);
    dialog->setDirectory(info.path());
    // Found by the object name of Qt's own name field; a dialog without one fails the test.
    auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(nameField) << "the dialog has no name field";
    nameField->setText(info.fileName());
}

} // namespace tdwtest
