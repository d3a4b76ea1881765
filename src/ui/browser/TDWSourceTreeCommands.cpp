/*
 * Builds the context menus for the source list's mail and Reader entries, enables and retitles
 * their items, and carries out the chosen commands. Each item's object name is its selector
 * string, and perform dispatches on that string. The commands act on the list's selected entry, so
 * menuForEntry first makes the clicked entry the selection. Restores leave as emitted requests,
 * and exports leave as an emitted block that writes the file and posts any failure to the main
 * thread. A dragged mail entry yields mime data holding a function that builds the restore request
 * for the drop folder.
 */
#include "ui/browser/TDWSourceTreeCommands.h"

#include "browser/TDWNodePredicates.h"
#include "browser/TDWSourceTreeModel.h"
#include "browser/TDWSourceViewController.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileUtils.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "restore/TDWBookmarksFileGenerator.h"
#include "restore/TDWMailboxRestore.h"
#include "restore/TDWOpmlGenerator.h"
#include "ui/common/BKSErrorAlerts.h"
#include "ui/browser/TDWFolderSaveDialog.h"
#include "ui/browser/TDWGmailRestoreDialog.h"
#include "ui/common/TDWMailboxFormatChooser.h"
#include "ui/browser/TDWRestoreMimeData.h"
#include "ui/browser/TDWSourceListView.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Translates in the single context named after the class, so all these strings share one set of
// translations.
QString localized(const char *text)
{
    return QCoreApplication::translate("TDWSourceTreeCommands", text);
}

// Selector strings, stored as each item's object name and compared in handles, validateMenuItem
// and perform. The literals passed to addItem must match them exactly, or the item stays enabled
// and does nothing when chosen.
const QString RestoreAsMailbox = QStringLiteral("restoreAsMailbox:");
const QString RestoreToGmail = QStringLiteral("restoreToGmail:");
const QString ExportFeedsAsOpml = QStringLiteral("exportFeedsAsOpml:");
const QString ExportStarredArticles = QStringLiteral("exportStarredArticles:");
const QString ExportSharedArticles = QStringLiteral("exportSharedArticles:");
const QString ExportLikedArticles = QStringLiteral("exportLikedArticles:");
const QString ExportCurrentTag = QStringLiteral("exportCurrentTag:");
const QString ExportTag = QStringLiteral("exportTag:");
const QString ExportAllSavedReaderArticles = QStringLiteral("exportAllSavedReaderArticles:");

// The Reader exports enabled once the state shown holds Reader data.
const QStringList ReaderListExports = {ExportFeedsAsOpml, ExportStarredArticles, ExportSharedArticles, ExportLikedArticles,
                                       ExportAllSavedReaderArticles};

// A mailbox this large is not restored inside a drag, where the drop target
// waits for it: the menu's restore runs it in the background.
constexpr qint64 MaxDraggedMessages = 5000;

} // namespace

