/*
 * Runs one curl download for a diagnostic. start() makes a fresh pair of temporary output files,
 * writes the command line to the report, and starts an asynchronous page fetch. The fetch's
 * callback reports the elapsed time, then either curl's error output or the trimmed headers along
 * with the path of the body file. m_operation holds the running fetch so that the destructor can
 * cancel it.
 */
#include "prefs/TDWDiagnosticCurlRun.h"

#include "accounts/TDWGoogleEndpoints.h"
#include "prefs/TDWItemDiagnosticReport.h"
#include "services/TDWCurlOutputFiles.h"

#include <QElapsedTimer>
#include <QFile>

TDWDiagnosticCurlRun::TDWDiagnosticCurlRun(const TDWEngineContext &engine, TDWItemDiagnosticReport *report)
    : m_engine(engine)
    , m_report(report)
{
}

TDWDiagnosticCurlRun::~TDWDiagnosticCurlRun()
{
    if (m_operation)
        m_operation->cancel();
}

void TDWDiagnosticCurlRun::start(const QString &url, const QByteArray &accessToken, Finished finished)
{
    // Shared between the fetch and the callback, so the files stay alive at least until the
    // callback returns.
    auto files = std::make_shared<const TDWCurlOutputFiles>(TDWCurlOutputFiles::DiagnosticStem);
    if (!files->isValid()) {
        m_report->addOutputString(QStringLiteral("Unable to create the temporary files for curl."));
        finished(std::nullopt);
        return;
    }
    TDWCurlPageFetch::Request request;
    request.url = url;
    request.accessToken = accessToken;
    request.bearerHosts = TDWGoogleEndpoints::bearerHosts(m_engine);
    // HTTP error statuses such as 404 are not failures here, so their headers and body still reach
    // the report; only a non-zero curl exit counts as failure.
    request.failOnHttpError = false;
    request.headerFile = files->headerFile();
    request.outputFile = files->dataFile();
    request.maxTime = KillTime;
    m_report->addOutputString(QStringLiteral("Executing curl as follows:\n%1").arg(TDWCurlPageFetch::displayCommand(request)));

    QElapsedTimer started;
    started.start();
    m_operation = TDWCurlPageFetch::operation(request, files);
    // The error argument is ignored; success is judged by the exit code alone.
    m_operation->start([this, files, started, finished = std::move(finished)](const TDWError &, const TDWCurlPageFetch::Result &result) {
        // Released first, so a later destructor has no finished operation to cancel.
        m_operation.reset();
        // Nanoseconds over 1e9, printed with six decimals; 1234567890 ns prints as 1.234568.
        m_report->addOutputString(QStringLiteral("Time to execute curl: %1 seconds").arg(double(started.nsecsElapsed()) / 1e9, 0, 'f', 6));
        if (result.exitCode != 0) {
            m_report->addOutputString(QStringLiteral("curl command failed"));
            m_report->addOutputString(QString::fromUtf8(result.errorOutput));
            finished(std::nullopt);
            return;
        }
        QFile headers(files->headerFile());
        const QByteArray text = headers.open(QIODevice::ReadOnly) ? headers.readAll() : QByteArray();
        finished(Output{QString::fromUtf8(text).trimmed(), files->dataFile()});
    });
}
