/*
 * Builds and runs one diagnostics window. The constructor lays out the report view and a busy bar,
 * then calls start(). start() writes the header and the stored JSON and asks the token check for a
 * usable token. Once the token is ready, startAfterAuthWork() looks the item up again and creates
 * the service's diagnostic, which writes back through addOutputString() and done(). An event
 * filter on the window turns its close into windowClosed for the owner.
 */
#include "prefs/TDWDiagnosticWindowController.h"

#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWClock.h"
#include "prefs/TDWDiagnosticReportView.h"
#include "prefs/TDWDiagnosticTokenCheck.h"
#include "prefs/TDWItemDiagnostic.h"
#include "ui/common/TDWWindowUtilities.h"

#include <QEvent>
#include <QJsonDocument>
#include <QProgressBar>
#include <QVBoxLayout>


// Members are set up in declaration order: m_window exists before the text view and the progress
// bar it parents, and m_engine before the token check that takes it.
TDWDiagnosticWindowController::TDWDiagnosticWindowController(TDWEngineContext &engine, const QString &accountUsername, const QString &docId,
                                                             const QString &service, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_accountUsername(accountUsername)
    , m_docId(docId)
    , m_service(service)
    , m_window(std::make_unique<QWidget>())
    , m_textView(new TDWDiagnosticReportView(m_window.get()))
    , m_progressIndicator(new QProgressBar(m_window.get()))
    , m_tokenCheck(new TDWDiagnosticTokenCheck(m_engine, this))
{
    auto *layout = new QVBoxLayout(m_window.get());
    layout->addWidget(m_textView);
    // A busy indicator: no known end.
    m_progressIndicator->setRange(0, 0);
    m_progressIndicator->setTextVisible(false);
    layout->addWidget(m_progressIndicator);
    m_window->setObjectName(QStringLiteral("TDWDiagnosticWindow"));
    m_window->resize(760, 560);
    // Lets eventFilter() see the window's Close event.
    m_window->installEventFilter(this);
    // Runs inside the constructor, so a report that ends at once is already finished when the
    // caller gets the controller.
    start();
}

TDWDiagnosticWindowController::~TDWDiagnosticWindowController()
{
    // The diagnostic goes first: it may still hold work that writes here.
    m_diagnostic.reset();
    // Deleted here, while the window and its view still exist, rather than among QObject's
    // children, which go only after all members.
    delete m_tokenCheck;
    m_tokenCheck = nullptr;
}

void TDWDiagnosticWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QString TDWDiagnosticWindowController::headerDate(const QDateTime &date)
{
    // Converted first so the digits, which carry no zone, match the "UTC" the header prints after
    // them.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

TDWDiagnosticWindowController::Found TDWDiagnosticWindowController::lookUpItem()
{
    Found found;
    // A fresh context for each lookup, so the second lookup in startAfterAuthWork() reads the
    // store as it is then.
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const std::shared_ptr<TDWStoreMgr> storeMgr = m_engine.masterStore().storeMgr();
    // Each step may come back empty. A missing context, store manager, store or doc leaves the
    // result with a null revision ID, which ends the report.
    const TDWPersistentStorePtr store = moc && storeMgr ? storeMgr->storeForAccountUsername(m_accountUsername, m_service) : nullptr;
    const TDWDoc::Ptr doc = store ? TDWDoc::byDocId(m_docId, store, *moc, nullptr) : nullptr;
    if (!doc)
        return found;
    // Kept even when the doc has no revision, so the header can still show the type.
    m_docType = doc->docType();
    if (const TDWDocRev::Ptr latest = TDWDocRev::latestForDoc(doc, QDateTime(), *moc, nullptr)) {
        found.title = latest->title();
        found.json = latest->extensiblePropertyForKey(QStringLiteral("jsonDictionary"));
        found.revisionId = latest->objectID();
    }
    return found;
}

bool TDWDiagnosticWindowController::finishWhenMissing(const Found &found)
{
    if (!found.revisionId.isNull())
        return false;
    addOutputString(TDWItemDiagnostic::RevisionMissingMessage);
    done();
    return true;
}

void TDWDiagnosticWindowController::start()
{
    const Found found = lookUpItem();
    m_title = found.title;
    m_window->setWindowTitle(tr("Diagnostic Information for %1").arg(m_title));
    TDWWindowUtilities::placeWindow(m_engine, m_window.get());
    m_textView->setRunning(true);
    addOutputString(QStringLiteral("Performing diagnostics on item \"%1\" for user \"%2\".\nItem ID: %3\nDate: %4 UTC, Type: %5")
                        .arg(m_title, m_accountUsername, m_docId, headerDate(TDWClock::now()), m_docType));
    // Invalid when nothing was found, and then the JSON line is left out.
    if (found.json.isValid())
        addOutputString(QStringLiteral("Stored JSON data: %1")
                            .arg(QString::fromUtf8(QJsonDocument::fromVariant(found.json).toJson(QJsonDocument::Indented)).trimmed()));
    // Checked only after the header, so an item that is gone still gets its header.
    if (finishWhenMissing(found))
        return;
    // The token handed to the ready callback is not used here; a usable token only opens the way
    // to the next step.
    m_tokenCheck->start(
        m_accountUsername, [this](const QString &) { startAfterAuthWork(); },
        [this](const QString &message) {
            addOutputString(message);
            done();
        });
}

void TDWDiagnosticWindowController::startAfterAuthWork()
{
    // Looked up again because the revision may have gone while the token was being renewed.
    const Found found = lookUpItem();
    if (finishWhenMissing(found))
        return;
    const QString className = m_engine.serviceTable().serviceConfig(m_service).diagnosticClass;
    // When nothing is created, the report says so and ends.
    m_diagnostic = m_engine.part<TDWItemDiagnosticClasses>().create(className, m_engine, found.revisionId, this);
    if (!m_diagnostic) {
        addOutputString(QStringLiteral("No diagnostic is available for this item."));
        done();
        return;
    }
    m_diagnostic->run();
}

void TDWDiagnosticWindowController::addOutputString(const QString &text)
{
    m_textView->addOutputString(text);
}

void TDWDiagnosticWindowController::done()
{
    m_finished = true;
    m_progressIndicator->hide();
    m_textView->setRunning(false);
}

bool TDWDiagnosticWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Only reported, never consumed: the base filter then lets the window close as usual.
    if (watched == m_window.get() && event->type() == QEvent::Close)
        emit windowClosed(this);
    return QObject::eventFilter(watched, event);
}
