/*
 * Prepares each account-sheet test against a fake Google server and a fake Gmail IMAP server
 * shared by the suite, plus a fresh file keyring, a fresh metadata store, a shown host window and
 * a URL handler that records pages instead of opening them. An event filter answers
 * application-modal message boxes so flows never wait on a user, keeping their texts; a
 * notification observer keeps account and label-change notices for the tests to check. Helpers
 * find the shown view's controls, drive the flow through typing, service boxes, Continue and
 * consent, and read back what was stored. SetUp must run before makeFlow, and TearDown releases
 * the flow before the window it was given.
 */
#include "AccountSheetFixture.h"

#include "FakeGmailImap.h"
#include "FakeGoogleServer.h"
#include "TestBrowser.h"
#include "TestSupport.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWGoogleEndpoints.h"
#include "accounts/TDWKeychainMgr.h"
#include "app/TDWRegisterClasses.h"
#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "mail/TDWMailPreflightOperation.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/keychain/TDWFileKeyring.h"
#include "platform/keychain/TDWKeyring.h"
#include "ui/accounts/TDWAccountFlowController.h"
#include "ui/accounts/TDWAccountViewController.h"
#include "ui/accounts/TDWAuthViewController.h"
#include "ui/common/TDWContentView.h"
#include "ui/accounts/TDWLabelViewController.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

// Records every application-modal alert as it shows and dismisses it, so that
// a test goes on past an alert that waits for the user.
class AccountSheetFixture::AlertDismisser : public QObject
{
public:
    // Installed on the application, so it sees events for every object, including message boxes
    // the flow creates.
    explicit AlertDismisser(QStringList *texts)
        : m_texts(texts)
    {
        qApp->installEventFilter(this);
    }
    ~AlertDismisser() override { qApp->removeEventFilter(this); }

