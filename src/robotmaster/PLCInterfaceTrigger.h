#pragma once

#include <string>

namespace Corvane::PLCTrigger {

// '/' for '\', any other character unchanged.
char OpReplaceBackslashWithSlash(char c);

// One PLC trigger: a rising edge of a digital input or a global signal
// loads and starts a robot program (or only logs a mission). The record is
// a plain value: the robot master keeps copies and the control cycle
// updates m_LastLevel in place.
class PLCInterfaceTrigger {
public:
    enum SignalType : int { DIn = 0, GSig = 1 };
    enum TargetType : int { Program = 0, Mission = 1 };

    static constexpr int DIN_CHANNELS = 64;
    static constexpr int GSIG_CHANNELS = 100;

    // Stores the arguments and validates them; an invalid configuration
    // gives an inactive trigger, never an exception.
    PLCInterfaceTrigger(bool active, SignalType signalType, int channel, TargetType targetType, std::string fileName);

    // Clears m_Active for a channel outside the signal's range or an empty
    // file name; otherwise normalises the file name (slashes, everything up
    // to "/Programs/" and then "/Missions/" cut). Never activates.
    void Validate();
    // "Active=True, SignalType=GSig, Channel=12, TargetType=Program, FileName=pick.xml"
    std::string ToString() const;

    // Signal level of the previous cycle; true at construction, so a signal
    // already high does not fire until it has been low once.
    bool m_LastLevel = true;
    bool m_Active;
    SignalType m_SignalType;
    int m_Channel;
    TargetType m_TargetType;
    std::string m_FileName;
};

} // namespace Corvane::PLCTrigger
