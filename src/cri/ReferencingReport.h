#pragma once

#include <string>

#include "robotmaster/RobotOperations.h"

namespace Corvane::Cri {

// The text of "INFO ReferencingInfo": the overall referencing state, twelve
// axis entries (six robot axes, then the external axes), whether
// referencing is mandatory and the state of the referencing program. Each
// state is 2 while referencing plus 1 when referenced.
class ReferencingReport {
public:
    static constexpr int REPORTED_ROBOT_AXES = 6;
    static constexpr int REPORTED_ENTRIES = 12;

    static std::string Text(RobotOperations::HardwareInfo const& hardware, bool programEnabled, bool programRunning);
};

} // namespace Corvane::Cri
