#pragma once

#include <QStyledItemDelegate>

class TDWEngineContext;

// Paints the source list's rows: section headings as small grey capitals,
// entries with their icon (looked up by the entry's icon name) and title,
// indented one step when the entry says so.
class TDWSourceListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    TDWSourceListDelegate(const TDWEngineContext &engine, QObject *parent);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    const TDWEngineContext &m_engine;
};
