/*
 * Watches the kernel's routing netlink socket and emits changed() when links, addresses or routes
 * change. The constructor opens a non-blocking socket and binds it to the watched multicast
 * groups. It then hands the socket to a QSocketNotifier. Each time the notifier reports the socket
 * readable, readMessages() drains it and emits changed() at most once. If opening or binding the
 * socket fails, the error is logged and no notifier exists, so the object never emits.
 */
#include "platform/network/TDWNetlinkWatcher.h"

#include "platform/foundation/TDWError.h"
#include "platform/foundation/TDWLog.h"

#include <QSocketNotifier>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace {

// These are the multicast groups joined at bind time. Messages from other groups never reach this
// socket.
constexpr unsigned WatchedGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

// Only these six message types count as a change. Any other type in a datagram is skipped.
bool isRoutingChange(quint16 type)
{
    switch (type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
    case RTM_NEWADDR:
    case RTM_DELADDR:
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
        return true;
    default:
        return false;
    }
}

// Whether a datagram from the kernel holds at least one routing change.
bool holdsRoutingChange(const char *data, ssize_t length)
{
    auto *header = reinterpret_cast<const nlmsghdr *>(data);
    // NLMSG_OK and NLMSG_NEXT walk the messages packed into one datagram. The walk stops at the
    // first header that would run past the remaining length.
    for (int remaining = int(length); NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
        if (isRoutingChange(header->nlmsg_type))
            return true;
    }
    return false;
}

} // namespace

TDWNetlinkWatcher::TDWNetlinkWatcher(QObject *parent)
    : QObject(parent)
{
    // The socket is non-blocking so that readMessages() can read until the queue is empty without
    // stalling the event loop.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        tdwLog(QStringLiteral("ERROR: Unable to watch network changes (netlink socket): %1").arg(TDWError::errnoText(errno)));
        return;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = WatchedGroups;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        tdwLog(QStringLiteral("ERROR: Unable to watch network changes (netlink bind): %1").arg(TDWError::errnoText(errno)));
        ::close(fd);
        return;
    }
    m_socket = fd;
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TDWNetlinkWatcher::readMessages);
}

TDWNetlinkWatcher::~TDWNetlinkWatcher()
{
    // The notifier is deleted before the socket is closed, so it is never left watching a closed
    // descriptor.
    delete m_notifier;
    if (m_socket >= 0)
        ::close(m_socket);
}

void TDWNetlinkWatcher::readMessages()
{
    // Drain everything pending, so that a burst (an interface coming up adds
    // a link, addresses and routes) gives one notice.
    alignas(nlmsghdr) std::array<char, 16384> buffer;
    bool changedRoutes = false;
    for (;;) {
        const ssize_t length = ::recv(m_socket, buffer.data(), buffer.size(), 0);
        if (length > 0) {
            changedRoutes = changedRoutes || holdsRoutingChange(buffer.data(), length);
            continue;
        }
        if (length < 0 && errno == EINTR)
            continue;
        // The kernel dropped messages for want of buffer space: something
        // changed, but what is lost.
        if (length < 0 && errno == ENOBUFS) {
            changedRoutes = true;
            continue;
        }
        // Any other result ends the drain: EAGAIN once the queue is empty, a zero-length read, or
        // any other error.
        break;
    }
    if (changedRoutes)
        emit changed();
}