// The tree gives the model, the account and the snapshot date; the list holds the selection that
// is read and changed here; the window parents the dialogs and alerts.
TDWSourceTreeCommands::TDWSourceTreeCommands(const TDWEngineContext &engine, TDWSourceViewController *tree, TDWSourceListView *list, QWidget *window,
                                             QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_tree(tree)
    , m_list(list)
    , m_window(window)
{
}

// True for the selectors validated or performed here.
bool TDWSourceTreeCommands::handles(const QString &selector)
{
    return selector == RestoreAsMailbox || selector == RestoreToGmail || selector == ExportCurrentTag || selector == ExportTag
           || ReaderListExports.contains(selector);
}

// Looked up by persistent id in the current model on each call, so after a rebuild it returns the
// new node; with no selection it returns null.
TDWTreeNode::Ptr TDWSourceTreeCommands::selectedEntry() const
{
    const QString id = m_list->selectedPersistentId();
    return id.isEmpty() ? nullptr : m_tree->model()->nodeForPersistentId(id);
}

QAction *TDWSourceTreeCommands::addItem(QMenu *menu, const QString &title, const char *selector)
{
    // The selector is copied into the handler and also set as the object name, which validation
    // reads.
    QAction *item = menu->addAction(title);
    const QString name = QString::fromLatin1(selector);
    item->setObjectName(name);
    connect(item, &QAction::triggered, this, [this, name, item] { perform(name, item); });
    return item;
}

QMenu *TDWSourceTreeCommands::menuForEntry(const TDWTreeNode::Ptr &entry)
{
    // Null for a missing or non-leaf entry and for any service other than Mail and Reader. The
    // menu has no parent, so the caller owns and deletes it.
    if (!entry || !entry->isLeaf || (entry->service != TDWServiceIds::Mail && entry->service != TDWServiceIds::Reader))
        return nullptr;
    // The command acts on the selection: the entry clicked becomes it.
    if (m_list->selectedPersistentId() != entry->persistentId)
        m_list->selectPersistentId(entry->persistentId);
    // Built only after the selection has moved, because validation below reads the selected entry
    // for titles and enablement.
    auto *menu = new QMenu(localized("Restore"));
    if (entry->service == TDWServiceIds::Reader) {
        addReaderItems(menu, entry);
        validateMenuItems(menu->actions());
        return menu;
    }
    QAction *restore = addItem(menu, localized("Restore “%1” as mailbox…").arg(entry->nodeTitle), "restoreAsMailbox:");
    // The layout is the Mac mail program's; say so where the command is chosen.
    restore->setStatusTip(localized("Restores the messages as a mailbox folder of message files, which mail programs on Linux do not import."));
    restore->setToolTip(restore->statusTip());
    addItem(menu, localized("Restore to Gmail…"), "restoreToGmail:");
    // Needed for the restore item's tooltip to show, since menus hide tooltips by default.
    menu->setToolTipsVisible(true);
    validateMenuItems(menu->actions());
    return menu;
}

// Subscriptions get only the OPML export. Starred, shared, liked and tag entries get their own
// bookmarks export plus the all-articles one. Any other Reader entry gets just the all-articles
// export.
void TDWSourceTreeCommands::addReaderItems(QMenu *menu, const TDWTreeNode::Ptr &entry)
{
    const QString toBookmarks = localized("Export to Bookmarks File…");
    switch (entry->tag) {
    case TDWTreeNode::Subscriptions:
        addItem(menu, localized("Export to OPML file…"), "exportFeedsAsOpml:");
        return;
    case TDWTreeNode::StarredArticles:
        addItem(menu, toBookmarks, "exportStarredArticles:");
        break;
    case TDWTreeNode::SharedArticles:
        addItem(menu, toBookmarks, "exportSharedArticles:");
        break;
    case TDWTreeNode::LikedArticles:
        addItem(menu, toBookmarks, "exportLikedArticles:");
        break;
    case TDWTreeNode::ArticleTag: {
        // This item carries its entry, whatever is selected when it is chosen.
        QAction *item = menu->addAction(toBookmarks);
        // Named ExportTag, which validation leaves enabled; perform has no branch for it, so this
        // connection is its only route.
        item->setObjectName(ExportTag);
        connect(item, &QAction::triggered, this, [this, entry] { exportTag(entry); });
        break;
    }
    default:
        break;
    }
    addItem(menu, localized("Export all saved articles to bookmarks file…"), "exportAllSavedReaderArticles:");
}

// Validates one item with its own empty cache, so each call asks the tree again.
bool TDWSourceTreeCommands::validateMenuItem(QAction *item) const
{
    QHash<QString, bool> hasItemList;
    return validateMenuItem(item, hasItemList);
}

// One cache serves the whole menu: a starred-articles menu holds two Reader exports, and the tree
// is asked about Reader's item list once, not twice.
void TDWSourceTreeCommands::validateMenuItems(const QList<QAction *> &items) const
{
    QHash<QString, bool> hasItemList;
    for (QAction *item : items)
        item->setEnabled(validateMenuItem(item, hasItemList));
}

// Retitles some items as a side effect. The cache maps a service to whether the tree has its item
// list, and it is filled on the first ask.
bool TDWSourceTreeCommands::validateMenuItem(QAction *item, QHash<QString, bool> &hasItemList) const
{
    const auto listed = [this, &hasItemList](const QString &service) {
        auto known = hasItemList.constFind(service);
        if (known == hasItemList.constEnd())
            known = hasItemList.insert(service, m_tree->hasItemListForService(service));
        return *known;
    };
    const QString selector = item->objectName();
    // The restore item names the selected mail leaf, or reads generically otherwise. It is enabled
    // only for such a leaf, and only once Mail's item list exists.
    if (selector == RestoreAsMailbox) {
        const TDWTreeNode::Ptr entry = selectedEntry();
        if (entry && entry->isLeaf && entry->service == TDWServiceIds::Mail)
            item->setText(localized("Restore “%1” as mailbox…").arg(entry->nodeTitle));
        else
            item->setText(localized("Restore as Mailbox…"));
        return entry && entry->isLeaf && entry->service == TDWServiceIds::Mail && listed(TDWServiceIds::Mail);
    }
    // Same test as the mailbox restore, except that the entry also needs a store, which the
    // message count reads.
    if (selector == RestoreToGmail) {
        const TDWTreeNode::Ptr entry = selectedEntry();
        return entry && entry->isLeaf && entry->service == TDWServiceIds::Mail && entry->store && listed(TDWServiceIds::Mail);
    }
    // These depend only on Reader data being listed, not on which entry is selected; any selector
    // not matched below stays enabled.
    if (ReaderListExports.contains(selector))
        return listed(TDWServiceIds::Reader);
    // Enabled, and named after the entry, only when the selection is an article tag.
    if (selector == ExportCurrentTag) {
        const TDWTreeNode::Ptr entry = selectedEntry();
        const bool tag = entry && entry->tag == TDWTreeNode::ArticleTag;
        item->setText(tag ? localized("Export “%1”…").arg(entry->nodeTitle) : localized("Export Tag…"));
        return tag;
    }
    return true;
}

void TDWSourceTreeCommands::perform(const QString &selector, QAction *item)
{
    Q_UNUSED(item);
    // Starred, shared and liked each pass a fixed flag condition, which exportBookmarksOfList ANDs
    // with the account's bookmarks; other selectors do nothing.
    if (selector == RestoreAsMailbox)
        restoreAsMailbox();
    else if (selector == RestoreToGmail)
        restoreToGmail();
    else if (selector == ExportFeedsAsOpml)
        exportFeedsAsOpml();
    else if (selector == ExportStarredArticles)
        exportBookmarksOfList(localized("Starred Articles"), TDWNodePredicates::predicate(QStringLiteral("starred = 1")));
    else if (selector == ExportSharedArticles)
        exportBookmarksOfList(localized("Shared Articles"), TDWNodePredicates::predicate(QStringLiteral("shared = 1")));
    else if (selector == ExportLikedArticles)
        exportBookmarksOfList(localized("Liked Articles"), TDWNodePredicates::predicate(QStringLiteral("liked = 1")));
    else if (selector == ExportCurrentTag)
        exportCurrentTag();
    else if (selector == ExportAllSavedReaderArticles)
        exportAllSavedReaderArticles();
}

void TDWSourceTreeCommands::showError(const QString &message) const
{
    BKSErrorAlerts::showError(message, m_window);
}

void TDWSourceTreeCommands::restoreAsMailbox()
{
    const TDWTreeNode::Ptr entry = selectedEntry();
    if (!entry || entry->service != TDWServiceIds::Mail)
        return;
    // A mailbox is a folder: the dialog's own overwrite question is about
    // files, so ours asks, and the existing folder is replaced only once the
    // restore has succeeded.
    auto *dialog = new TDWFolderSaveDialog(m_window, localized("Restore “%1” as mailbox").arg(entry->nodeTitle), QStringLiteral("mbox"));
    dialog->setObjectName(QStringLiteral("restoreAsMailboxDialog"));
    dialog->setLabelText(QFileDialog::FileName, localized("Restore to:"));
    TDWMailboxFormatChooser::install(m_engine, dialog, entry->nodeTitle);
    // The widget dialog reports the choice as a file only.
    connect(dialog, &QFileDialog::fileSelected, this, [this, entry, dialog] {
        // With no URL, value(0) gives an empty one, which is not a local file and so reports the
        // error.
        const QUrl url = dialog->selectedUrls().value(0);
        if (!url.isLocalFile()) {
            showError(localized("Unable to restore to non-file URL."));
            return;
        }
        const QString path = url.toLocalFile();
        const TDWMailboxFormat format = TDWMailboxFormatChooser::chosen(m_engine, dialog);
        // exists() is false for a link whose target is gone, so the isSymLink check makes a
        // dangling link count as present and asks before replacing it.
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
            restoreEntryToMailbox(entry, path, false, format);
            return;
        }
        auto *confirm = new QMessageBox(QMessageBox::Warning, localized("Replace"),
                                        localized("“%1” already exists. Do you want to replace it?").arg(QFileInfo(path).fileName()),
                                        QMessageBox::Cancel, m_window);
        confirm->setObjectName(QStringLiteral("replaceMailboxAlert"));
        confirm->setTextFormat(Qt::PlainText);
        confirm->setInformativeText(localized("It is replaced once the restore has finished."));
        // The added Replace button is captured below and compared by pointer; Cancel restores
        // nothing.
        QPushButton *replace = confirm->addButton(localized("Replace"), QMessageBox::AcceptRole);
        // Window-modal and opened rather than executed: the alert deletes itself on close, and the
        // handler runs from the click.
        confirm->setAttribute(Qt::WA_DeleteOnClose);
        confirm->setWindowModality(Qt::WindowModal);
        connect(confirm, &QMessageBox::buttonClicked, this, [this, entry, path, replace, format](QAbstractButton *button) {
            if (button == replace)
                restoreEntryToMailbox(entry, path, true, format);
        });
        confirm->open();
    });
    dialog->open();
}

