#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/foundation/TDWOperation.h"
#include "restore/TDWMailboxMessage.h"

#include <QList>

#include <memory>

class TDWMailboxWriter;
class TDWRecoveryRelay;

// The step of a mail restore that writes one Maildir or mbox mailbox whole:
// it reports each message written as a file and the mailbox, once closed, as
// a folder, so it stands for reportCount() steps of the plan. The first
// message that cannot be written fails the request.
class TDWMailboxWriteOperation : public TDWOperation
{
    Q_OBJECT

public:
    TDWMailboxWriteOperation(std::shared_ptr<TDWRecoveryRelay> relay, std::unique_ptr<TDWMailboxWriter> writer);
    ~TDWMailboxWriteOperation() override;

    // Before the step is queued. A message without a backed-up file comes
    // with the error saying why: the step fails on it.
    void addMessage(const TDWMailboxMessage &message, const TDWError &sourceError = {});
    qint64 reportCount() const { return m_entries.size() + 1; }

protected:
    void main() override;

private:
    struct Entry
    {
        TDWMailboxMessage message;
        TDWError sourceError;
    };
    bool writeAll(TDWError *error);

    const std::shared_ptr<TDWRecoveryRelay> m_relay;
    const std::unique_ptr<TDWMailboxWriter> m_writer;
    QList<Entry> m_entries;
};
