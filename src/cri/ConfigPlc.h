#pragma once

namespace Corvane {
class CRIServer;
}

namespace Corvane::Cri {

class Request;

// "CONFIG" sub-commands of the PLC interface (its 16 signal numbers and
// its two flags) and of the PLC triggers.
class ConfigPlc {
public:
    static constexpr int NUMBERS = 16;

    static void GetPLCInterface(CRIServer& connection, Request const& request);
    static void SetPLCInterface(CRIServer& connection, Request const& request);
    static void GetPLCInterfaceEnabled(CRIServer& connection, Request const& request);
    static void SetPLCInterfaceEnabled(CRIServer& connection, Request const& request);
    static void GetPLCTriggers(CRIServer& connection, Request const& request);
    static void ClearPLCTriggers(CRIServer& connection, Request const& request);
    static void AddPLCTrigger(CRIServer& connection, Request const& request);
};

} // namespace Corvane::Cri