    // Reacts only to the Show of an application-modal message box; done() is queued so the box
    // finishes showing first, and returning false lets the event go on as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *alert = qobject_cast<QMessageBox *>(watched);
        if (alert && event->type() == QEvent::Show && alert->windowModality() == Qt::ApplicationModal) {
            *m_texts << alert->text();
            QMetaObject::invokeMethod(alert, [alert] { alert->done(QMessageBox::Ok); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    // Not owned; points at the fixture's list of alert texts.
    QStringList *m_texts;
};

// Created once in SetUpTestSuite and deleted in TearDownTestSuite; null outside that span.
tdwtest::FakeGoogleServer *AccountSheetFixture::s_google = nullptr;
FakeGmailImap *AccountSheetFixture::s_imap = nullptr;

// These PrintTo overloads make gtest print strings, lists and posted notices readably when an
// expectation fails.
void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}

void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << '[' << value.join(QStringLiteral(", ")).toStdString() << ']';
}

void PrintTo(const Posted &posted, std::ostream *os)
{
    *os << posted.name.toString().toStdString() << "(" << posted.accountUsername.toStdString() << ")";
}

AccountSheetFixture::AccountSheetFixture() = default;
AccountSheetFixture::~AccountSheetFixture() = default;

void AccountSheetFixture::SetUpTestSuite()
{
    s_google = new tdwtest::FakeGoogleServer;
    // Started before any test's context: it names the client with one of its own.
    const std::unique_ptr<TDWEngineContext> suiteEngine = tdwtest::makeEngineContext();
    // Listing the client makes the fake check the client identity and secret.
    ASSERT_TRUE(s_google->start(
        QJsonObject{{QStringLiteral("clients"), QJsonObject{{TDWGoogleEndpoints::clientId(*suiteEngine), TDWGoogleEndpoints::clientSecret(*suiteEngine)}}}}));
    s_imap = new FakeGmailImap;
    // One IMAP account for MailUser that accepts either of two tokens.
    ASSERT_TRUE(s_imap->start(QJsonObject{
        {QStringLiteral("accounts"),
         QJsonArray{QJsonObject{{QStringLiteral("user"), MailUser},
                                {QStringLiteral("tokens"), QJsonArray{MailToken, OtherMailToken}},
                                {QStringLiteral("mailbox"), QJsonObject{{QStringLiteral("generate"), 20}}}}}}}));
}

void AccountSheetFixture::TearDownTestSuite()
{
    // Nulling the pointers makes SetUp's check fail if a suite runs without its servers.
    delete s_imap;
    s_imap = nullptr;
    delete s_google;
    s_google = nullptr;
}

void AccountSheetFixture::SetUp()
{
    // Registers the classes with this test's engine before anything is read from the store.
    TDWRegisterClasses(*engine);
    ASSERT_TRUE(s_google && s_imap);
    // Resetting the fake drops the accounts and faults an earlier test added.
    s_google->control(QStringLiteral("reset"), QJsonDocument(QJsonObject{}));
    // Points the mail host setting at the fake IMAP server's port.
    engine->defaults().setString(QStringLiteral("127.0.0.1:%1").arg(s_imap->port()), QStringLiteral("Hostname"));
    // The shield configuration names a file inside a fresh folder that holds no such file.
    TDWMailPreflightOperation::setMailShieldConfigurationPath(tdwtest::freshDir(QStringLiteral("no-shield")) + QStringLiteral("/none.conf"));
    // A keyring in its own fresh folder, installed as the global backend and removed again in
    // TearDown.
    keyring = std::make_shared<TDWFileKeyring>(tdwtest::freshDir(QStringLiteral("keyring")));
    TDWKeyring::setBackend(keyring);
    // Several tests sign the Gmail account in: none may find an earlier one's credential cached.
    engine->keychain().deleteCredentialForUsername(MailUser);

    // The file manager is reset and given a fresh metadata folder before the store is opened
    // there.
    TDWFileMgr::reset();
    TDWFileMgr::initAltDataDir(*engine, tdwtest::freshDir(QStringLiteral("metadata")));
    TDWMasterStore &master = engine->masterStore();
    // Opens the store without migration, then builds the store manager on that coordinator and the
    // master context.
    const auto coordinator = master.persistentStoreCoordinatorMigrating(false);
    ASSERT_TRUE(coordinator);
    master.setPersistentStoreCoordinator(coordinator);
    master.setStoreMgr(TDWStoreMgr::initWithPersistentStoreCoordinator(coordinator, master.masterStore()));
    ASSERT_TRUE(master.storeMgr());

    browser = std::make_unique<tdwtest::RecordingUrlHandler>();
    window = std::make_unique<QWidget>();
    window->resize(560, 460);
    window->show();
    m_alertDismisser = std::make_unique<AlertDismisser>(&m_alerts);
    // An empty name subscribes to every notice; account notices are kept in m_posted, and
    // folder-list or selection changes only when their SetNewKey flag is true.
    m_observer = TDWNotificationCenter::defaultCenter().addObserver({}, [this](const TDWNotification &n) {
        const Posted posted{n.name(), n.userInfo().value(TDWNotifications::AccountUsernameKey).toString()};
        if (n.name() == TDWNotifications::NewAccount || n.name() == TDWNotifications::AccountUpdate)
            m_posted << posted;
        if ((n.name() == TDWNotifications::MailFolderListChanged || n.name() == TDWNotifications::MailFolderSelectionsChanged)
            && n.userInfo().value(TDWNotifications::SetNewKey).toBool())
            m_postedLabelChanges << posted;
    });
}

void AccountSheetFixture::TearDown()
{
    // The observer goes first so teardown posts nothing into the lists; the flow goes before the
    // window it holds, and processEvents delivers what was queued before the globals are cleared.
    TDWNotificationCenter::defaultCenter().removeObserver(m_observer);
    flow.reset();
    m_alertDismisser.reset();
    window.reset();
    browser.reset();
    QCoreApplication::processEvents();
    TDWMailPreflightOperation::setMailShieldConfigurationPath(QString());
    TDWKeyring::setBackend(nullptr);
    TDWFileMgr::reset();
}

QString AccountSheetFixture::user()
{
    return QStringLiteral("%1@example.com").arg(QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name())).toLower();
}

TDWAccountFlowController &AccountSheetFixture::makeFlow(const QString &accountUsername)
{
    // Replaces any earlier flow; the window and delegate it is given are owned by the fixture.
    flow = std::make_unique<TDWAccountFlowController>(*engine, window.get(), &delegate, accountUsername);
    return *flow;
}

QWidget *AccountSheetFixture::shownView() const
{
    return TDWContentView::current(window.get());
}

bool AccountSheetFixture::showsAccountView() const
{
    // False when the account view controller hasn't been created yet; the auth and label checks
    // below work the same way.
    return flow->accountViewController() && shownView() == flow->accountViewController()->view();
}

bool AccountSheetFixture::showsAuthView() const
{
    return flow->authViewController() && shownView() == flow->authViewController()->view();
}

bool AccountSheetFixture::showsLabelView() const
{
    return flow->labelViewController() && shownView() == flow->labelViewController()->view();
}

QString AccountSheetFixture::statusText() const
{
    // Empty when the label is missing or hidden, as well as when its text is empty.
    const QLabel *label = control<QLabel>("statusText");
    return label && !label->isHidden() ? label->text() : QString();
}

