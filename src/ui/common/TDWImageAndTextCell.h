#pragma once

#include <QStyledItemDelegate>

// A list cell of an icon and one line of text, the text elided in the middle
// when the column is too narrow; hovering over an elided text shows it whole.
class TDWImageAndTextCell : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The text as the cell shows it in `width` pixels of text.
    static QString displayedText(const QString &text, const QFontMetrics &metrics, int width);
    // The tooltip for the cell at `index` in `option`'s rectangle: the whole text when elided, else empty.
    QString toolTipFor(const QStyleOptionViewItem &option, const QModelIndex &index) const;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option, const QModelIndex &index) override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
