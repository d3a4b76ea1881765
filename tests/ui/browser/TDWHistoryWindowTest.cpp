// The history window: where it opens, its title, and its selection, which is never empty.
#include "BrowserStoreFixture.h"

#include "TestSupport.h"
#include "common/BKSNotUtils.h"
#include "common/TDWNotifications.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "ui/browser/TDWHistoryViewController.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QTreeWidget>

namespace {

using namespace browsertest;

class HistoryWindow : public BrowserStoreFixture
{
protected:
    void SetUp() override
    {
        BrowserStoreFixture::SetUp();
        stack.engine->defaults().removeObjectForKey(QStringLiteral("windowplace_TDWHistoryView"));
        m_doc = doc(QStringLiteral("docs"), QStringLiteral("plan"), QStringLiteral("file"));
        revision(m_doc, QStringLiteral("Plan v1"), 1, 2);
        revision(m_doc, QStringLiteral("Plan v2"), 2, 3);
        m_latest = revision(m_doc, QStringLiteral("Plan v3"), 3);
        save();
        // The browser is placed at a fixed spot and size, so the check that the history window
        // opens centred has a known frame to measure against.
        m_browser.setGeometry(300, 200, 900, 640);
        m_browser.show();
    }

    // The window is shown and pending events are handled before returning, so its placement, title
    // and rows are settled when a test reads them.
    std::unique_ptr<TDWHistoryViewController> open()
    {
        auto history = std::make_unique<TDWHistoryViewController>(*stack.engine, m_doc->objectID(), nullptr, &m_browser);
        history->window()->show();
        QCoreApplication::processEvents();
        return history;
    }

    static QTreeWidget *table(const TDWHistoryViewController &history) { return history.window()->findChild<QTreeWidget *>(); }

    // This gives viewport coordinates, which is what the mouse clicks on the table's viewport
    // expect.
    static QPoint rowCentre(const TDWHistoryViewController &history, int row)
    {
        QTreeWidget *view = table(history);
        return view->visualItemRect(view->topLevelItem(row)).center();
    }

    QWidget m_browser;
    TDWDoc::Ptr m_doc;
    TDWDocRev::Ptr m_latest;
};

TEST_F(HistoryWindow, OpensCentredOnTheBrowserThenWhereItWasLeft)
{
    {
        // The inner scope destroys the first window before the second opens, so the second can
        // only find the position the first one left.
        const std::unique_ptr<TDWHistoryViewController> history = open();
        // Centred, give or take the frame the window gets once shown.
        EXPECT_LE((history->window()->frameGeometry().center() - m_browser.frameGeometry().center()).manhattanLength(), 8)
            << history->window()->frameGeometry().center().x() << "," << history->window()->frameGeometry().center().y();
        // The window is moved to a known point, and the events are handled before it is destroyed
        // so the move has taken effect.
        history->window()->move(140, 90);
        QCoreApplication::processEvents();
    }
    // Another item's history, in this run or the next, opens where the last one was left.
    const std::unique_ptr<TDWHistoryViewController> again = open();
    // The position must match exactly here; only the first, centred opening allows the frame's few
    // pixels of slack.
    EXPECT_EQ(again->window()->pos(), QPoint(140, 90));
}

// The window names the item, as it is called now, not the program.
TEST_F(HistoryWindow, TitledWithTheItemItShows)
{
    const std::unique_ptr<TDWHistoryViewController> history = open();
    EXPECT_EQ(history->window()->windowTitle(), QStringLiteral("History of “Plan v3”"));

    // Renamed on the server: the next list names it anew.
    m_latest->setObsoletedDate(at(4));
    m_latest->setLatest(false);
    revision(m_doc, QStringLiteral("Plan final"), 4);
    save();
    // Only this notice, for Alice's docs service, makes the window reload. The wait for four rows
    // shows the reload has happened before the title is read.
    BKSNotUtils::postNotificationName(TDWNotifications::IndexRetrievalSucceeded, nullptr,
                                      {{TDWNotifications::AccountUsernameKey, Alice}, {TDWNotifications::ServiceKey, QStringLiteral("docs")}});
    ASSERT_TRUE(tdwtest::waitUntil([&history] { return history->rows().size() == 4; }));
    EXPECT_EQ(history->window()->windowTitle(), QStringLiteral("History of “Plan final”"));
}

TEST_F(HistoryWindow, NeverHasAnEmptySelection)
{
    const std::unique_ptr<TDWHistoryViewController> history = open();
    ASSERT_EQ(history->rows().size(), 3);
    // Rows run newest first, so row 0 is "Plan v3", and it starts out selected.
    EXPECT_EQ(history->selectedRow(), 0);

    // Ctrl-click on the selected row, then a click below the rows.
    QTest::mouseClick(table(*history)->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(*history, 0));
    EXPECT_EQ(history->selectedRow(), 0);
    QTest::mouseClick(table(*history)->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(*history, 1));
    EXPECT_EQ(history->selectedRow(), 1);
    // This point lies 5 px above the bottom of the viewport, below the three rows, so the click
    // hits no item.
    QTest::mouseClick(table(*history)->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, table(*history)->viewport()->height() - 5));
    EXPECT_EQ(history->selectedRow(), 1);

    // A backup lists a new revision: the newest is selected.
    m_latest->setObsoletedDate(at(4));
    m_latest->setLatest(false);
    revision(m_doc, QStringLiteral("Plan v4"), 4);
    save();
    // Reloading after a new revision moves the selection to the newest row, even though row 1 was
    // selected before.
    BKSNotUtils::postNotificationName(TDWNotifications::IndexRetrievalSucceeded, nullptr,
                                      {{TDWNotifications::AccountUsernameKey, Alice}, {TDWNotifications::ServiceKey, QStringLiteral("docs")}});
    ASSERT_TRUE(tdwtest::waitUntil([&history] { return history->rows().size() == 4; }));
    EXPECT_EQ(history->selectedRow(), 0);
    EXPECT_EQ(history->rows().at(0).title, QStringLiteral("Plan v4"));
    // A picture is saved only when TDW_PICTURE_DIR names a folder; otherwise the test does nothing
    // more here.
    if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty())
        history->window()->grab().save(QDir(folder).filePath(QStringLiteral("history.png")));
}

} // namespace
