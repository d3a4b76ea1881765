/*
 * Brings one calendar's local event store up to date with the Calendar API and, when events
 * changed, gives the calendar a new revision. main reads the revision in a master-store context
 * and builds the starting URL, either a full listing or an incremental one with updatedMin.
 * fetchPages then loops through send, parsePage and processEventResult until the last page, and
 * restarts with a full pass after a 410. Each page is saved in its own event context with metadata
 * markers holding the pass start time. catchUpWithEventStore uses these markers to finish a pass
 * that stored its last page but never saved the calendar's update time.
 */
#include "services/TDWCalendarDatabaseUpdateOperation.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWGoogleEndpoints.h"
#include "accounts/TDWKeychainMgr.h"
#include "common/BKSExpBackoffConnectionDelegateWrapper.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWServiceIds.h"
#include "common/TDWUrlEncoding.h"
#include "dataobjects/TDWEvent.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/http/TDWHttpRequest.h"
#include "platform/json/TDWJsonReader.h"
#include "platform/store/TDWContextReset.h"
#include "services/GDataDateTime.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

namespace {

// The attributes a new calendar revision takes over from the current one, besides its item.
const QStringList CopiedKeys{
    QStringLiteral("etag"),        QStringLiteral("contentUrl"),        QStringLiteral("exportType"),
    QStringLiteral("title"),       QStringLiteral("sortTitle"),         QStringLiteral("starred"),      QStringLiteral("hidden"),
    QStringLiteral("shared"),      QStringLiteral("liked"),             QStringLiteral("viewedByMe"),   QStringLiteral("ownerName"),
    QStringLiteral("ownerEmail"),  QStringLiteral("lastModifiedName"),  QStringLiteral("lastModifiedEmail"),
    QStringLiteral("publishDate"), QStringLiteral("xmlString"),         QStringLiteral("photoEtag"),    QStringLiteral("to"),
    QStringLiteral("from"),        QStringLiteral("cc"),                QStringLiteral("who"),          QStringLiteral("isUnread"),
    QStringLiteral("content"),     QStringLiteral("summary"),           QStringLiteral("location"),     QStringLiteral("contentUrlDate"),
    QStringLiteral("timeZone"),    QStringLiteral("accessRole"),        QStringLiteral("messageFlags")};
// An extensible flag that newRevisionOf sets to true on each revision it makes, after copying the
// current revision's own values.
const QString CalendarFixKey = QStringLiteral("has252calendarfix");
// Passed to setIdleTimeout for every events request.
constexpr std::chrono::seconds RequestIdleTimeout(120);
constexpr int StatusOk = 200;
// A 410 answer to an incremental request leads to handleGoneStatusCode and a full pass.
constexpr int StatusGone = 410;

QDateTime rfc3339Date(const QVariant &value)
{
    return GDataDateTime(value.toString()).date();
}

// Made only once the revision is saved: a folder made first would be left as an
// orphan by a stop before the save, and the next revision numbered past it.
void makeFolderOfSavedRevision(const TDWDocRev::Ptr &revision)
{
    TDWPrivateFiles::makeFolder(QDir(TDWFileMgr::backedUpItemsPathForService(revision->doc()->service())).filePath(revision->dirPath()));
}

} // namespace

// The event store is made here for the passed user name, but prepareStartingUrl replaces both with
// the doc's own account user name.
TDWCalendarDatabaseUpdateOperation::TDWCalendarDatabaseUpdateOperation(TDWEngineContext &engine, const TDWManagedObjectID &docRevObjectID,
                                                                       const QString &accountUsername, const QDateTime &iterationDate)
    : m_engine(engine)
    , m_docRevObjectID(docRevObjectID)
    , m_accountUsername(accountUsername)
    , m_iterationDate(iterationDate)
    , m_eventStore(accountUsername)
{
}

TDWCalendarDatabaseUpdateOperation::~TDWCalendarDatabaseUpdateOperation() = default;

