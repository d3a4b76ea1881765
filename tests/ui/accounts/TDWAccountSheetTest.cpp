// The account sheet walked as a user walks it, offscreen, against the fake
// Google and Gmail servers: the account settings view's decisions on
// Continue, the sign-in in the (test's) browser, and what the sheet saves and
// posts at its end.
#include "AccountSheetFixture.h"

#include "FakeGoogleServer.h"
#include "TestBrowser.h"
#include "TestSupport.h"

#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "ui/accounts/TDWAccountFlowController.h"
#include "ui/accounts/TDWAccountViewController.h"
#include "ui/accounts/TDWAuthViewController.h"
#include "ui/accounts/TDWLabelViewController.h"
#include "ui/accounts/TDWUIUtilities.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

using tdwtest::TestBrowser;

namespace {

// In the service table's order.
const QStringList AllButMail = {QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("calendar")};

// Every test here gets a fresh fixture, so each starts with new metadata stores, a new keyring and
// an empty browser record, while the fake Google and IMAP servers are shared by the whole suite.
class TDWAccountSheetTest : public AccountSheetFixture
{
protected:
    // A new account with these services, Continue pressed.
    void continueNewAccount(const QString &address, const QStringList &services)
    {
        // A flow made with no account name is a new account. A failed ASSERT in this helper
        // returns only from the helper, so callers go on unless they check the result themselves,
        // as they do by asserting on the view afterwards.
        makeFlow().populate();
        ASSERT_TRUE(showsAccountView());
        typeAddress(address);
        setServices(services);
        // Continue comes last so the flow sees both the typed address and the chosen services;
        // what it decides shows up either at once or later, so callers wait where the outcome is
        // asynchronous.
        pressContinue();
    }

