/*
 * Styles source tree rows: top-level rows become bold uppercase headers at 0.85 of the font size
 * in the placeholder colour, without an icon. Child rows get the icon named by the model's
 * icon-name role and, when the indent role is set, an extra 12-pixel left inset.
 */
#include "ui/TDWSourceListDelegate.h"

#include "browser/TDWSourceTreeModel.h"
#include "ui/TDWFileIcons.h"

void TDWSourceListDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideRight;
    if (!index.parent().isValid()) {
        option->font.setBold(true);
        option->font.setCapitalization(QFont::AllUppercase);
        option->font.setPointSizeF(option->font.pointSizeF() * 0.85);
        option->palette.setColor(QPalette::Text, option->palette.color(QPalette::PlaceholderText));
        return;
    }
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->icon = TDWFileIcons::shared().iconNamed(index.data(TDWSourceTreeModel::IconNameRole).toString());
    if (index.data(TDWSourceTreeModel::IndentRole).toBool())
        option->rect.adjust(12, 0, 0, 0);
}