// The base cancel runs before the lock. send checks isCancelled under the same mutex before
// publishing its connection, so a request is either never started or its published connection is
// cancelled here.
void TDWCalendarDatabaseUpdateOperation::cancel()
{
    TDWOperation::cancel();
    std::lock_guard lock(m_connectionMutex);
    if (m_connection)
        m_connection->cancel();
}

// Each call hands the caller its own context; storeEvents takes one per page.
std::unique_ptr<TDWManagedObjectContext> TDWCalendarDatabaseUpdateOperation::getCalendarEventMoc(const TDWDoc::Ptr &calendarDoc)
{
    return m_eventStore.getCalendarEventMoc(calendarDoc);
}

void TDWCalendarDatabaseUpdateOperation::main()
{
    if (isCancelled())
        return;
    // Taken before any request, so changes made while pages are fetched are asked for again by the
    // next pass. It is also the time written into the store's markers.
    m_opStartDate = TDWClock::now();
    std::optional<QString> startingUrl;
    {
        // Scoped to this block, so the master context is released before the network requests
        // begin.
        std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
        if (!moc)
            return;
        TDWContextReset reset(moc.get());
        startingUrl = prepareStartingUrl(*moc);
    }
    // No URL means the failure was already logged; m_successful is left unset and the operation
    // ends.
    if (!startingUrl)
        return;
    m_startingUrlString = *startingUrl;
    fetchPages();
}

std::optional<QString> TDWCalendarDatabaseUpdateOperation::prepareStartingUrl(TDWManagedObjectContext &moc)
{
    TDWError error;
    TDWDocRev::Ptr docRev = revisionIn(moc, &error);
    if (!docRev) {
        tdwLog(QStringLiteral("ERROR: Unable to fetch the calendar revision to update: %1").arg(error.localizedDescription()));
        return std::nullopt;
    }
    const TDWDoc::Ptr doc = docRev->doc();
    // The doc's user name replaces the constructor's, and the event store is remade for it before
    // any store is opened.
    m_accountUsername = doc->accountUsername();
    m_eventStore = TDWCalendarEventStore(m_accountUsername);
    m_docId = doc->docId();
    m_title = docRev->title();
    // Starts as the full-listing URL; query parameters are added only for an incremental pass
    // below.
    QString url = eventsUrlString(m_docId);

    const QString storePath = TDWCalendarEventStore::absolutePath(doc->databaseFilePath());
    // An existing store may hold a finished pass whose end was never saved. Catching up can make a
    // new revision and switch the object ID this operation follows.
    if (!doc->databaseFilePath().isEmpty() && QFileInfo::exists(storePath)) {
        docRev = catchUpWithEventStore(docRev, moc);
        if (!docRev)
            return std::nullopt;
    }
    // The doc records a completed pass, but its store file is gone.
    const bool storeVanished = doc->databaseLastUpdatedTime().isValid() && !QFileInfo::exists(storePath);
    // A store that no pass completed (the first one failed midway) may hold events deleted since,
    // which a full pass would not remove: every full pass starts from a fresh store.
    const bool storeUnfinished = !doc->databaseFilePath().isEmpty() && !doc->databaseLastUpdatedTime().isValid();
    if (storeUnfinished && QFileInfo::exists(storePath) && !TDWPersistentStoreCoordinator::deleteStoreFiles(storePath, &error)) {
        handleError(QStringLiteral("Unable to delete file at %1: %2").arg(storePath, error.localizedDescription()));
        return std::nullopt;
    }
    // Any of the three cases clears the path and the time, so the incremental test below fails and
    // the URL stays a full listing. A calendar never stored, with no path, takes this way too.
    if (doc->databaseFilePath().isEmpty() || storeVanished || storeUnfinished) {
        doc->setDatabaseFilePath(QString());
        doc->setDatabaseLastUpdatedTime(QDateTime());
        if (!moc.save(&error)) {
            handleError(QStringLiteral("Unable to wipe out database last update time."));
            return std::nullopt;
        }
    }
    // Only a doc with a recorded update time can get an incremental request.
    if (doc->databaseLastUpdatedTime().isValid()) {
        const TDWDocRev::Ptr written = TDWDocRev::bestRetrievalCandidateForDocRevId(m_docRevObjectID, moc, nullptr);
        // A changed access role leaves m_incremental false, so the full URL is used after the old
        // store files are deleted.
        if (written && !written->accessRole().isEmpty() && written->accessRole() != docRev->accessRole()) {
            tdwLog(QStringLiteral("Access role changed from %1 to %2. Downloading all events.").arg(written->accessRole(), docRev->accessRole()));
            // The item keeps its path, so the store is made again, empty, where it was.
            if (QFileInfo::exists(storePath) && !TDWPersistentStoreCoordinator::deleteStoreFiles(storePath, &error)) {
                handleError(QStringLiteral("Unable to delete file at %1: %2").arg(storePath, error.localizedDescription()));
                return std::nullopt;
            }
        } else {
            // The stored time as UTC RFC 3339, encoded as a query value.
            const QString since = GDataDateTime(doc->databaseLastUpdatedTime(), QTimeZone::utc()).RFC3339String();
            url += QStringLiteral("?updatedMin=%1&showDeleted=true").arg(TDWUrlEncoding::stringByUrlEncoding(since));
            // Only an incremental pass may recover from a 410.
            m_incremental = true;
        }
    }
    return url;
}