    static QString redirectUriOf(const QUrl &page)
    {
        return QUrlQuery(page).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    }
};

TEST(TDWUIUtilitiesTest, FixedUsername)
{
    const struct {
        const char *typed;
        const char *fixed;
    } cases[] = {
        {"", ""},
        {"  \n ", ""},
        {"Jane.Doe ", "jane.doe@gmail.com"},
        {" Jane@Example.COM\n", "jane@example.com"},
        {"jane@gmail.com", "jane@gmail.com"},
    };
    // The typed text is streamed on failure so the failing case can be told apart, newlines
    // included.
    for (const auto &c : cases)
        EXPECT_EQ(TDWUIUtilities::fixedUsername(QString::fromUtf8(c.typed)), QString::fromUtf8(c.fixed)) << c.typed;
}

TEST_F(TDWAccountSheetTest, ANewAccountStartsEmptyWithEveryServiceOnAndContinueWaitsForAnAddress)
{
    // With the delegate's canGoBack left false, a new account opens on the account view with every
    // service checked and the "all Google Docs" choice selected.
    makeFlow().populate();
    ASSERT_TRUE(showsAccountView());
    EXPECT_TRUE(control<QLineEdit>("usernameField")->text().isEmpty());
    for (const char *service : {"mail", "contacts", "calendar", "tasks", "docs"})
        EXPECT_TRUE(control<QCheckBox>(service)->isChecked()) << service;
    EXPECT_TRUE(control<QRadioButton>("allGoogleDocs")->isChecked());
    EXPECT_FALSE(control<QPushButton>("continue")->isEnabled());
    EXPECT_TRUE(control<QPushButton>("back")->isHidden()); // the delegate has nowhere to go back to
    EXPECT_FALSE(control<QPushButton>("requiredImapSettings")->isHidden());

    // A single character is enough to enable Continue; the address is only checked when Continue
    // is pressed.
    typeAddress(QStringLiteral("x"));
    EXPECT_TRUE(control<QPushButton>("continue")->isEnabled());
    // Blanks alone are no address: Continue does nothing and disables itself.
    typeAddress(QStringLiteral("   "));
    pressContinue();
    // Blanks pass through fixedUsername to an empty name, so the field is cleared, Continue turns
    // off and no sign-in page is opened.
    EXPECT_TRUE(control<QLineEdit>("usernameField")->text().isEmpty());
    EXPECT_FALSE(control<QPushButton>("continue")->isEnabled());
    EXPECT_TRUE(browser->opened.isEmpty());

    // Mail off hides the Gmail settings button; Drive off disables its choice.
    control<QCheckBox>("mail")->click();
    EXPECT_TRUE(control<QPushButton>("requiredImapSettings")->isHidden());
    control<QCheckBox>("mail")->click();
    EXPECT_FALSE(control<QPushButton>("requiredImapSettings")->isHidden());
    control<QCheckBox>("docs")->click();
    EXPECT_FALSE(control<QRadioButton>("limitGoogleDocs")->isEnabled());
    control<QCheckBox>("docs")->click();
    EXPECT_TRUE(control<QRadioButton>("limitGoogleDocs")->isEnabled());
}

TEST_F(TDWAccountSheetTest, ANewAccountWithEveryServiceOffIsSavedWithoutSignInOrNetwork)
{
    // The server is shared by the suite, so requests from earlier tests are cleared first;
    // otherwise the check that no request was made would fail.
    s_google->clearRequests();
    continueNewAccount(QStringLiteral(" Nothing.At.All "), {});
    EXPECT_EQ(delegate.done, 1);
    EXPECT_TRUE(browser->opened.isEmpty());
    // With no service enabled, no sign-in view is ever made: the flow saves the account and ends
    // at once.
    EXPECT_FALSE(flow->authViewController());
    EXPECT_TRUE(s_google->requests().isEmpty());
    qint64 status = 0;
    EXPECT_EQ(storedServices(QStringLiteral("nothing.at.all@gmail.com"), &status), QStringList{});
    EXPECT_EQ(status, TDWAccount::NoServiceEnabledStatus);
    EXPECT_EQ(postedAccounts(), (QList<Posted>{{TDWNotifications::NewAccount, QStringLiteral("nothing.at.all@gmail.com")}}));
}

TEST_F(TDWAccountSheetTest, AnAddressAlreadyInTheListStaysOnTheView)
{
    {
        // The braces limit moc to this one insert, so the store holds the account before the flow
        // makes its own duplicate check.
        const auto moc = engine->masterStore().newMoc();
        ASSERT_TRUE(TDWAccount::addAccountWithUsername(*engine, user(), {}, 1, {QStringLiteral("contacts")}, false, *moc));
    }
    // The address is typed in upper case, and the duplicate check still finds it, since the typed
    // name is lowercased first. The result is a status message rather than an error, and Continue
    // stays on so another address can be tried.
    continueNewAccount(user().toUpper(), AllButMail);
    EXPECT_EQ(statusText(), QStringLiteral("This account is already in the list."));
    EXPECT_FALSE(errorShown());
    EXPECT_TRUE(control<QPushButton>("continue")->isEnabled());
    EXPECT_TRUE(browser->opened.isEmpty());
    EXPECT_EQ(delegate.done, 0);
}

TEST_F(TDWAccountSheetTest, AFailedDuplicateCheckSaysSoAndStays)
{
    // LogCapture is created first so it catches the error line logged during the check.
    tdwtest::LogCapture log;
    // Without a persistent store coordinator the duplicate check cannot run, and the sheet is
    // expected to show its generic failure message.
    engine->masterStore().setPersistentStoreCoordinator(nullptr);
    continueNewAccount(user(), AllButMail);
    EXPECT_EQ(statusText(), QStringLiteral("Error adding account."));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to perform duplicate check: ")));
    EXPECT_TRUE(browser->opened.isEmpty());
}

// Each stored credential and each answer of Google's leads Continue one way:
// to the sign-in view, to a message on the view, or through its own access
// check to the end of the sheet.
TEST_F(TDWAccountSheetTest, ContinueDecidesByTheStoredCredential)
{
    // SignIn ends on the auth view with a page opened, Message stays on the account view with an
    // error, SignInAgain shows a status and needs a second Continue, and Saved ends the sheet with
    // no browser page.
    enum Outcome { SignIn, Message, SignInAgain, Saved };
    // Each case names itself for the trace, prepares the store and the fake server for its user
    // name, and gives its expected outcome and, for Message and SignInAgain, the exact status
    // text.
    const struct Case {
        const char *name;
        std::function<void(const QString &user)> prepare;
        Outcome outcome;
        const char *message;
    } cases[] = {
        {"no credential", [](const QString &) {}, SignIn, nullptr},
        {"granted for contacts only",
         [this](const QString &u) { storeCredential(u, u + "-at", {QStringLiteral("contacts")}); }, SignIn, nullptr},
        {"refresh token marked invalid", [this](const QString &u) { storeCredential(u, u + "-at", AllButMail, false, true); }, SignIn,
         nullptr},
        {"expired, refresh refused", [this](const QString &u) { storeCredential(u, u + "-at", AllButMail, true, false, false); }, SignIn,
         nullptr},
        {"token of another account",
         [this](const QString &u) {
             // The fake is not told this token (knownToGoogle false) and then learns it for
             // another address, so the e-mail check answers with someone else's address instead of
             // u.
             storeCredential(u, u + "-at", AllButMail, false, false, false);
             s_google->addAccount(QJsonObject{{"email", "someone.else@example.com"}, {"access_token", u + "-at"}});
         },
         SignIn, nullptr},
        {"token refused by the e-mail check", [this](const QString &u) { storeCredential(u, u + "-at", AllButMail, false, false, false); },
         SignIn, nullptr},
        {"e-mail check failing otherwise",
         [this](const QString &u) {
             storeCredential(u, u + "-at", AllButMail);
             // A 503 on the e-mail check is not a refusal of the token, so it ends in a message
             // rather than a sign-in.
             s_google->addFault(QJsonObject{{"path", "/userinfo/email"}, {"status", 503}});
         },
         Message, "Unexpected status code (503) when validating the account."},
        {"preflight failing",
         [this](const QString &u) {
             storeCredential(u, u + "-at", AllButMail);
             s_google->addFault(QJsonObject{{"path", "/m8/feeds/contacts/default/full"}, {"status", 503}});
         },
         Message, "Unable to retrieve the contact list: Unexpected status code (503)"},
        // Google refuses the stored token: signing in again is what is needed, and the next Continue does it.
        {"token refused by a preflight",
         [this](const QString &u) {
             storeCredential(u, u + "-at", AllButMail);
             // Unlike the 503 case above, a 401 on the same contacts feed counts as a refused
             // token and leads to SignInAgain.
             s_google->addFault(QJsonObject{{"path", "/m8/feeds/contacts/default/full"}, {"status", 401}});
         },
         SignInAgain, "Google no longer accepts Tidewell\u2019s sign-in for this account. Click Continue to sign in again."},
        {"valid", [this](const QString &u) { storeCredential(u, u + "-at", AllButMail); }, Saved, nullptr},
        {"expired, refreshed", [this](const QString &u) { storeCredential(u, u + "-at", AllButMail, true); }, Saved, nullptr},
    };
    // n numbers the cases so each uses its own user name, for example "case3-" followed by user().
    // Credentials and accounts from earlier cases stay in place for the rest of the test, so a
    // shared name would mix them up.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString u = QStringLiteral("case%1-").arg(++n) + user();
        // The recorded delegate calls and browser pages are reset for each case, so counts such as
        // done == 1 belong to this case alone.
        delegate = RecordingFlowDelegate();
        browser->opened.clear();
        c.prepare(u);
        continueNewAccount(u, AllButMail);
        // The wait ends at whichever of the three endings comes first; the switch then checks that
        // it is the expected one.
        ASSERT_TRUE(tdwtest::waitUntil([&] { return showsAuthView() || delegate.done || errorShown(); }));
        switch (c.outcome) {
        case SignIn:
            EXPECT_TRUE(showsAuthView());
            EXPECT_EQ(redirectUriOf(openedPage()).left(17), QStringLiteral("http://127.0.0.1:"));
            // The auth view asks for exactly the services typed on the account view, in the
            // service table's order.
            EXPECT_EQ(flow->authViewController()->serviceIds(), AllButMail);
            break;
        case SignInAgain:
            EXPECT_TRUE(showsAccountView());
            EXPECT_EQ(statusText(), QString::fromUtf8(c.message));
            // The second Continue is expected to go straight to sign-in rather than repeat the
            // failing preflight.
            control<QPushButton>("continue")->click();
            EXPECT_TRUE(tdwtest::waitUntil([&] { return showsAuthView(); }));
            break;
        case Message:
            EXPECT_TRUE(showsAccountView());
            EXPECT_TRUE(errorShown());
            EXPECT_EQ(statusText(), QString::fromUtf8(c.message));
            EXPECT_TRUE(control<QPushButton>("continue")->isEnabled());
            EXPECT_TRUE(control<QLineEdit>("usernameField")->isEnabled());
            EXPECT_EQ(delegate.done, 0);
            break;
        case Saved:
            EXPECT_EQ(delegate.done, 1);
            EXPECT_TRUE(browser->opened.isEmpty());
            EXPECT_EQ(storedServices(u), AllButMail);
            break;
        }
    }
}

