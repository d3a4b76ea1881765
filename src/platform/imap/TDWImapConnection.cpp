/*
 * Runs one IMAP connection on a thread of its own. run() connects, waits for the greeting, gets
 * the capabilities and signs in with XOAUTH2 unless the greeting was PREAUTH; serve() then
 * alternates pump(), which takes commands from the pool and writes them pipelined, with
 * readOnce(), which feeds socket bytes to the reader. The reader calls handleResponse for each
 * complete response and routeLiteral before each literal, so message bodies stream straight into a
 * command's sink. Commands sent wait in m_inFlight in send order with their tags: untagged answers
 * go to the first that matches, and a tagged answer ends its command. Once serving ends,
 * finishCommands requeues, completes or discards what is left, and only then is the pool told.
 */
#include "platform/imap/TDWImapConnection.h"

#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWWireTrace.h"
#include "platform/imap/TDWImapBodySink.h"
#include "platform/imap/TDWImapCommand.h"
#include "platform/imap/TDWImapConnectionPool.h"
#include "platform/imap/TDWImapError.h"
#include "platform/imap/TDWImapParser.h"
#include "platform/imap/TDWImapTlsSocket.h"

#include <csignal>
#include <limits>
#include <pthread.h>

namespace {

// Size of the stack buffer each readAvailable call fills; with MaxReadPerTurn below, one readOnce
// turn reads at most 16 such chunks (1 MiB / 64 KiB).
constexpr qsizetype ReadChunk = 64 * 1024;
// After this much, look at the pipeline again before reading on.
constexpr qsizetype MaxReadPerTurn = 1 << 20;
// A message count older than this is asked for again before a sequence set is cut to it.
constexpr std::chrono::milliseconds CountFreshFor(1000);

// True for the fetch items whose literal is a whole message, in any case: "BODY[]", "RFC822",
// "BINARY[]" and partial forms such as "body[]<0.1024>"; "BODY[HEADER]" is not one.
bool isBodyItem(QByteArray item)
{
    item = item.toUpper();
    if (item == "BODY[]" || item == "RFC822" || item == "BINARY[]")
        return true;
    return (item.startsWith("BODY[]<") || item.startsWith("BINARY[]<")) && item.endsWith('>');
}

// The number after the first `name` item ("UID ", "RFC822.SIZE ") in `text`, if any.
std::optional<qint64> findNumberItem(const QByteArray &text, const QByteArray &name, qint64 maximum)
{
    // Each match is checked in turn. It counts only at the start of the text or after a space or
    // '(', so "XUID 5" is skipped, and a match whose number readNumber rejects is passed over too.
    // Example: "* 3 FETCH (FLAGS () UID 17" with "UID " gives 17.
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(name, from);
        if (at < 0)
            return std::nullopt;
        from = at + name.size();
        if (at > 0 && text.at(at - 1) != ' ' && text.at(at - 1) != '(')
            continue;
        qsizetype pos = from;
        try {
            return qint64(TDWImapParser::readNumber(text, pos, maximum));
        } catch (const TDWImapParseError &) {
            continue;
        }
    }
}

} // namespace

TDWImapConnection::TDWImapConnection(const Settings &settings, std::shared_ptr<TDWImapConnectionPool> pool)
    : m_settings(settings), m_pool(std::move(pool))
{
    // Static and atomic, so each connection made in the process gets its own number in the trace
    // label, whichever thread creates it: the second one is "imap host #2".
    static std::atomic<int> connections = 0;
    m_tracePeer = QStringLiteral("imap %1 #%2").arg(settings.hostname).arg(++connections);
    // Both callbacks capture the raw pointer; they run from inside m_reader.feed, which readOnce
    // calls on the connection thread.
    m_reader.setResponseHandler([this](const QByteArray &text, const QList<TDWImapBodySink *> &sinks) { handleResponse(text, sinks); });
    m_reader.setLiteralRouter([this](const QByteArray &earlier, const QByteArray &line, qint64 size) { return routeLiteral(earlier, line, size); });
}

