#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// Keeps to one running application per user: the first start listens on a
// local socket in the user's runtime folder; a later start (or the launch URL
// opened through the desktop) finds it there, asks it to come forward and ends.
// The command line's backup holds the same instance under its own program
// name, so that the desktop program and it never back up at the same time:
// each answers with its name, and the one refused names the other.
class TDWSingleInstance : public QObject
{
    Q_OBJECT

public:
    // The programs that hold the instance, as they answer a later start.
    static inline const QString DesktopProgram = QStringLiteral("tidewell");
    static inline const QString CommandLineProgram = QStringLiteral("tidewell-cli");

    // What a later start asks of the running instance.
    enum class Request {
        Activate, // come forward (the desktop program's start)
        Identify, // only say who you are (the command line)
    };

    // The folder holds the socket and the lock that serialises concurrent starts.
    explicit TDWSingleInstance(QString folder = defaultFolder(), QString program = DesktopProgram, QObject *parent = nullptr);
    ~TDWSingleInstance() override;

    static QString defaultFolder();

    // False when another instance answered (with Activate, it has been asked
    // to come forward); runningProgram() then names it. True otherwise: this
    // process is the one instance, or, when the socket cannot be made
    // (logged), runs unguarded rather than not at all.
    bool claim(Request request = Request::Activate);
    // The program that answered a claim that failed: DesktopProgram or
    // CommandLineProgram (an instance of an earlier version answers as the
    // desktop program).
    const QString &runningProgram() const { return m_runningProgram; }

signals:
    // Another start asked this instance to come forward.
    void activationRequested();

private:
    QString socketPath() const;
    bool askRunningInstance(Request request);

    const QString m_folder;
    const QString m_program;
    QString m_runningProgram;
    QLocalServer *m_server = nullptr;
};
