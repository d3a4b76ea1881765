// The browser window over a small store, worked as the user works it: clicks
// on the tree's entries and the list's header, text typed into the search
// field, the Find key.
#include "BrowserStoreFixture.h"

#include "browser/TDWSourceTreeModel.h"
#include "browser/TDWSourceViewController.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "status/TDWActivityMonitor.h"
#include "ui/browser/TDWDataView.h"
#include "ui/browser/TDWDataViewController.h"
#include "ui/browser/TDWItemListModel.h"
#include "ui/browser/TDWMainWindowController.h"
#include "ui/browser/TDWSourceListView.h"

#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <memory>

using browsertest::Alice;
using dotest::at;

namespace {

const QString Mail = QStringLiteral("mail");
const QString Docs = QStringLiteral("docs");
const QString Inbox = QStringLiteral("MAIL/Inbox");
const QString SentMail = QStringLiteral("MAIL/Sent Mail");
const QString DriveItems = QStringLiteral("DRIVE/All items");

// Mail listed, with two messages whose senders sort against their subjects;
// Drive never listed, with one file.
class TDWBrowserWindowTest : public browsertest::BrowserStoreFixture
{
protected:
    void SetUp() override
    {
        BrowserStoreFixture::SetUp();
        stack.engine->setActivityMonitor(&monitor);
        TDWAccountServiceSetting::byAccountUsername(Alice, Mail, *stack.moc)->setFirstIterationStartTime(at(1));
        message(QStringLiteral("a plan"), QStringLiteral("Zed"));
        message(QStringLiteral("b plan"), QStringLiteral("Amy"));
        const TDWDoc::Ptr file = doc(Docs, QStringLiteral("d"), QStringLiteral("file"));
        file->setDocTypeLabel(QStringLiteral("Document"));
        revision(file, QStringLiteral("plan.docx"), 1);
        save();
        window = std::make_unique<TDWMainWindowController>(*stack.engine, QList<QMenu *>{});
        window->selectAccountWithUsername(Alice);
        window->window()->resize(900, 600);
        window->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->sourceViewController()->model()->rowCount() > 0; }, 10000));
    }
    void TearDown() override
    {
        window.reset();
        stack.engine->setActivityMonitor(nullptr);
        stack.engine->setActivityMonitor(nullptr);
    }

    void message(const QString &subject, const QString &who)
    {
        const TDWDoc::Ptr message = doc(Mail, subject, QStringLiteral("message"));
        message->setDocTypeLabel(QStringLiteral("Message"));
        revision(message, subject, 1)->setWho(who);
    }

    TDWDataViewController *list() const { return window->dataViewController(); }

    void waitForList() const { ASSERT_TRUE(QTest::qWaitFor([this] { return !list()->building(); }, 20000)); }

    void clickEntry(const QString &persistentId)
    {
        TDWSourceListView *tree = window->sourceList();
        const QModelIndex entry = window->sourceViewController()->model()->indexForPersistentId(persistentId);
        ASSERT_TRUE(entry.isValid()) << persistentId.toStdString();
        tree->scrollTo(entry);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(entry).center());
        const TDWTreeNode::Ptr &shown = list()->currentNode();
        ASSERT_TRUE(shown && shown->persistentId == persistentId) << persistentId.toStdString();
        waitForList();
    }

    void search(const QString &text)
    {
        QTest::keyClicks(window->searchField(), text);
        waitForList();
    }

    void clickHeader(int column)
    {
        QHeaderView *header = list()->listView()->header();
        const QPoint middle(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
        waitForList();
    }

    // The names of the list's rows, in its order.
    QStringList names() const
    {
        QStringList names;
        for (int row = 0; row < list()->model()->rowCount(); ++row)
            names << list()->model()->index(row, TDWItemListModel::NameColumn).data().toString();
        return names;
    }

    QString typeOrWho(const QString &name) const
    {
        return list()->model()->index(int(names().indexOf(name)), TDWItemListModel::TypeOrWhoColumn).data().toString();
    }

    // A picture of the window into the folder TDW_PICTURE_DIR names, when it names one.
    void picture(const QString &name) const
    {
        if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty()) {
            EXPECT_TRUE(window->window()->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
        }
    }

    TDWActivityMonitor monitor{stack.engine->masterStore()};
    std::unique_ptr<TDWMainWindowController> window;
};