TDWImapConnection::~TDWImapConnection()
{
    // A joinable std::thread must not be destroyed, or std::terminate runs. The last reference may
    // be the one held by the thread's own lambda, in which case this destructor runs on that
    // thread and cannot join it.
    if (m_thread.joinable())
        m_thread.detach();
}

void TDWImapConnection::start()
{
    // The captured shared pointer keeps the connection alive for as long as run() executes, even
    // after every other owner has let it go.
    m_thread = std::thread([self = shared_from_this()] { self->run(); });
}

void TDWImapConnection::wake()
{
    m_wake.signal();
}

void TDWImapConnection::stop()
{
    // m_stop is also read by the socket through the pointer it was given; the wake makes a
    // blocking waitForReadable return Woken, so the loops see the flag.
    m_stop = true;
    wake();
}

void TDWImapConnection::requestLogout()
{
    // pump() writes LOGOUT once, and only when nothing is in flight; from then on it takes no more
    // commands from the pool.
    m_logoutRequested = true;
    wake();
}

void TDWImapConnection::joinOrDetach()
{
    if (!m_thread.joinable())
        return;
    // Joining the calling thread would deadlock, for example when this is reached from a
    // completion or from the pool's connectionEnded running inside run(); that thread is detached
    // instead.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

void TDWImapConnection::detach()
{
    if (m_thread.joinable())
        m_thread.detach();
}

void TDWImapConnection::run()
{
    // A write to a connection the server has closed must fail with EPIPE on this
    // thread, not raise SIGPIPE and end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // pthread_sigmask changes only this thread's mask, so other threads of the process keep
    // theirs.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    // Made on the connection thread; the wake and stop pointers let a wait on the socket be
    // interrupted and abandoned from another thread.
    m_socket = std::make_unique<TDWImapTlsSocket>(m_settings.tls, &m_wake, &m_stop);
    const bool established = establish();
    if (established) {
        m_ready = true;
        serve();
    }
    // Leftover commands are settled before the socket closes and before the pool hears of the end,
    // so any command requeued here is already back in the pool when connectionEnded runs.
    m_ready = false;
    finishCommands();
    m_socket->close();
    // A close after LOGOUT or on stop reports no error; otherwise the first fatal error is passed
    // on.
    const TDWError error = m_closedByLogout || m_stop ? TDWError() : m_fatal;
    // The member lets go of the pool before the call, while the local copy keeps the pool alive
    // for the length of it.
    std::shared_ptr<TDWImapConnectionPool> pool = std::move(m_pool);
    pool->connectionEnded(this, error, established);
}

bool TDWImapConnection::establish()
{
    const int timeout = m_settings.timeoutMs;
    // Order: connect, greeting, capabilities if the greeting carried none, sign-in unless PREAUTH,
    // then capabilities again if the sign-in did not send a new list.
    if (!m_socket->connectToHost(m_settings.hostname, m_settings.port, timeout, &m_fatal))
        return false;
    // handleGreeting sets m_greeted or a fatal error; readOnce returns false on a time-out, a
    // failure or a stop.
    while (!m_greeted)
        if (!readOnce(timeout))
            return false;
    // A capability command that completed is still a failure when the connection broke along the
    // way.
    if (m_capabilities.isEmpty() && (!runInternal(TDWImapCommand::capability()) || !m_fatal.isNull()))
        return false;
    if (m_preauthenticated)
        return true;
    // m_capabilityUpdates goes up on every new list; if it has not moved, neither the tagged OK
    // nor an untagged CAPABILITY of the sign-in carried one.
    const int before = m_capabilityUpdates;
    const std::shared_ptr<TDWImapCommand> auth = TDWImapCommand::authenticateXOAuth2(m_settings.username, m_settings.accessToken);
    if (!runInternal(auth))
        return false;
    if (!auth->error().isNull()) {
        // The refusal says more than the connection the server closed right after it.
        m_fatal = auth->error();
        return false;
    }
    // Capabilities change with the sign-in; servers that do not say so are asked.
    if (m_capabilityUpdates == before && !runInternal(TDWImapCommand::capability()))
        return false;
    return m_fatal.isNull();
}

// Sends a command of the connection's own and waits for its result; false when
// the connection failed before the result came.
bool TDWImapConnection::runInternal(const std::shared_ptr<TDWImapCommand> &command)
{
    // Not from the pool: it does not count toward m_load or the pipeline depth.
    send(command, false);
    flush();
    // Ends on completion, a fatal error or a stop. A wake-up that is not a stop makes readOnce
    // return true, and waiting goes on.
    while (!command->isComplete() && m_fatal.isNull() && !m_stop)
        readOnce(m_settings.timeoutMs);
    return command->isComplete();
}

void TDWImapConnection::serve()
{
    while (!m_stop) {
        pump();
        if (!m_fatal.isNull() || m_closedByLogout)
            return;
        // A time-out applies only while an answer is owed, that is, with commands in flight or one
        // held back; an idle connection blocks (-1) until data arrives or something wakes it.
        const bool waiting = !m_inFlight.empty() || m_held;
        if (!readOnce(waiting ? m_settings.timeoutMs : -1) || m_closedByLogout)
            return;
    }
}

bool TDWImapConnection::readOnce(int timeoutMs)
{
    switch (m_socket->waitForReadable(timeoutMs)) {
    case TDWImapTlsSocket::Wait::TimedOut:
        fail(TDWImapError::make(TDWImapError::Timeout,
                                QStringLiteral("The server %1 did not answer within %2 seconds.").arg(m_settings.hostname).arg(timeoutMs / 1000.0)));
        return false;
    case TDWImapTlsSocket::Wait::Woken:
        // A wake from stop(), requestLogout() or the pool ends the wait early; it is a failure
        // only when stopping, so serve() pumps again.
        return !m_stop;
    case TDWImapTlsSocket::Wait::Readable:
        break;
    }
    char buffer[ReadChunk];
    qsizetype total = 0;
    // Capped so that a steady flood of data still lets serve() return to pump() and write what
    // waits.
    while (total < MaxReadPerTurn) {
        TDWError error;
        const qsizetype n = m_socket->readAvailable(buffer, ReadChunk, &error);
        // A failed read is the server's close. After LOGOUT it is the expected end. After a BYE
        // its text explains the close better than the socket error does.
        if (n < 0) {
            if (m_logoutSent) {
                m_closedByLogout = true;
            } else if (!m_byeText.isEmpty()) {
                fail(TDWImapError::make(TDWImapError::Connection, QStringLiteral("The server closed the connection: %1").arg(m_byeText)));
            } else {
                fail(error);
            }
            return false;
        }
        // Nothing more is buffered now; the turn ends with what was read.
        if (n == 0)
            break;
        total += n;
        // Feeding may run handleResponse and routeLiteral, which can set a fatal error; it is
        // checked after each chunk.
        if (!m_reader.feed(buffer, n)) {
            fail(TDWImapError::make(TDWImapError::Parse, m_reader.errorString()));
            return false;
        }
        if (!m_fatal.isNull())
            return false;
    }
    return m_fatal.isNull() && !m_stop;
}

void TDWImapConnection::pump()
{
    while (m_fatal.isNull() && !m_stop) {
        // While a command still has parts to send after continuations, nothing else is written:
        // the server would read any other bytes as that command's data.
        if (m_continuationTarget && m_continuationTarget->hasPendingParts())
            break;
        // A command that could not go yet (waiting for a selection or a count refresh) is tried
        // again before any new one, so the order is kept.
        if (m_held) {
            if (!trySend(m_held))
                break;
            m_held.reset();
            continue;
        }
        if (m_logoutRequested) {
            if (!m_logoutSent && m_inFlight.empty()) {
                m_logoutSent = true;
                send(TDWImapCommand::logout(), false);
            }
            break;
        }
        // Only pool commands count toward the depth; selections, NOOPs and LOGOUT written by the
        // connection itself do not.
        if (m_poolCommandsInFlight >= m_settings.pipelineDepth)
            break;
        std::shared_ptr<TDWImapCommand> command = m_pool->take(this, m_selected);
        if (!command)
            break;
        // m_load counts pool commands taken and not yet done, held ones included; commandDone and
        // finishCommands bring it down again.
        ++m_load;
        if (!trySend(command)) {
            m_held = std::move(command);
            break;
        }
    }
    flush();
}

bool TDWImapConnection::trySend(const std::shared_ptr<TDWImapCommand> &command)
{
    // A cancelled command is never written and counts as done at once.
    if (command->isCancelled()) {
        command->discard();
        commandDone(true);
        return true;
    }
    // An Examine from the pool is itself the selection, sent as it is.
    if (command->kind() == TDWImapCommand::Kind::Examine) {
        sendSelection(command, true);
        return true;
    }
    // The folder is selected again when another one is open, when the pool's selection generation
    // for it has moved on, or when a Store needs write access but the folder was opened with
    // EXAMINE. Being pipelined, the selection is written before the command and the server runs it
    // first.
    if (command->needsSelection()
        && (m_selected != command->folder() || m_selectedGeneration != m_pool->selectionGeneration(command->folder())
            || (command->needsWritableSelection() && !m_selectedWritable)))
        sendSelection(command->needsWritableSelection() ? TDWImapCommand::select(command->folder()) : TDWImapCommand::examine(command->folder()),
                      false);
    // A sequence-number fetch is clamped to m_messageCount, which is reset by a selection and
    // refreshed by a NOOP; while either is in flight the command waits as m_held.
    if (command->dependsOnMessageCount()) {
        if (m_selectionsInFlight > 0 || m_refreshInFlight)
            return false;
        // Example: the set ends at 120, the last count was 100 and was confirmed 3 s ago, so a
        // NOOP goes out and the fetch waits for the EXISTS it brings. Confirmed within the last
        // second, the fetch goes out at once and is clamped to 100.
        if (qint64(command->numbers().lastIndex()) > m_messageCount && std::chrono::steady_clock::now() - m_countConfirmed > TDWClock::duration(CountFreshFor)) {
            // The folder may have grown since the server last said how big it is:
            // ask before cutting the set to its size.
            m_refreshInFlight = true;
            const std::shared_ptr<TDWImapCommand> noop = TDWImapCommand::noop();
            // Runs on this thread when the NOOP's tagged answer completes it.
            noop->setCompletion([this](TDWImapCommand &) {
                m_refreshInFlight = false;
                m_countConfirmed = std::chrono::steady_clock::now();
            });
            send(noop, false);
            return false;
        }
    }
    send(command, true);
    return true;
}

void TDWImapConnection::sendSelection(const std::shared_ptr<TDWImapCommand> &examine, bool fromPool)
{
    // Per-selection state is reset before sending, so the UIDVALIDITY, EXISTS and similar answers
    // to this selection fill it afresh, and a failure recorded for an earlier one is forgotten.
    m_selected = examine->folder();
    m_selectedWritable = examine->isWritableSelection();
    m_selectedGeneration = m_pool->selectionGeneration(m_selected);
    ++m_selectionsInFlight;
    m_selectionInfo = {};
    m_messageCount = -1;
    m_failedSelection.clear();
    m_selectionError = {};
    send(examine, fromPool);
}

void TDWImapConnection::send(const std::shared_ptr<TDWImapCommand> &command, bool fromPool)
{
    // Tags are "T" followed by a number that grows for each command sent on this connection, so
    // each tag in flight is distinct.
    const QByteArray tag = 'T' + QByteArray::number(m_nextTag++);
    TDWImapCommand::WireContext context{m_capabilities, m_messageCount};
    // The context passes the capabilities and the message count used to clamp sequence sets.
    const QList<QByteArray> parts = command->wireParts(tag, context);
    if (parts.isEmpty()) {
        // A sequence set past the end of the folder: nothing to ask, nothing missing.
        command->complete({});
        commandDone(fromPool);
        return;
    }
    m_out += parts.first();
    if (TDWWireTrace::isEnabled())
        TDWWireTrace::record(m_tracePeer, true, parts.first());
    // The entry is recorded before any literal or continuation, so that answers coming back can
    // already find it.
    m_inFlight.push_back({tag, command, fromPool});
    if (fromPool)
        ++m_poolCommandsInFlight;
    // With LITERAL+ the message goes right after the command line, without waiting for the
    // server's go-ahead.
    if (command->literalIsNext() && command->literalIsNonSynchronising())
        sendLiteral(*command);
    // Authenticate becomes the target even with no parts left, because the server may still send a
    // challenge after a refusal, which continuationReply answers.
    if (command->hasPendingParts() || command->kind() == TDWImapCommand::Kind::Authenticate) {
        m_continuationTarget = command;
        flush();
    }
}

void TDWImapConnection::sendLiteral(TDWImapCommand &command)
{
    // The command line must be on the wire before the literal; if it cannot be written, the
    // connection has already failed.
    if (!flush())
        return;
    TDWError error;
    const int timeout = m_settings.timeoutMs;
    qint64 sent = 0;
    const bool written = command.sendLiteral([this, timeout, &sent](const QByteArray &chunk, TDWError *error) {
        // Only counted, so that the trace shows the size and not the message.
        sent += chunk.size();
        return m_socket->writeAll(chunk, timeout, error);
    }, &error);
    if (TDWWireTrace::isEnabled())
        TDWWireTrace::record(m_tracePeer, true, "{" + QByteArray::number(sent) + " bytes of a message}");
    // A literal cut short leaves the server reading the next command as its
    // rest: the connection cannot go on.
    if (!written)
        fail(error);
}

bool TDWImapConnection::flush()
{
    // After a fatal error nothing more is written and the result is false; the buffer is cleared
    // even when a write fails.
    if (m_out.isEmpty() || !m_fatal.isNull())
        return m_fatal.isNull();
    TDWError error;
    const bool written = m_socket->writeAll(m_out, m_settings.timeoutMs, &error);
    m_out.clear();
    if (!written)
        fail(error);
    return written;
}

void TDWImapConnection::fail(const TDWError &error)
{
    // The first error wins; errors that follow from it do not replace it.
    if (m_fatal.isNull())
        m_fatal = error;
}

void TDWImapConnection::commandDone(bool fromPool)
{
    if (fromPool)
        --m_load;
}

void TDWImapConnection::finishCommands()
{
    // Commands still waiting get the fatal error, or a plain closed-connection error when there is
    // none.
    const TDWError error = !m_fatal.isNull()
        ? m_fatal
        : TDWImapError::make(TDWImapError::Connection, QStringLiteral("The connection to %1 was closed.").arg(m_settings.hostname));
    std::vector<std::shared_ptr<TDWImapCommand>> sent;
    for (const InFlight &f : m_inFlight)
        if (f.fromPool)
            sent.push_back(f.command);
    m_inFlight.clear();
    m_poolCommandsInFlight = 0;
    m_continuationTarget.reset();
    std::shared_ptr<TDWImapCommand> held = std::move(m_held);

    // On stop or after LOGOUT, commands are discarded without a completion.
    const bool drop = m_stop || m_closedByLogout;
    // A connection that closes under a command (an idle connection the server
    // dropped) gets the command sent once more on another one; a time-out does not.
    const bool retry = error.code() == TDWImapError::Connection;
    // Each pool command sent is settled once and brings m_load down once, whatever its outcome.
    for (const std::shared_ptr<TDWImapCommand> &command : sent) {
        if (drop || command->isCancelled()) {
            command->discard();
        } else {
            // Sent again once at most. Example: the server drops an idle connection, so a FETCH
            // with 0 attempts is requeued with 1; if its next connection drops as well, it
            // completes with the error. APPEND and a refused body always complete.
            if (retry && command->attempts() == 0 && command->mayRepeat() && !command->hasFailedBody()) {
                command->prepareRetry();
                m_pool->requeue(command);
            } else {
                command->complete(error);
            }
        }
        --m_load;
    }
    // A held command was never written, so it goes back to the pool even after a time-out or
    // LOGOUT, unless stopping or cancelled.
    if (held) {
        if (!m_stop && !held->isCancelled())
            m_pool->requeue(held);
        else
            held->discard();
        --m_load;
    }
}

void TDWImapConnection::handleResponse(const QByteArray &text, const QList<TDWImapBodySink *> &sinks)
{
    if (TDWWireTrace::isEnabled())
        TDWWireTrace::record(m_tracePeer, false, text);
    // Once the connection has failed, responses are still traced but no longer acted on.
    if (!m_fatal.isNull())
        return;
    TDWImapResponse r;
    try {
        r = TDWImapParser::parseResponse(text);
    } catch (const TDWImapParseError &e) {
        fail(TDWImapError::make(TDWImapError::Parse, QStringLiteral("The server %1 sent a response this client cannot read (%2, at byte %3).")
                                                         .arg(m_settings.hostname, QString::fromLatin1(e.what()))
                                                         .arg(e.offset())));
        return;
    }
    // The first response is the greeting.
    if (!m_greeted) {
        handleGreeting(r);
        return;
    }
    using Kind = TDWImapResponse::Kind;
    switch (r.kind) {
    case Kind::Continuation: {
        // A continuation with no command waiting for one breaks the protocol.
        if (!m_continuationTarget) {
            fail(TDWImapError::make(TDWImapError::Parse, QStringLiteral("The server %1 asked for data that no command has to give.").arg(m_settings.hostname)));
            return;
        }
        // The server's go-ahead for an APPEND's message.
        if (m_continuationTarget->literalIsNext()) {
            sendLiteral(*m_continuationTarget);
            break;
        }
        const QByteArray reply = m_continuationTarget->continuationReply();
        m_out += reply;
        if (TDWWireTrace::isEnabled()) {
            // A sign-in's reply to a challenge may be the credential itself.
            const bool secret = m_continuationTarget->kind() == TDWImapCommand::Kind::Authenticate;
            TDWWireTrace::record(m_tracePeer, true, secret ? QByteArray("***") : reply);
        }
        flush();
        break;
    }
    case Kind::Tagged:
        handleTagged(r);
        break;
    case Kind::State:
        handleState(r);
        break;
    case Kind::Capability:
        updateCapabilities(r.atoms);
        if (TDWImapCommand *c = firstInFlight(int(TDWImapCommand::Kind::Capability)))
            c->handleResponse(r, sinks);
        break;
    case Kind::List:
        if (TDWImapCommand *c = firstInFlight(int(TDWImapCommand::Kind::List)))
            c->handleResponse(r, sinks);
        break;
    case Kind::Status: {
        // A STATUS answer goes to the command for its mailbox or, when none matches, to the first
        // STATUS in flight. Example: with INBOX and Sent in flight, an answer naming Sent goes to
        // the second.
        TDWImapCommand *target = nullptr;
        for (const InFlight &f : m_inFlight) {
            if (f.command->kind() == TDWImapCommand::Kind::Status && (!target || f.command->folder() == r.mailbox)) {
                target = f.command.get();
                if (f.command->folder() == r.mailbox)
                    break;
            }
        }
        if (target)
            target->handleResponse(r, sinks);
        break;
    }
    case Kind::Id:
        if (TDWImapCommand *c = firstInFlight(int(TDWImapCommand::Kind::Id)))
            c->handleResponse(r, sinks);
        break;
    case Kind::Search:
        // A server answers in turn: the first search in flight is the one answered.
        if (TDWImapCommand *c = firstInFlight(int(TDWImapCommand::Kind::Search)))
            c->handleResponse(r, sinks);
        break;
    case Kind::Exists:
        // EXISTS sets the count and marks it fresh; it also fills the info of a selection in
        // flight.
        m_messageCount = r.number;
        m_countConfirmed = std::chrono::steady_clock::now();
        m_selectionInfo.messageCount = r.number;
        break;
    case Kind::Recent:
        m_selectionInfo.recentCount = r.number;
        break;
    case Kind::Expunge:
        // EXPUNGE takes one off the count, never below zero; an unknown count (-1) stays unknown.
        if (m_messageCount > 0)
            --m_messageCount;
        break;
    case Kind::Fetch: {
        // The first command that accepts the FETCH takes it, even when cancelled, in which case
        // the answer is swallowed.
        TDWImapCommand *taker = nullptr;
        for (const InFlight &f : m_inFlight) {
            if (f.command->acceptsFetch(r)) {
                taker = f.command.get();
                if (!taker->isCancelled())
                    taker->handleResponse(r, sinks);
                break;
            }
        }
        // When the body of this response went into a sink, every other command in flight gets to
        // drop a body that landed in a sink of its own.
        if (!sinks.isEmpty())
            for (const InFlight &f : m_inFlight)
                if (f.command.get() != taker)
                    f.command->dropMisroutedBody(sinks);
        break;
    }
    case Kind::Flags:
    case Kind::Other:
        break;
    }
}

void TDWImapConnection::handleGreeting(const TDWImapResponse &r)
{
    // Only an untagged OK, PREAUTH or BYE counts as a greeting.
    if (r.kind != TDWImapResponse::Kind::State || r.state == TDWImapResponse::State::No || r.state == TDWImapResponse::State::Bad) {
        fail(TDWImapError::make(TDWImapError::Parse, QStringLiteral("The server %1 did not greet as an IMAP server.").arg(m_settings.hostname)));
        return;
    }
    if (r.state == TDWImapResponse::State::Bye) {
        fail(TDWImapError::make(TDWImapError::Connection, QStringLiteral("The server %1 refused the connection: %2").arg(m_settings.hostname, r.text)));
        return;
    }
    m_greeted = true;
    m_preauthenticated = r.state == TDWImapResponse::State::PreAuth;
    if (r.code == "CAPABILITY")
        updateCapabilities(r.codeList);
}

void TDWImapConnection::updateCapabilities(const QList<QByteArray> &words)
{
    // The whole list is replaced and upper-cased, so that it matches the upper-case names
    // WireContext expects.
    m_capabilities.clear();
    for (const QByteArray &word : words)
        m_capabilities.insert(word.toUpper());
    ++m_capabilityUpdates;
}

void TDWImapConnection::handleTagged(const TDWImapResponse &r)
{
    auto it = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&](const InFlight &f) { return f.tag == r.tag; });
    if (it == m_inFlight.end())
        return;   // a tag this connection never sent: nothing waits for it
    // Copied before erasing, because erase invalidates the iterator; the copy's shared pointer
    // keeps the command alive.
    const InFlight entry = *it;
    m_inFlight.erase(it);
    const std::shared_ptr<TDWImapCommand> &command = entry.command;
    if (entry.fromPool)
        --m_poolCommandsInFlight;
    if (command == m_continuationTarget)
        m_continuationTarget.reset();
    if (r.code == "CAPABILITY" && !r.codeList.isEmpty())
        updateCapabilities(r.codeList);

    const bool ok = r.state == TDWImapResponse::State::Ok;
    switch (command->kind()) {
    case TDWImapCommand::Kind::Examine:
        // On failure m_selected is cleared so that the next command selects again, and the error
        // is kept for the commands that needed this folder.
        --m_selectionsInFlight;
        if (ok) {
            TDWImapFolderInfo info = m_selectionInfo;
            info.messageCount = m_messageCount;
            command->setFolderInfo(info);
            m_countConfirmed = std::chrono::steady_clock::now();
        } else {
            if (m_selected == command->folder())
                m_selected.clear();
            m_failedSelection = command->folder();
            m_selectionError = TDWImapError::make(TDWImapError::CommandFailed,
                                                  QStringLiteral("Unable to open the folder “%1”: %2").arg(command->folder(), r.text),
                                                  {{TDWImapError::ServerTextKey, r.text}});
        }
        break;
    case TDWImapCommand::Kind::Logout:
        m_closedByLogout = true;
        break;
    default:
        break;
    }
    // A body lost to another command's sink is asked for again on a first attempt from the pool,
    // without completing the command.
    if (ok && command->lostBody() && command->attempts() == 0 && entry.fromPool && !command->isCancelled()) {
        command->prepareRetry();
        m_pool->requeue(command);
        commandDone(entry.fromPool);
        return;
    }
    // Only commands that needed the folder that failed to open get the selection error.
    const TDWError selectError = command->needsSelection() && command->folder() == m_failedSelection ? m_selectionError : TDWError();
    if (command->isCancelled())
        command->discard();
    else
        command->completeTagged(r, selectError);
    commandDone(entry.fromPool);
}

