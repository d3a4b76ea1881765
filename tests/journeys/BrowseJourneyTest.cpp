/*
 * A journey through the backup browser after the first run. It clicks each tree section and checks
 * the count line, opens a folder inside the list, and searches by text and by label. It then backs
 * up again after changes on the servers and uses the snapshot chooser to go back to the first
 * backup and forward again. Every step waits on the GUI through the Driver before it checks or
 * takes a picture, so a view still loading is not read too early.
 */
#include "JourneyFixture.h"

#include "ui/browser/TDWItemListModel.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>

namespace journey {

namespace {

constexpr int Name = TDWItemListModel::NameColumn;
constexpr int Who = TDWItemListModel::TypeOrWhoColumn;

// The count line the main window shows for a section, e.g. items(2) gives "2 Items".
QString items(int count)
{
    return QStringLiteral("%1 Items").arg(count);
}

} // namespace

using BrowseJourney = JourneyFixture;

// The tree's sections, a folder opened inside the list, the search by text
// and by label, and the snapshot chooser back to the first backup and forward.
TEST_F(BrowseJourney, SectionsFolderSearchAndSnapshots)
{
    journey([&](Driver &d) {
        firstRun(d);
        QWidget *main = mainWindow(d);
        QAbstractItemView *tree = sourceTree(d);
        QAbstractItemView *list = itemList(d);

        // Each tree entry paired with the count line it must show; an empty count accepts any
        // count line that is neither empty nor "0 Items".
        const QList<std::pair<QString, QString>> sections = {
            {QStringLiteral("Inbox"), items(sampleMessageCount(QStringLiteral("INBOX")))},
            {QStringLiteral("Work"), items(sampleMessageCount(QStringLiteral("Work")))},
            {QStringLiteral("Sent Mail"), {}},     {QStringLiteral("Receipts"), {}}, {QStringLiteral("All Contacts"), {}},
            {QStringLiteral("Family"), {}},        {QStringLiteral("My calendars"), {}}, {QStringLiteral("All items"), {}},
            {QStringLiteral("Projects"), items(2)},
        };
        for (const auto &[entry, count] : sections) {
            d.clickRow(tree, entry);
            // The structured bindings are copied into the lambda by init-capture, because the
            // loop's bindings cannot be captured directly.
            d.waitFor([&, entry = entry, count = count] {
                const QString line = countLine(main);
                const QModelIndexList selected = tree->selectionModel()->selectedRows();
                // Both the selection and the count line must match before the next step, so the
                // line of the previous section is not taken for this one: "Projects" needs exactly
                // "2 Items", and "Sent Mail" any non-zero line.
                return selected.size() == 1 && selected.first().data().toString() == entry && (count.isEmpty() ? !line.isEmpty() && line != items(0) : line == count);
            }, QStringLiteral("the items of “%1”").arg(entry));
            d.picture(QStringLiteral("section-") + entry);
        }

        // Garden, a folder inside Projects, opens in the list.
        d.clickRow(list, QStringLiteral("Garden"), Qt::NoModifier, Name);
        // The right arrow opens the selected folder in the list; shed.jpg, a row inside Garden,
        // shows that it opened.
        d.key(list, Qt::Key_Right);
        d.waitFor([&] { return Driver::rowOf(list, QStringLiteral("shed.jpg"), Name).isValid(); }, QStringLiteral("Garden opened in the list"));
        d.picture(QStringLiteral("folder-opened"));

        // A message found from a Drive entry shows its sender, as in its mailbox.
        d.clickRow(tree, QStringLiteral("Inbox"));
        d.waitFor([&] { return Driver::rowOf(list, QStringLiteral("Hand release"), Name).isValid(); }, QStringLiteral("the Inbox's rows"));
        // The sender as the Inbox lists it, read from the Who column, to compare with the same
        // message found by the search below.
        const QString sender = d.gui([&] { return Driver::rowOf(list, QStringLiteral("Hand release"), Name).siblingAtColumn(Who).data().toString(); });
        ASSERT_FALSE(sender.isEmpty());
        d.clickRow(tree, QStringLiteral("Projects"));
        // The search field is the first QLineEdit found under the main window.
        auto *search = d.gui([&] { return main->findChild<QLineEdit *>(); });
        d.type(search, QStringLiteral("Hand release"));
        d.waitFor([&] { return Driver::rowOf(list, QStringLiteral("Hand release"), Name).isValid(); }, QStringLiteral("the message found"));
        d.picture(QStringLiteral("search-text"));
        EXPECT_EQ(d.gui([&] { return Driver::rowOf(list, QStringLiteral("Hand release"), Name).siblingAtColumn(Who).data().toString(); }), sender);

        // The search text is replaced, and the "label:" prefix searches by label instead of by
        // text; the field is emptied before the second backup.
        d.retype(search, QStringLiteral("label:Work"));
        d.waitFor([&] { return countLine(main) == items(sampleMessageCount(QStringLiteral("Work"))); }, QStringLiteral("the messages labelled Work"));
        d.picture(QStringLiteral("search-label"));
        d.retype(search, QString());

        // A second backup after changes on both servers; the first one still shows the account as it was.
        changeServers();
        backUpNow(d);
        d.clickRow(tree, QStringLiteral("Inbox"));
        const QString newMessage = QStringLiteral("Seed swap on Saturday");
        d.waitFor([&] { return Driver::rowOf(list, newMessage, Name).isValid(); }, QStringLiteral("the new message in the Inbox"));
        // After each snapshot switch the Inbox is clicked again so that the list shows that
        // snapshot's Inbox.
        chooseSnapshot(d, false);
        d.clickRow(tree, QStringLiteral("Inbox"));
        d.waitFor([&] { return countLine(main) == items(sampleMessageCount(QStringLiteral("INBOX"))); }, QStringLiteral("the Inbox at the first backup"));
        EXPECT_FALSE(d.row(list, newMessage, Name).isValid());
        d.picture(QStringLiteral("inbox-at-first-backup"));
        chooseSnapshot(d, true);
        d.clickRow(tree, QStringLiteral("Inbox"));
        d.waitFor([&] { return Driver::rowOf(list, newMessage, Name).isValid(); }, QStringLiteral("the new message back in the current Inbox"));
    });
}

} // namespace journey
