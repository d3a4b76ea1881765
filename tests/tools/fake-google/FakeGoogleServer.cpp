/*
 * Runs the fake Google server as a python3 child process and drives it. start builds the test CA,
 * launches the script with an optional scenario file, reads both ports from the first line it
 * prints, and then sets TDW_HOST_MAP and TDW_EXTRA_CA for the code under test. Each control call
 * is a hand-built HTTP/1.1 request to the plain HTTP port, read until the server closes.
 * advanceClock moves the fake's clock and TDWClock's provider together, and the destructor resets
 * the provider only if it was ever moved.
 */
#include "FakeGoogleServer.h"

#include "TestSupport.h"

#include "platform/foundation/TDWClock.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace tdwtest {

namespace {

// Under TDW_BINARY_ROOT when that is set, otherwise under the system temp directory.
QString caDir()
{
    const QString base = qEnvironmentVariable("TDW_BINARY_ROOT", QDir::tempPath());
    return QDir(base).filePath(QStringLiteral("testca"));
}

// Runs make-testca.sh on the directory; a run over a minute or a non-zero exit fails the test with
// the script's stderr.
bool makeTestCa(const QString &dir)
{
    QProcess process;
    process.start(sourcePath(QStringLiteral("tools/testca/make-testca.sh")), {dir});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << "make-testca.sh failed: " << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

} // namespace

FakeGoogleServer::~FakeGoogleServer()
{
    stop();
    // A test that never moved time leaves TDWClock's provider alone.
    if (m_clockMoved.count() != 0)
        TDWClock::setNowProvider({});
}

QStringList FakeGoogleServer::mappedHosts()
{
    return {QStringLiteral("accounts.google.com"), QStringLiteral("www.googleapis.com"), QStringLiteral("oauth2.googleapis.com"),
            QStringLiteral("www.google.com"),      QStringLiteral("mail.google.com"),    QStringLiteral("docs.google.com"),
            QStringLiteral("picasaweb.google.com"), QStringLiteral("lh3.googleusercontent.com")};
}

bool FakeGoogleServer::start(const QJsonObject &scenario)
{
    const QString ca = caDir();
    if (!makeTestCa(ca))
        return false;
    QStringList args{sourcePath(QStringLiteral("tools/fake-google/fake_google.py")), QStringLiteral("--tls-dir"), ca,
                     QStringLiteral("--watch-stdin")};
    // The file is kept after this object goes, since the child may read it after start returns;
    // without a scenario it is never opened, so nothing is written and no --scenario is passed.
    QTemporaryFile scenarioFile(QDir(freshDir(QStringLiteral("scenario"))).filePath(QStringLiteral("XXXXXX.json")));
    scenarioFile.setAutoRemove(false);
    if (!scenario.isEmpty()) {
        if (!scenarioFile.open()) {
            ADD_FAILURE() << "cannot write the scenario file";
            return false;
        }
        scenarioFile.write(QJsonDocument(scenario).toJson());
        scenarioFile.close();
        args << QStringLiteral("--scenario") << scenarioFile.fileName();
    }
    // The child's stderr joins the test's own, leaving stdout for the line of ports.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system interpreter starts in a fraction of the time a version
    // manager's shim takes; the fake needs nothing beyond the standard library.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
    m_process.start(python, args);
    // waitForReadyRead waits for the first output, the ports line.
    if (!m_process.waitForStarted(10000) || !m_process.waitForReadyRead(20000)) {
        ADD_FAILURE() << "the fake Google server did not start";
        return false;
    }
    // A line such as {"http_port": 8080, "https_port": 8443}; a port that is missing or not
    // positive fails start.
    const QJsonObject ports = QJsonDocument::fromJson(m_process.readLine()).object();
    m_httpPort = ports.value(QStringLiteral("http_port")).toInt();
    m_httpsPort = ports.value(QStringLiteral("https_port")).toInt();
    if (m_httpPort <= 0 || m_httpsPort <= 0) {
        ADD_FAILURE() << "the fake Google server did not report its ports";
        return false;
    }

    QStringList map;
    for (const QString &host : mappedHosts()) {
        map << QStringLiteral("%1:80=127.0.0.1:%2").arg(host).arg(m_httpPort);
        map << QStringLiteral("%1=127.0.0.1:%2").arg(host).arg(m_httpsPort);
    }
    // Set in this process's environment, so child processes started afterwards inherit it too.
    qputenv("TDW_HOST_MAP", map.join(QLatin1Char(',')).toUtf8());
    qputenv("TDW_EXTRA_CA", QDir(ca).filePath(QStringLiteral("ca.pem")).toUtf8());
    return true;
}

void FakeGoogleServer::stop()
{
    // Calling stop on a stopped server does nothing, so the destructor can always call it.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Closes the child's stdin first, and kills it only if it has not exited within five seconds.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QJsonDocument FakeGoogleServer::control(const QString &name, const QJsonDocument &body)
{
    // A null body sends a GET with an empty payload, and any other body a POST with compact JSON;
    // Connection: close lets the read loop below end when the server closes.
    const QByteArray payload = body.isNull() ? QByteArray() : body.toJson(QJsonDocument::Compact);
    QByteArray request = (body.isNull() ? "GET" : "POST") + QByteArray(" /_control/") + name.toUtf8() + " HTTP/1.1\r\n";
    request += "Host: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n";
    request += "Content-Length: " + QByteArray::number(payload.size()) + "\r\n\r\n" + payload;

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_httpPort));
    if (!socket.waitForConnected(5000)) {
        ADD_FAILURE() << "cannot reach the fake's control port";
        return {};
    }
    socket.write(request);
    QByteArray answer;
    // Reads until the peer closes or ten seconds pass with no data; the readAll after the loop
    // picks up bytes that arrived with the close.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    answer += socket.readAll();
    const int split = answer.indexOf("\r\n\r\n");
    // Anything but a 200 status, or no blank line after the headers, fails the test and yields a
    // null document, whose object() and array() are empty, so nextRun then gives 0.
    if (!answer.startsWith("HTTP/1.1 200") || split < 0) {
        ADD_FAILURE() << "control call " << name.toStdString() << " failed: " << answer.toStdString();
        return {};
    }
    // The body starts four bytes past where the \r\n\r\n begins.
    return QJsonDocument::fromJson(answer.mid(split + 4));
}

