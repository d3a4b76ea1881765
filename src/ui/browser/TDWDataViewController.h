#pragma once

#include "browser/TDWItemListRequest.h"
#include "browser/TDWTreeNode.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "ui/browser/TDWDataView.h"
#include "ui/browser/TDWHistoryViewController.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QToolButton;
class QTreeView;
class QWidget;
class TDWEngineContext;
class TDWItemListActions;
class TDWItemListModel;
class TDWOperationQueue;
class TDWPreviewWindowController;
class TDWRetrievingProgressIndicatorController;

// The item list of the browser: the revisions of the selected tree entry (or
// of a search) at the snapshot shown, a page of 1000 at a time, with the count
// text or the pager under it and the retrieval overlay in its place when the
// service has nothing to show. Every build is a request taken on the main
// thread and run on one serial worker; a newer request drops the waiting ones
// and makes the running one's result stale, so quick clicks end on the last
// selection and a sort change during a build ends in the header's order.
// A selection change that closely follows another (the keys moving through
// the source list) empties the list at once and builds when the changes pause.
// The children of a folder row load on the same worker when it is first
// expanded; a new build makes their answer stale. Nothing on the worker waits
// for the main thread.
class TDWDataViewController : public QObject
{
    Q_OBJECT

public:
    explicit TDWDataViewController(const TDWEngineContext &engine, QObject *parent = nullptr);
    ~TDWDataViewController() override;

    // The list with its count text, pager and overlay; owned by whoever places it.
    QWidget *view() const { return m_view; }
    TDWDataView *listView() const { return m_list; }
    // The commands of the list's rows.
    TDWItemListActions *actions() const { return m_actions; }
    // The revision history of the row's item, in its own tool window; the one
    // open before closes.
    TDWHistoryViewController *showHistoryFor(const TDWItemRow &row);
    TDWHistoryViewController *history() const { return m_history; }
    void closeHistory();
    TDWItemListModel *model() const { return m_model; }
    TDWRetrievingProgressIndicatorController *overlay() const { return m_overlay; }
    bool overlayShown() const;
    QString countText() const;
    QString pagerText() const;
    bool pagerShown() const;
    qint64 pageNum() const { return m_pageNum; }
    bool building() const { return m_building; }
    // Builds run on the worker so far (not those dropped before they started).
    int buildsRun() const { return m_buildsRun->load(); }
    // Loads of a row's children asked of the worker so far.
    int childLoadsAsked() const { return m_childLoadsAsked; }
    const TDWTreeNode::Ptr &currentNode() const { return m_node; }
    // The preview command's button: enabled with one backed-up row selected.
    QToolButton *quickLookButton() const { return m_quickLookButton; }
    // The preview window once a preview was asked for, else null.
    TDWPreviewWindowController *previewWindow() const { return m_preview; }

    // The search field whose text `enterSearchField` reads; emptied by a new selection.
    void setSearchField(QLineEdit *field);
    void changeSelectionToUsername(const QString &username, const TDWTreeNode::Ptr &node, const QDateTime &snapshotDate);
    // The search field's text changed: a search over the account, or the node's list again when empty.
    void enterSearchField(const QString &text);
    // The list follows the item list notifications; a closed window stops it.
    void addAsObserver();
    void removeAsObserver();
    // Forgets the account, drops every build and shows nothing.
    void clearData();
    void goToPage(qint64 pageNum);
    void sortBy(int column, Qt::SortOrder order);
    // Previews the selected row in the preview window.
    void previewSelection();
    // The preview command (Space, the Preview button): closes the preview
    // when it is open, else previews the selected row.
    void togglePreview();
    // Opens the row's best backed-up revision (a double click on a row that
    // holds no others); tells the user when none is backed up.
    void openRow(const QModelIndex &index);

private:
    // The node whose rows the list shows: none while a search is shown, which
    // spans every service of the account.
    TDWTreeNode::Ptr listedNode() const;
    // Shows the list gathering and makes every build asked for before stale; the new generation.
    quint64 beginGathering();
    void startBuild();
    void apply(quint64 generation, const TDWItemListRequest::Result &result);
    void loadChildren(quint64 request, const TDWItemRow &row);
    void showRows();
    // The count text: the rows the list shows, expanded children included.
    void updateCountText();
    qint64 shownRows(const QModelIndex &parent) const;
    void setHeadersFor(const TDWTreeNode *node);
    void docListRefresh(const TDWNotification &notification);
    void setOverlayShown(bool shown);
    // Enables the preview command for the selection, and shows the selected
    // row in an open preview (or closes it when the selection cannot be previewed).
    void selectionChanged();
    // The revision of the selection's one row when it can be previewed, else null.
    TDWManagedObjectID selectedRevision() const;
    // The preview window, made when first wanted.
    TDWPreviewWindowController *preview();

    const TDWEngineContext &m_engine;
    // Deleted with the window it is placed in, or here when it never was.
    QPointer<QWidget> m_view;
    QStackedWidget *m_stack;
    TDWDataView *m_list;
    TDWItemListActions *m_actions;
    QPointer<TDWHistoryViewController> m_history;
    TDWItemListModel *m_model;
    QLabel *m_countLabel;
    QWidget *m_pager;
    QToolButton *m_previous;
    QLabel *m_pageLabel;
    QToolButton *m_next;
    QProgressBar *m_spinner;
    QToolButton *m_quickLookButton;
    TDWPreviewWindowController *m_preview = nullptr;
    // Escape in the list: enabled while the preview is open.
    QAction *m_closePreviewAction;
    // The revision selected for the preview last (selectedRevision).
    TDWManagedObjectID m_selectedRevision;
    bool m_previewButtonUpdatePending = false;
    QLineEdit *m_searchField = nullptr;
    TDWRetrievingProgressIndicatorController *m_overlay;
    TDWOperationQueue *m_queue;

    QString m_username;
    TDWTreeNode::Ptr m_node;
    QDateTime m_snapshotDate;
    qint64 m_pageNum = 0;
    QString m_searchText;
    int m_sortColumn;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
    bool m_hideWhileGathering = false;
    bool m_building = false;
    // A selection change that closely followed another builds when this fires.
    QTimer m_buildSoon;
    QElapsedTimer m_sinceSelectionChange;
    quint64 m_generation = 0;
    // The newest generation asked for, read by the worker to skip overtaken builds.
    std::shared_ptr<std::atomic<quint64>> m_latest;
    std::shared_ptr<std::atomic<int>> m_buildsRun;
    int m_childLoadsAsked = 0;
    QList<TDWNotificationCenter::Token> m_observers;
};