void TDWSourceTreeCommands::restoreToGmail()
{
    const TDWTreeNode::Ptr entry = selectedEntry();
    if (!entry || entry->service != TDWServiceIds::Mail || !entry->store)
        return;
    // The account, date and entry the menu was chosen on, whatever is browsed once confirmed.
    const QString username = m_tree->currentAccountUsername();
    const QDateTime date = m_tree->snapshotDate();
    // The last argument seeds the account name with the username; the account chosen in the dialog
    // replaces it in the copy that is emitted.
    const TDWGmailRestoreRequest counted = TDWGmailRestoreRequest::forEntry(*entry, username, date, username);
    const auto moc = m_engine.masterStore().newMoc();
    TDWError error;
    // Counted up front so the dialog can show the number; reset clears the context once the count
    // is taken.
    const qint64 count = TDWDocRev::countWithPredicate(counted.predicate, {counted.store}, *moc, &error);
    moc->reset();
    // A failed count shows its error, and the dialog never opens.
    if (!error.isNull()) {
        showError(error.localizedDescription());
        return;
    }
    TDWGmailRestoreDialog::ask(m_engine, m_window, count, username, [this, counted](const QString &account) {
        TDWGmailRestoreRequest request = counted;
        request.accountName = account;
        emit gmailRestoreRequested(request);
    });
}

