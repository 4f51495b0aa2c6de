#pragma once

#include <string>

#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "Output": switches one digital output ("DOut1".."DOut64")
// or one global signal ("GSig1".."GSig100", prefix "GSig" or "gsig") and
// continues in the same cycle. A channel outside the state's range makes the
// element invalid.
class CommandDIO : public Command {
public:
    CommandDIO();
    // On-the-fly outputs: the values as given, zero-based channel. A channel
    // outside the range is never written (Interpolate skips it).
    CommandDIO(int channel, bool state, bool globalSignal);

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    // True when the zero-based channel exists for outputs or signals.
    static bool ChannelInRange(int channel, bool globalSignal);

    int m_Channel = 0; // zero-based
    bool m_State = false;
    bool m_GlobalSignal = false;
};

} // namespace Corvane::Programs
