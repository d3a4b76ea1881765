#pragma once

#include <QString>

class QFileDialog;

namespace tdwtest {

// Puts `path` in a file dialog as a user who types it would: the dialog goes
// to the path's folder and its name field holds the last component, so the
// dialog's answer is `path` once accepted. QFileDialog::selectFile leaves the
// name field alone while it has focus, and finds names only once the folder's
// listing has been read in the background: neither may hold when a test answers.
void enterPath(QFileDialog *dialog, const QString &path);

} // namespace tdwtest
