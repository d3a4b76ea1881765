#pragma once

#include "browser/TDWDataSet.h"

#include <QAbstractTableModel>

#include <memory>

// The item list's rows as the view reads them: the page of one data set, its
// columns "read", "name", "type_or_who", "date" and "status". Header clicks
// ask for a new fetch order (the data set fetched in that order replaces this
// one); the rows are never sorted here.
class TDWItemListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { ReadColumn, NameColumn, TypeOrWhoColumn, DateColumn, StatusColumn, ColumnCount };
    enum Role { ExtensionRole = Qt::UserRole + 1, IsGroupingRole };

    explicit TDWItemListModel(QObject *parent = nullptr);

    // Replaces the rows (none for a null data set).
    void setDataSet(std::shared_ptr<TDWDataSet> dataSet);
    const std::shared_ptr<TDWDataSet> &dataSet() const { return m_dataSet; }
    // The header texts of the node's service: mail (or a search) or the rest.
    void setHeaders(const QString &typeOrWho, const QString &name, const QString &date);
    static QString columnKey(int column);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order) override;

signals:
    void sortRequested(int column, Qt::SortOrder order);

private:
    void rowsRefreshed();

    std::shared_ptr<TDWDataSet> m_dataSet;
    QString m_headers[ColumnCount];
};
