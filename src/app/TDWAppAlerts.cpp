/*
 * Asks the user, through modal message boxes, whether to quit and whether to start at login. The
 * clicked button and the "Do not ask again" box become TDWAppPrompts answers, and errors go to the
 * shared error alert. Both questions share the title, icon and modality that prepare() sets, and
 * each gets the same check box.
 */
#include "app/TDWAppAlerts.h"

#include "ui/common/BKSErrorAlerts.h"

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The "do not ask again" box, in the small size of a secondary control.
QCheckBox *suppressionCheckBox(QMessageBox &alert)
{
    // The box has no parent when made; setCheckBox below puts it in the alert, which owns it from
    // then on.
    auto *box = new QCheckBox(QCoreApplication::translate("TDWAppAlerts", "Do not ask again"));
    QFont font = box->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    box->setFont(font);
    alert.setCheckBox(box);
    return box;
}

void prepare(QMessageBox &alert, const QString &message, const QString &informativeText)
{
    alert.setIcon(QMessageBox::Question);
    alert.setWindowTitle(QStringLiteral("Tidewell"));
    alert.setText(message);
    alert.setInformativeText(informativeText);
    // Application-modal, so no other window of the program takes input until the user answers.
    alert.setWindowModality(Qt::ApplicationModal);
}

} // namespace

TDWAppPrompts::QuitAnswer TDWAppAlerts::askToQuit(bool offerStartAtLogin)
{
    QMessageBox alert;
    prepare(alert, QCoreApplication::translate("TDWAppAlerts", "Quit Tidewell?"),
            QCoreApplication::translate("TDWAppAlerts", "Tidewell only backs up your data when it is running."));
    QPushButton *quit = alert.addButton(QCoreApplication::translate("TDWAppAlerts", "Quit"), QMessageBox::AcceptRole);
    QPushButton *dontQuit = alert.addButton(QCoreApplication::translate("TDWAppAlerts", "Don't Quit"), QMessageBox::RejectRole);
    QPushButton *startAtLogin = nullptr;
    if (offerStartAtLogin)
        startAtLogin = alert.addButton(QCoreApplication::translate("TDWAppAlerts", "Quit, but Start Tidewell at Login"), QMessageBox::ActionRole);
    // Return picks Quit, the first choice offered.
    alert.setDefaultButton(quit);
    // Escape means "do not": it never quits or adds a login item.
    alert.setEscapeButton(dontQuit);
    QCheckBox *suppress = suppressionCheckBox(alert);
    alert.exec();

    // Don't Quit, Escape or closing the box leave the answer at its defaults.
    QuitAnswer answer;
    if (alert.clickedButton() == quit) {
        answer.choice = QuitChoice::Quit;
        // The box counts only with a plain Quit. Choosing to quit and start at login does not
        // record it.
        answer.suppress = suppress->isChecked();
    } else if (startAtLogin && alert.clickedButton() == startAtLogin) {
        answer.choice = QuitChoice::QuitAndStartAtLogin;
    }
    return answer;
}

TDWAppPrompts::StartAtLoginAnswer TDWAppAlerts::askToStartAtLogin()
{
    QMessageBox alert;
    prepare(alert, QCoreApplication::translate("TDWAppAlerts", "Start Tidewell at Login?"),
            QCoreApplication::translate("TDWAppAlerts",
                                        "Tidewell only backs up your data when it is running.  Do you want Tidewell to start automatically upon login?"));
    QPushButton *noThanks = alert.addButton(QCoreApplication::translate("TDWAppAlerts", "No thanks"), QMessageBox::RejectRole);
    QPushButton *startAtLogin = alert.addButton(QCoreApplication::translate("TDWAppAlerts", "Start Tidewell at Login"), QMessageBox::AcceptRole);
    // Both Return and Escape decline, so the login item is added only by an explicit click.
    alert.setDefaultButton(noThanks);
    alert.setEscapeButton(noThanks);
    QCheckBox *suppress = suppressionCheckBox(alert);
    alert.exec();

    StartAtLoginAnswer answer;
    if (alert.clickedButton() == startAtLogin)
        answer.choice = StartAtLoginChoice::StartAtLogin;
    else
        answer.suppress = suppress->isChecked();
    return answer;
}

void TDWAppAlerts::showError(const QString &message)
{
    BKSErrorAlerts::showError(message);
}