QString TDWCalendarDatabaseUpdateOperation::eventsUrlString(const QString &docId) const
{
    // Older items carry the calendar's feed URL as their id; the calendar id is its last segment, already encoded.
    const QString calendarId = docId.startsWith(QLatin1String("https://")) ? docId.section(QLatin1Char('/'), -1)
                                                                            : TDWUrlEncoding::stringByUrlEncoding(docId);
    return QStringLiteral("https://%1/calendar/v3/calendars/%2/events").arg(TDWGoogleEndpoints::apisHost(m_engine), calendarId);
}

void TDWCalendarDatabaseUpdateOperation::fetchPages()
{
    // Every page URL is the starting URL plus a page token, so a restart after a 410 begins again
    // at the first page.
    QString urlString = m_startingUrlString;
    while (true) {
        const std::optional<TDWHttpResponse> response = send(urlString);
        if (!response)
            return;
        if (response->statusCode() == StatusGone) {
            if (!handleGoneStatusCode())
                return;
            // handleGoneStatusCode has replaced the starting URL with the full listing.
            urlString = m_startingUrlString;
            continue;
        }
        if (response->statusCode() != StatusOk) {
            // The status error is kept as the failure cause before the pass ends.
            setFailureCause(response->statusError());
            handleError(QStringLiteral("ERROR: Unexpected status code (%1) when retrieving calendar event data for calendar %2.")
                            .arg(response->statusCode())
                            .arg(m_docId));
            return;
        }
        const std::optional<QVariantMap> page = parsePage(*response);
        if (!page)
            return;
        // nextUrlString is written only for NextPage.
        switch (processEventResult(*page, &urlString)) {
        case PageOutcome::NextPage:
            continue;
        case PageOutcome::LastPage:
            // Set only after the last page's events and the calendar's update time were both
            // saved.
            m_successful = true;
            return;
        case PageOutcome::Failed:
            return;
        }
    }
}