TEST_F(TDWAccountSheetTest, AnExpiredTokenIsRefreshedSilentlyAndGoesStraightToThePreflight)
{
    // The last argument marks the stored token as expired.
    storeCredential(user(), QStringLiteral("at-old"), AllButMail, true);
    s_google->clearRequests();
    continueNewAccount(user(), AllButMail);
    ASSERT_TRUE(tdwtest::waitUntil([this] { return delegate.done == 1; }));
    // Exactly one token request, the refresh, and no e-mail check: after a refresh the sheet goes
    // straight to the preflight.
    EXPECT_EQ(s_google->requestsTo(QStringLiteral("/o/oauth2/token")).size(), 1);
    EXPECT_TRUE(s_google->requestsTo(QStringLiteral("/userinfo/email")).isEmpty());
}

TEST_F(TDWAccountSheetTest, ConsentAllowedSignsInSavesTheAccountAndPostsNewAccount)
{
    continueNewAccount(user(), AllButMail);
    ASSERT_TRUE(showsAuthView());
    EXPECT_EQ(control<QLabel>("accountUsername")->text(), user());
    const QUrl page = openedPage();
    // login_hint carries the typed address so the browser's consent page is for that account.
    EXPECT_EQ(QUrlQuery(page).queryItemValue(QStringLiteral("login_hint"), QUrl::FullyDecoded), user());

    // consent plays Google's page and gives back the redirect to the sheet's local listener;
    // visiting it delivers the code.
    const QUrl redirect = TestBrowser::consent(page, QStringLiteral("allow"));
    EXPECT_EQ(TestBrowser::visit(redirect).response.statusCode(), 200);
    ASSERT_TRUE(tdwtest::waitUntil([this] { return delegate.done == 1; }));
    EXPECT_TRUE(hasStoredCredential(user()));
    EXPECT_EQ(storedServices(user()), AllButMail);
    EXPECT_EQ(postedAccounts(), (QList<Posted>{{TDWNotifications::NewAccount, user()}}));
    EXPECT_FALSE(flow->foldersWithFlags()); // mail was off

    // A second redirect finds no one listening and changes nothing.
    EXPECT_FALSE(TestBrowser::visit(redirect).error.isNull());
    // Events are processed so any handling queued by the second visit would have run before the
    // counts are checked again.
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.done, 1);
    EXPECT_EQ(s_google->requestsTo(QStringLiteral("/o/oauth2/token")).size(), 1);
}

