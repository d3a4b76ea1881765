/*
 * A row widget that shows the username in bold, a services line below it and an edit button
 * spanning both lines at the right; the button emits editClicked with the username given at
 * construction. updateColours recomputes both text colours from the alert flag, the selection flag
 * and the current palette whenever either flag or the palette changes.
 */
#include "prefs/TDWAccountPrefCellView.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QToolButton>

TDWAccountPrefCellView::TDWAccountPrefCellView(const QString &username, QWidget *parent)
    : QWidget(parent)
    , m_objectValue(username)
    , m_accountUsernameField(new QLabel(username))
    , m_servicesField(new QLabel)
    , m_editButton(new QToolButton)
{
    setObjectName(QStringLiteral("accountrow"));
    m_accountUsernameField->setObjectName(QStringLiteral("accountUsernameField"));
    m_accountUsernameField->setTextFormat(Qt::PlainText);
    m_servicesField->setObjectName(QStringLiteral("servicesField"));
    m_editButton->setObjectName(QStringLiteral("editButton"));
    QFont bold = m_accountUsernameField->font();
    bold.setBold(true);
    m_accountUsernameField->setFont(bold);
    m_editButton->setText(tr("Edit…"));
    m_editButton->setAutoRaise(true);
    // Emits the username stored at construction, not whatever the label shows.
    connect(m_editButton, &QToolButton::clicked, this, [this] { emit editClicked(m_objectValue); });

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setVerticalSpacing(2);
    layout->addWidget(m_accountUsernameField, 0, 0);
    layout->addWidget(m_servicesField, 1, 0);
    layout->addWidget(m_editButton, 0, 1, 2, 1, Qt::AlignVCenter);
    // Only column 0 stretches, so the button keeps its own width at the right edge.
    layout->setColumnStretch(0, 1);
    updateColours();
}

void TDWAccountPrefCellView::setServicesText(const QString &text, bool alert)
{
    m_alert = alert;
    m_servicesField->setText(text);
    updateColours();
}

void TDWAccountPrefCellView::setSelected(bool selected)
{
    m_selected = selected;
    updateColours();
}

void TDWAccountPrefCellView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The desktop's colours changed: the lines follow.
    if (event->type() == QEvent::PaletteChange)
        updateColours();
}

void TDWAccountPrefCellView::updateColours()
{
    const QColor highlighted = palette().color(QPalette::HighlightedText);
    QPalette services = m_servicesField->palette();
    // Selection overrides the alert: red shows only on an unselected row.
    services.setColor(QPalette::WindowText, m_selected ? highlighted : m_alert ? QColor(Qt::red) : QColor(0x80, 0x80, 0x80));
    m_servicesField->setPalette(services);
    QPalette address = m_accountUsernameField->palette();
    address.setColor(QPalette::WindowText, m_selected ? highlighted : palette().color(QPalette::WindowText));
    m_accountUsernameField->setPalette(address);
}
