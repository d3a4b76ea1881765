/*
 * Drives tools/demo/servers.sh for tests: start launches the script on a folder, then has bash
 * source the servers.env it leaves there and keeps each printed NAME=value pair in m_values.
 * value, imapHostname, exportProgramEnvironment and the control POSTs all read those pairs, so
 * they only mean something after a successful start. post sends JSON through a curl child process,
 * and reloadGoogleSample rewrites the sample scenario and posts it to the fake Google server. stop
 * runs the script's stop on the same folder and forgets it.
 */
#include "DemoServers.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace demotest {

namespace {
// Only these three are exported to the program; the port values stay in m_values for the tests'
// own use.
const QStringList ProgramVariables = {QStringLiteral("TDW_HOST_MAP"), QStringLiteral("TDW_EXTRA_CA"),
                                      QStringLiteral("TDW_AUTHORIZATION_URL")};
}

bool DemoServers::start(int messages)
{
    m_folder = QDir(tdwtest::freshDir(QStringLiteral("demo"))).filePath(QStringLiteral("servers"));
    QStringList arguments = {QStringLiteral("start"), m_folder};
    // A count of 0 or less leaves the flag out, so the script picks the sample's default size.
    if (messages > 0)
        arguments << QStringLiteral("--messages") << QString::number(messages);
    if (!run(arguments))
        return false;
    QProcess shell;
    // The env file's path goes in as $1, after "bash" as $0, so it needs no quoting in the command
    // text; ${!n} expands the variable named by n, and an unset one prints as "NAME=".
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("source \"$1\" && for n in TDW_HOST_MAP TDW_EXTRA_CA TDW_AUTHORIZATION_URL IMAP_PORT IMAP_CONTROL_PORT GOOGLE_HTTP_PORT; "
                                "do printf '%s=%s\\n' \"$n\" \"${!n}\"; done"),
                 QStringLiteral("bash"), QDir(m_folder).filePath(QStringLiteral("servers.env"))});
    // Either a 30-second timeout or a nonzero exit from sourcing fails the test.
    if (!shell.waitForFinished(30000) || shell.exitCode() != 0) {
        ADD_FAILURE() << "servers.env could not be read";
        return false;
    }
    for (const QByteArray &line : shell.readAllStandardOutput().split('\n')) {
        // Only the first '=' splits, so "TDW_HOST_MAP=a=b" stores the value "a=b"; an index of 0
        // or -1, as on the empty line after the last newline, is skipped.
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            m_values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return true;
}

void DemoServers::stop()
{
    // m_folder is already set when start calls the script, so a start whose script failed is still
    // stopped here; clearing makes a second stop a no-op.
    if (!m_folder.isEmpty())
        run({QStringLiteral("stop"), m_folder});
    m_folder.clear();
}

void DemoServers::exportProgramEnvironment() const
{
    // A name missing from servers.env exports an empty value.
    for (const QString &name : ProgramVariables)
        qputenv(name.toLatin1().constData(), value(name).toUtf8());
}

QString DemoServers::imapHostname() const
{
    return QStringLiteral("127.0.0.1:") + value(QStringLiteral("IMAP_PORT"));
}

std::optional<QByteArray> DemoServers::post(const QString &url, const QByteArray &body)
{
    QProcess curl;
    // The body is read from stdin through "@-"; --fail-with-body turns an HTTP error into a
    // nonzero exit but keeps the reply body for the failure message, and the 90-second wait leaves
    // curl time to hit its own 60-second limit first.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("60"), QStringLiteral("--fail-with-body"),
                                        QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
                                        QStringLiteral("@-"), url});
    curl.write(body);
    curl.closeWriteChannel();
    const bool finished = curl.waitForFinished(90000);
    const QByteArray answer = curl.readAllStandardOutput();
    if (!finished || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        ADD_FAILURE() << url.toStdString() << ": " << answer.toStdString() << curl.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return answer;
}

std::optional<QByteArray> DemoServers::postGoogleControl(const QString &name, const QJsonValue &body) const
{
    // Anything that is not an array goes through toObject, so a scalar body is sent as "{}".
    const QByteArray json = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                           : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    return post(QStringLiteral("http://127.0.0.1:%1/_control/%2").arg(value(QStringLiteral("GOOGLE_HTTP_PORT")), name), json);
}

bool DemoServers::reloadGoogleSample(const QJsonArray &runs, const QString &accessToken, const QString &refreshToken) const
{
    QFile sample(QDir(m_folder).filePath(QStringLiteral("sample/google.json")));
    if (!sample.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << sample.fileName().toStdString() << ": " << sample.errorString().toStdString();
        return false;
    }
    QJsonObject scenario = QJsonDocument::fromJson(sample.readAll()).object();
    QJsonArray accounts = scenario[QStringLiteral("accounts")].toArray();
    if (accounts.isEmpty()) {
        ADD_FAILURE() << "the sample has no account";
        return false;
    }
    QJsonObject account = accounts.first().toObject();
    account[QStringLiteral("access_token")] = QJsonArray{SampleToken, accessToken};
    account[QStringLiteral("refresh_token")] = QJsonArray{refreshToken};
    // QJsonArray and QJsonObject are values, so each edited level must be written back into its
    // parent.
    accounts[0] = account;
    scenario[QStringLiteral("accounts")] = accounts;
    QJsonObject lists = scenario[QStringLiteral("lists")].toObject();
    lists[QStringLiteral("runs")] = runs;
    scenario[QStringLiteral("lists")] = lists;
    return postGoogleControl(QStringLiteral("scenario"), scenario).has_value();
}

bool DemoServers::run(const QStringList &arguments)
{
    QProcess process;
    // The script's stderr shows in the test log; its stdout is captured and never read.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(tdwtest::sourcePath(QStringLiteral("tools/demo/servers.sh")), arguments);
    if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "servers.sh " << arguments.join(QLatin1Char(' ')).toStdString() << " failed";
        return false;
    }
    return true;
}

} // namespace demotest
