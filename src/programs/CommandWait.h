#pragma once

#include <cstdint>
#include <string>

#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "Wait": waits a time, counted in control-cycle time, or
// until a condition holds. Not combinable: no further logic command runs in
// the cycle in which a wait ends.
class CommandWait : public Command {
public:
    static constexpr int MODE_TIME = 0;
    static constexpr int MODE_CONDITION = 1;

    CommandWait();
    // A timed wait of ms milliseconds (on-the-fly programs).
    explicit CommandWait(int ms);

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    std::int32_t m_Duration = 0; // ms, timed mode
    std::int32_t m_Elapsed = 0;  // ms of cycle time since the wait began
    int m_Mode = MODE_TIME;
    std::string m_Condition; // conditional mode only
};

} // namespace Corvane::Programs
