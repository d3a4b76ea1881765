#include "JourneyFixture.h"

#include "ui/browser/TDWItemListModel.h"

#include <QAbstractItemView>
#include <QJsonObject>
#include <QLineEdit>

namespace journey {

namespace {

constexpr int Name = TDWItemListModel::NameColumn;
constexpr int Who = TDWItemListModel::TypeOrWhoColumn;

// A Drive spreadsheet; the sample's messages draw their subjects from a word list that holds "budget" too.
const QString Budget = QStringLiteral("Household budget");

// The first row of the list, other than `except`, whose name holds `text`.
QString rowHolding(const QAbstractItemView *list, const QString &text, const QString &except)
{
    const QAbstractItemModel *model = list->model();
    for (int row = 0; model && row < model->rowCount(); ++row) {
        const QString name = model->index(row, Name).data().toString();
        if (name != except && name.contains(text, Qt::CaseInsensitive))
            return name;
    }
    return {};
}

} // namespace

using SearchJourney = JourneyFixture;

// A search typed while the tree's selected entry has never been listed (the
// list shows why, over the rows): the results of every service show in the
// list, with the people of each message in the Who column.
TEST_F(SearchJourney, TextSearchFromANeverListedEntry)
{
    // The server fails every request for the contact groups, which the
    // contacts' list begins with (not the sign-in's check of the service):
    // the Contacts entries are never listed.
    ASSERT_TRUE(servers()
                    ->postGoogleControl(QStringLiteral("fault"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/m8/feeds/groups/default/full")},
                                                                             {QStringLiteral("status"), 500},
                                                                             {QStringLiteral("times"), -1}})
                    .has_value());
    journey([&](Driver &d) {
        firstRun(d);
        QWidget *main = mainWindow(d);
        QAbstractItemView *tree = sourceTree(d);
        QAbstractItemView *list = itemList(d);

        d.clickRow(tree, QStringLiteral("All Contacts"));
        d.waitFor([&] { return main->isVisible() && !list->isVisible(); }, QStringLiteral("the overlay over the never-listed contacts"));
        d.picture(QStringLiteral("never-listed"));

        auto *search = d.gui([&] { return main->findChild<QLineEdit *>(); });
        d.type(search, QStringLiteral("budget"));
        d.waitFor([&] { return Driver::rowOf(list, Budget, Name).isValid() && !rowHolding(list, QStringLiteral("budget"), Budget).isEmpty(); },
                  QStringLiteral("the messages and the Drive file found"));
        d.picture(QStringLiteral("search-results"));
        EXPECT_TRUE(d.gui([&] { return list->isVisible(); })) << "the overlay still covers the results";
        EXPECT_EQ(d.gui([&] { return list->model()->headerData(Who, Qt::Horizontal).toString(); }), QStringLiteral("Who"));

        // A message shows its sender, as in its mailbox; the Drive file has no one.
        const QString message = d.gui([&] { return rowHolding(list, QStringLiteral("budget"), Budget); });
        const QString sender = d.gui([&] { return Driver::rowOf(list, message, Name).siblingAtColumn(Who).data().toString(); });
        EXPECT_TRUE(sender.contains(QLatin1Char('@')) || sender.contains(QLatin1Char(' '))) << sender.toStdString();
        EXPECT_EQ(d.gui([&] { return Driver::rowOf(list, Budget, Name).siblingAtColumn(Who).data().toString(); }), QStringLiteral("--"));

        for (const QString &result : {message, Budget}) {
            d.clickRow(list, result, Qt::NoModifier, Name);
            d.waitFor(
                [&] {
                    const QModelIndexList selected = list->selectionModel()->selectedRows(Name);
                    return selected.size() == 1 && selected.first().data().toString() == result;
                },
                QStringLiteral("“%1” selected").arg(result));
            d.picture(QStringLiteral("selected-") + (result == Budget ? QStringLiteral("drive") : QStringLiteral("mail")));
            EXPECT_TRUE(d.gui([&] { return list->isVisible() && search->text() == QLatin1String("budget"); }));
        }
        // The search cleared, the never-listed entry says so again.
        d.retype(search, QString());
        d.waitFor([&] { return !list->isVisible(); }, QStringLiteral("the overlay back once the search is cleared"));
    });
}

} // namespace journey
