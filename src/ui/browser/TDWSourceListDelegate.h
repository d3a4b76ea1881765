#pragma once

#include <QStyledItemDelegate>

// Paints the source list's rows: section headings as small grey capitals,
// entries with their icon (looked up by the entry's icon name) and title,
// indented one step when the entry says so.
class TDWSourceListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
