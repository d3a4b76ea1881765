/*
 * Builds the first-run settings page as a widget and wires its buttons straight to the owning
 * first-time controller: Continue calls doneInitConfigView, Cancel calls cancel, and Return in the
 * address field clicks Continue. The controller reads the choices back through emailAddress and
 * startAtLogin. The page widget is shown and disposed of through TDWContentView.
 */
#include "ui/firstrun/TDWInitConfigViewController.h"

#include "ui/firstrun/TDWFirstTimeUserController.h"
#include "ui/common/TDWContentView.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

TDWInitConfigViewController::TDWInitConfigViewController(TDWFirstTimeUserController *firstTimeUserController, QObject *parent)
    : QObject(parent)
    , m_firstTimeUserController(firstTimeUserController)
    , m_view(new QWidget)
{
    auto *intro = new QLabel(tr("Tidewell keeps a local, versioned backup of your Google accounts. "
                                "Choose a few settings, then add your first account."));
    intro->setWordWrap(true);

    m_emailAddressField = new QLineEdit;
    m_emailAddressField->setObjectName(QStringLiteral("emailAddress"));
    m_emailAddressField->setPlaceholderText(tr("Optional: your e-mail address for news about Tidewell"));

    m_startAtLogin = new QRadioButton(tr("Start Tidewell when I log in"));
    m_startAtLogin->setObjectName(QStringLiteral("startAtLogin"));
    auto *dontStartAtLogin = new QRadioButton(tr("Start Tidewell only when I open it"));
    dontStartAtLogin->setObjectName(QStringLiteral("dontStartAtLogin"));
    // The group belongs to the view, so it goes with it, and it ties the two choices together as
    // one exclusive pair.
    auto *loginGroup = new QButtonGroup(m_view);
    loginGroup->addButton(m_startAtLogin);
    loginGroup->addButton(dontStartAtLogin);
    m_startAtLogin->setChecked(true);

    auto *form = new QFormLayout;
    form->addRow(tr("E-mail address:"), m_emailAddressField);
    form->addRow(tr("At login:"), m_startAtLogin);
    // The empty label puts the second choice in the field column, under the first.
    form->addRow(QString(), dontStartAtLogin);

    auto *buttons = new QDialogButtonBox;
    QPushButton *continueButton = buttons->addButton(tr("Continue"), QDialogButtonBox::AcceptRole);
    continueButton->setObjectName(QStringLiteral("continue"));
    continueButton->setDefault(true);
    QPushButton *cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    // The first-time controller's Escape handling finds this button on the current page by the
    // name "cancel".
    cancelButton->setObjectName(QStringLiteral("cancel"));
    connect(continueButton, &QPushButton::clicked, m_firstTimeUserController, &TDWFirstTimeUserController::doneInitConfigView);
    connect(cancelButton, &QPushButton::clicked, m_firstTimeUserController, &TDWFirstTimeUserController::cancel);
    connect(m_emailAddressField, &QLineEdit::returnPressed, continueButton, &QPushButton::click);

    auto *layout = new QVBoxLayout(m_view);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addStretch();
    layout->addWidget(buttons);
}

TDWInitConfigViewController::~TDWInitConfigViewController()
{
    // m_view is a QPointer, so this passes null when the view has already been deleted elsewhere.
    TDWContentView::dispose(m_view.data());
}

QString TDWInitConfigViewController::emailAddress() const
{
    // The text is trimmed and then kept only when it holds "@". For example, "  a@b " gives "a@b",
    // while "ab" gives an empty string.
    const QString typed = m_emailAddressField->text().trimmed();
    return typed.contains(QLatin1Char('@')) ? typed : QString();
}

bool TDWInitConfigViewController::startAtLogin() const
{
    return m_startAtLogin->isChecked();
}
