#pragma once

#include <QTimeZone>

// The zone of a message date's fixed offset from UTC. Each QTimeZone made
// for an offset builds its name and id as text (three allocations), and
// every message's dates need one: the zones of the usual offsets are made
// once on each thread and shared from then on.
class TDWImapOffsetZone
{
public:
    static QTimeZone forOffset(int seconds);
};