void FakeGoogleServer::addFault(const QJsonObject &fault)
{
    control(QStringLiteral("fault"), QJsonDocument(fault));
}

void FakeGoogleServer::addAccount(const QJsonObject &account)
{
    control(QStringLiteral("account"), QJsonDocument(account));
}

void FakeGoogleServer::advanceClock(std::chrono::milliseconds by)
{
    // Moves add up: two calls of 1000 ms give a provider that adds 2000 ms to the real UTC time,
    // while the fake is told 1 second each time.
    m_clockMoved += by;
    const qint64 moved = m_clockMoved.count();
    // The total is captured by value, so the provider keeps the sum as it stood at this call.
    TDWClock::setNowProvider([moved] { return QDateTime::currentDateTimeUtc().addMSecs(moved); });
    control(QStringLiteral("clock"), QJsonDocument(QJsonObject{{QStringLiteral("advance"), double(by.count()) / 1000}}));
}

int FakeGoogleServer::nextRun()
{
    // The empty object makes this a POST; a failed call gives 0.
    return control(QStringLiteral("run"), QJsonDocument(QJsonObject{})).object().value(QStringLiteral("run")).toInt();
}

QJsonArray FakeGoogleServer::requests()
{
    return control(QStringLiteral("requests")).array();
}

QJsonArray FakeGoogleServer::requestsTo(const QString &path)
{
    // Paths must match exactly; the host is not compared.
    QJsonArray matching;
    for (const QJsonValue &entry : requests()) {
        if (entry.toObject().value(QStringLiteral("path")).toString() == path)
            matching.append(entry);
    }
    return matching;
}

void FakeGoogleServer::clearRequests()
{
    control(QStringLiteral("requests/clear"), QJsonDocument(QJsonObject{}));
}

} // namespace tdwtest