// A search spans the account: whichever entry was selected, the list shows
// every service's rows, never the retrieval overlay, with each message's
// sender in the "Who" column, and that column sorts on the senders.
TEST_F(TDWBrowserWindowTest, ASearchListsEveryServiceBySenderWhicheverEntryWasSelected)
{
    // Drive never listed: its entry shows the overlay.
    clickEntry(DriveItems);
    ASSERT_TRUE(list()->overlayShown());
    search(QStringLiteral("plan"));
    EXPECT_FALSE(list()->overlayShown());
    QStringList found = names();
    found.sort();
    EXPECT_EQ(found, (QStringList{QStringLiteral("a plan"), QStringLiteral("b plan"), QStringLiteral("plan.docx")}));
    EXPECT_EQ(list()->model()->headerData(TDWItemListModel::TypeOrWhoColumn, Qt::Horizontal).toString(), QStringLiteral("Who"));

    // Drive listed now, its entry selected again: its own list shows types,
    // the search senders.
    TDWAccountServiceSetting::byAccountUsername(Alice, Docs, *stack.moc)->setFirstIterationStartTime(at(1));
    save();
    clickEntry(Inbox);
    clickEntry(DriveItems);
    ASSERT_EQ(names(), QStringList{QStringLiteral("plan.docx")});
    EXPECT_EQ(typeOrWho(QStringLiteral("plan.docx")), QStringLiteral("Document"));
    search(QStringLiteral("plan"));
    EXPECT_EQ(typeOrWho(QStringLiteral("a plan")), QStringLiteral("Zed"));
    EXPECT_EQ(typeOrWho(QStringLiteral("b plan")), QStringLiteral("Amy"));
    EXPECT_EQ(typeOrWho(QStringLiteral("plan.docx")), QStringLiteral("--"));
    picture(QStringLiteral("browser-search"));

    // Sorted by sender, upwards: Amy's message before Zed's, against their subjects.
    clickHeader(TDWItemListModel::TypeOrWhoColumn);
    if (list()->listView()->header()->sortIndicatorOrder() != Qt::AscendingOrder)
        clickHeader(TDWItemListModel::TypeOrWhoColumn);
    ASSERT_EQ(list()->listView()->header()->sortIndicatorSection(), TDWItemListModel::TypeOrWhoColumn);
    ASSERT_EQ(list()->listView()->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_LT(names().indexOf(QStringLiteral("b plan")), names().indexOf(QStringLiteral("a plan"))) << names().join(QLatin1Char(',')).toStdString();
}

// Find goes to the search field from anywhere in the window, its text
// selected for the next search to replace; another entry empties the field,
// and its clear button goes with the text.
TEST_F(TDWBrowserWindowTest, FindGoesToTheSearchFieldWhoseClearButtonGoesWithItsText)
{
    clickEntry(Inbox);
    QLineEdit *field = window->searchField();
    auto *clear = field->findChild<QToolButton *>();
    ASSERT_TRUE(clear);
    EXPECT_FALSE(clear->isVisible());
    list()->listView()->setFocus();
    QTest::keySequence(list()->listView(), QKeySequence::Find);
    EXPECT_TRUE(field->hasFocus());
    search(QStringLiteral("plan"));
    EXPECT_EQ(names().size(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clear->isVisible(); }, 5000));

    window->sourceList()->setFocus();
    QTest::keySequence(window->sourceList(), QKeySequence::Find);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->selectedText(), QStringLiteral("plan"));

    clickEntry(SentMail);
    EXPECT_EQ(field->text(), QString());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !clear->isVisible(); }, 5000));
    EXPECT_EQ(names(), QStringList());
}

// Keys moving quickly through the source list: the list never shows an entry
// passed on the way, and once the keys stop it shows the rows of the entry
// they stopped on, also when they came back to the entry they left.
TEST_F(TDWBrowserWindowTest, KeysMovingThroughTheTreeEndOnTheRowsOfTheEntryTheyStopOn)
{
    TDWAccountServiceSetting::byAccountUsername(Alice, Docs, *stack.moc)->setFirstIterationStartTime(at(1));
    save();
    clickEntry(Inbox);
    TDWSourceListView *tree = window->sourceList();
    tree->setFocus();
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(tree, key);
        // Nothing of an entry left behind stays in the list.
        const TDWTreeNode::Ptr &shown = list()->currentNode();
        ASSERT_TRUE(shown && shown->persistentId == tree->selectedPersistentId());
        EXPECT_TRUE(names().isEmpty()) << shown->persistentId.toStdString() << ": " << names().join(QLatin1Char(',')).toStdString();
    };
    for (int moves = 0; tree->selectedPersistentId() != DriveItems; ++moves) {
        ASSERT_LT(moves, 20) << "the keys did not reach " << DriveItems.toStdString();
        press(Qt::Key_Down);
    }
    waitForList();
    EXPECT_EQ(names(), QStringList{QStringLiteral("plan.docx")});
    EXPECT_EQ(list()->countText(), QStringLiteral("1 Item"));
    EXPECT_FALSE(list()->overlayShown());

    // Away and back before the list was built.
    press(Qt::Key_Up);
    press(Qt::Key_Down);
    ASSERT_EQ(tree->selectedPersistentId(), DriveItems);
    waitForList();
    EXPECT_EQ(names(), QStringList{QStringLiteral("plan.docx")});
    EXPECT_EQ(list()->countText(), QStringLiteral("1 Item"));
    picture(QStringLiteral("browser-keys"));
}

} // namespace