std::optional<TDWHttpResponse> TDWCalendarDatabaseUpdateOperation::send(const QString &urlString)
{
    // The token is read afresh for every request: the backup run renews it while operations are queued.
    const std::shared_ptr<TDWCredential> credential = m_engine.keychain().credentialForUsername(m_accountUsername);
    // An empty or expired token fails the request instead of sending it.
    if (!credential || credential->accessToken().isEmpty() || credential->accessTokenExpired()) {
        handleError(QStringLiteral("No valid access token for the calendar event request."));
        return std::nullopt;
    }
    // StrictMode makes a malformed URL invalid instead of quietly correcting it.
    TDWHttpRequest request{QUrl(urlString, QUrl::StrictMode)};
    // The client sends the token only to https hosts of Google's allowlist, also after a redirect.
    request.setBearerToken(credential->accessToken().toUtf8(), TDWGoogleEndpoints::bearerHosts(m_engine));
    request.setIdleTimeout(RequestIdleTimeout);
    // Published under the mutex only after the cancel check, so cancel() can reach it.
    auto connection = std::make_shared<BKSExpBackoffConnectionDelegateWrapper>(request);
    {
        std::lock_guard lock(m_connectionMutex);
        if (isCancelled())
            return std::nullopt;
        m_connection = connection;
    }
    TDWError error;
    // Blocks until there is a response or an error.
    TDWHttpResponse response = connection->run(&error);
    {
        std::lock_guard lock(m_connectionMutex);
        // Cleared, so a later cancel() does not reach a finished connection.
        m_connection.reset();
    }
    if (!error.isNull()) {
        // A cancelled request returns without an error being logged.
        if (!isCancelled())
            tdwLog(QStringLiteral("ERROR: Calendar event request for calendar %1 failed: %2").arg(m_docId, error.localizedDescription()));
        return std::nullopt;
    }
    return response;
}

std::optional<QVariantMap> TDWCalendarDatabaseUpdateOperation::parsePage(const TDWHttpResponse &response)
{
    // An answer that is no JSON object is no page: taking it as an empty last page would move the
    // last-update time past events that were never fetched.
    TDWError error;
    std::optional<QVariantMap> page = TDWJsonReader::parseObject(response.body(), &error);
    if (!page)
        handleError(QStringLiteral("ERROR processing response of calendar event request: %1").arg(error.localizedDescription()));
    return page;
}

TDWCalendarDatabaseUpdateOperation::PageOutcome TDWCalendarDatabaseUpdateOperation::processEventResult(const QVariantMap &page,
                                                                                                       QString *nextUrlString)
{
    // Each page reads the revision afresh from a new context, so it sees the current saved state,
    // including a revision made by catchUpWithEventStore.
    std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return PageOutcome::Failed;
    TDWContextReset reset(moc.get());
    TDWError error;
    const TDWDocRev::Ptr docRev = revisionIn(*moc, &error);
    if (!docRev) {
        handleError(error.localizedDescription());
        return PageOutcome::Failed;
    }
    // The page's time zone and default reminders are saved at once. A failed save is only logged,
    // and the events are still stored.
    if (page.contains(QStringLiteral("timeZone")))
        docRev->setTimeZone(page.value(QStringLiteral("timeZone")).toString());
    if (page.contains(QStringLiteral("defaultReminders")))
        docRev->setDefaultReminders(page.value(QStringLiteral("defaultReminders")));
    if (!moc->save(&error))
        tdwLog(QStringLiteral("ERROR: Unable to save time zone for calendar: %1").arg(error.localizedDescription()));

    const QVariant items = page.value(QStringLiteral("items"));
    // An absent "items" converts to an empty list, a page with no events; any value that is not a
    // list fails the pass.
    if (!items.isNull() && items.typeId() != QMetaType::QVariantList) {
        handleError(QStringLiteral("ERROR: Unable to update calendar events: %1").arg(QStringLiteral("\"items\" is not an array")));
        return PageOutcome::Failed;
    }
    const QString nextPageToken = page.value(QStringLiteral("nextPageToken")).toString();
    // The page with no nextPageToken is the last; only then does storeEvents write the stored-pass
    // marker.
    if (!storeEvents(items.toList(), page.value(QStringLiteral("timeZone")).toString(), docRev->doc(), nextPageToken.isEmpty()))
        return PageOutcome::Failed;
    if (!nextPageToken.isEmpty()) {
        // Example: an incremental start URL already holds "?updatedMin=…", so the token is
        // appended with '&'; a full-listing URL gets '?'.
        const QChar separator = m_startingUrlString.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
        *nextUrlString = m_startingUrlString + QStringLiteral("%1pageToken=%2").arg(separator, TDWUrlEncoding::stringByUrlEncoding(nextPageToken));
        return PageOutcome::NextPage;
    }
    return finishLastPage(docRev, *moc) ? PageOutcome::LastPage : PageOutcome::Failed;
}

