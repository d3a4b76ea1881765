/*
 * Writes one calendar revision's iCalendar file from the calendar's event store and records the
 * outcome on the revision through the handle calls. The revision is read first, since its document
 * picks the event store, and the writer then reads every event from that store.
 */
#include "services/TDWCalendarExportOperation.h"

#include "dataobjects/TDWDocRev.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "services/TDWCalendarWriter.h"

TDWCalendarExportOperation::TDWCalendarExportOperation(TDWEngineContext &engine, const TDWManagedObjectID &docRevObjectID,
                                                       const QString &accountUsername)
    : TDWExportOperation(engine, docRevObjectID, accountUsername)
    , m_eventStore(accountUsername)
{
}

std::unique_ptr<TDWManagedObjectContext> TDWCalendarExportOperation::getCalendarEventMoc(const TDWDoc::Ptr &calendarDoc)
{
    return m_eventStore.getCalendarEventMoc(calendarDoc);
}

void TDWCalendarExportOperation::main()
{
    std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
    if (!moc)
        return;
    TDWContextReset reset(moc.get());
    QString failure;
    // A missing revision, or one with no document, is only logged: neither handle call is made, so
    // nothing is recorded.
    const TDWDocRev::Ptr docRev = fetchDocRev(*moc, &failure);
    if (!docRev || !docRev->doc()) {
        tdwLog(QStringLiteral("ERROR: Unable to find the calendar revision to write: %1").arg(failure));
        return;
    }
    std::unique_ptr<TDWManagedObjectContext> eventMoc = getCalendarEventMoc(docRev->doc());
    if (!eventMoc) {
        handleUnableToRetrieveDoc(NoEventStoreMessage);
        return;
    }
    TDWContextReset resetEvents(eventMoc.get());
    // The writer keeps a raw pointer to eventMoc, which is declared before it and so outlives it.
    TDWCalendarWriter writer(docRev, eventMoc.get());
    // A writer failure records the writer's first error message on the revision.
    if (writer.writeCalendarFile())
        handleSuccessfulRetrieval();
    else
        handleUnableToRetrieveDoc(writer.lastError());
}
