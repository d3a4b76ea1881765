// The list diagnostics window against the fake Google server with the demo's
// data: a golden report of the contacts in pages of two, "next" links that
// point elsewhere (another host, plain http, text that looks like an option)
// never getting the token, and hostile page bodies read safely.
#include "DiagnosticFixture.h"
#include "DiagnosticTestSupport.h"
#include "TestSupport.h"

#include "accounts/TDWKeychainMgr.h"
#include "common/TDWNotifications.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "prefs/TDWDiagnosticReportView.h"
#include "prefs/TDWListDiagnosticWindowController.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>

using namespace diagtest;

namespace {

const QString Groups = QStringLiteral("/m8/feeds/groups/default/full");

// Wraps the given link elements in a minimal Atom feed that has an id and no entries, so a page's
// body is only the links a test supplies; for example, feed("<link rel='next' href='/a'/>") yields
// a feed whose only children are the id and that link.
QString feed(const QString &links)
{
    return QStringLiteral("<?xml version='1.0' encoding='UTF-8'?><feed xmlns='http://www.w3.org/2005/Atom'><id>x</id>%1</feed>").arg(links);
}

class TDWListDiagnosticTest : public DiagnosticTest
{
protected:
    // Clicks the run button, then waits up to 120 seconds for it to be enabled again. A failed
    // wait is recorded by EXPECT_TRUE without stopping, and whatever text the view then holds is
    // still returned.
    QString runReport(TDWListDiagnosticWindowController &window)
    {
        window.button()->click();
        EXPECT_TRUE(tdwtest::waitUntil([&] { return window.button()->isEnabled(); }, std::chrono::seconds(120)));
        return window.textView()->toPlainText();
    }
};

TEST_F(TDWListDiagnosticTest, TheDemosContactsInPagesOfTwo)
{
    TDWListDiagnosticWindowController window(*stack.engine);
    ASSERT_EQ(window.accountPopup()->count(), 1);
    EXPECT_EQ(window.accountPopup()->currentText(), Demo);
    // Only the contacts are offered.
    ASSERT_EQ(window.servicePopup()->count(), 1);
    EXPECT_EQ(window.servicePopup()->currentText(), QStringLiteral("Contacts"));
    const QString text = runReport(window);
    expectGolden(text, QStringLiteral("list-demo-contacts"));
    saveScreenshot(window.window(), QStringLiteral("list-diagnostics"));
    // Three groups and three contacts, two a page: two pages each.
    EXPECT_EQ(text.count(QStringLiteral("Executing command: ")), 4);
    EXPECT_EQ(text.count(QStringLiteral("Parsed XML document.")), 4);
    // The report may name the Authorization header only in its redacted form, and tokenLeaks on
    // the fake server must also find nothing.
    EXPECT_FALSE(text.contains(DemoToken));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Authorization: [REDACTED]\"")));
    EXPECT_TRUE(tokenLeaks(fake()).isEmpty());
}

