/*
 * Runs the calendar diagnostic. run() writes the stored entry, reformatted, to the report. It then
 * hands the events URL and the access token to one curl run. That run's callback, curlDone(), adds
 * the response headers, at most the first 4 MiB of the body (4 << 20 = 4194304 bytes), and the
 * body file's full size, and then ends the report.
 */
#include "prefs/TDWDiagnosticCal.h"

#include "accounts/TDWGoogleEndpoints.h"
#include "common/TDWUrlEncoding.h"
#include "prefs/TDWItemDiagnosticReport.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The most of an answer's body the report shows.
constexpr qint64 MaxShownBody = 4 << 20;

} // namespace

TDWDiagnosticCal::TDWDiagnosticCal(TDWEngineContext &engine, const TDWManagedObjectID &docRevObjectId, TDWItemDiagnosticReport *report)
    : TDWItemDiagnostic(engine, docRevObjectId, report)
    , m_curl(engine, report)
{
}

QString TDWDiagnosticCal::eventsUrl(const TDWEngineContext &engine, const QString &calendarId)
{
    return QStringLiteral("https://%1/calendar/v3/calendars/%2/events")
        .arg(TDWGoogleEndpoints::apisHost(engine), TDWUrlEncoding::stringByUrlEncoding(calendarId));
}

void TDWDiagnosticCal::run()
{
    // With no stored entry, curl is never started.
    const std::optional<Stored> stored = storedOrFinish();
    if (!stored)
        return;
    report()->addOutputString(reformattedEntry(stored->xmlString));
    m_curl.start(eventsUrl(engine(), stored->docId), accessToken(), [this](const std::optional<TDWDiagnosticCurlRun::Output> &output) { curlDone(output); });
}

void TDWDiagnosticCal::curlDone(const std::optional<TDWDiagnosticCurlRun::Output> &output)
{
    if (output) {
        report()->addOutputString(output->headers);
        QFile data(output->dataFile);
        // A body file that can't be opened shows as an empty body, while the size line below still
        // reads the file's real size on disk.
        const QByteArray body = data.open(QIODevice::ReadOnly) ? data.read(MaxShownBody) : QByteArray();
        report()->addOutputString(QString::fromUtf8(body).trimmed());
        report()->addOutputString(QStringLiteral("Resulting file size: %1").arg(QFileInfo(output->dataFile).size()));
    }
    // Reached on success and on failure alike, so a failed curl run ends the report here too.
    report()->done();
}
