/*
 * Tests how the browser's source tree is built and shown, using stores that SetUp fills. SetUp
 * adds two top-level Drive folders of one title, each with one file, and two contact groups, one
 * of them a system group, holding one contact. It also adds two mail folders. build() runs the
 * builder for Alice with a chosen snapshot date and deleted switch, and heading() picks one of the
 * returned headings by title. The tests cover entry names and persistent ids, system-label names,
 * sections whose tables have vanished, control characters in ids, and the view controller's model
 * as settings trigger rebuilds.
 */
#include "BrowserStoreFixture.h"
#include "TestSupport.h"
#include "TreeDump.h"

#include "browser/TDWSourceTreeBuilder.h"
#include "browser/TDWSourceViewController.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

namespace {

using namespace browsertest;

// Service name of the Drive store: items are created under it, and the failure test renames a
// table in its file.
const QString Docs = QStringLiteral("docs");

class TDWSourceTreeTest : public BrowserStoreFixture
{
protected:
    // The base SetUp must run first: the doc, revision and parent helpers below write into the
    // stores it opens.
    void SetUp() override
    {
        BrowserStoreFixture::SetUp();
        // Two top-level folders of one title, one nested folder, and a contact group besides Google's own.
        for (const QString &id : {QStringLiteral("f1"), QStringLiteral("f2")}) {
            // Both folders get the title "Garden", so only their ids, "f1" and "f2", tell them
            // apart in the tree.
            const TDWDoc::Ptr garden = doc(Docs, id, QStringLiteral("folder"));
            revision(garden, QStringLiteral("Garden"), 1);
            // Each folder holds one file titled after its folder's id ("in f1", "in f2"), so a
            // test can see which folder an entry lists.
            const TDWDoc::Ptr file = doc(Docs, id + QStringLiteral("-file"), QStringLiteral("file"));
            revision(file, QStringLiteral("in ") + id, 1);
            parent(file, garden, 1);
        }
        const QString contacts = QStringLiteral("contacts");
        // The tests expect this group, whose revision title is "System Group: My Contacts", to
        // appear as "My Contacts".
        const TDWDoc::Ptr mine = doc(contacts, QStringLiteral("http://www.google.com/m8/feeds/groups/alice%40example.com/base/6"), QStringLiteral("group"));
        revision(mine, QStringLiteral("System Group: My Contacts"), 1);
        const TDWDoc::Ptr family = doc(contacts, QStringLiteral("http://www.google.com/m8/feeds/groups/alice%40example.com/base/fam"), QStringLiteral("group"));
        revision(family, QStringLiteral("Family"), 1);
        const TDWDoc::Ptr ann = doc(contacts, QStringLiteral("ann"), QStringLiteral("contact"));
        revision(ann, QStringLiteral("Ann"), 1);
        // Ann belongs to both groups, and the tests list her under the "My Contacts" entry.
        parent(ann, mine, 1);
        parent(ann, family, 1);
        // The tests expect INBOX to show under MAIL as "Inbox", and Work to be the one entry under
        // LABELS.
        folder(QStringLiteral("INBOX"), 2, 1);
        folder(QStringLiteral("Work"), 1, 1);
        // Saving commits the rows, so the builder's own reads see them.
        save();
    }

    // Each call builds a new tree from the engine. An empty snapshot date is passed through
    // unchanged, and the cases here compare that default against a later call with at(2).
    QList<TDWTreeNode::Ptr> build(const QDateTime &s = {}, bool showDeleted = false)
    {
        TDWSourceTreeOptions options;
        options.username = Alice;
        options.snapshotDate = s;
        options.showDeleted = showDeleted;
        return TDWSourceTreeBuilder(*stack.engine, options).build();
    }