bool TDWCalendarDatabaseUpdateOperation::storeEvents(const QVariantList &items, const QString &defaultTimeZone, const TDWDoc::Ptr &calendarDoc,
                                                     bool lastPage)
{
    std::unique_ptr<TDWManagedObjectContext> eventMoc = getCalendarEventMoc(calendarDoc);
    if (!eventMoc) {
        handleError(QStringLiteral("Unable to get managed object context for calendar events."));
        return false;
    }
    TDWContextReset reset(eventMoc.get());
    bool changed = false;
    for (const QVariant &value : items) {
        const QVariantMap item = value.toMap();
        const QString eventId = item.value(QStringLiteral("id")).toString();
        // An event without an id cannot be matched. The whole page fails unsaved, with no markers,
        // so the pass is repeated next time.
        if (eventId.isEmpty()) {
            tdwLog(QStringLiteral("ERROR: Unable to process events: an event without id"));
            handleError(QStringLiteral("ERROR: Unable to update calendar events: %1").arg(QStringLiteral("an event without id")));
            return false;
        }
        TDWEvent::Ptr event = TDWEvent::byEventId(eventId, *eventMoc);
        // A cancelled occurrence of a recurring event is stored like any other event, so the
        // cancellation of that one occurrence is kept.
        const bool recurrenceInstance = item.contains(QStringLiteral("recurringEventId"));
        if (item.value(QStringLiteral("status")).toString() == QLatin1String("cancelled") && !recurrenceInstance) {
            // A cancelled event that was never stored is skipped and does not count as a change.
            if (event) {
                eventMoc->deleteObject(event);
                changed = true;
            }
            continue;
        }
        // updatedMin is inclusive and sent in whole seconds: events of the last pass's second come
        // again unchanged, and must not give the calendar a new revision.
        const QString etag = item.value(QStringLiteral("etag")).toString();
        if (event && !etag.isEmpty() && event->etag() == etag)
            continue;
        changed = true;
        if (!event) {
            event = eventMoc->insertNew<TDWEvent>(QStringLiteral("Event"));
            event->setEventId(eventId);
        }
        event->setEtag(etag);
        if (item.contains(QStringLiteral("created")))
            event->setCreatedDate(rfc3339Date(item.value(QStringLiteral("created"))));
        if (item.contains(QStringLiteral("updated")))
            event->setUpdatedDate(rfc3339Date(item.value(QStringLiteral("updated"))));
        event->setTitle(item.value(QStringLiteral("summary")).toString());
        // The calendar's zone from the page; a page without one gives an empty string.
        event->setDefaultTimeZone(defaultTimeZone);
        event->setRecurringEventId(item.value(QStringLiteral("recurringEventId")).toString());
        // The whole item map is kept, so fields not copied into attributes stay available.
        event->setEventJson(item);
    }
    // The markers carry the pass start, the same time finishLastPage records as the doc's last
    // update, so catchUpWithEventStore can compare the two.
    const QString pass = m_opStartDate.toUTC().toString(Qt::ISODateWithMs);
    QVariantMap markers;
    // The changing marker goes on any page that changed something, the stored marker only on the
    // last page. Both are written by the same save as the events.
    if (changed)
        markers.insert(TDWCalendarEventStore::LastChangingPassKey, pass);
    if (lastPage)
        markers.insert(TDWCalendarEventStore::LastStoredPassKey, pass);
    if (!markers.isEmpty())
        eventMoc->setMetadataToSave(m_eventStore.store(calendarDoc), markers);
    TDWError error;
    if (!eventMoc->save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save calendar events: %1").arg(error.localizedDescription()));
        tdwLog(QStringLiteral("detail: %1").arg(error.description()));
        handleError(QStringLiteral("Unable to save calendar events."));
        return false;
    }
    // Accumulated over pages, so finishLastPage knows whether any page changed the store.
    m_eventChanged = m_eventChanged || changed;
    return true;
}