bool AccountSheetFixture::errorShown() const
{
    // The error image counts only while the account view is the one shown.
    if (!showsAccountView())
        return false;
    const QLabel *image = control<QLabel>("errorImage");
    return image && !image->isHidden();
}

void AccountSheetFixture::typeAddress(const QString &address)
{
    control<QLineEdit>("usernameField")->setText(address);
}

void AccountSheetFixture::setServices(const QStringList &enabled)
{
    // Clicks only the boxes whose state differs, so each change runs the box's own handlers; a
    // service missing from enabled ends unchecked.
    for (const char *service : {"mail", "contacts", "calendar", "tasks", "docs"}) {
        QCheckBox *checkbox = control<QCheckBox>(service);
        if (checkbox->isChecked() != enabled.contains(QLatin1String(service)))
            checkbox->click();
    }
}

void AccountSheetFixture::pressContinue()
{
    QPushButton *button = control<QPushButton>("continue");
    // Fails the test, and clicks nothing, when Continue is disabled.
    ASSERT_TRUE(button->isEnabled());
    button->click();
}

QUrl AccountSheetFixture::openedPage()
{
    // Waits for the handler to record a page, then takes the oldest so the next call sees the next
    // one; returns an empty URL after a timeout.
    EXPECT_TRUE(tdwtest::waitUntil([this] { return !browser->opened.isEmpty(); }));
    return browser->opened.isEmpty() ? QUrl() : browser->opened.takeFirst();
}

void AccountSheetFixture::answerConsent(const QString &decision)
{
    // Answers the consent page just opened with decision and expects the fake to reply 200.
    const tdwtest::Visit page = tdwtest::TestBrowser::answerConsent(openedPage(), decision);
    EXPECT_EQ(page.response.statusCode(), 200) << page.error.description().toStdString();
}

void AccountSheetFixture::storeCredential(const QString &username, const QString &accessToken, const QStringList &serviceIds,
                                          bool expired, bool refreshTokenInvalid, bool knownToGoogle)
{
    // The refresh token is "rt-" followed by the access token, and the expiry is one hour before
    // or after TDWClock::now(); knownToGoogle registers the same tokens with the fake server.
    auto credential = std::make_shared<TDWCredential>();
    credential->setAccessToken(accessToken);
    credential->setRefreshToken(QStringLiteral("rt-") + accessToken);
    credential->setAccessTokenExpires(TDWClock::now().addSecs(expired ? -3600 : 3600));
    credential->setServiceIds(serviceIds);
    credential->setRefreshTokenInvalid(refreshTokenInvalid);
    ASSERT_TRUE(engine->keychain().setCredential(credential, username, true));
    if (knownToGoogle)
        s_google->addAccount(QJsonObject{{QStringLiteral("email"), username},
                                         {QStringLiteral("access_token"), accessToken},
                                         {QStringLiteral("refresh_token"), QStringLiteral("rt-") + accessToken}});
}

void AccountSheetFixture::nextSignInGives(const QString &email, const QString &accessToken)
{
    // Registers the account and adds a fault on the token path whose body is these tokens with a
    // 3600-second expiry, so the next token exchange yields them.
    s_google->addAccount(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("access_token"), accessToken}});
    s_google->addFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/o/oauth2/token")},
                                   {QStringLiteral("body"),
                                    QJsonObject{{QStringLiteral("access_token"), accessToken},
                                                {QStringLiteral("refresh_token"), QStringLiteral("rt-") + accessToken},
                                                {QStringLiteral("expires_in"), 3600}}}});
}

QStringList AccountSheetFixture::storedServices(const QString &username, qint64 *lastStatus) const
{
    // A missing account gives the list "(no account)" so that a comparison fails readably;
    // services come in service-table order, and lastStatus is filled only when given.
    const auto moc = engine->masterStore().newMoc();
    const TDWAccount::Ptr account = TDWAccount::byUsername(username, *moc, nullptr);
    if (!account)
        return {QStringLiteral("(no account)")};
    QStringList services;
    for (const TDWServiceConfig &config : engine->serviceTable().serviceConfigs())
        if (account->enabledForService(config.id))
            services << config.id;
    if (lastStatus)
        *lastStatus = account->lastStatus();
    return services;
}

bool AccountSheetFixture::hasStoredCredential(const QString &username) const
{
    QByteArray secret;
    // Reads the keyring directly under the OAuth service name; a credential counts as stored only
    // when its secret is non-empty.
    keyring->find(TDWKeychainMgr::oauthServiceNameForUsername(username), username, &secret, nullptr);
    return !secret.isEmpty();
}
