/*
 * Builds the context menu for the source list's mail entries, carries out its one command
 * (restoring a mail entry as a mailbox folder) and supplies drag data for entries. Each menu item
 * keeps its selector as its object name: addItem wires the item's trigger to perform, and
 * validateMenuItem enables and retitles the item for the list's current selection, which
 * menuForEntry first moves to the clicked entry. The restore asks for a destination in a folder
 * save dialog and asks before replacing an existing path. It then builds a recovery request
 * through TDWMailboxRestore and hands it out through recoveryRequested. Drags that pass the size
 * check hand out their requests the same way, through the drag data's callback.
 */
#include "ui/TDWSourceTreeCommands.h"

#include "browser/TDWSourceTreeModel.h"
#include "browser/TDWSourceViewController.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "mail/TDWMailUtils.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "restore/TDWMailboxRestore.h"
#include "ui/BKSErrorAlerts.h"
#include "ui/TDWFolderSaveDialog.h"
#include "ui/TDWMailboxDragData.h"
#include "ui/TDWSourceListView.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Translates under this class's context through QCoreApplication; text without a translation comes
// back unchanged.
QString localized(const char *text)
{
    return QCoreApplication::translate("TDWSourceTreeCommands", text);
}

// The service name of mail entries; the menu, its validation and the restore act only on entries
// whose service equals it.
const QString Mail = QStringLiteral("mail");
// The restore command's selector, kept as its menu item's object name and compared by handles,
// validateMenuItem and perform.
const QString RestoreAsMailbox = QStringLiteral("restoreAsMailbox:");

// A mailbox this large is not restored inside a drag, where the drop target
// waits for it: the menu's restore runs it in the background.
constexpr qint64 MaxDraggedMessages = 5000;

} // namespace

TDWSourceTreeCommands::TDWSourceTreeCommands(TDWSourceViewController *tree, TDWSourceListView *list, QWidget *window, QObject *parent)
    : QObject(parent)
    , m_tree(tree)
    , m_list(list)
    , m_window(window)
{
}

// True only for the restore selector; any other selector is left to other handlers.
bool TDWSourceTreeCommands::handles(const QString &selector)
{
    return selector == RestoreAsMailbox;
}

// Maps the list's selected persistent id back to a node of the current model, so a rebuilt tree
// yields its new node; with nothing selected it returns null without asking the model.
TDWTreeNode::Ptr TDWSourceTreeCommands::selectedEntry() const
{
    const QString id = m_list->selectedPersistentId();
    return id.isEmpty() ? nullptr : m_tree->model()->nodeForPersistentId(id);
}

// The selector becomes the item's object name, which validateMenuItem reads back. The lambda holds
// the name by value, so perform still gets it after the item's text is changed.
QAction *TDWSourceTreeCommands::addItem(QMenu *menu, const QString &title, const char *selector)
{
    QAction *item = menu->addAction(title);
    const QString name = QString::fromLatin1(selector);
    item->setObjectName(name);
    connect(item, &QAction::triggered, this, [this, name, item] { perform(name, item); });
    return item;
}

// No menu for a null entry, a section (non-leaf) or an entry of another service; the returned menu
// has no parent, so the caller owns it.
QMenu *TDWSourceTreeCommands::menuForEntry(const TDWTreeNode::Ptr &entry)
{
    if (!entry || !entry->isLeaf || entry->service != Mail)
        return nullptr;
    // The command acts on the selection: the entry clicked becomes it.
    if (m_list->selectedPersistentId() != entry->persistentId)
        m_list->selectPersistentId(entry->persistentId);
    auto *menu = new QMenu(localized("Restore"));
    QAction *restore = addItem(menu, localized("Restore “%1” as mailbox…").arg(entry->nodeTitle), "restoreAsMailbox:");
    // The layout is the Mac mail program's; say so where the command is chosen.
    restore->setStatusTip(localized("Restores the messages as a mailbox folder of message files, which mail programs on Linux do not import."));
    restore->setToolTip(restore->statusTip());
    menu->setToolTipsVisible(true);
    // Each item gets the same check that later validation applies, and that check also retitles it
    // for the selection just set.
    for (QAction *item : menu->actions())
        item->setEnabled(validateMenuItem(item));
    return menu;
}

bool TDWSourceTreeCommands::validateMenuItem(QAction *item) const
{
    const QString selector = item->objectName();
    if (selector == RestoreAsMailbox) {
        const TDWTreeNode::Ptr entry = selectedEntry();
        if (entry && entry->isLeaf && entry->service == Mail)
            item->setText(localized("Restore “%1” as mailbox…").arg(entry->nodeTitle));
        else
            item->setText(localized("Restore as Mailbox…"));
        // Enabled only for a selected mail leaf while the tree has an item list for mail; the
        // title is set either way, so a disabled item still reads correctly.
        return entry && entry->isLeaf && entry->service == Mail && m_tree->hasItemListForService(Mail);
    }
    return true;
}

void TDWSourceTreeCommands::perform(const QString &selector, QAction *item)
{
    Q_UNUSED(item);
    if (selector == RestoreAsMailbox)
        restoreAsMailbox();
}

void TDWSourceTreeCommands::showError(const QString &message) const
{
    BKSErrorAlerts::showError(message, m_window);
}

