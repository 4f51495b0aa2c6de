#pragma once

namespace Corvane::Cri {

class Request;
class RequestContext;

// "CONFIG" sub-commands of the PLC interface (its 16 signal numbers and
// its two flags) and of the PLC triggers.
class ConfigPlc {
public:
    static constexpr int NUMBERS = 16;

    static void GetPLCInterface(RequestContext& connection, Request const& request);
    static void SetPLCInterface(RequestContext& connection, Request const& request);
    static void GetPLCInterfaceEnabled(RequestContext& connection, Request const& request);
    static void SetPLCInterfaceEnabled(RequestContext& connection, Request const& request);
    static void GetPLCTriggers(RequestContext& connection, Request const& request);
    static void ClearPLCTriggers(RequestContext& connection, Request const& request);
    static void AddPLCTrigger(RequestContext& connection, Request const& request);
};

} // namespace Corvane::Cri
