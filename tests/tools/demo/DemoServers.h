#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace demotest {

// tools/demo/servers.sh run by this test process, as scripts/demo runs it: the
// servers end with this process, and the settings come from servers.env as
// the script's shell reads it.
class DemoServers
{
public:
    // The sample account that tools/demo/make_sample.py writes.
    static inline const QString Address = QStringLiteral("demo@example.com");
    // Its fixed access token, which both fakes know from the start.
    static inline const QString SampleToken = QStringLiteral("ya29.demo-sample-account");

    // `messages`: how many the sample's All Mail holds; 0 for the sample's default.
    bool start(int messages = 0);
    void stop();

    // The folder "servers.sh start" was given: the sample is in sample/.
    const QString &folder() const { return m_folder; }
    // A value of servers.env.
    QString value(const QString &name) const { return m_values.value(name); }
    // Exports what scripts/demo exports for the program: the host map, the
    // test CA and the consent page's address for the browser.
    void exportProgramEnvironment() const;
    // The "Hostname" setting that sends the program's Gmail to the fake IMAP server.
    QString imapHostname() const;

    // The server's answer to a POST of the JSON `body` to `url`; nothing, with
    // the test failed, when it refuses or does not answer.
    static std::optional<QByteArray> post(const QString &url, const QByteArray &body);
    // The answer of a control endpoint of the fake Google server ("fault", "account", "run", ...).
    std::optional<QByteArray> postGoogleControl(const QString &name, const QJsonValue &body) const;
    // Loads the sample into the fake Google server again, with `runs` of
    // changes that its "run" endpoint applies one at a time. The sample's
    // account keeps the tokens the program signed in with, and the items
    // that no run changes keep their etags.
    bool reloadGoogleSample(const QJsonArray &runs, const QString &accessToken, const QString &refreshToken) const;

private:
    static bool run(const QStringList &arguments);

    QString m_folder;
    QHash<QString, QString> m_values;
};

} // namespace demotest
