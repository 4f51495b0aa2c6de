#include "cloud/BrokerReach.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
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

// The host and port of "scheme://host:port" (an IPv6 literal in brackets);
// false when there is no port.
bool SplitBrokerAddress(std::string const& uri, std::string& host, std::string& port)
{
    std::string_view address(uri);
    if (std::size_t const scheme = address.find("://"); scheme != std::string_view::npos) {
        address.remove_prefix(scheme + 3);
    }
    std::size_t const colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    host = std::string(address.substr(0, colon));
    port = std::string(address.substr(colon + 1));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return true;
}

// A blocking TCP connection to the first address of host:port that takes
// one, with send and receive timeouts; -1 when none does.
int OpenBrokerSocket(std::string const& host, std::string const& port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = -1;
    for (addrinfo const* entry = found; entry != nullptr && fd < 0; entry = entry->ai_next) {
        if (TryConnect(*entry) != 0) {
            continue;
        }
        fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd < 0) {
            continue;
        }
        timeval limit{};
        limit.tv_sec = BrokerReach::CONNECT_TIMEOUT.count() / 1000;
        limit.tv_usec = static_cast<suseconds_t>((BrokerReach::CONNECT_TIMEOUT.count() % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

} // namespace

std::string BrokerReach::CheckCertificate(std::string const& uri, std::string const& caFile)
{
    std::string host;
    std::string port;
    if (!SplitBrokerAddress(uri, host, port)) {
        return {};
    }
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> const context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context || SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1) {
        return {};
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    std::unique_ptr<SSL, decltype(&SSL_free)> const ssl(SSL_new(context.get()), SSL_free);
    if (!ssl) {
        return {};
    }
    // The address's host as the certificate must name it.
    X509_VERIFY_PARAM* const param = SSL_get0_param(ssl.get());
    in6_addr literal{};
    bool const ip = ::inet_pton(AF_INET, host.c_str(), &literal) == 1 || ::inet_pton(AF_INET6, host.c_str(), &literal) == 1;
    if (ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1
           : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
        return {};
    }
    if (!ip) {
        SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    }
    int const fd = OpenBrokerSocket(host, port);
    if (fd < 0) {
        return {};
    }
    SSL_set_fd(ssl.get(), fd);
    int const handshake = SSL_connect(ssl.get());
    long const verified = SSL_get_verify_result(ssl.get());
    if (handshake == 1) {
        SSL_shutdown(ssl.get());
    }
    ::close(fd);
    if (verified == X509_V_OK) {
        return {};
    }
    return std::string("TLS: certificate verify failed: ") + X509_verify_cert_error_string(verified);
}

std::string BrokerReach::Check(std::string const& uri)
{
    std::string host;
    std::string port;
    if (!SplitBrokerAddress(uri, host, port)) {
        return {};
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
