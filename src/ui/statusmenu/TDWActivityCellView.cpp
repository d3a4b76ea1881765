/*
 * A row widget that stacks a main label, a progress bar and a smaller second label, in that order.
 * Callers fill the labels and switch the bar between a spinning, rangeless state and a fraction
 * counted in BarSteps.
 */
#include "ui/statusmenu/TDWActivityCellView.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// Steps of a determinate bar: fine enough for a fraction of the mail list.
constexpr int BarSteps = 1000;
} // namespace

TDWActivityCellView::TDWActivityCellView(QWidget *parent)
    : QWidget(parent)
    , m_primaryTextField(new QLabel(this))
    , m_secondaryTextField(new QLabel(this))
    , m_progressIndicator(new QProgressBar(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(2);
    // The lines quote account names and item titles: shown as written.
    m_primaryTextField->setTextFormat(Qt::PlainText);
    m_secondaryTextField->setTextFormat(Qt::PlainText);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setMaximumHeight(12);
    QFont small = m_secondaryTextField->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_secondaryTextField->setFont(small);
    layout->addWidget(m_primaryTextField);
    layout->addWidget(m_progressIndicator);
    layout->addWidget(m_secondaryTextField);
    layout->addStretch();
    // A new cell starts spinning, so it shows activity until it is given an amount.
    setIndeterminate();
}

bool TDWActivityCellView::isIndeterminate() const
{
    // A range of 0 to 0 is how QProgressBar spins. setDeterminate's range of 0 to BarSteps ends
    // that state.
    return m_progressIndicator->minimum() == 0 && m_progressIndicator->maximum() == 0;
}

void TDWActivityCellView::setIndeterminate()
{
    m_progressIndicator->setRange(0, 0);
}

void TDWActivityCellView::setDeterminate(double value, double maximum)
{
    m_progressIndicator->setRange(0, BarSteps);
    // A zero or negative maximum gives an empty bar instead of dividing by it, and values out of
    // range are clamped. For example, 3 of 8 gives 0.375, which is 375 steps, and 9 of 8 gives the
    // full 1000.
    const double fraction = maximum > 0 ? std::clamp(value / maximum, 0.0, 1.0) : 0.0;
    m_progressIndicator->setValue(int(std::lround(fraction * BarSteps)));
}