void TDWSourceTreeCommands::restoreSelectionToMailbox(const QString &path, bool replace, TDWMailboxFormat format)
{
    if (const TDWTreeNode::Ptr entry = selectedEntry())
        restoreEntryToMailbox(entry, path, replace, format);
}

// A null request means the restore could not be set up, and the error is shown; otherwise the
// request is emitted to be run elsewhere.
void TDWSourceTreeCommands::restoreEntryToMailbox(const TDWTreeNode::Ptr &entry, const QString &path, bool replace, TDWMailboxFormat format)
{
    TDWError error;
    const std::shared_ptr<TDWRecoveryUserOperation> request =
        TDWMailboxRestore::request(m_engine, *entry, m_tree->currentAccountUsername(), m_tree->snapshotDate(), path, replace, &error, format);
    if (!request) {
        showError(error.localizedDescription());
        return;
    }
    emit recoveryRequested(request);
}

QMimeData *TDWSourceTreeCommands::mimeDataForDrag(const TDWTreeNode::Ptr &entry)
{
    // Null refuses the drag: no entry, an entry the tree will not drag, or too many messages.
    if (!entry || !m_tree->canDragEntry(*entry))
        return nullptr;
    const auto moc = m_engine.masterStore().newMoc();
    // With no context or no store the count is zero, so the size check passes. A mailbox of 5000
    // messages is dragged; one of 5001 is refused with an alert.
    const qint64 count = moc && entry->store ? TDWDocRev::countWithPredicate(entry->predicate, {entry->store}, *moc, nullptr) : 0;
    if (moc)
        moc->reset();
    if (count > MaxDraggedMessages) {
        showError(localized("“%1” holds too many messages to drag. Choose “Restore “%1” as mailbox…” from its menu instead.").arg(entry->nodeTitle));
        return nullptr;
    }
    // The entry, account, date and format the drag started with, whatever is selected by the drop.
    auto makeRequest = [&engine = m_engine, entry, username = m_tree->currentAccountUsername(), date = m_tree->snapshotDate(),
                        format = TDWMailboxFormatChooser::remembered(m_engine)](const QString &folder, TDWError *error) {
        // Mbox is a single file and any other format is a folder, so the entry is created as one
        // or the other.
        const TDWFileUtils::Entry kind = format == TDWMailboxFormat::Mbox ? TDWFileUtils::Entry::File : TDWFileUtils::Entry::Folder;
        // Created in the drop folder from the entry title and the format's suffix. An empty path
        // means creation failed, with the error set, and no request is made.
        const QString mailbox = TDWFileUtils::createEntryWithExtensionIn(folder, entry->nodeTitle, TDWMailboxFormats::suffix(format), kind, error);
        return mailbox.isEmpty() ? nullptr : TDWMailboxRestore::request(engine, *entry, username, date, mailbox, false, error, format);
    };
    // The mime data builds the request through makeRequest and hands it to the last function,
    // which emits it just like a menu restore.
    return new TDWRestoreMimeData(makeRequest, entry->nodeTitle,
                                  [this](const std::shared_ptr<TDWRecoveryUserOperation> &request) { emit recoveryRequested(request); });
}