// Returns silently without a mail selection. The entry is captured when the command runs, so a
// selection change while the dialog is open does not change what is restored.
void TDWSourceTreeCommands::restoreAsMailbox()
{
    const TDWTreeNode::Ptr entry = selectedEntry();
    if (!entry || entry->service != Mail)
        return;
    // A mailbox is a folder: the dialog's own overwrite question is about
    // files, so ours asks, and the existing folder is replaced only once the
    // restore has succeeded.
    auto *dialog = new TDWFolderSaveDialog(m_window, localized("Restore “%1” as mailbox").arg(entry->nodeTitle), QStringLiteral("mbox"));
    dialog->setObjectName(QStringLiteral("restoreAsMailboxDialog"));
    dialog->setLabelText(QFileDialog::FileName, localized("Restore to:"));
    dialog->setNameFilter(localized("Mailboxes (*.mbox)"));
    dialog->selectFile(TDWMailUtils::mailboxFolderName(entry->nodeTitle));
    // The widget dialog reports the choice as a file only.
    connect(dialog, &QFileDialog::fileSelected, this, [this, entry, dialog] {
        // Only the first selected URL counts; an empty list gives an empty QUrl, which is not a
        // local file and so shows the error.
        const QUrl url = dialog->selectedUrls().value(0);
        if (!url.isLocalFile()) {
            showError(localized("Unable to restore to non-file URL."));
            return;
        }
        const QString path = url.toLocalFile();
        // A dangling symbolic link reports that it does not exist, yet the path is taken, so it
        // too goes through the replace question.
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
            restoreEntryToMailbox(entry, path, false);
            return;
        }
        auto *confirm = new QMessageBox(QMessageBox::Warning, localized("Replace"),
                                        localized("“%1” already exists. Do you want to replace it?").arg(QFileInfo(path).fileName()),
                                        QMessageBox::Cancel, m_window);
        confirm->setObjectName(QStringLiteral("replaceMailboxAlert"));
        confirm->setInformativeText(localized("It is replaced once the restore has finished."));
        QPushButton *replace = confirm->addButton(localized("Replace"), QMessageBox::AcceptRole);
        confirm->setAttribute(Qt::WA_DeleteOnClose);
        confirm->setWindowModality(Qt::WindowModal);
        // The captured Replace button tells the choice apart from Cancel; only Replace starts the
        // restore, with replace set. Cancel, or closing the alert, does nothing.
        connect(confirm, &QMessageBox::buttonClicked, this, [this, entry, path, replace](QAbstractButton *button) {
            if (button == replace)
                restoreEntryToMailbox(entry, path, true);
        });
        confirm->open();
    });
    dialog->open();
}

// The same request as the dialog's, for a path chosen elsewhere; nothing happens without a
// selection.
void TDWSourceTreeCommands::restoreSelectionToMailbox(const QString &path, bool replace)
{
    if (const TDWTreeNode::Ptr entry = selectedEntry())
        restoreEntryToMailbox(entry, path, replace);
}

// The request is built from the entry and the tree's current account and snapshot date. A null
// request shows the error that TDWMailboxRestore filled in; otherwise the request is only emitted,
// and the receiver of recoveryRequested runs it.
void TDWSourceTreeCommands::restoreEntryToMailbox(const TDWTreeNode::Ptr &entry, const QString &path, bool replace)
{
    TDWError error;
    const std::shared_ptr<TDWRecoveryUserOperation> request =
        TDWMailboxRestore::request(*entry, m_tree->currentAccountUsername(), m_tree->snapshotDate(), path, replace, &error);
    if (!request) {
        showError(error.localizedDescription());
        return;
    }
    emit recoveryRequested(request);
}

QString TDWSourceTreeCommands::dragStagingFolder()
{
    // Drag staging uses a "drags" folder inside the file manager's default temporary folder.
    return QDir(TDWFileMgr::defaultTempDir()).filePath(QStringLiteral("drags"));
}

// Returns null when the tree refuses the drag or the mailbox is too large. The messages are
// counted in a fresh context of the shared store, which is reset straight after the count.
QMimeData *TDWSourceTreeCommands::mimeDataForDrag(const TDWTreeNode::Ptr &entry)
{
    if (!entry || !m_tree->canDragEntry(*entry))
        return nullptr;
    const auto moc = TDWMasterStore::shared().newMoc();
    // Without a context or an entry store the count is taken as zero, so the drag goes ahead.
    const qint64 count = moc && entry->store ? TDWDocRev::countWithPredicate(entry->predicate, {entry->store}, *moc, nullptr) : 0;
    if (moc)
        moc->reset();
    if (count > MaxDraggedMessages) {
        showError(localized("“%1” holds too many messages to drag. Choose “Restore “%1” as mailbox…” from its menu instead.").arg(entry->nodeTitle));
        return nullptr;
    }
    // The drag data gets the same account and snapshot as the menu's restore, and its callback
    // emits the same signal once its request is made.
    return new TDWMailboxDragData(entry, m_tree->currentAccountUsername(), m_tree->snapshotDate(), dragStagingFolder(),
                                  [this](const std::shared_ptr<TDWRecoveryUserOperation> &request) { emit recoveryRequested(request); });
}
