/*
 * Provides the list diagnostic window, which fetches a service's raw list pages for one account
 * and writes every command and answer to a report. A request runs in this order:
 * handleRequestItemLists, an asynchronous token check, startAfterAuthWork, then one startDownload
 * per page. Each curlDone either follows the page's next link or moves to the next list URL
 * through nextListUrl. done() ends every path, including the early failures, by hiding the spinner
 * and re-enabling the button. m_listIndex and m_pages track the position across these asynchronous
 * steps, and only one fetch runs at a time, held in m_curl.
 */
#include "prefs/TDWListDiagnosticWindowController.h"

#include "accounts/TDWGoogleEndpoints.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "platform/xml/TDWXMLDocument.h"
#include "prefs/TDWDiagnosticReportView.h"
#include "prefs/TDWDiagnosticTokenCheck.h"
#include "ui/common/TDWWindowUtilities.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Only this one service id is offered in the service menu.
const QString ListedService = TDWServiceIds::Contacts;

} // namespace

TDWListDiagnosticWindowController::TDWListDiagnosticWindowController(TDWEngineContext &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_window(std::make_unique<QWidget>())
    , m_accountPopup(new QComboBox(m_window.get()))
    , m_servicePopup(new QComboBox(m_window.get()))
    , m_button(new QPushButton(tr("Request Item Lists"), m_window.get()))
    , m_progressIndicator(new QProgressBar(m_window.get()))
    , m_textView(new TDWDiagnosticReportView(m_window.get()))
    , m_tokenCheck(new TDWDiagnosticTokenCheck(m_engine, this))
{
    m_window->setObjectName(QStringLiteral("TDWListDiagnosticWindowController"));
    m_window->setWindowTitle(tr("List Diagnostics"));
    auto *controls = new QHBoxLayout;
    controls->addWidget(m_accountPopup, 1);
    controls->addWidget(m_servicePopup);
    controls->addWidget(m_button);
    // A range of 0 to 0 makes the bar a busy indicator with no amount shown.
    m_progressIndicator->setRange(0, 0);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setMaximumWidth(80);
    m_progressIndicator->hide();
    controls->addWidget(m_progressIndicator);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->addLayout(controls);
    layout->addWidget(m_textView);
    m_window->resize(760, 560);
    TDWWindowUtilities::placeWindow(m_engine, m_window.get());
    connect(m_button, &QPushButton::clicked, this, &TDWListDiagnosticWindowController::handleRequestItemLists);

    populateAccounts();
    populateServices();
    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    // The account menu is rebuilt whenever an account is added or deleted.
    for (const TDWNotificationName name : {TDWNotifications::NewAccount, TDWNotifications::DeletedAccount})
        center.addObserver(name, [this](const TDWNotification &) { populateAccounts(); }, this);
}

TDWListDiagnosticWindowController::~TDWListDiagnosticWindowController()
{
    // A fetch still in flight is cancelled here, because its completion handler holds a raw this
    // pointer.
    if (m_curl)
        m_curl->cancel();
}

void TDWListDiagnosticWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void TDWListDiagnosticWindowController::populateAccounts()
{
    // The previous choice is kept by username. If that account has gone, the rebuilt menu shows
    // its first username, and it stays empty when the store yields no context or no accounts.
    const QString selected = m_accountPopup->currentText();
    m_accountPopup->clear();
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const std::optional<QList<TDWAccount::Ptr>> accounts = moc ? TDWAccount::all(*moc, nullptr) : std::nullopt;
    QStringList usernames;
    for (const TDWAccount::Ptr &account : accounts.value_or(QList<TDWAccount::Ptr>()))
        usernames << account->username();
    usernames.sort();
    m_accountPopup->addItems(usernames);
    if (const int index = m_accountPopup->findText(selected); index >= 0)
        m_accountPopup->setCurrentIndex(index);
}

void TDWListDiagnosticWindowController::populateServices()
{
    m_servicePopup->clear();
    // m_serviceIds is kept in step with the menu entries, so a menu index also finds the service
    // id in startAfterAuthWork.
    m_serviceIds.clear();
    for (const TDWServiceConfig &service : m_engine.serviceTable().serviceConfigs()) {
        if (service.disabled || service.listUrls.isEmpty() || service.id != ListedService)
            continue;
        m_servicePopup->addItem(service.serviceLabel);
        m_serviceIds << service.id;
    }
}

void TDWListDiagnosticWindowController::handleRequestItemLists()
{
    m_textView->clear();
    m_button->setEnabled(false);
    m_progressIndicator->show();
    m_textView->setRunning(true);
    const QString username = m_accountPopup->currentText();
    // The button and spinner are switched before this check, so the early exit also ends through
    // done().
    if (username.isEmpty() || m_servicePopup->currentIndex() < 0) {
        addOutputString(QStringLiteral("Choose an account and a service first."));
        done();
        return;
    }
    // Token failures go to the report and end the run. On success the run continues with the
    // fetched token.
    m_tokenCheck->start(
        username, [this](const QString &token) { startAfterAuthWork(token); },
        [this](const QString &message) {
            addOutputString(message);
            done();
        });
}

void TDWListDiagnosticWindowController::startAfterAuthWork(const QString &accessToken)
{
    m_accessToken = accessToken.toUtf8();
    // For an index out of range, value() returns an empty id.
    const TDWServiceConfig service = m_engine.serviceTable().serviceConfig(m_serviceIds.value(m_servicePopup->currentIndex()));
    addOutputString(QStringLiteral("List diagnostic report.\nAccount: %1\nService: %2").arg(m_accountPopup->currentText(), service.serviceLabel));
    m_listUrls.clear();
    for (const TDWServiceConfig::ListUrl &entry : service.listUrls)
        m_listUrls << entry.url;
    // Both counters are reset for each new report. A service with no list URLs ends the report
    // straight away.
    m_listIndex = 0;
    m_pages = 0;
    if (m_listUrls.isEmpty()) {
        done();
        return;
    }
    startDownload(m_listUrls.first());
}

void TDWListDiagnosticWindowController::startDownload(const QString &url)
{
    // m_pages counts the pages of the current list URL, so the first page is page 1.
    ++m_pages;
    TDWCurlPageFetch::Request request;
    request.url = url;
    request.accessToken = m_accessToken;
    request.bearerHosts = TDWGoogleEndpoints::bearerHosts(m_engine);
    // HTTP error pages are kept so they reach the report. Headers are included, and nextUrl skips
    // them to find the body.
    request.failOnHttpError = false;
    request.includeHeaders = true;
    request.maxTime = PageTimeout;
    addOutputString(QStringLiteral("Executing command: %1").arg(TDWCurlPageFetch::displayCommand(request)));
    m_curl = TDWCurlPageFetch::operation(request);
    // The URL is captured so that curlDone can resolve a relative next link against it. The error
    // argument is ignored, and what curl reports appears in errorOutput.
    m_curl->start([this, url](const TDWError &, const TDWCurlPageFetch::Result &result) { curlDone(url, result); });
}

void TDWListDiagnosticWindowController::curlDone(const QString &url, const TDWCurlPageFetch::Result &result)
{
    // m_curl is cleared first because startDownload below may replace it with the next fetch.
    m_curl.reset();
    // One text, as from one pipe: the page, then what curl had to say.
    addOutputString(QString::fromUtf8(result.body + result.errorOutput));
    QStringList notes;
    const QString next = nextUrl(result.body, url, &notes);
    for (const QString &note : std::as_const(notes))
        addOutputString(note);
    // With MaxPages at 1000, page 1000 may still have a next link. That link is reported but not
    // followed, and the run moves on to the next list URL.
    if (!next.isEmpty() && m_pages < MaxPages) {
        startDownload(next);
        return;
    }
    if (!next.isEmpty())
        addOutputString(QStringLiteral("Not following more than %1 pages.").arg(MaxPages));
    nextListUrl();
}

void TDWListDiagnosticWindowController::nextListUrl()
{
    // Moves to the next list URL and restarts its page count, or ends the report after the last
    // one.
    ++m_listIndex;
    m_pages = 0;
    if (m_listIndex < m_listUrls.size()) {
        startDownload(m_listUrls.at(m_listIndex));
        return;
    }
    done();
}

QString TDWListDiagnosticWindowController::nextUrl(const QByteArray &page, const QString &pageUrl, QStringList *notes)
{
    // The headers end at the first blank line, and the body starts 4 bytes after the found
    // "\r\n\r\n".
    const qsizetype end = page.indexOf("\r\n\r\n");
    if (end < 0) {
        notes->append(QStringLiteral("Did not find end of headers."));
        return {};
    }
    TDWXMLDocument document;
    if (!document.parse(page.mid(end + 4))) {
        notes->append(QStringLiteral("Unable to parse XML document: %1").arg(document.errorDescription()));
        return {};
    }
    notes->append(QStringLiteral("Parsed XML document."));
    QString next;
    for (const TDWXMLElement &link : document.rootElement().childrenNamed("link")) {
        // The loop keeps overwriting next, so the last matching link wins.
        if (link.attribute("rel") == QLatin1String("next"))
            next = link.attribute("href");
    }
    return next.isEmpty() ? QString() : QUrl(pageUrl).resolved(QUrl(next)).toString();
}

void TDWListDiagnosticWindowController::addOutputString(const QString &text)
{
    m_textView->addOutputString(text);
}

// Every run ends here, whether it succeeded or failed, so the button is enabled again for another
// request.
void TDWListDiagnosticWindowController::done()
{
    m_progressIndicator->hide();
    m_textView->setRunning(false);
    m_button->setEnabled(true);
}
