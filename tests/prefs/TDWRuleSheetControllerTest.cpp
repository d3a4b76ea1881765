/*
 * Tests the sheet that edits which Drive items are left out of backups. Each test edits the
 * sheet's rows, presses OK or Cancel, then checks three things: the predicate string stored under
 * RuleKey, the ExcludeRulesChanged notices the fixture counts, and which titles the rule update's
 * predicate selects from a fresh store. Rows are joined with OR. Name rows test title with [cd],
 * so case and accents are ignored; type rows test doc.docType. Notices are posted, so tests flush
 * posted events before reading the count.
 */
#include "DataObjectsTestSupport.h"

#include "TestEngineContext.h"
#include "agent/TDWRuleUpdateOperation.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWEntityFetch.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "prefs/TDWRuleSheetController.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

const QString RuleKey = QStringLiteral("dontbackuppredicate");
const QString Alice = QStringLiteral("alice@example.com");
const QString Docs = QStringLiteral("docs");

class TDWRuleSheetControllerTest : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each test, so every test gets its own engine context and
    // defaults.
    std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();

    void SetUp() override
    {
        // Every test starts with no stored rule; the sheet then opens with no rows.
        engine->defaults().removeObjectForKey(RuleKey);
        // Notices an earlier test posted are not this test's.
        QCoreApplication::sendPostedEvents();
        m_observer = TDWNotificationCenter::defaultCenter().addObserver(TDWNotifications::ExcludeRulesChanged,
                                                                        [this](const TDWNotification &) { ++rulesChanged; });
        window.show();
    }

    void TearDown() override { TDWNotificationCenter::defaultCenter().removeObserver(m_observer); }

    static void setNameRow(TDWRuleRowWidget *row, const QString &operatorText, const QString &text)
    {
        // Index 0 is the Name field. If findText finds no such operator it returns -1, which
        // leaves the pop-up with no selection.
        row->fieldPopUp()->setCurrentIndex(0);
        row->operatorPopUp()->setCurrentIndex(row->operatorPopUp()->findText(operatorText));
        row->textField()->setText(text);
    }

    static void setTypeRow(TDWRuleRowWidget *row, const QString &typeId)
    {
        // Index 1 is the Type field. The type is matched by its item data id, not by its label.
        row->fieldPopUp()->setCurrentIndex(1);
        row->typePopUp()->setCurrentIndex(row->typePopUp()->findData(typeId));
    }

    // Invalid when the key is absent; tests use isValid() to check that no rule is stored.
    QVariant stored() const { return engine->defaults().objectForKey(RuleKey); }

    // The titles of Drive items that the stored rules exclude, as the rule
    // update selects them from a store.
    QStringList excludedTitles(const QStringList &titles)
    {
        dotest::MetadataStack stack;
        stack.addAccount(Alice, {Docs});
        const TDWPersistentStorePtr store = stack.store(Alice, Docs);
        for (const QString &title : titles) {
            // One document and one revision per title, each titled with the given string, so the
            // rule's title and docType tests have something to match.
            auto doc = TDWDoc::newWithMoc(*stack.moc, store);
            doc->setDocId(title);
            doc->setDocType(QStringLiteral("document"));
            auto rev = TDWDocRev::newWithMoc(*stack.moc, store);
            rev->setDoc(doc);
            rev->setTitle(title);
        }
        EXPECT_TRUE(stack.moc->save(nullptr));
        TDWError error;
        const TDWPredicate rule = TDWRuleUpdateOperation::shouldNotBackUpPredicateForAccountUsername(*stack.engine, Alice, Docs, &error);
        // A null predicate fails the test and prints the rule update's error.
        EXPECT_FALSE(rule.isNull()) << error.description().toStdString();
        const auto revs = TDWEntityFetch(*stack.moc, QStringLiteral("DocRev")).where(rule).in(store).objects<TDWDocRev>(&error);
        EXPECT_TRUE(revs) << error.description().toStdString();
        QStringList excluded;
        for (const auto &rev : revs.value_or(QList<TDWDocRev::Ptr>()))
            excluded.append(rev->title());
        // Sorted so the comparison does not depend on fetch order.
        excluded.sort();
        return excluded;
    }

    QWidget window;
    int rulesChanged = 0;

private:
    TDWNotificationCenter::Token m_observer;
};

TEST_F(TDWRuleSheetControllerTest, StoredRulesAreOneOrThatParsesBackAndShowsAgain)
{
    // Non-ASCII letters, quotes and a backslash check that the stored string escapes them and
    // parses back to the same text.
    const QString text = QStringLiteral("Économie \"draft\" \\ 2024");
    {
        TDWRuleSheetController sheet(*engine, &window);
        sheet.open();
        EXPECT_TRUE(sheet.rows().isEmpty());
        sheet.addRuleButton()->click();
        sheet.addRuleButton()->click();
        setNameRow(sheet.rows()[0], QStringLiteral("begins with"), text);
        setTypeRow(sheet.rows()[1], QStringLiteral("document"));
        sheet.rulesOkButton()->click();
        EXPECT_FALSE(sheet.isVisible());
    }

    TDWError error;
    const TDWPredicate parsed = TDWPredicate::parse(stored().toString(), {}, &error);
    ASSERT_FALSE(parsed.isNull()) << stored().toString().toStdString() << error.description().toStdString();
    // The expected rule passes the text as an argument, so it needs no escaping of its own.
    EXPECT_EQ(parsed, TDWPredicate::parse(QStringLiteral("title BEGINSWITH[cd] %@ OR doc.docType == \"document\""), {text}));
    QCoreApplication::sendPostedEvents(); // the notice is posted without waiting
    EXPECT_EQ(rulesChanged, 1);

    // A new controller rebuilds its rows from the stored string, with no open() call.
    TDWRuleSheetController reopened(*engine, &window);
    ASSERT_EQ(reopened.rows().size(), 2);
    EXPECT_EQ(reopened.rows()[0]->operatorPopUp()->currentText(), QStringLiteral("begins with"));
    EXPECT_EQ(reopened.rows()[0]->textField()->text(), text);
    EXPECT_EQ(reopened.rows()[1]->typePopUp()->currentData().toString(), QStringLiteral("document"));
    EXPECT_EQ(reopened.predicate(), parsed);
}