    // Linear search that returns the first heading with the title, or nullptr. Callers ASSERT on
    // the result before they use it.
    static TDWTreeNode::Ptr heading(const QList<TDWTreeNode::Ptr> &headings, const QString &title)
    {
        for (const TDWTreeNode::Ptr &node : headings)
            if (node->nodeTitle == title)
                return node;
        return nullptr;
    }
};

TEST_F(TDWSourceTreeTest, EntriesAreNamedByTheirItemsNotTheirTitles)
{
    const QList<TDWTreeNode::Ptr> headings = build();
    const TDWTreeNode::Ptr drive = heading(headings, QStringLiteral("DRIVE"));
    ASSERT_TRUE(drive);
    // Child 0 is neither Garden folder. The two same-titled folders follow at 1 and 2, with equal
    // titles but distinct ids.
    ASSERT_EQ(drive->children.size(), 3);
    const TDWTreeNode::Ptr first = drive->children[1];
    const TDWTreeNode::Ptr second = drive->children[2];
    EXPECT_EQ(first->nodeTitle, second->nodeTitle);
    EXPECT_EQ(first->persistentId, QStringLiteral("DRIVE/doc:f1"));
    EXPECT_EQ(second->persistentId, QStringLiteral("DRIVE/doc:f2"));
    // Each lists its own folder's items.
    EXPECT_EQ(listedTitles(*stack.engine, *first), QStringList{QStringLiteral("in f1")});
    EXPECT_EQ(listedTitles(*stack.engine, *second), QStringList{QStringLiteral("in f2")});

    const TDWTreeNode::Ptr labels = heading(headings, QStringLiteral("LABELS"));
    ASSERT_TRUE(labels && labels->children.size() == 1);
    // The label's id is built from an object key, not from its title.
    EXPECT_TRUE(labels->children[0]->persistentId.startsWith(QStringLiteral("LABELS/object:x-tidewell")));
    // Google's system group is "My Contacts", not one of the groups.
    const TDWTreeNode::Ptr contacts = heading(headings, QStringLiteral("CONTACTS"));
    ASSERT_TRUE(contacts);
    QStringList titles;
    for (const TDWTreeNode::Ptr &entry : contacts->children)
        titles << entry->nodeTitle;
    // The system group's title is trimmed to "My Contacts" and placed after "All Contacts" and
    // before the user's own group.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("All Contacts"), QStringLiteral("My Contacts"), QStringLiteral("Family")}));
    EXPECT_EQ(listedTitles(*stack.engine, *contacts->children[1]), QStringList{QStringLiteral("Ann")});

    QStringList ids;
    for (const TDWTreeNode::Ptr &node : headings)
        for (const TDWTreeNode::Ptr &entry : node->children)
            ids << entry->persistentId;
    // The set is the same size as the list only when no persistent id repeats across all headings.
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size()) << ids.join(QLatin1Char(' ')).toStdString();
}

// A Gmail system folder that comes as a label (Important carries no flag the
// backup types) is named without its parent, as the tree names the others,
// whichever parent the account's country gives it; a user label keeps its path.
TEST_F(TDWSourceTreeTest, AGmailSystemFolderListedAsALabelIsNamedWithoutItsParent)
{
    // The first two are system-folder forms under different parent names. The third has "[Gmail]"
    // only in the middle of its path, so it must keep its whole path.
    for (const char *path : {"[Gmail]/Important", "[Google Mail]/Wichtig", "Trips/[Gmail]/x"})
        folder(QString::fromUtf8(path), TDWMailFolder::LabelFolderType, 1);
    save();
    const TDWTreeNode::Ptr labels = heading(build(), QStringLiteral("LABELS"));
    ASSERT_TRUE(labels);
    QStringList titles;
    for (const TDWTreeNode::Ptr &entry : labels->children)
        titles << entry->nodeTitle;
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Important"), QStringLiteral("Wichtig"), QStringLiteral("Trips/[Gmail]/x"), QStringLiteral("Work")}));
}

