#pragma once

#include "browser/TDWTreeNode.h"
#include "restore/TDWGmailRestoreRequest.h"
#include "restore/TDWMailboxFormat.h"
#include "platform/predicate/TDWPredicate.h"

#include <QDateTime>
#include <QHash>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QMimeData;
class QWidget;
class TDWEngineContext;
class TDWRecoveryUserOperation;
class TDWSourceListView;
class TDWSourceViewController;

// The commands of the browser's source tree: each entry's context menu, the
// mailbox restore of a mail entry (from a menu or by dragging it out), the
// Reader exports (subscriptions as OPML, saved articles as bookmarks files),
// and the validation of the menu items that target the tree, in the context
// menu and in the application's menus. A menu item is known by its object
// name, the command it sends ("restoreAsMailbox:"). Restores and exports
// leave for the application's restore queue; an export takes the account and
// snapshot date when the user confirms it, so nothing done in the window
// afterwards changes the file written.
class TDWSourceTreeCommands : public QObject
{
    Q_OBJECT

public:
    TDWSourceTreeCommands(const TDWEngineContext &engine, TDWSourceViewController *tree, TDWSourceListView *list, QWidget *window,
                          QObject *parent = nullptr);

    // Whether `selector` names one of the tree's commands.
    static bool handles(const QString &selector);

    // The context menu of `entry` (a mail or Reader entry; null for any
    // other), owned by the caller. The entry is selected first, so that the
    // command acts on the entry clicked.
    QMenu *menuForEntry(const TDWTreeNode::Ptr &entry);
    // Whether `item` is enabled now; titles the items that name the selection.
    bool validateMenuItem(QAction *item) const;
    // Enables and titles the items of one menu, asking the store about each
    // service once for all of them.
    void validateMenuItems(const QList<QAction *> &items) const;
    // Runs the command `selector`; `item` is the menu item that sent it.
    void perform(const QString &selector, QAction *item = nullptr);

    // Asks where to restore the selected mail entry as a mailbox, then restores it.
    void restoreAsMailbox();
    // Restores the selected mail entry as a mailbox of the format at `path`;
    // with `replace`, what is there is replaced once the restore succeeded.
    // "Restore to Gmail…": the selected mail entry as it stood at the date
    // shown, into the account the user confirms.
    void restoreToGmail();
    void restoreSelectionToMailbox(const QString &path, bool replace, TDWMailboxFormat format = TDWMailboxFormat::MailboxFolder);
    // The same for `entry`, whatever is selected.
    void restoreEntryToMailbox(const TDWTreeNode::Ptr &entry, const QString &path, bool replace,
                               TDWMailboxFormat format = TDWMailboxFormat::MailboxFolder);

    // What a drag of `entry` out of the tree carries (owned by the caller),
    // or null when the entry cannot be dragged: only one mail entry of a
    // service backed up in the state shown, and not one too large to drag.
    QMimeData *mimeDataForDrag(const TDWTreeNode::Ptr &entry);

    // The Reader exports: each asks where to write, then writes on the restore queue.
    void exportFeedsAsOpml();
    // The saved articles of one list: the current rule of the state shown
    // for the account's articles, and `component`.
    void exportBookmarksOfList(const QString &label, const TDWPredicate &component);
    void exportAllSavedReaderArticles();
    // The selected entry, when it is an article tag.
    void exportCurrentTag();
    void exportTag(const TDWTreeNode::Ptr &entry);

signals:
    // A restore for the application's restore queue.
    void recoveryRequested(const std::shared_ptr<TDWRecoveryUserOperation> &request);
    // A confirmed restore into a mail account, for the application to start.
    void gmailRestoreRequested(const TDWGmailRestoreRequest &request);
    // Work for the application's restore queue.
    void recoveryBlockRequested(const std::function<void()> &block);

private:
    TDWTreeNode::Ptr selectedEntry() const;
    // `hasItemList` keeps the answers of one validation, by service.
    bool validateMenuItem(QAction *item, QHash<QString, bool> &hasItemList) const;
    QAction *addItem(QMenu *menu, const QString &title, const char *selector);
    void addReaderItems(QMenu *menu, const TDWTreeNode::Ptr &entry);
    // Writes an export at `path` for the account and date; false on failure.
    using Writer = std::function<bool(const QString &path, const QString &username, const QDateTime &snapshotDate)>;
    // Asks for the file with a save dialog proposing `name`; once confirmed,
    // `write` runs on the restore queue and a failure shows `failure`.
    void askForExport(const QString &name, const QString &suffix, Writer write, const QString &failure);
    void showError(const QString &message) const;

    const TDWEngineContext &m_engine;
    TDWSourceViewController *m_tree;
    TDWSourceListView *m_list;
    QPointer<QWidget> m_window;
};