TEST_F(TDWListDiagnosticTest, NextLinksElsewhereNeverGetTheToken)
{
    // Same fake server and https port on another path, so the link is reachable and the request it
    // makes can be inspected for the header.
    const QString other = QStringLiteral("https://127.0.0.1:%1/elsewhere").arg(fake().httpsPort());
    // Groups page points to /elsewhere, whose page points to a plain-http URL; the contacts page
    // carries an option-like next link.
    fake().addFault({{"path", Groups}, {"content_type", "application/atom+xml"},
                     {"body", feed(QStringLiteral("<link rel='next' href='%1'/>").arg(other))}});
    fake().addFault({{"path", "/elsewhere"}, {"content_type", "application/atom+xml"},
                     {"body", feed(QStringLiteral("<link rel='next' href='http://www.google.com/m8/plain'/>"))}});
    fake().addFault({{"path", "/m8/feeds/contacts/default/full"}, {"content_type", "application/atom+xml"},
                     {"body", feed(QStringLiteral("<link rel='next' href='-K/etc/passwd'/><link rel='alternate' href='/x'/>"))}});
    TDWListDiagnosticWindowController window(*stack.engine);
    const QString text = runReport(window);
    expectGolden(text, QStringLiteral("list-next-links"));
    const QJsonArray elsewhere = fake().requestsTo(QStringLiteral("/elsewhere"));
    ASSERT_EQ(elsewhere.size(), 1);
    // The header is looked up by its lower-case name, the form the fake server's request records
    // are checked under here.
    EXPECT_FALSE(elsewhere[0][QStringLiteral("headers")].toObject().contains(QStringLiteral("authorization")));
    // curl speaks only https: the plain-http link is refused before any request.
    EXPECT_TRUE(fake().requestsTo(QStringLiteral("/m8/plain")).isEmpty());
    // A link that looks like an option is a path next to the page.
    EXPECT_EQ(fake().requestsTo(QStringLiteral("/m8/feeds/contacts/default/-K/etc/passwd")).size(), 1);
    EXPECT_TRUE(tokenLeaks(fake()).isEmpty()) << tokenLeaks(fake()).join(u'\n').toStdString();
}

TEST_F(TDWListDiagnosticTest, HostileOrBrokenBodiesAreReportedNotExpanded)
{
    // The body declares an external entity naming a local file and uses it; no "root:" text in the
    // report shows it was not expanded.
    fake().addFault({{"path", Groups}, {"content_type", "application/atom+xml"},
                     {"body", "<?xml version='1.0'?><!DOCTYPE feed [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><feed>&x;</feed>"}});
    // A JSON body where an Atom feed is expected, the second parse failure counted below.
    fake().addFault({{"path", "/m8/feeds/contacts/default/full"}, {"content_type", "application/json"}, {"body", "{\"feed\": []}"}});
    TDWListDiagnosticWindowController window(*stack.engine);
    const QString text = runReport(window);
    expectGolden(text, QStringLiteral("list-hostile-bodies"));
    EXPECT_FALSE(text.contains(QStringLiteral("root:")));
    // One failure each: the entity-bearing groups page and the JSON contacts page.
    EXPECT_EQ(text.count(QStringLiteral("Unable to parse XML document: ")), 2);
}

TEST_F(TDWListDiagnosticTest, NoAnswerAndAMissingCredentialAreReported)
{
    // The server closes the connection on the groups path without answering, which curl reports as
    // error 52.
    fake().addFault({{"path", Groups}, {"drop", true}});
    TDWListDiagnosticWindowController window(*stack.engine);
    const QString dropped = runReport(window);
    EXPECT_TRUE(dropped.contains(QStringLiteral("curl: (52)"))) << dropped.toStdString();
    EXPECT_TRUE(dropped.contains(QStringLiteral("Did not find end of headers.")));

    // The same window runs again; the requests are cleared first so that an empty list proves this
    // second run sent none.
    stack.engine->keychain().deleteCredentialForUsername(Demo);
    fake().clearRequests();
    // With no credential the report is only this notice, followed by a blank line.
    EXPECT_EQ(runReport(window), QStringLiteral("The refresh token is either invalid or missing.  Please log in using the Preferences window.\n\n"));
    EXPECT_TRUE(fake().requests().isEmpty());
}

TEST_F(TDWListDiagnosticTest, TheAccountListFollowsAddedAccountsAndKeepsTheChoice)
{
    TDWListDiagnosticWindowController window(*stack.engine);
    stack.addAccount(QStringLiteral("aaa@example.com"), {QStringLiteral("contacts")});
    // Posted by hand, as the window's list is rebuilt on this notice; the new account sorts first,
    // yet Demo stays selected.
    TDWNotificationCenter::defaultCenter().post(TDWNotifications::NewAccount);
    ASSERT_EQ(window.accountPopup()->count(), 2);
    EXPECT_EQ(window.accountPopup()->itemText(0), QStringLiteral("aaa@example.com"));
    EXPECT_EQ(window.accountPopup()->currentText(), Demo);
}

} // namespace
