/*
 * Lets only one process per user hold the instance. claim() serialises concurrent starts with a
 * lock file in the folder and asks any server already listening on the folder's socket. If none
 * answers, it removes a stale socket and listens itself. A later start writes one request line and
 * reads back one line naming the running program. The server emits activationRequested for an
 * activate line and always answers with its own program name.
 */
#include "app/TDWSingleInstance.h"

#include "platform/foundation/TDWLog.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace {
// Each request is one newline-terminated line, and the server compares the whole line, newline
// included.
const QByteArray ActivateRequest = QByteArrayLiteral("activate\n");
const QByteArray IdentifyRequest = QByteArrayLiteral("identify\n");
// Limit for connecting, for writing, and for each single wait for the answer line.
constexpr int AnswerWaitMs = 5000;
} // namespace

TDWSingleInstance::TDWSingleInstance(QString folder, QString program, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_program(std::move(program))
{
}

TDWSingleInstance::~TDWSingleInstance() = default;

QString TDWSingleInstance::defaultFolder()
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    return QDir(runtime).filePath(QStringLiteral("org.tidewell.Tidewell"));
}

QString TDWSingleInstance::socketPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("instance"));
}

bool TDWSingleInstance::askRunningInstance(Request request)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(AnswerWaitMs))
        return false;
    socket.write(request == Request::Activate ? ActivateRequest : IdentifyRequest);
    socket.waitForBytesWritten(AnswerWaitMs);
    // The running instance answers with its program's name once it has taken
    // the request; earlier versions answer "ok", and only the desktop program did.
    while (!socket.canReadLine() && socket.waitForReadyRead(AnswerWaitMs)) {
    }
    const QString answer = QString::fromUtf8(socket.readLine()).trimmed();
    // Any answer other than the command line's name counts as the desktop program, including an
    // empty line left by a timeout.
    m_runningProgram = answer == CommandLineProgram ? CommandLineProgram : DesktopProgram;
    return true;
}

bool TDWSingleInstance::claim(Request request)
{
    // A repeated claim after a success does not listen a second time.
    if (m_server)
        return true;
    if (!QDir().mkpath(m_folder)) {
        tdwLog(QStringLiteral("ERROR: Unable to create the folder %1 for the running instance's socket.").arg(m_folder));
        return true;
    }
    // Gives only the owner access to the folder that holds the lock and the socket.
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Two starts at the same moment: one claims, the other then finds it.
    QLockFile lock(QDir(m_folder).filePath(QStringLiteral("instance.lock")));
    if (!lock.lock()) {
        tdwLog(QStringLiteral("ERROR: Unable to lock %1: %2").arg(lock.fileName()).arg(lock.error()));
        return true;
    }
    // The lock is still held while asking and listening. QLockFile releases it when lock goes out
    // of scope at any return.
    if (askRunningInstance(request))
        return false;

    // Nothing answers: a socket file left by a killed run is in the way.
    QLocalServer::removeServer(socketPath());
    auto *server = new QLocalServer(this);
    // UserAccessOption limits connections to the same user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath())) {
        tdwLog(QStringLiteral("ERROR: Unable to listen at %1: %2").arg(socketPath(), server->errorString()));
        delete server;
        return true;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Waits for a whole line: a partial read returns here and is looked at again on the
            // next readyRead.
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() == ActivateRequest)
                    emit activationRequested();
                // Answered after either request, so an identify line gets only the name back and
                // no activation.
                socket->write(m_program.toUtf8() + '\n');
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}
