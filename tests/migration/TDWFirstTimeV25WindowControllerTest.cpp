// The post-upgrade notes window: what it tells about accounts whose sign-in
// was lost, and what Done records.

#include "migration/TDWFirstTimeV25WindowController.h"

#include "TestEngineContext.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "prefs/TDWAccountPrefController.h"
#include "prefs/TDWTidewellPrefsWindowController.h"
#include "ui/accounts/TDWAccountFlowController.h"

#include <QDir>
#include <QDomDocument>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// These are the defaults keys the tests read or write; clear removes each one before and after
// every test, so a value one test leaves, such as a seen flag, cannot change what the next test's
// window shows.
const QStringList NoteKeys = {QStringLiteral("firsttimev2"), QStringLiteral("firsttimev25"), QStringLiteral("oauthMigrationResult"),
                              QStringLiteral("calendarAccessLevel")};

class TDWFirstTimeV25WindowControllerTest : public ::testing::Test
{
protected:
    // Each test builds its own engine context; the windows, defaults and preferences window all
    // hang off it.
    std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();

    void SetUp() override { clear(); }
    void TearDown() override
    {
        clear();
        // Made with this test's context: it goes with it.
        if (TDWTidewellPrefsWindowController::hasSharedPrefsWindowController())
            delete TDWTidewellPrefsWindowController::sharedPrefsWindowController(*engine);
    }
    void clear() const
    {
        for (const QString &key : NoteKeys)
            engine->defaults().removeObjectForKey(key);
    }
};

// The paragraph's text once filled in; empty when the section was removed.
QString paragraph(const TDWFirstTimeV25WindowController &window)
{
    QDomDocument page;
    page.setContent(window.pageSource());
    // QDomElement::text() joins all descendant text, so words inside inline markup, such as the
    // quoted account names, come back as plain text.
    const QDomNodeList paragraphs = page.elementsByTagName(QStringLiteral("p"));
    // Only a p element whose id is authMigrationParagraph counts, and the first match is taken.
    for (int i = 0; i < paragraphs.size(); ++i)
        if (paragraphs.at(i).toElement().attribute(QStringLiteral("id")) == QStringLiteral("authMigrationParagraph"))
            return paragraphs.at(i).toElement().text();
    return {};
}

TEST_F(TDWFirstTimeV25WindowControllerTest, TheNotesNameTheAccountsToSignInAgainByHowManyFailed)
{
    // all is every account passed to the window, failed is the accounts whose sign-in was lost,
    // and says is fragments the paragraph must contain.
    struct Case
    {
        const char *name;
        QStringList all;
        QStringList failed;
        QStringList says;
    };
    const QString a = QStringLiteral("a@example.com");
    const QString b = QStringLiteral("b@example.com");
    const QString c = QStringLiteral("c@example.com");
    // The cases cover each wording. One of three failing names that account in the singular. One
    // of one failing is still singular ("that account"), not the "all" form. Two of two failing
    // uses the plural form. Two of three uses "some of". An empty list of all accounts with two
    // failures falls back to "some of your accounts".
    const Case cases[] = {
        {"none failed", {a, b}, {}, {}},
        {"one failed", {a, b, c}, {b}, {QStringLiteral("sign-in of your “b@example.com” account."), QStringLiteral("sign in to that account again"),
                                        QStringLiteral("password combination,"), QStringLiteral("receives an authentication token.")}},
        {"the only account failed: one, not all", {a}, {a}, {QStringLiteral("your “a@example.com” account"), QStringLiteral("that account")}},
        {"all failed", {a, b}, {a, b}, {QStringLiteral("sign-in of your accounts."), QStringLiteral("sign in to your accounts again"),
                                        QStringLiteral("password combinations,"), QStringLiteral("receives authentication tokens.")}},
        {"some failed", {a, b, c}, {a, c}, {QStringLiteral("sign-in of some of your accounts."), QStringLiteral("sign in to those accounts again")}},
        {"no list of all accounts", {}, {a, c}, {QStringLiteral("some of your accounts")}},
    };
    for (const Case &k : cases) {
        // Every case runs inside one test, so the trace labels a failure with its case name.
        SCOPED_TRACE(k.name);
        TDWFirstTimeV25WindowController window(*engine, k.all, k.failed);
        const QString text = paragraph(window);
        // The paragraph exists only when some account failed; the next check holds the rendered
        // "Sign in again" link to the same rule.
        EXPECT_EQ(text.isEmpty(), k.failed.isEmpty()) << text.toStdString();
        EXPECT_EQ(window.webView()->toPlainText().contains(QStringLiteral("Sign in again")), !k.failed.isEmpty());
        for (const QString &words : k.says)
            EXPECT_TRUE(text.contains(words)) << text.toStdString();
        if (!text.isEmpty()) {
            EXPECT_FALSE(text.contains(QLatin1Char('['))) << text.toStdString();
            // This closing instruction appears in every non-empty form, whatever the number of
            // failed accounts.
            EXPECT_TRUE(text.contains(QStringLiteral("the Google Accounts preferences and sign in with the appropriate Google name")));
        }
    }
}