// An entry whose items cannot be read says so, and the log says what failed; the
// other entries stay.
TEST_F(TDWSourceTreeTest, ASectionWhoseItemsFailToLoadSaysSo)
{
    // Tables gone from under the stores: the mail folders and the Drive folders' links.
    for (const auto &[service, table] : {std::pair{QStringLiteral("mail"), "MailFolder"}, std::pair{Docs, "DocParent"}}) {
        sqlite3 *db = nullptr;
        // Opens the store's SQLite file directly, beside the engine's connection, so the rename
        // lands under the store.
        ASSERT_EQ(sqlite3_open(store(service)->path().toUtf8().constData(), &db), SQLITE_OK);
        // Renaming the table makes every query on it fail, while the store itself still opens.
        EXPECT_EQ(sqlite3_exec(db, (QByteArray("ALTER TABLE \"") + table + "\" RENAME TO \"Gone\"").constData(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // The capture must exist before build(), so it catches the errors logged during the build.
    const tdwtest::LogCapture log;
    const QList<TDWTreeNode::Ptr> headings = build();
    for (const QString &title : {QStringLiteral("MAIL"), QStringLiteral("DRIVE")}) {
        const TDWTreeNode::Ptr section = heading(headings, title);
        ASSERT_TRUE(section) << title.toStdString();
        QStringList entries;
        for (const TDWTreeNode::Ptr &entry : section->children)
            entries << entry->nodeTitle;
        EXPECT_TRUE(entries.contains(QStringLiteral("Unable to load items"))) << title.toStdString() << ": " << entries.join(QStringLiteral(", ")).toStdString();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to load the mail folders for the source tree")));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to load the Drive folders for the source tree")));
    // Contacts read other tables and are all there.
    const TDWTreeNode::Ptr contacts = heading(headings, QStringLiteral("CONTACTS"));
    ASSERT_TRUE(contacts);
    // Three entries, as in the first test: All Contacts, My Contacts and Family.
    EXPECT_EQ(contacts->children.size(), 3);
}

TEST_F(TDWSourceTreeTest, NoControlCharacterFromATitleOrIdReachesAPersistentId)
{
    // The id holds a control character, a newline and a slash, and the title holds a control
    // character.
    const TDWDoc::Ptr odd = doc(Docs, QStringLiteral("f\u0001\nx/y"), QStringLiteral("folder"));
    revision(odd, QStringLiteral("Bad\u0001title"), 1);
    save();
    int checked = 0;
    for (const TDWTreeNode::Ptr &node : build())
        for (const TDWTreeNode::Ptr &entry : node->children) {
            ++checked;
            for (const QChar c : entry->persistentId)
                EXPECT_GE(c.unicode(), 0x20) << entry->persistentId.toStdString();
        }
    // Guards against an empty tree: with no entries, the character check above would pass without
    // checking anything.
    EXPECT_GT(checked, 10);
}

TEST_F(TDWSourceTreeTest, TheModelPassesTheTesterAcrossRebuilds)
{
    // Set before the controller is constructed, so the controller starts with deleted items shown.
    stack.engine->defaults().setBool(true, QStringLiteral("showdeleted"));
    TDWSourceViewController controller(*stack.engine);
    EXPECT_TRUE(controller.showingDeleted());
    // With Fatal reporting, any inconsistency the model shows during this test's rebuilds fails
    // the test at once.
    QAbstractItemModelTester tester(controller.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    controller.changeSelectionToUsername(Alice, {}, false);
    // The first tree is built and applied asynchronously. appliedGeneration counts the trees
    // applied so far, so 1 means the first is in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.appliedGeneration() == 1; }, 30000));
    const TDWSourceTreeModel *model = controller.model();
    ASSERT_GT(model->rowCount(), 4);
    // While deleted items are shown, DELETED is the last heading.
    EXPECT_EQ(model->index(model->rowCount() - 1, 0).data().toString(), QStringLiteral("DELETED"));
    // Headings are not selectable and have no icon; entries are.
    const QModelIndex mail = model->index(0, 0);
    EXPECT_FALSE(model->flags(mail) & Qt::ItemIsSelectable);
    EXPECT_FALSE(mail.data(TDWSourceTreeModel::IconNameRole).isValid());
    const QModelIndex inbox = model->index(0, 0, mail);
    EXPECT_EQ(inbox.data().toString(), QStringLiteral("Inbox"));
    EXPECT_TRUE(model->flags(inbox) & Qt::ItemIsSelectable);
    EXPECT_EQ(inbox.data(TDWSourceTreeModel::IconNameRole).toString(), QStringLiteral("mbox"));
    EXPECT_EQ(model->indexForPersistentId(QStringLiteral("DRIVE/doc:f2")).data().toString(), QStringLiteral("Garden"));

    // A remembered selection written to the settings rebuilds nothing; the DELETED switch does.
    stack.engine->defaults().setString(QStringLiteral("DRIVE/doc:f2"), QStringLiteral("selected_alice"));
    // Real time on purpose: a rebuild it started, which nothing else announces, would be applied within it.
    QTest::qWait(200);
    // Still 1: writing the selection key started no rebuild.
    EXPECT_EQ(controller.appliedGeneration(), 1u);
    stack.engine->defaults().setBool(false, QStringLiteral("showdeleted"));
    // Turning the switch off starts rebuild 2, after which DELETED is no longer last.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.appliedGeneration() == 2; }, 30000));
    EXPECT_NE(model->index(model->rowCount() - 1, 0).data().toString(), QStringLiteral("DELETED"));
    // Requests in quick succession: only the last one's tree is applied.
    controller.changeSelectionToUsername(Alice, at(2), true);
    controller.changeSelectionToUsername(Alice, {}, true);
    // Both requests raise the generation, to 3 and then 4, so waiting for 4 waits for the last
    // request's tree.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.appliedGeneration() == 4; }, 30000));
    // The tree from the final request, with no snapshot date, still has the f1 folder.
    EXPECT_TRUE(model->indexForPersistentId(QStringLiteral("DRIVE/doc:f1")).isValid());
}

} // namespace
