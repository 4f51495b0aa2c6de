#pragma once

#include <mutex>

#include "robotmaster/RobotMaster.h"

namespace Corvane::Test {

// What the tests read of a robot master's internal state, where no operation
// shows it; under the robot master's own locks.
class RobotMasterProbe {
public:
    // The settings the cycle works with now (between two cycles).
    static RobotConfig CycleConfig(RobotMaster const& master)
    {
        std::lock_guard<std::recursive_mutex> work(master.m_WorkLock);
        return master.m_Config;
    }
};

} // namespace Corvane::Test
