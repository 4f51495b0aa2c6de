#pragma once

#include <chrono>
#include <string>

namespace Corvane::Cloud {

// Why a broker address cannot be reached, found out after the MQTT library
// reported a failed connection without saying whether the name or the
// connection failed: the host name is looked up and one TCP connection is
// tried (nothing is sent on it).
class BrokerReach {
public:
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{2000};

    // uri: "ssl://host:port". Empty when the host is found and takes a TCP
    // connection; else "DNS: host <host> not found (<resolver's text>)" or
    // "TCP: <host>:<port>: <system error text>".
    static std::string Check(std::string const& uri);
};

} // namespace Corvane::Cloud
