#include "platform/imap/TDWImapOffsetZone.h"

#include <array>
#include <optional>

namespace {

// Whole quarter hours up to fourteen hours either way hold every offset in
// use; any other (a malformed date's) is made each time, so that what is
// kept stays small whatever the messages say.
constexpr int Step = 15 * 60;
constexpr int Steps = 14 * 4;

} // namespace

QTimeZone TDWImapOffsetZone::forOffset(int seconds)
{
    if (seconds % Step != 0 || seconds < -Steps * Step || seconds > Steps * Step)
        return QTimeZone(seconds);
    // One set per thread: found without a lock.
    thread_local std::array<std::optional<QTimeZone>, 2 * Steps + 1> zones;
    std::optional<QTimeZone> &zone = zones[std::size_t(seconds / Step + Steps)];
    if (!zone)
        zone.emplace(seconds);
    return *zone;
}
