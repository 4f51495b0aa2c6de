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

    // After Check found the broker reachable: one TLS handshake with it,
    // trusting only the CA file, its certificate checked for the host of
    // the address (a name, or an IP address literal), as the MQTT library
    // checks it. Empty when the certificate passes (or the handshake fails
    // for another reason); else "TLS: certificate verify failed: " and the
    // TLS layer's text for the verification's result, e.g. "IP address
    // mismatch" for a certificate that does not name the address.
    static std::string CheckCertificate(std::string const& uri, std::string const& caFile);
};

} // namespace Corvane::Cloud