TEST_F(TDWAccountSheetTest, ConsentAllowedWithGmailHandsTheFolderListToTheLabelStep)
{
    // The code exchange will give MailToken for MailUser, the fake IMAP server's account, so the
    // folder list comes from that server.
    nextSignInGives(MailUser, MailToken);
    continueNewAccount(MailUser, {QStringLiteral("mail"), QStringLiteral("contacts")});
    ASSERT_TRUE(showsAuthView());
    answerConsent(QStringLiteral("allow"));
    ASSERT_TRUE(tdwtest::waitUntil([this] { return showsLabelView() || errorShown(); }));
    // The condition also ends on an error, so this assertion prints the status text instead of
    // failing with a bare timeout.
    ASSERT_TRUE(showsLabelView()) << statusText().toStdString();
    ASSERT_TRUE(flow->foldersWithFlags());
    EXPECT_TRUE(flow->foldersWithFlags()->contains(QStringLiteral("INBOX")));
    EXPECT_TRUE(flow->foldersWithFlags()->contains(QStringLiteral("Work")));
    EXPECT_TRUE(flow->labelViewController()->userLabels().contains(QStringLiteral("Work")));
    pressContinue();
    EXPECT_EQ(delegate.done, 1);
    // The stored services follow the service table's order, mail before contacts.
    EXPECT_EQ(storedServices(MailUser), (QStringList{QStringLiteral("mail"), QStringLiteral("contacts")}));
}