bool TDWCalendarDatabaseUpdateOperation::finishLastPage(const TDWDocRev::Ptr &docRev, TDWManagedObjectContext &moc)
{
    // The start of this pass, so that changes made while it ran are asked for again.
    docRev->doc()->setDatabaseLastUpdatedTime(m_opStartDate);
    // A new revision is made only when the current one is backed up and some event changed.
    const TDWDocRev::Ptr made = docRev->exportStatus() == TDWDocRev::BackedUp && m_eventChanged ? newRevisionOf(docRev, moc) : nullptr;
    TDWError error;
    // One save stores the update time together with any new revision.
    if (!moc.save(&error)) {
        handleError(QStringLiteral("ERROR: Unable to save calendar last update time: %1").arg(error.localizedDescription()));
        return false;
    }
    if (made)
        makeFolderOfSavedRevision(made);
    return true;
}

bool TDWCalendarDatabaseUpdateOperation::handleGoneStatusCode()
{
    // Closed first, so its files can be deleted below.
    m_eventStore.close();
    std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return false;
    TDWContextReset reset(moc.get());
    TDWError error;
    const TDWDocRev::Ptr docRev = revisionIn(*moc, &error);
    if (!docRev) {
        handleError(error.localizedDescription());
        return false;
    }
    tdwLog(QStringLiteral("Got 410 status code for calendar \"%1\".").arg(docRev->title()));
    const TDWDoc::Ptr doc = docRev->doc();
    // A full pass has nothing to restart from: another 410 would only repeat it.
    if (doc->databaseFilePath().isEmpty() || !m_incremental) {
        handleError(QStringLiteral("Got 410 response. Should not have been a partial request."));
        return false;
    }
    if (!TDWPersistentStoreCoordinator::deleteStoreFiles(TDWCalendarEventStore::absolutePath(doc->databaseFilePath()), &error)) {
        handleError(QStringLiteral("Got 410 response. Unable to delete old calendar store."));
        return false;
    }
    // Path and time are cleared and saved, so a later pass also downloads everything if this one
    // fails.
    doc->setDatabaseLastUpdatedTime(QDateTime());
    doc->setDatabaseFilePath(QString());
    if (!moc->save(&error)) {
        handleError(QStringLiteral("Unable to save the result of a 410 response: %1").arg(error.localizedDescription()));
        return false;
    }
    // The full listing without updatedMin. Because m_incremental is now false, a second 410 fails.
    m_startingUrlString = eventsUrlString(m_docId);
    m_incremental = false;
    return true;
}

TDWDocRev::Ptr TDWCalendarDatabaseUpdateOperation::catchUpWithEventStore(const TDWDocRev::Ptr &docRev, TDWManagedObjectContext &moc)
{
    const TDWDoc::Ptr doc = docRev->doc();
    const TDWPersistentStorePtr store = m_eventStore.store(doc);
    // A store that cannot be opened fails the pass where it is first used, with its reason.
    const QVariantMap markers = store ? store->metadata() : QVariantMap();
    // The checks below may delete the store file: it is opened again when needed.
    m_eventStore.close();
    const QDateTime lastUpdate = doc->databaseLastUpdatedTime();
    // Returns the marker only when it is later than the doc's last update, or the doc has none. A
    // stored-pass marker equal to the recorded update time belongs to a pass already finished and
    // gives null.
    const auto markerAhead = [&](const QString &key) {
        const QDateTime marker = QDateTime::fromString(markers.value(key).toString(), Qt::ISODateWithMs);
        return marker.isValid() && (!lastUpdate.isValid() || marker > lastUpdate) ? marker : QDateTime();
    };
    // Changes stored by a pass that did not save its end: no revision holds them yet.
    m_eventChanged = markerAhead(TDWCalendarEventStore::LastChangingPassKey).isValid();
    const QDateTime storedPass = markerAhead(TDWCalendarEventStore::LastStoredPassKey);
    // No newer finished pass: nothing to finish, but m_eventChanged may carry earlier changes into
    // this pass.
    if (!storedPass.isValid())
        return docRev;

    tdwLog(QStringLiteral("Calendar \"%1\": finishing the pass of %2 from the events it stored.").arg(m_title, storedPass.toString(Qt::ISODateWithMs)));
    // The update time becomes that pass's start, as finishLastPage would have set it.
    doc->setDatabaseLastUpdatedTime(storedPass);
    const TDWDocRev::Ptr made = docRev->exportStatus() == TDWDocRev::BackedUp && m_eventChanged ? newRevisionOf(docRev, moc) : nullptr;
    TDWError error;
    if (!moc.save(&error)) {
        handleError(QStringLiteral("ERROR: Unable to save calendar last update time: %1").arg(error.localizedDescription()));
        return nullptr;
    }
    const TDWDocRev::Ptr current = made ? made : docRev;
    if (made)
        makeFolderOfSavedRevision(made);
    // The operation follows the resulting revision from now on, and the changes it holds are not
    // counted again.
    m_docRevObjectID = current->objectID();
    m_eventChanged = false;
    return current;
}