void TDWImapConnection::handleState(const TDWImapResponse &r)
{
    // Codes of untagged OK responses, mostly answers to a selection.
    if (r.code == "UIDVALIDITY" && r.codeNumber)
        m_selectionInfo.uidValidity = quint32(*r.codeNumber);
    else if (r.code == "UIDNEXT" && r.codeNumber)
        m_selectionInfo.uidNext = quint32(*r.codeNumber);
    else if (r.code == "HIGHESTMODSEQ" && r.codeNumber)
        m_selectionInfo.highestModSeq = *r.codeNumber;
    else if (r.code == "CAPABILITY" && !r.codeList.isEmpty())
        updateCapabilities(r.codeList);
    // Kept so that the close that follows reports the server's reason.
    if (r.state == TDWImapResponse::State::Bye)
        m_byeText = r.text.isEmpty() ? QStringLiteral("BYE") : r.text;
}

TDWImapCommand *TDWImapConnection::firstInFlight(int kind) const
{
    // The first one in send order, which is the one a server answering in turn is answering.
    for (const InFlight &f : m_inFlight)
        if (int(f.command->kind()) == kind)
            return f.command.get();
    return nullptr;
}

TDWImapBodySink *TDWImapConnection::routeLiteral(const QByteArray &earlier, const QByteArray &line, qint64 size)
{
    // `earlier` holds the response up to any earlier literal and `line` the text up to this one.
    // Example: "* 12 FETCH (UID 40 RFC822.SIZE 2000 BODY[]" gives the item BODY[], UID 40 and a
    // listed size of 2000.
    const QByteArray &head = earlier.isEmpty() ? line : earlier;
    if (!head.startsWith("* "))
        return nullptr;
    qsizetype pos = 2;
    try {
        TDWImapParser::readNumber(head, pos, UINT32_MAX);
    } catch (const TDWImapParseError &) {
        return nullptr;
    }
    if (head.mid(pos, 7).toUpper() != " FETCH ")
        return nullptr;
    const QByteArray before = line.trimmed();
    // The item just before the literal starts after the last space or '(', or is the whole text
    // when it has neither.
    const qsizetype start = std::max(before.lastIndexOf(' '), before.lastIndexOf('('));
    if (!isBodyItem(before.mid(start + 1)))
        return nullptr;
    const QByteArray response = earlier + line;
    const std::optional<qint64> uid = findNumberItem(response, "UID ", UINT32_MAX);
    TDWImapBodySink *sink = nullptr;
    // The first command in flight whose sink claims the UID, or claims a body with no UID, takes
    // the literal.
    for (const InFlight &f : m_inFlight)
        if ((sink = f.command->bodySinkFor(uid ? std::optional<quint32>(quint32(*uid)) : std::nullopt)))
            break;
    if (!sink)
        return nullptr;
    if (const std::optional<qint64> listed = findNumberItem(response, "RFC822.SIZE ", std::numeric_limits<qint64>::max()))
        sink->setListedSize(*listed);
    if (!sink->accepts(size)) {
        // The sink refuses the body as it begins. Reading a literal far beyond
        // what the server listed would only waste the line (a hostile server
        // need never end it): the connection goes, and the commands in flight
        // with it are sent again on another one, all but this one.
        fail(TDWImapError::make(TDWImapError::Connection,
                                QStringLiteral("The connection to %1 was closed: it announced a message larger than it listed.").arg(m_settings.hostname)));
    }
    return sink;
}
