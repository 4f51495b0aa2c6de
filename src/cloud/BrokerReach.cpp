#include "cloud/BrokerReach.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace Corvane::Cloud {

namespace {

// errno of one connection attempt to the address, 0 when it was taken.
int TryConnect(addrinfo const& address)
{
    int const fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) < 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd entry{fd, POLLOUT, 0};
            int const ready = ::poll(&entry, 1, static_cast<int>(BrokerReach::CONNECT_TIMEOUT.count()));
            socklen_t length = sizeof(error);
            if (ready == 0) {
                error = ETIMEDOUT;
            } else if (ready < 0) {
                error = errno;
            } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
                error = errno;
            }
        }
    }
    ::close(fd);
    return error;
}

} // namespace

std::string BrokerReach::Check(std::string const& uri)
{
    std::string_view address(uri);
    if (std::size_t const scheme = address.find("://"); scheme != std::string_view::npos) {
        address.remove_prefix(scheme + 3);
    }
    std::size_t const colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    std::string host(address.substr(0, colon));
    std::string const port(address.substr(colon + 1));
    // An IPv6 literal is written in brackets.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int const lookup = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) {
        std::string const why = lookup == EAI_SYSTEM ? std::generic_category().message(errno) : gai_strerror(lookup);
        return "DNS: host " + host + " not found (" + why + ")";
    }
    int error = 0;
    for (addrinfo const* entry = found; entry != nullptr; entry = entry->ai_next) {
        error = TryConnect(*entry);
        if (error == 0) {
            break;
        }
    }
    ::freeaddrinfo(found);
    if (error != 0) {
        return "TCP: " + host + ":" + port + ": " + std::generic_category().message(error);
    }
    return {};
}

} // namespace Corvane::Cloud