TDWDocRev::Ptr TDWCalendarDatabaseUpdateOperation::newRevisionOf(const TDWDocRev::Ptr &currentRev, TDWManagedObjectContext &moc)
{
    const TDWDoc::Ptr doc = currentRev->doc();
    const std::shared_ptr<TDWStoreMgr> storeMgr = m_engine.masterStore().storeMgr();
    // With no store manager a null store is passed on.
    const TDWDocRev::Ptr newRev =
        TDWDocRev::newWithMoc(moc, storeMgr ? storeMgr->storeForAccountUsername(m_accountUsername, TDWServiceIds::Calendar) : nullptr);
    newRev->setDoc(doc);
    for (const QString &key : CopiedKeys)
        newRev->setKeyValue(currentRev->keyValue(key), key);
    // The extensible values too: the default reminders, without which the calendar file would lose
    // the alarms of every event that uses them, and the fix flags that keep the revision current.
    const QVariantMap extensible = currentRev->extensibleProperties();
    for (auto it = extensible.cbegin(); it != extensible.cend(); ++it)
        newRev->setExtensibleProperty(it.value(), it.key());

    // The old revision is last seen one second before the iteration and the new one first seen at
    // it, so their ranges do not overlap.
    currentRev->setLatest(false);
    currentRev->setObsoletedDate(m_iterationDate);
    currentRev->setLastSeenDate(m_iterationDate.addSecs(-1));

    newRev->setLatest(true);
    newRev->setLastModifiedDate(m_iterationDate);
    newRev->setFirstSeenDate(m_iterationDate);
    newRev->setLastSeenDate(m_iterationDate);
    // Not BackedUp, so the next pass's finishLastPage and catchUpWithEventStore make no further
    // revision on top of this one.
    newRev->setExportStatus(TDWDocRev::DownloadPending);
    newRev->setExtensibleProperty(true, CalendarFixKey);

    // Example: a current dirPath ending in "/3" gives the doc's dirPath plus "/4", with the same
    // file name as before. A non-numeric last segment reads as 0 and gives "/1".
    const qint64 number = currentRev->dirPath().section(QLatin1Char('/'), -1).toLongLong();
    const QString dirPath = doc->dirPath() + QLatin1Char('/') + QString::number(number + 1);
    newRev->setDirPath(dirPath);
    newRev->setFilePath(dirPath + QLatin1Char('/') + currentRev->filePath().section(QLatin1Char('/'), -1));
    return newRev;
}

TDWDocRev::Ptr TDWCalendarDatabaseUpdateOperation::revisionIn(TDWManagedObjectContext &moc, TDWError *error) const
{
    // A missing object, an object of another type or a revision without a doc all give null; only
    // the lookup sets error.
    const auto docRev = std::dynamic_pointer_cast<TDWDocRev>(moc.existingObjectWithID(m_docRevObjectID, error));
    return docRev && docRev->doc() ? docRev : nullptr;
}

void TDWCalendarDatabaseUpdateOperation::handleError(const QString &message) const
{
    // Only logs the message; the failure shows as successful() being false.
    tdwLog(QStringLiteral("ERROR: Unable to update calendar %1 for username: %2, error: %3").arg(m_title, m_accountUsername, message));
}
