/*
 * Builds the application's main menus (application, File, Window, Help) as parentless QMenus that
 * this object owns and deletes, and wires each action to the controller's window registry, quit
 * flow, engine or web-page helpers. Each action's objectName holds a selector string that drives
 * its enabling: when a hooked menu is about to show, validateMenu sends source-tree selectors as
 * one batch to the main window's tree commands and checks the rest through validateMenuItem. The
 * Google Reader submenu and its items start hidden and carry numeric tags in their data, so
 * showGoogleReaderItems can find and reveal them later.
 */
#include "app/TDWAppMenus.h"

#include "app/TDWAppController.h"
#include "app/TDWQuitFlow.h"
#include "app/TDWStartupFixups.h"
#include "app/TDWTestException.h"
#include "app/TDWWindowRegistry.h"
#include "common/TDWEngineContext.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "ui/browser/TDWMainWindowController.h"
#include "ui/browser/TDWSourceTreeCommands.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

namespace {

// The maker's pages; the version and edition are added as query parameters.
const QString WebSitePage = QStringLiteral("https://www.tidewell.org/");
const QString FaqPage = QStringLiteral("https://www.tidewell.org/faq/");
const QString ThrottlingHelpPage = QStringLiteral("https://www.tidewell.org/faq/throttling/");
const QString EditionName = QStringLiteral("Linux");
const QString EditionId = QStringLiteral("linux");

// The main-menu item whose submenu holds the Google Reader items, and their tags.
constexpr int ReaderMenuTag = 444;
constexpr int FirstReaderItemTag = 1001;
constexpr int LastReaderItemTag = 1007;

void openWebSiteLink(const QString &page)
{
    // The version and edition are appended as plain text, so version V gives the page followed by
    // ?version=V&edition=linux.
    QDesktopServices::openUrl(QUrl(page + QStringLiteral("?version=") + QCoreApplication::applicationVersion() + QStringLiteral("&edition=") + EditionId));
}

} // namespace

TDWAppMenus::TDWAppMenus(TDWAppController &app)
    : m_app(app)
{
    build();
}

TDWAppMenus::~TDWAppMenus()
{
    // Only the four top-level menus are listed; submenus made with addMenu belong to their parent
    // menu and go with it.
    qDeleteAll(m_menus);
}

