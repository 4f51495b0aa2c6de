#pragma once

#include <string>

#include "cloud/TelemetrySample.h"

namespace Corvane {
class RobotOperations;
}

namespace Corvane::Cloud {

// What the cloud client reads of the robot master, on the client's own
// thread: the published state (RobotOperations::Snapshot), the hardware
// protocol's status texts, the main interpreter's program list and position
// (through its guarded accessors) and the persistent counters.
class RobotMasterTelemetry {
public:
    static void Sample(RobotOperations& robot, TelemetrySample& out);

    // "R=6 E=0 G=1 P=0 IO=1"; all zero before the hardware is set up.
    static std::string ModuleCount(RobotOperations& robot);
    // The robot type's last path element ("MyRobots/Custom\Arm" gives "Arm";
    // a type ending in a separator is kept whole).
    static std::string RobotType(RobotOperations& robot);
    static std::string LastTypeElement(std::string const& type);
};

} // namespace Corvane::Cloud
