/*
 * Runs the Drive diagnostic as a chain of asynchronous steps. run() fetches the file's metadata
 * over HTTP. metadataDone() reports it and collects the download URLs. startExport(), curlDone()
 * and nextUrl() then walk those URLs one curl run at a time. m_urlStrings and m_urlIndex pick the
 * current list entry; m_urlString is the URL being fetched, which changes with each redirect;
 * m_redirects counts redirects for the current entry only. The report ends after the last URL, or
 * at the first failure while fetching the metadata.
 */
#include "prefs/TDWDiagnosticDocs.h"

#include "accounts/TDWGoogleEndpoints.h"
#include "common/TDWUrlEncoding.h"
#include "platform/http/TDWHttpOperation.h"
#include "platform/json/TDWJsonReader.h"
#include "prefs/TDWItemDiagnosticReport.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>

TDWDiagnosticDocs::TDWDiagnosticDocs(TDWEngineContext &engine, const TDWManagedObjectID &docRevObjectId, TDWItemDiagnosticReport *report)
    : TDWItemDiagnostic(engine, docRevObjectId, report)
    , m_curl(engine, report)
{
}

TDWDiagnosticDocs::~TDWDiagnosticDocs()
{
    if (m_metadata)
        m_metadata->cancel();
}

void TDWDiagnosticDocs::run()
{
    // Emptied before anything else, so a run that stops early keeps no URLs from an earlier run.
    m_urlStrings.clear();
    const std::optional<Stored> stored = storedOrFinish();
    if (!stored)
        return;
    const QString docId = stored->docId;
    // The document ID is URL-encoded before it is placed in the path of the Drive v2 files
    // endpoint.
    TDWHttpRequest request(QUrl(QStringLiteral("https://%1/drive/v2/files/%2").arg(TDWGoogleEndpoints::apisHost(engine()), TDWUrlEncoding::stringByUrlEncoding(docId))));
    // The client sends the token only to https Google hosts, on each redirect afresh.
    request.setBearerToken(accessToken(), TDWGoogleEndpoints::bearerHosts(engine()));
    request.setMaxRedirects(MaxRedirects);
    request.setTotalTimeout(MetadataTimeout);
    // Held so the destructor can cancel it; metadataDone() releases it first.
    m_metadata = std::make_shared<TDWHttpOperation>(request);
    m_metadata->start([this](const TDWError &error, const TDWHttpResponse &response) { metadataDone(error, response); });
}

void TDWDiagnosticDocs::metadataDone(const TDWError &error, const TDWHttpResponse &response)
{
    m_metadata.reset();
    // A failure comes in one of two forms: an error from the operation, or no response at all, in
    // which case the error comes from the response.
    if (!error.isNull() || !response.hasResponse()) {
        const TDWError failure = error.isNull() ? response.error() : error;
        report()->addOutputString(QStringLiteral("Encountered error when retrieving metadata: %1").arg(failure.localizedDescription()));
        report()->done();
        return;
    }
    // Only 200 goes on; a 404, for example, ends the report after naming the code.
    if (response.statusCode() != 200) {
        report()->addOutputString(QStringLiteral("Unexpected status code (%1) when retrieving metadata.").arg(response.statusCode()));
        report()->done();
        return;
    }
    report()->addOutputString(QStringLiteral("Refreshed metadata: %1").arg(QString::fromUtf8(response.body())));
    const std::optional<QVariantMap> file = TDWJsonReader::parseObject(response.body());
    QString problem;
    // A body that is not a JSON object gives an empty list rather than an error, so the report
    // then ends just after the metadata.
    const std::optional<QStringList> urls = file ? downloadUrls(*file, &problem) : QStringList();
    if (!urls) {
        report()->addOutputString(QStringLiteral("ERROR parsing metadata: %1").arg(problem));
        report()->done();
        return;
    }
    m_urlStrings = *urls;
    // No URL to download: nothing is left to fetch.
    if (m_urlStrings.isEmpty()) {
        report()->done();
        return;
    }
    m_urlIndex = 0;
    m_urlString = m_urlStrings.first();
    startExport();
}