void TDWAppMenus::build()
{
    // The selector saved as objectName is what validateMenuItem compares against. Passing `this`
    // as the context ties each command's connection to this object's lifetime.
    auto add = [this](QMenu *menu, const QString &text, const char *selector, auto command) {
        QAction *action = menu->addAction(text, this, command);
        action->setObjectName(QString::fromLatin1(selector));
        return action;
    };
    // The lambdas hold a reference to the controller and call windows() or quitFlow() only when
    // triggered, so those need not exist while the menus are being built.
    TDWAppController &app = m_app;
    auto *application = new QMenu(QStringLiteral("Tidewell"));
    add(application, tr("About Tidewell"), "showAboutBox:", &TDWAppMenus::showAboutBox);
    add(application, tr("Open Source Notices"), "showOssWindow:", [&app] { app.windows()->showOssWindow(); });
    add(application, tr("Preferences…"), "showPrefsWindow:", [&app] { app.windows()->showPrefsWindow(); })->setShortcut(QKeySequence::Preferences);
    application->addSeparator();
    add(application, tr("Quit Tidewell"), "quitConfirming:", [&app] { app.quitFlow()->quitConfirming(); })->setShortcut(QKeySequence::Quit);

    // The source tree's commands, forwarded to the main window's tree.
    auto *file = new QMenu(tr("File"));
    // Tree actions carry no command of their own; on trigger they pass themselves to
    // performTreeCommand, which reaches whatever main window exists at that moment.
    auto forward = [this](QMenu *menu, const QString &text, const char *selector) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(selector));
        connect(action, &QAction::triggered, this, [this, action] { performTreeCommand(action); });
        return action;
    };
    forward(file, tr("Restore as Mailbox…"), "restoreAsMailbox:");
    forward(file, tr("Restore to Gmail…"), "restoreToGmail:");
    QMenu *reader = file->addMenu(tr("Google Reader"));
    file->menuAction()->setData(0);
    // This tag on the submenu's action inside File is what showGoogleReaderItems looks for.
    reader->menuAction()->setData(ReaderMenuTag);
    // Like its items, shown once an account has backed Reader up.
    reader->menuAction()->setVisible(false);
    const std::pair<const char *, const char *> readerItems[] = {
        {QT_TR_NOOP("Export Subscriptions to OPML File…"), "exportFeedsAsOpml:"},
        {QT_TR_NOOP("Export Starred Articles…"), "exportStarredArticles:"},
        {QT_TR_NOOP("Export Shared Articles…"), "exportSharedArticles:"},
        {QT_TR_NOOP("Export Liked Articles…"), "exportLikedArticles:"},
        {QT_TR_NOOP("Export Tag…"), "exportCurrentTag:"},
        {nullptr, nullptr},
        {QT_TR_NOOP("Export All Saved Articles to Bookmarks File…"), "exportAllSavedReaderArticles:"},
    };
    // There are seven entries, the separator included, so they take tags 1001 through 1007 and the
    // separator is tagged and revealed too.
    int tag = FirstReaderItemTag;
    for (const auto &[text, selector] : readerItems) {
        QAction *item = text ? forward(reader, tr(text), selector) : reader->addSeparator();
        item->setData(tag++);
        // Shown once an account has backed Reader up.
        item->setVisible(false);
    }
    // Breaks if an entry is added to or removed from the table without the tag range being
    // updated.
    Q_ASSERT(tag == LastReaderItemTag + 1);

    auto *window = new QMenu(tr("Window"));
    add(window, tr("Tidewell"), "showMainWindow:", [&app] { app.windows()->showMainWindow(); });
    add(window, tr("Activity"), "showActivityWindow:", [&app] { app.windows()->showActivityWindow(); });

    auto *help = new QMenu(tr("Help"));
    add(help, tr("Tidewell Web Site"), "showTidewellWebSite:", &TDWAppMenus::showTidewellWebSite);
    add(help, tr("Frequently Asked Questions"), "showFaq:", &TDWAppMenus::showFaq);
    help->addSeparator();
    QMenu *maintenance = help->addMenu(tr("Maintenance"));
    add(maintenance, tr("List Diagnostics…"), "showListDiagnosticWindow:", [&app] { app.windows()->showListDiagnosticWindow(); });
    add(maintenance, tr("Force Full Google Drive Backup"), "forceFullOfGoogleDrive:", [&app] { TDWStartupFixups::resetGoogleDriveBackup(app.engine()); });
    add(maintenance, tr("Raise a Test Exception"), "throwException", &TDWAppMenus::throwException);
    QMenu *screenShots = maintenance->addMenu(tr("Arrange for Screenshots"));
    add(screenShots, tr("Main Window"), "screenShotsMainWindow:", [&app] { app.windows()->screenShotsMainWindow(); });
    add(screenShots, tr("Activity Window"), "screenShotsActivityWindow:", [&app] { app.windows()->screenShotsActivityWindow(); });
    add(screenShots, tr("Status Menu"), "screenShotsStatusMenu:", [&app] { app.windows()->screenShotsStatusMenu(); });

    m_menus = {application, file, window, help};
    // Reader is hooked on its own because validateMenu looks only at a menu's direct actions.
    // Maintenance and screenshot submenus get no hook, so nothing here ever changes whether their
    // items are enabled.
    for (QMenu *menu : {application, file, reader, window, help}) {
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
    }
}

