#pragma once

#include "mail/TDWMessageAppender.h"
#include "platform/foundation/TDWError.h"
#include "platform/store/TDWManagedObjectID.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <optional>

class TDWEngineContext;

// The backed-up messages a restore into a mail account sends, read from the
// store: each message's file, flags and internal date, and the labels it
// carried at the snapshot date (invalid: now), as Gmail names them.
namespace TDWGmailRestoreMessages {

struct Entry
{
    TDWMessageAppender::Message message;
    // Set when the message has no backed-up file: it fails alone.
    TDWError sourceError;
};

// One entry per message (revisions of the same message count once), in the
// order given. Null, with `error` set, when the store cannot be read;
// `cancelled` is asked between messages and stops the reading (null, no error).
std::optional<QList<Entry>> read(const TDWEngineContext &engine, const QList<TDWManagedObjectID> &docRevIds, const QDateTime &snapshotDate,
                                 const std::function<bool()> &cancelled, TDWError *error);

} // namespace TDWGmailRestoreMessages