// The address was free when Continue checked it but is taken when the
// signed-in account is saved: the sheet says so and leaves the user on the
// account view, where Cancel works, rather than on the finished sign-in view.
TEST_F(TDWAccountSheetTest, AnAccountThatCannotBeSavedAfterSignInLeavesTheUserOnTheAccountView)
{
    continueNewAccount(user(), AllButMail);
    ASSERT_TRUE(showsAuthView());
    {
        const auto moc = engine->masterStore().newMoc();
        // The account is added while the auth view waits, after Continue's duplicate check has
        // already passed.
        ASSERT_TRUE(TDWAccount::addAccountWithUsername(*engine, user(), {}, 1, {QStringLiteral("mail")}, false, *moc));
    }
    answerConsent(QStringLiteral("allow"));
    QMessageBox *sheet = nullptr;
    // The lambda stores the found box in sheet as a side effect, so the checks below can use it.
    ASSERT_TRUE(tdwtest::waitUntil([&] { return (sheet = window->findChild<QMessageBox *>()) != nullptr; }));
    EXPECT_EQ(sheet->text(), QStringLiteral("Unable to save the account entry."));
    // The box is window-modal, a sheet on this window, and the test closes it by hand before
    // pressing Cancel.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(showsAccountView());
    EXPECT_TRUE(control<QPushButton>("cancel")->isEnabled());
    EXPECT_EQ(delegate.done, 0);
    EXPECT_TRUE(postedAccounts().isEmpty());
    sheet->close();
    control<QPushButton>("cancel")->click();
    EXPECT_EQ(delegate.cancelled, 1);
}

TEST_F(TDWAccountSheetTest, TheSignInViewSaysWhenTheBrowserHasAnsweredAndAFailedExchangeComesBack)
{
    // The code exchange is held back a little, then refused.
    s_google->addFault(QJsonObject{{"path", "/o/oauth2/token"}, {"status", 503}, {"stall", 1.0}});
    makeFlow().populate();
    typeAddress(user());
    setServices(AllButMail);
    // Return in the address field acts as Continue.
    QTest::keyClick(control<QLineEdit>("usernameField"), Qt::Key_Return);
    ASSERT_TRUE(showsAuthView());
    EXPECT_EQ(control<QLabel>("statusText")->text(), QStringLiteral("Waiting for Google’s answer in your web browser…"));
    answerConsent(QStringLiteral("allow"));
    EXPECT_TRUE(tdwtest::waitUntil([this] { return control<QLabel>("statusText")->text() == QStringLiteral("Verifying access…"); }));
    ASSERT_TRUE(tdwtest::waitUntil([this] { return showsAccountView(); }));
    EXPECT_EQ(statusText(), QStringLiteral("Received an unexpected status code (503) when attempting to retrieve an authentication token."));
    EXPECT_TRUE(errorShown());
    // A failed code exchange leaves no credential behind.
    EXPECT_FALSE(hasStoredCredential(user()));
}