// Separators are skipped. When the menu has tree items but no main window is open, every tree item
// is disabled.
void TDWAppMenus::validateMenu(QMenu *menu) const
{
    // The tree's items are validated together: the store is asked once per service.
    QList<QAction *> treeItems;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        if (TDWSourceTreeCommands::handles(action->objectName()))
            treeItems << action;
        else
            action->setEnabled(validateMenuItem(action));
    }
    if (treeItems.isEmpty())
        return;
    if (TDWMainWindowController *main = m_app.windows()->mainWindowController()) {
        main->treeCommands()->validateMenuItems(treeItems);
        return;
    }
    for (QAction *action : std::as_const(treeItems))
        action->setEnabled(false);
}

// Enabling rules by selector. The main window needs an open store, plus either an account already
// shown or at least one account in the store. Preferences need an open store and the FirstTimeV25
// flag set. Quit is off while a migration runs. Tree commands defer to the main window. Anything
// else is enabled.
bool TDWAppMenus::validateMenuItem(const QAction *item) const
{
    const QString selector = item->objectName();
    TDWMasterStore &store = m_app.engine().masterStore();
    if (selector == QLatin1String("showMainWindow:")) {
        if (!store.persistentStoreCoordinator())
            return false;
        if (!m_app.windows()->currentAccountUsername().isEmpty())
            return true;
        // A fresh context is used just for the count; a NotFound result counts as no accounts.
        std::unique_ptr<TDWManagedObjectContext> moc = store.newMoc();
        const qint64 count = TDWAccount::count(*moc, nullptr);
        moc->reset();
        return count != TDWManagedObjectContext::NotFound && count > 0;
    }
    if (selector == QLatin1String("showPrefsWindow:"))
        return store.persistentStoreCoordinator() && m_app.engine().defaults().boolForKey(TDWSettingsKeys::FirstTimeV25);
    if (selector == QLatin1String("quitConfirming:"))
        return !m_app.migrationInProgress();
    if (TDWSourceTreeCommands::handles(selector)) {
        TDWMainWindowController *main = m_app.windows()->mainWindowController();
        return main && main->treeCommands()->validateMenuItem(const_cast<QAction *>(item));
    }
    return true;
}

// With no main window open the command is dropped without a message.
void TDWAppMenus::performTreeCommand(QAction *item)
{
    if (TDWMainWindowController *main = m_app.windows()->mainWindowController())
        main->treeCommands()->perform(item->objectName(), item);
}

// Looks only at the direct actions of the top-level menus, which is where File's Reader submenu
// action sits. Reveals that action and each item tagged 1001 through 1007; calling it again
// changes nothing.
void TDWAppMenus::showGoogleReaderItems()
{
    for (QMenu *menu : std::as_const(m_menus)) {
        for (QAction *item : menu->actions()) {
            if (item->data().toInt() != ReaderMenuTag || !item->menu())
                continue;
            item->setVisible(true);
            for (QAction *readerItem : item->menu()->actions()) {
                const int tag = readerItem->data().toInt();
                if (tag >= FirstReaderItemTag && tag <= LastReaderItemTag)
                    readerItem->setVisible(true);
            }
        }
    }
}

void TDWAppMenus::showAboutBox()
{
    // Parentless box whose text is the application name, the running version and the edition name.
    QMessageBox::about(nullptr, tr("About Tidewell"),
                       QStringLiteral("Tidewell\n") + tr("Version %1 (%2)").arg(QCoreApplication::applicationVersion(), EditionName));
}

void TDWAppMenus::showTidewellWebSite()
{
    openWebSiteLink(WebSitePage);
}

void TDWAppMenus::showFaq()
{
    openWebSiteLink(FaqPage);
}

void TDWAppMenus::showThrottlingHelp()
{
    openWebSiteLink(ThrottlingHelpPage);
}

// Sleeps one second on the calling thread, then throws TDWTestException out of the menu handler.
void TDWAppMenus::throwException()
{
    QThread::sleep(1);
    throw TDWTestException("Something went wrong");
}