std::optional<QStringList> TDWDiagnosticDocs::downloadUrls(const QVariantMap &file, QString *error)
{
    QStringList urls;
    // Only a real string counts. A number or a null under these keys is an error and is never
    // converted.
    const auto isText = [](const QVariant &value) { return value.typeId() == QMetaType::QString; };
    if (file.contains(QStringLiteral("downloadUrl"))) {
        const QVariant url = file.value(QStringLiteral("downloadUrl"));
        if (!isText(url)) {
            *error = QStringLiteral("\"downloadUrl\" is not a string.");
            return std::nullopt;
        }
        urls << url.toString();
    }
    if (file.contains(QStringLiteral("exportLinks"))) {
        const QVariant links = file.value(QStringLiteral("exportLinks"));
        if (links.typeId() != QMetaType::QVariantMap) {
            *error = QStringLiteral("\"exportLinks\" is not an object.");
            return std::nullopt;
        }
        // A QVariantMap is ordered by key: the MIME types.
        const QVariantMap map = links.toMap();
        // For {"text/plain": a, "application/pdf": b} with a downloadUrl d, the result is d, then
        // b, then a.
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!isText(it.value())) {
                *error = QStringLiteral("The export link for \"%1\" is not a string.").arg(it.key());
                return std::nullopt;
            }
            urls << it.value().toString();
        }
    }
    // Empty when the object has neither key.
    return urls;
}

void TDWDiagnosticDocs::startExport()
{
    m_curl.start(m_urlString, accessToken(), [this](const std::optional<TDWDiagnosticCurlRun::Output> &output) { curlDone(output); });
}

void TDWDiagnosticDocs::curlDone(const std::optional<TDWDiagnosticCurlRun::Output> &output)
{
    if (output) {
        report()->addOutputString(output->headers);
        const QString target = redirectTarget(output->headers, m_urlString);
        // With MaxRedirects 10, ten redirects are followed for one entry. An eleventh 301 or 302
        // is reported as not followed, and the size shown is that of its own body.
        if (!target.isEmpty() && m_redirects < MaxRedirects) {
            ++m_redirects;
            m_urlString = target;
            report()->addOutputString(QStringLiteral("Following redirect\u2026"));
            startExport();
            return;
        }
        if (!target.isEmpty())
            report()->addOutputString(QStringLiteral("Not following more than %1 redirects.").arg(MaxRedirects));
        // The size of the last response fetched for this entry, which is a redirect's body when
        // following stopped.
        report()->addOutputString(QStringLiteral("Resulting file size: %1").arg(QFileInfo(output->dataFile).size()));
    }
    // A failed curl run also moves on to the next URL instead of ending the report.
    nextUrl();
}

void TDWDiagnosticDocs::nextUrl()
{
    ++m_urlIndex;
    // Reset for each entry, so every URL gets its own full allowance of redirects.
    m_redirects = 0;
    if (m_urlIndex < m_urlStrings.size()) {
        report()->addOutputString(QStringLiteral("======="));
        m_urlString = m_urlStrings.at(m_urlIndex);
        startExport();
        return;
    }
    report()->done();
}

QString TDWDiagnosticDocs::redirectTarget(const QString &headers, const QString &url)
{
    // curl writes header lines separated by CRLF. The first line is the status line, e.g.
    // "HTTP/1.1 302 Found" gives the parts "HTTP/1.1", "302", "Found", and so the code 302.
    const QStringList lines = headers.split(QStringLiteral("\r\n"));
    const QStringList status = lines.value(0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // With no status line or no second word, toInt() gives 0, which is not a redirect.
    const int code = status.value(1).toInt();
    if (code != 301 && code != 302)
        return {};
    // Strips only spaces and tabs from both ends.
    const auto trimBlanks = [](QString text) {
        while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t'))
            text.remove(0, 1);
        while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t'))
            text.chop(1);
        return text;
    };
    for (const QString &line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Header names are matched case-insensitively, so "Location" and "location" both match;
        // the first matching line wins.
        if (colon < 0 || trimBlanks(line.left(colon)).toLower() != QLatin1String("location"))
            continue;
        const QString location = trimBlanks(line.mid(colon + 1));
        return location.isEmpty() ? QString() : QUrl(url).resolved(QUrl(location)).toString();
    }
    return {};
}