TEST_F(TDWAccountSheetTest, ConsentDeniedReturnsToTheAccountViewWithTheMessage)
{
    continueNewAccount(user(), AllButMail);
    answerConsent(QStringLiteral("deny"));
    ASSERT_TRUE(tdwtest::waitUntil([this] { return showsAccountView(); }));
    EXPECT_EQ(statusText(), QStringLiteral("Access to the account was denied."));
    EXPECT_TRUE(errorShown());
    // The earlier entries are still there, and the user may try again.
    EXPECT_EQ(control<QLineEdit>("usernameField")->text(), user());
    // The services come from setServices(AllButMail), so mail stays unchecked after the return.
    EXPECT_FALSE(control<QCheckBox>("mail")->isChecked());
    EXPECT_TRUE(control<QPushButton>("continue")->isEnabled());
    EXPECT_FALSE(hasStoredCredential(user()));
    // "(no account)" here means no account entry was stored.
    EXPECT_EQ(storedServices(user()), QStringList{QStringLiteral("(no account)")});
    EXPECT_EQ(delegate.done, 0);
    EXPECT_TRUE(postedAccounts().isEmpty());
}

TEST_F(TDWAccountSheetTest, ARedirectWithAnotherStateIsRefusedAndTheSignInGoesOn)
{
    continueNewAccount(user(), AllButMail);
    const QUrl redirect = TestBrowser::consent(openedPage(), QStringLiteral("allow"));
    // The real redirect is copied and its state replaced with "x", so only the state differs.
    QUrl forged = redirect;
    QUrlQuery query(forged);
    query.removeQueryItem(QStringLiteral("state"));
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("x"));
    forged.setQuery(query);
    // Any local process can send the browser there: it gets an error page, and
    // the sheet still waits for the real answer.
    EXPECT_EQ(TestBrowser::visit(forged).response.statusCode(), 400);
    // Events are processed so the refused request has been fully handled; the sheet must still
    // wait on the auth view and must not have exchanged any code.
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsAuthView());
    EXPECT_TRUE(s_google->requestsTo(QStringLiteral("/o/oauth2/token")).isEmpty());

    // The real redirect that follows still finishes the sign-in, with exactly one token request.
    EXPECT_EQ(TestBrowser::visit(redirect).response.statusCode(), 200);
    ASSERT_TRUE(tdwtest::waitUntil([this] { return delegate.done == 1; }));
    EXPECT_TRUE(hasStoredCredential(user()));
    EXPECT_EQ(s_google->requestsTo(QStringLiteral("/o/oauth2/token")).size(), 1);
}

TEST_F(TDWAccountSheetTest, NoAnswerFromTheBrowserInTimeReturnsToTheAccountView)
{
    // Every wait of the program shrinks: the ten minutes for the browser pass at once.
    const double scale = TDWClock::durationScale();
    // At 1e-6, ten minutes (600 s) becomes 0.0006 s, so the timeout fires almost at once.
    TDWClock::setDurationScale(1e-6);
    continueNewAccount(user(), AllButMail);
    const QUrl page = openedPage();
    const bool returned = tdwtest::waitUntil([this] { return showsAccountView(); });
    // The scale is restored before the ASSERT so that a failure here does not leave later tests
    // with shrunken waits.
    TDWClock::setDurationScale(scale);
    ASSERT_TRUE(returned);
    EXPECT_EQ(statusText(), QStringLiteral("No authentication code or error was returned from Google."));
    EXPECT_TRUE(errorShown());
    // The listener is gone: a late answer reaches no one.
    EXPECT_FALSE(TestBrowser::visit(TestBrowser::consent(page, QStringLiteral("allow"))).error.isNull());
    EXPECT_TRUE(s_google->requestsTo(QStringLiteral("/o/oauth2/token")).isEmpty());
}