TEST_F(TDWFirstTimeV25WindowControllerTest, MailSectionStaysUntilTheUserHasSeenIt)
{
    // With firsttimev2 false the page keeps the element whose id is enablemail; with it true the
    // element is gone.
    for (const bool seen : {false, true}) {
        engine->defaults().setBool(seen, QStringLiteral("firsttimev2"));
        TDWFirstTimeV25WindowController window(*engine, {}, {});
        // The raw source is searched, so the section passes only when its markup is removed, not
        // merely hidden.
        EXPECT_EQ(window.pageSource().contains(QStringLiteral("id=\"enablemail\"")), !seen);
    }
}

TEST_F(TDWFirstTimeV25WindowControllerTest, CalendarLinksStoreTheLevelAndThePageFollowsTheSetting)
{
    // Level 1 is stored before the window is built, so the first check shows that the page starts
    // from the stored setting.
    engine->defaults().setInteger(1, QStringLiteral("calendarAccessLevel"));
    TDWFirstTimeV25WindowController window(*engine, {}, {});
    int posted = 0;
    // The observer is added after construction, so only posts caused by the steps below are
    // counted; it is removed at the end so the lambda, which captures locals, is not called after
    // the test returns.
    const auto token = TDWNotificationCenter::defaultCenter().addObserver(TDWNotifications::CalendarAccessSettingsChanged,
                                                                          [&](const TDWNotification &) { ++posted; });
    // This collects the id of every input carrying a checked attribute; a single id shows the
    // radio group has exactly one selection.
    const auto checked = [&] {
        QDomDocument page;
        page.setContent(window.pageSource());
        QStringList ids;
        const QDomNodeList inputs = page.elementsByTagName(QStringLiteral("input"));
        for (int i = 0; i < inputs.size(); ++i)
            if (inputs.at(i).toElement().hasAttribute(QStringLiteral("checked")))
                ids.append(inputs.at(i).toElement().attribute(QStringLiteral("id")));
        return ids;
    };
    EXPECT_EQ(checked(), QStringList{QStringLiteral("calRadio.1")});

    // The window handles the tw: link itself and returns false, so the link is not loaded.
    // "calendars.2" stores level 2 and posts the change once.
    EXPECT_FALSE(window.decidePolicyForNavigation(QUrl(QStringLiteral("tw:calendars.2"))));
    EXPECT_EQ(engine->defaults().integerForKey(QStringLiteral("calendarAccessLevel")), 2);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(checked(), QStringList{QStringLiteral("calRadio.2")});
    // The rendered text shows the chosen radio as ◉ before its label, so the displayed view is
    // refreshed, not only the source.
    EXPECT_TRUE(window.webView()->toPlainText().contains(QStringLiteral("◉ Your calendars and those shared with you")));
    // A change made elsewhere (the preferences) shows too.
    engine->defaults().setInteger(3, QStringLiteral("calendarAccessLevel"));
    // A post alone, with no navigation, is enough for the page to show the level now stored.
    TDWNotificationCenter::defaultCenter().post(TDWNotifications::CalendarAccessSettingsChanged);
    EXPECT_EQ(checked(), QStringList{QStringLiteral("calRadio.3")});
    TDWNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(TDWFirstTimeV25WindowControllerTest, SignInLinkOpensTheSheetOfTheOneAccountOrThePane)
{
    // This shared preferences window is deleted in TearDown.
    TDWTidewellPrefsWindowController *prefs = TDWTidewellPrefsWindowController::sharedPrefsWindowController(*engine);
    {
        TDWFirstTimeV25WindowController window(*engine, {QStringLiteral("a@example.com"), QStringLiteral("b@example.com")}, {QStringLiteral("b@example.com")});
        // With exactly one failed account, b, the link starts that account's sign-in flow.
        window.decidePolicyForNavigation(QUrl(QStringLiteral("tw:loginnow")));
        EXPECT_TRUE(prefs->window()->isVisible());
        // The flow controller appears only after events are processed, so the test polls with
        // qWaitFor until it exists.
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->accountPrefsViewController()->accountFlowController() != nullptr; }));
        EXPECT_EQ(prefs->accountPrefsViewController()->accountFlowController()->accountUsername(), QStringLiteral("b@example.com"));
        // The flow is cancelled, and the window is hidden below, so the second case starts with
        // the preferences closed and its visibility check proves that the second link showed them
        // again.
        prefs->accountPrefsViewController()->cancelAccountFlow();
    }
    prefs->window()->hide();
    // With two failed accounts there is no single account's sheet to open, so the link shows the
    // pane whose identifier is "accounts".
    TDWFirstTimeV25WindowController window(*engine, {QStringLiteral("a@example.com"), QStringLiteral("b@example.com")},
                                           {QStringLiteral("a@example.com"), QStringLiteral("b@example.com")});
    window.decidePolicyForNavigation(QUrl(QStringLiteral("tw:loginnow")));
    EXPECT_TRUE(prefs->window()->isVisible());
    EXPECT_EQ(prefs->currentIdentifier(), QStringLiteral("accounts"));
    prefs->window()->hide();
}

