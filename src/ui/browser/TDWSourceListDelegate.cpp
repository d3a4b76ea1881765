/*
 * Styles and paints the source list's rows. initStyleOption turns top-level rows into small grey
 * capitals and gives other rows their icon. paint draws indented rows itself, in two passes.
 */
#include "ui/browser/TDWSourceListDelegate.h"

#include "browser/TDWSourceTreeModel.h"
#include "common/TDWEngineContext.h"
#include "ui/browser/TDWFileIcons.h"

#include <QApplication>
#include <QPainter>

namespace {

constexpr int IndentStep = 12;

} // namespace

TDWSourceListDelegate::TDWSourceListDelegate(const TDWEngineContext &engine, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_engine(engine)
{
}

void TDWSourceListDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideRight;
    // A row with no valid parent is a section heading, and it returns before the icon lookup.
    if (!index.parent().isValid()) {
        option->font.setBold(true);
        option->font.setCapitalization(QFont::AllUppercase);
        // Scaled to 85%, so a 13-point font becomes 11.05 points.
        option->font.setPointSizeF(option->font.pointSizeF() * 0.85);
        option->palette.setColor(QPalette::Text, option->palette.color(QPalette::PlaceholderText));
        return;
    }
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->icon = m_engine.part<TDWFileIcons>().iconNamed(index.data(TDWSourceTreeModel::IconNameRole).toString());
}

void TDWSourceListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.data(TDWSourceTreeModel::IndentRole).toBool()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The selection spans the whole row; icon and title move one step right.
    QStyleOptionViewItem cell = option;
    // Filled here because drawing through the style skips the base paint, which would otherwise
    // fill it; without this the row would have no text or icon.
    initStyleOption(&cell, index);
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, widget);
    // Only the content pass sees the narrower rect: in a 200-pixel row, the icon and title take
    // the right 188 pixels.
    cell.rect.adjust(IndentStep, 0, 0, 0);
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
}