TEST_F(TDWAccountSheetTest, CancelAndBackOnTheSignInViewStopTheSignIn)
{
    // The same steps run for both buttons, with the delegate's counts reset each time.
    for (const char *button : {"cancel", "back"}) {
        SCOPED_TRACE(button);
        delegate = RecordingFlowDelegate();
        continueNewAccount(user(), AllButMail);
        ASSERT_TRUE(showsAuthView());
        const QUrl page = openedPage();
        control<QPushButton>(button)->click();
        // button is a const char *, so it is compared as text rather than by pointer.
        if (QLatin1String(button) == QLatin1String("cancel")) {
            EXPECT_EQ(delegate.cancelled, 1);
        } else {
            EXPECT_TRUE(showsAccountView());
            EXPECT_EQ(control<QLineEdit>("usernameField")->text(), user());
            EXPECT_TRUE(control<QPushButton>("continue")->isEnabled());
        }
        // After either button the loopback listener is gone: the browser's visit ends in an error
        // and nothing is saved.
        EXPECT_FALSE(TestBrowser::visit(TestBrowser::consent(page, QStringLiteral("allow"))).error.isNull());
        QCoreApplication::processEvents();
        EXPECT_EQ(delegate.done, 0);
        EXPECT_FALSE(hasStoredCredential(user()));
    }
}

// Back from a sign-in that never finished, then Continue with a credential
// that has become valid meanwhile: the label step gets the folder list of the
// check that has just passed, not the abandoned sign-in's (which has none).
TEST_F(TDWAccountSheetTest, AfterBackTheLabelStepGetsTheFolderListOfThePreflightThatPassed)
{
    continueNewAccount(MailUser, {QStringLiteral("mail")});
    ASSERT_TRUE(showsAuthView());
    // The result is unused; openedPage waits until the page has opened, so Back comes only after
    // the sign-in has really started.
    openedPage();
    control<QPushButton>("back")->click();
    ASSERT_TRUE(showsAccountView());

    // The credential is stored only now, for the IMAP server's token, so the next Continue's
    // preflight passes against that server.
    storeCredential(MailUser, MailToken, {QStringLiteral("mail")});
    pressContinue();
    ASSERT_TRUE(tdwtest::waitUntil([this] { return showsLabelView() || errorShown(); }));
    ASSERT_TRUE(showsLabelView()) << statusText().toStdString();
    ASSERT_TRUE(flow->foldersWithFlags());
    EXPECT_TRUE(flow->foldersWithFlags()->contains(QStringLiteral("INBOX")));
    EXPECT_TRUE(flow->foldersWithFlags()->contains(QStringLiteral("Work")));
}

TEST_F(TDWAccountSheetTest, ReLoginSignsTheStoredAccountInAgainAndPostsAccountUpdate)
{
    {
        const auto moc = engine->masterStore().newMoc();
        ASSERT_TRUE(TDWAccount::addAccountWithUsername(*engine, user(), {}, 1, {QStringLiteral("contacts"), QStringLiteral("calendar")}, true, *moc));
    }
    // populateForAuth goes straight to sign-in for a stored account; no account view is made.
    makeFlow(user()).populateForAuth();
    ASSERT_TRUE(showsAuthView());
    EXPECT_FALSE(flow->accountViewController());
    QStringList services = flow->authViewController()->serviceIds();
    // The order of serviceIds is not checked here, so the list is sorted before comparing.
    services.sort();
    EXPECT_EQ(services, (QStringList{QStringLiteral("calendar"), QStringLiteral("contacts")}));
    answerConsent(QStringLiteral("allow"));
    ASSERT_TRUE(tdwtest::waitUntil([this] { return delegate.done == 1; }));
    EXPECT_TRUE(hasStoredCredential(user()));
    EXPECT_EQ(postedAccounts(), (QList<Posted>{{TDWNotifications::AccountUpdate, user()}}));
    // The flow wrote nothing to the account.
    qint64 status = 0;
    EXPECT_EQ(storedServices(user(), &status), (QStringList{QStringLiteral("contacts"), QStringLiteral("calendar")}));
    // The status keeps the value the account was added with.
    EXPECT_EQ(status, 1);
}