TEST_F(TDWFirstTimeV25WindowControllerTest, Picture)
{
    // Level 2 and one failed account make the picture show both the calendar choice and the
    // sign-in paragraph.
    engine->defaults().setInteger(2, QStringLiteral("calendarAccessLevel"));
    TDWFirstTimeV25WindowController window(*engine, {QStringLiteral("a@example.com"), QStringLiteral("b@example.com")}, {QStringLiteral("b@example.com")});
    window.showWindow();
    // The image is saved as notes.png only when TDW_PICTURE_DIR is set; the test always checks
    // that the window renders a non-null image.
    const QString path = qEnvironmentVariable("TDW_PICTURE_DIR");
    if (!path.isEmpty()) {
        EXPECT_TRUE(window.window()->grab().save(QDir(path).filePath(QStringLiteral("notes.png"))));
    }
    EXPECT_FALSE(window.window()->grab().isNull());
}

TEST_F(TDWFirstTimeV25WindowControllerTest, DoneMarksTheNotesReadForgetsTheResultAndCloses)
{
    TDWUserDefaults *defaults = &engine->defaults();
    // A stored migration result is set up so the test can see Done remove it.
    defaults->setObject(QVariantMap{{QStringLiteral("allUsernames"), QStringList{QStringLiteral("a@example.com")}}},
                        QStringLiteral("oauthMigrationResult"));
    TDWFirstTimeV25WindowController window(*engine, {QStringLiteral("a@example.com")}, {});
    // The spy counts finished emissions; exactly one is expected after Done.
    QSignalSpy finished(&window, &TDWFirstTimeV25WindowController::finished);
    window.showWindow();
    ASSERT_TRUE(window.window()->isVisible());

    // This single call must set both seen flags, remove the result, hide the window and emit
    // finished once.
    window.done();

    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("firsttimev2")));
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("firsttimev25")));
    EXPECT_FALSE(defaults->objectForKey(QStringLiteral("oauthMigrationResult")).isValid());
    EXPECT_FALSE(window.window()->isVisible());
    EXPECT_EQ(finished.count(), 1);
}

} // namespace
