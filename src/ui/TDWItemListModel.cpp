/*
 * Presents one TDWDataSet as a flat five-column table: rows and cells come from the data set's
 * items, and headers come from a fixed array whose texts are set per service. Sorting is never
 * done here; a header click is passed on as sortRequested. When the data set refreshes its rows,
 * every cell is reported as changed.
 */
#include "ui/TDWItemListModel.h"

#include "ui/TDWFileIcons.h"

#include <QColor>

TDWItemListModel::TDWItemListModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    // The read column has a blank header.
    m_headers[ReadColumn] = QString();
    m_headers[StatusColumn] = tr("Status");
    setHeaders(tr("Type"), tr("Name"), tr("Last Modified"));
}

// The model is reset around the swap, and the old data set's connections to this model are cut so
// that its refreshes stop reaching the view.
void TDWItemListModel::setDataSet(std::shared_ptr<TDWDataSet> dataSet)
{
    beginResetModel();
    if (m_dataSet)
        disconnect(m_dataSet.get(), nullptr, this, nullptr);
    m_dataSet = std::move(dataSet);
    if (m_dataSet)
        connect(m_dataSet.get(), &TDWDataSet::rowsRefreshed, this, &TDWItemListModel::rowsRefreshed);
    endResetModel();
}

void TDWItemListModel::setHeaders(const QString &typeOrWho, const QString &name, const QString &date)
{
    m_headers[TypeOrWhoColumn] = typeOrWho;
    m_headers[NameColumn] = name;
    m_headers[DateColumn] = date;
    // Re-announces every column, even though only three header texts change.
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

// Any column not listed, including DateColumn, maps to "date".
QString TDWItemListModel::columnKey(int column)
{
    switch (column) {
    case ReadColumn: return QStringLiteral("read");
    case NameColumn: return QStringLiteral("name");
    case TypeOrWhoColumn: return QStringLiteral("type_or_who");
    case StatusColumn: return QStringLiteral("status");
    default: return QStringLiteral("date");
    }
}

int TDWItemListModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no children, and a null data set gives no rows.
    return parent.isValid() || !m_dataSet ? 0 : int(m_dataSet->itemCount());
}

int TDWItemListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TDWItemListModel::data(const QModelIndex &index, int role) const
{
    // Guards against rows the data set no longer has.
    if (!index.isValid() || !m_dataSet || index.row() >= m_dataSet->itemCount())
        return {};
    const TDWItemRow &row = m_dataSet->itemAtIndex(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ReadColumn: return row.read;
        case NameColumn: return row.name;
        case TypeOrWhoColumn: return row.typeOrWho;
        case DateColumn: return row.date;
        case StatusColumn: return row.status;
        }
        return {};
    case Qt::DecorationRole:
        // Only the name column carries an icon.
        return index.column() == NameColumn ? QVariant(TDWFileIcons::shared().iconForItem(row.ext, row.isGrouping)) : QVariant();
    case Qt::ForegroundRole:
        // The status column is drawn in red for rows flagged statusRed.
        return index.column() == StatusColumn && row.statusRed ? QVariant(QColor(Qt::red)) : QVariant();
    case ExtensionRole:
        return row.ext;
    case IsGroupingRole:
        return row.isGrouping;
    }
    return {};
}

QVariant TDWItemListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    return m_headers[section];
}

// The rows stay in place; whoever handles sortRequested fetches a data set in the new order.
void TDWItemListModel::sort(int column, Qt::SortOrder order)
{
    emit sortRequested(column, order);
}

void TDWItemListModel::rowsRefreshed()
{
    // The row count is left unchanged, so views repaint the existing rows in place.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}