TEST_F(TDWAccountSheetTest, ReLoginOfAnAccountNotInTheStoreDoesNothing)
{
    tdwtest::LogCapture log;
    makeFlow(user()).populateForAuth();
    // For an account that is not in the store, no view is shown, no page is opened, and an error
    // is logged.
    EXPECT_FALSE(shownView());
    EXPECT_TRUE(browser->opened.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to find account in TDWAccountFlowController populateForAuth.")));
}

TEST_F(TDWAccountSheetTest, EditingAStoredAccountShowsItsSettingsAndSavesTheChange)
{
    {
        const auto moc = engine->masterStore().newMoc();
        ASSERT_TRUE(TDWAccount::addAccountWithUsername(*engine, user(), {}, 1, {QStringLiteral("mail"), QStringLiteral("docs")}, true, *moc));
    }
    // With canGoBack set, the Back button is shown on the account view.
    delegate.canGoBack = true;
    makeFlow(user()).populate();
    ASSERT_TRUE(showsAccountView());
    // For a stored account the address is shown as a label, since it cannot be changed.
    EXPECT_TRUE(control<QLineEdit>("usernameField")->isHidden());
    EXPECT_EQ(control<QLabel>("usernameLabel")->text(), user());
    EXPECT_TRUE(control<QCheckBox>("mail")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("contacts")->isChecked());
    EXPECT_TRUE(control<QRadioButton>("limitGoogleDocs")->isChecked());
    EXPECT_TRUE(control<QPushButton>("continue")->isEnabled());
    // Mail is on: its labels can be chosen, until the mail choice changes.
    EXPECT_FALSE(control<QPushButton>("labels")->isHidden());
    EXPECT_TRUE(control<QPushButton>("labels")->isEnabled());
    EXPECT_TRUE(control<QPushButton>("requiredImapSettings")->isHidden());
    control<QCheckBox>("mail")->click();
    // Unchecking mail turns the labels button off, since it depends on the mail choice as stored.
    EXPECT_FALSE(control<QPushButton>("labels")->isEnabled());
    EXPECT_FALSE(control<QPushButton>("back")->isHidden());
    control<QPushButton>("back")->click();
    // The recording delegate only counts Back, so the view stays up for the steps that follow.
    EXPECT_EQ(delegate.back, 1);

    // Everything off: saved at once, no duplicate check refusing the stored address.
    setServices({});
    pressContinue();
    EXPECT_EQ(delegate.done, 1);
    qint64 status = 0;
    EXPECT_EQ(storedServices(user(), &status), QStringList{});
    EXPECT_EQ(status, TDWAccount::NoServiceEnabledStatus);
    EXPECT_EQ(postedAccounts(), (QList<Posted>{{TDWNotifications::AccountUpdate, user()}}));
}

// The label step's Continue saves the account as the account view shows it and ends the sheet.
TEST_F(TDWAccountSheetTest, TheGmailLabelsButtonOfAStoredAccountLeadsToTheLabelStep)
{
    {
        const auto moc = engine->masterStore().newMoc();
        ASSERT_TRUE(TDWAccount::addAccountWithUsername(*engine, user(), {}, 1, {QStringLiteral("mail")}, false, *moc));
    }
    makeFlow(user()).populate();
    // Calendar is turned on before the labels step, so the save that follows shows whether the
    // account view's state carries through.
    control<QCheckBox>("calendar")->click();
    control<QPushButton>("labels")->click();
    ASSERT_TRUE(showsLabelView());
    EXPECT_EQ(delegate.done, 0);
    pressContinue();
    EXPECT_EQ(delegate.done, 1);
    // A stored account reaches the label step and is saved without any sign-in page being opened.
    EXPECT_TRUE(browser->opened.isEmpty());
    EXPECT_EQ(storedServices(user()), (QStringList{QStringLiteral("mail"), QStringLiteral("calendar")}));
    EXPECT_EQ(postedAccounts(), (QList<Posted>{{TDWNotifications::AccountUpdate, user()}}));
}

} // namespace
