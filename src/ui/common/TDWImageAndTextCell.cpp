/*
 * Elides cell text in the middle and shows the whole text as a tooltip only when it does not fit.
 * initStyleOption sets the painting mode, and toolTipFor redoes the same elision with
 * displayedText to decide whether anything was cut.
 */
#include "ui/common/TDWImageAndTextCell.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

QString TDWImageAndTextCell::displayedText(const QString &text, const QFontMetrics &metrics, int width)
{
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

void TDWImageAndTextCell::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Keeps the painted text in step with displayedText, which toolTipFor compares against.
    option->textElideMode = Qt::ElideMiddle;
}

QString TDWImageAndTextCell::toolTipFor(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QStyle *style = cell.widget ? cell.widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget);
    // The style keeps a margin on each side of the text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
    const int width = textRect.width() - 2 * margin;
    // Unchanged elided text means it fits, so the result is empty and no tooltip shows.
    return displayedText(cell.text, cell.fontMetrics, width) == cell.text ? QString() : cell.text;
}

bool TDWImageAndTextCell::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString tip = toolTipFor(option, index);
    // Hides a tooltip left over from a previous cell whose text was elided.
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), tip, view, option.rect);
    // The tooltip event is consumed even when nothing is shown, so the base delegate does not show
    // its own.
    return true;
}