// Proposes a file named after `name` with `suffix`. Once a local path is chosen, emits a block
// that calls `write` and shows `failure` if it returns false.
void TDWSourceTreeCommands::askForExport(const QString &name, const QString &suffix, Writer write, const QString &failure)
{
    auto *dialog = new QFileDialog(m_window, localized("Export"), QDir::homePath());
    dialog->setObjectName(QStringLiteral("exportDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::FileName, localized("Export to:"));
    // A suffix of "opml" gives the filter "*.opml" and appends .opml to a name typed without it.
    dialog->setNameFilter(QStringLiteral("*.") + suffix);
    dialog->setDefaultSuffix(suffix);
    // Tag titles come from the server: the proposal is a plain file name.
    dialog->selectFile(TDWFileUtils::generateFilenameFromString(name, suffix));
    connect(dialog, &QFileDialog::fileSelected, this, [this, dialog, write, failure] {
        const QUrl url = dialog->selectedUrls().value(0);
        if (!url.isLocalFile()) {
            showError(localized("Unable to restore to non-file URL."));
            return;
        }
        // Taken now: a snapshot chosen or the window closed later changes nothing in the file.
        const QString path = url.toLocalFile();
        const QString username = m_tree->currentAccountUsername();
        const QDateTime snapshotDate = m_tree->snapshotDate();
        // A guarded pointer: if the window is gone by the time a failure is shown, the alert opens
        // without a parent.
        const QPointer<QWidget> window = m_window;
        emit recoveryBlockRequested([write, path, username, snapshotDate, failure, window] {
            if (write(path, username, snapshotDate))
                return;
            // Handed over without waiting: the main thread may be waiting for this queue at quit.
            TDWMainThread::post([failure, window] {
                if (window)
                    BKSErrorAlerts::showError(failure, window);
                else
                    BKSErrorAlerts::showError(failure);
            });
        });
    });
    dialog->open();
}

void TDWSourceTreeCommands::exportFeedsAsOpml()
{
    // The generator is built inside the block, so the stores are read when the block runs, for the
    // account and date taken when the file was chosen.
    askForExport(localized("Subscriptions"), QStringLiteral("opml"),
                 [&engine = m_engine](const QString &path, const QString &username, const QDateTime &snapshotDate) {
                     return TDWOpmlGenerator(engine, username, snapshotDate).writeToFile(path);
                 },
                 localized("Unable to save the subscriptions file."));
}

void TDWSourceTreeCommands::exportBookmarksOfList(const QString &label, const TDWPredicate &component)
{
    askForExport(label, QStringLiteral("html"),
                 [&engine = m_engine, label, component](const QString &path, const QString &username, const QDateTime &snapshotDate) {
                     // Bookmark documents of the account, narrowed by currentListPredicateFor to
                     // the snapshot date, then ANDed with the list's own condition, such as
                     // starred = 1.
                     const TDWPredicate articles = TDWNodePredicates::currentListPredicateFor(
                         TDWNodePredicates::predicate(QStringLiteral("doc.docType = %@ and doc.accountUsername = %@"), {QStringLiteral("bookmark"), username}),
                         snapshotDate);
                     // The label is both the proposed file name and the title handed to the
                     // generator.
                     return TDWBookmarksFileGenerator::withPredicate(engine, label, TDWPredicate::andPredicate({articles, component}), username)
                         .writeToFile(path);
                 },
                 localized("Unable to save bookmarks."));
}

void TDWSourceTreeCommands::exportAllSavedReaderArticles()
{
    askForExport(localized("All saved articles"), QStringLiteral("html"),
                 [&engine = m_engine](const QString &path, const QString &username, const QDateTime &snapshotDate) {
                     return TDWBookmarksFileGenerator::forAllSavedArticles(engine, username, snapshotDate).writeToFile(path);
                 },
                 localized("Unable to save bookmarks."));
}

void TDWSourceTreeCommands::exportCurrentTag()
{
    const TDWTreeNode::Ptr entry = selectedEntry();
    if (!entry) {
        tdwLog(QStringLiteral("Got request to exportCurrentTag, but no current selection."));
        return;
    }
    if (entry->tag != TDWTreeNode::ArticleTag) {
        tdwLog(QStringLiteral("Got request to exportCurrentTag, but current selection is not a reader tag."));
        return;
    }
    exportTag(entry);
}

void TDWSourceTreeCommands::exportTag(const TDWTreeNode::Ptr &entry)
{
    // The entry's own predicate is the list condition and its title the file name; a null entry is
    // ignored.
    if (entry)
        exportBookmarksOfList(entry->nodeTitle, entry->predicate);
}