TEST_F(TDWRuleSheetControllerTest, ABeginsWithRuleIgnoresCaseAndAccents)
{
    TDWRuleSheetController sheet(*engine, &window);
    setNameRow(sheet.addRow(), QStringLiteral("begins with"), QStringLiteral("Été"));
    sheet.rulesOkButton()->click();

    // With [cd], "Été" is a prefix of "ete plans" and "ÉTÉ 2024". It is not a prefix of "summer
    // été", and "Etc" differs in its third letter.
    EXPECT_EQ(excludedTitles({QStringLiteral("ete plans"), QStringLiteral("ÉTÉ 2024"), QStringLiteral("summer été"), QStringLiteral("Etc")}),
              (QStringList{QStringLiteral("ete plans"), QStringLiteral("ÉTÉ 2024")}));
}

TEST_F(TDWRuleSheetControllerTest, ARowWithoutTextExcludesNothing)
{
    TDWRuleSheetController sheet(*engine, &window);
    sheet.addRow(); // a Name row "contains" with no text
    setNameRow(sheet.addRow(), QStringLiteral("contains"), QStringLiteral("plan"));
    sheet.rulesOkButton()->click();
    // The row left without text is dropped from the stored rule rather than matching every title.
    EXPECT_EQ(TDWPredicate::parse(stored().toString()), TDWPredicate::parse(QStringLiteral("title CONTAINS[cd] \"plan\"")));
    EXPECT_EQ(excludedTitles({QStringLiteral("Plans"), QStringLiteral("Budget")}), QStringList{QStringLiteral("Plans")});

    TDWRuleSheetController onlyEmpty(*engine, &window);
    for (TDWRuleRowWidget *row : onlyEmpty.rows())
        row->textField()->clear();
    onlyEmpty.rulesOkButton()->click();
    // When every row is empty, OK removes the key instead of storing an empty rule.
    EXPECT_FALSE(stored().isValid());
    EXPECT_EQ(excludedTitles({QStringLiteral("Plans"), QStringLiteral("Budget")}), QStringList());
}

TEST_F(TDWRuleSheetControllerTest, RemovingEveryRowStoresNoRule)
{
    // Seeding two OR'd rules makes the sheet open with two rows.
    engine->defaults().setString(QStringLiteral("title ENDSWITH[cd] \".tmp\" OR doc.docType == \"spreadsheet\""), RuleKey);
    TDWRuleSheetController sheet(*engine, &window);
    ASSERT_EQ(sheet.rows().size(), 2);
    // Removing the first row each time works because rows() shrinks after each click.
    while (!sheet.rows().isEmpty())
        sheet.rows().first()->removeButton()->click();
    sheet.rulesOkButton()->click();

    // Storing no rule still counts as a change, so one notice is posted.
    EXPECT_FALSE(stored().isValid());
    QCoreApplication::sendPostedEvents(); // the notice is posted without waiting
    EXPECT_EQ(rulesChanged, 1);
    EXPECT_EQ(excludedTitles({QStringLiteral("a.tmp")}), QStringList());
}

TEST_F(TDWRuleSheetControllerTest, CancelKeepsTheStoredRulesAndShowsThemAgain)
{
    const QString rule = QStringLiteral("title CONTAINS[cd] \"secret\"");
    engine->defaults().setString(rule, RuleKey);
    TDWRuleSheetController sheet(*engine, &window);
    sheet.open();
    sheet.rows().first()->textField()->setText(QStringLiteral("public"));
    setTypeRow(sheet.addRow(), QStringLiteral("document"));
    // Cancel leaves the stored string unchanged and posts no notice. The sheet's predicate returns
    // to the stored rule, dropping both the edited text and the added row.
    sheet.rulesCancelButton()->click();

    EXPECT_EQ(stored().toString(), rule);
    EXPECT_EQ(rulesChanged, 0);
    EXPECT_EQ(sheet.predicate(), TDWPredicate::parse(rule));
}

TEST_F(TDWRuleSheetControllerTest, TheTypePopUpOffersNeitherGroupingTypesNorMessages)
{
    QStringList ids;
    // Read straight from the engine; no sheet is needed for the list.
    for (const TDWRuleRowWidget::DocType &type : TDWRuleSheetController::ruleDocTypes(*engine))
        ids.append(type.id);
    EXPECT_TRUE(ids.contains(QStringLiteral("document")));
    EXPECT_TRUE(ids.contains(QStringLiteral("spreadsheet")));
    for (const QString &absent : {QStringLiteral("message"), QStringLiteral("imapfolder"), QStringLiteral("folder")})
        EXPECT_FALSE(ids.contains(absent)) << absent.toStdString();
    TDWRuleSheetController sheet(*engine, &window);
    // The pop-up offers exactly as many types as ruleDocTypes returns, so none of the excluded
    // kinds can be added by the sheet either.
    EXPECT_EQ(sheet.addRow()->typePopUp()->count(), ids.size());
}

} // namespace
