#include "mail/TDWMessageAppender.h"

#include "mail/TDWStoredMessageFile.h"
#include "mail/TDWStoredMessageLiteral.h"
#include "platform/imap/TDWImapError.h"
#include "platform/imap/TDWImapFolder.h"
#include "platform/imap/TDWImapMessageHeader.h"
#include "platform/imap/TDWImapSession.h"

#include <algorithm>

namespace {

const QString Inbox = QStringLiteral("INBOX");
// Enough for any header block a mail program writes; a Message-ID beyond it is not looked for.
constexpr qint64 HeaderLimit = 1024 * 1024;

// The Message-ID of the stored message, without angle brackets; empty when it
// has none; none, with the reason in `error`, when its header cannot be parsed.
std::optional<QString> storedMessageId(const QString &storedPath, TDWError *error)
{
    const std::optional<QByteArray> message = TDWStoredMessageFile::readMessage(storedPath, HeaderLimit);
    if (!message)
        return QString();
    // Stored with LF line ends: the header ends at the first empty line.
    const qsizetype end = message->indexOf("\n\n");
    const std::optional<TDWImapMessageHeader> header = TDWImapMessageHeader::fromBytes(end < 0 ? *message : message->left(end + 1), error);
    if (!header)
        return std::nullopt;
    return header->messageID.trimmed();
}

} // namespace

TDWMessageAppender::TDWMessageAppender(std::shared_ptr<TDWImapSession> session)
    : m_session(std::move(session))
{
}

TDWMessageAppender::~TDWMessageAppender() = default;

template <class Op>
auto TDWMessageAppender::run(const std::shared_ptr<Op> &operation, TDWError *error)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            operation->cancel();
        m_cancelCurrent = [operation] { operation->cancel(); };
    }
    auto result = operation->run(error);
    std::lock_guard lock(m_mutex);
    m_cancelCurrent = nullptr;
    return result;
}

void TDWMessageAppender::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    if (m_cancelCurrent)
        m_cancelCurrent();
}

bool TDWMessageAppender::prepare(TDWError *error)
{
    if (!m_session) {
        tdwSetError(error, TDWImapError::make(TDWImapError::Authentication, QStringLiteral("The account is not signed in.")));
        return false;
    }
    TDWError failure;
    const QStringList capabilities = run(m_session->capabilityOperation(), &failure);
    if (!failure.isNull()) {
        tdwSetError(error, failure);
        return false;
    }
    const QList<TDWImapFolder> folders = run(m_session->fetchAllFoldersOperation(), &failure);
    if (!failure.isNull()) {
        tdwSetError(error, failure);
        return false;
    }
    const auto allMail = std::find_if(folders.begin(), folders.end(), [](const TDWImapFolder &f) {
        return (f.flags & TDWImapFolderFlagAllMail) && !(f.flags & TDWImapFolderFlagNoSelect);
    });
    m_gmailLabels = capabilities.contains(QStringLiteral("X-GM-EXT-1")) && allMail != folders.end();
    m_searchFolder = allMail != folders.end() ? allMail->path : Inbox;
    m_appendFolder = m_gmailLabels ? allMail->path : Inbox;
    return true;
}

QList<quint32> TDWMessageAppender::find(const QString &messageId, TDWError *error)
{
    if (m_gmailLabels)
        return run(m_session->searchGmailRawOperation(m_searchFolder, QStringLiteral("rfc822msgid:%1").arg(messageId)), error);
    return run(m_session->searchHeaderOperation(m_searchFolder, QStringLiteral("Message-ID"), QStringLiteral("<%1>").arg(messageId)), error);
}

bool TDWMessageAppender::addLabels(quint32 uid, const QStringList &labels, TDWError *error)
{
    if (!m_gmailLabels || labels.isEmpty())
        return true;
    TDWError failure;
    run(m_session->addGmailLabelsOperation(m_appendFolder, uid, labels), &failure);
    tdwSetError(error, failure);
    return failure.isNull();
}

TDWMessageAppender::Outcome TDWMessageAppender::add(const Message &message, TDWError *error)
{
    // Opened first: a file missing from the backup fails before anything is asked of the server.
    TDWError failure;
    std::unique_ptr<TDWStoredMessageLiteral> literal = TDWStoredMessageLiteral::open(message.storedPath, &failure);
    if (!literal) {
        tdwSetError(error, failure);
        return Outcome::Failed;
    }
    const std::optional<QString> storedId = storedMessageId(message.storedPath, &failure);
    if (!storedId) {
        tdwSetError(error, failure);
        return Outcome::Failed;
    }
    const QString &messageId = *storedId;
    if (messageId.isEmpty())
        return Outcome::NoMessageId;

    const QList<quint32> found = find(messageId, &failure);
    if (!failure.isNull()) {
        tdwSetError(error, failure);
        return Outcome::Failed;
    }
    if (!found.isEmpty())
        return addLabels(*std::min_element(found.begin(), found.end()), message.gmailLabels, error) ? Outcome::AlreadyThere : Outcome::Failed;

    quint32 uid = run(m_session->appendMessageOperation(m_appendFolder, std::move(literal), message.imapFlags, message.internalDate), &failure);
    if (!failure.isNull()) {
        tdwSetError(error, failure);
        return Outcome::Failed;
    }
    if (m_gmailLabels && !message.gmailLabels.isEmpty()) {
        // The connection has All Mail open as it last learnt it: a UID it has
        // not been told of yet is passed over without an error, so it learns of
        // the new message first (its one connection: the commands go one at a time).
        run(m_session->noopOperation(), &failure);
        if (!failure.isNull()) {
            tdwSetError(error, failure);
            return Outcome::Failed;
        }
    }
    if (m_gmailLabels && !message.gmailLabels.isEmpty() && uid == 0) {
        // A server without UIDPLUS does not name the new message: it is found as a rerun would find it.
        const QList<quint32> added = find(messageId, &failure);
        if (!failure.isNull() || added.isEmpty()) {
            tdwSetError(error, failure.isNull() ? TDWImapError::make(TDWImapError::NotFound, QStringLiteral("The added message was not found again."))
                                                : failure);
            return Outcome::Failed;
        }
        uid = *std::max_element(added.begin(), added.end());
    }
    return addLabels(uid, message.gmailLabels, error) ? Outcome::Added : Outcome::Failed;
}
