#pragma once

#include "browser/TDWDataSet.h"

#include <QAbstractItemModel>
#include <QHash>

#include <memory>
#include <vector>

class TDWEngineContext;

// The item list's rows as the view reads them: the page of one data set, its
// columns "read", "name", "type_or_who", "date" and "status", and below each
// grouping row (a folder) the children of its item. Children are asked for
// (childrenWanted) the first time the row is expanded or asked for and come
// back whole (setChildren); meanwhile the row holds one "Loading…" row. An
// answer for rows that a new data set has replaced is dropped. Header clicks
// ask for a new fetch order (the data set fetched in that order replaces this
// one); the rows are never sorted here.
class TDWItemListModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column { ReadColumn, NameColumn, TypeOrWhoColumn, DateColumn, StatusColumn, ColumnCount };
    enum Role { ExtensionRole = Qt::UserRole + 1, IsGroupingRole, PersistentIdRole };

    explicit TDWItemListModel(const TDWEngineContext &engine, QObject *parent = nullptr);
    ~TDWItemListModel() override;

    // Replaces the rows (none for a null data set) and forgets every child.
    void setDataSet(std::shared_ptr<TDWDataSet> dataSet);
    const std::shared_ptr<TDWDataSet> &dataSet() const { return m_dataSet; }
    // The header texts of the node's service: mail (or a search) or the rest.
    void setHeaders(const QString &typeOrWho, const QString &name, const QString &date);
    static QString columnKey(int column);

    // The item row at the index; null for the "Loading…" row.
    const TDWItemRow *rowAt(const QModelIndex &index) const;
    // Whether the row's children came (not after a failed load, which leaves it with none).
    bool childrenLoaded(const QModelIndex &index) const;
    // The children asked for as `request` (null: they could not be loaded);
    // dropped when the rows have been replaced since.
    void setChildren(quint64 request, const std::shared_ptr<TDWDataSet> &children);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order) override;

signals:
    void sortRequested(int column, Qt::SortOrder order);
    // The children of `row` are wanted: answer with setChildren(request, …).
    void childrenWanted(quint64 request, const TDWItemRow &row);
    // The children of `parent` came, or could not be loaded.
    void childrenArrived(const QModelIndex &parent);

private:
    struct Node;

    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(const Node *node) const;
    const TDWItemRow &rowOf(const Node *node) const;
    // A row whose item is also one of its ancestors: never expanded, so a
    // folder that holds itself cannot open for ever.
    bool repeatsAnAncestor(const Node *node) const;
    bool expandable(const Node *node) const;
    void attach(Node *node, std::shared_ptr<TDWDataSet> set);

    const TDWEngineContext &m_engine;
    std::shared_ptr<TDWDataSet> m_dataSet;
    std::unique_ptr<Node> m_root;
    // The rows waiting for their children, by request.
    QHash<quint64, Node *> m_loading;
    quint64 m_lastRequest = 0;
    QString m_headers[ColumnCount];
};
