#pragma once

#include <chrono>
#include <cstdint>

#include "foundation/RobotState.h"
#include "hardware/HardwareProtocol.h"
#include "robotmaster/CycleWriter.h"
#include "robotmaster/EStopInput.h"
#include "robotmaster/JointDirectionTracker.h"
#include "robotmaster/RobotMasterServices.h"
#include "robotmaster/SystemCounters.h"

namespace Corvane {

// What the control cycle makes of its working state for the others besides
// the published state itself: the position log, the hardware's values, the
// tool's Cartesian speed, and every 50 cycles the cycle load, the CPU
// temperature and the system counters. Runs on the control cycle only.
class StatePublisher {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct PositionLogInputs {
        // Logging is on, and the session StartPositionLogging asked for.
        bool logging = false;
        std::uint64_t request = 0;
        // The start of this cycle.
        TimePoint t0{};
    };

    struct StatisticsInputs {
        // Read only when a window of 50 cycles closes.
        RobotMasterServices::Clock const& clock;
        int cycleTimeMS = 0;
    };

    // A window of 50 cycles closed with this load (busy time over cycle
    // time); none when the window did not close, or lasted 50 s or more.
    struct Statistics {
        bool windowClosed = false;
        float load = 0.0F;
    };

    // One position-log line for the cycle: a session opened when a new one
    // was asked for (with its own time 0), closed when logging stopped.
    void StepPositionLog(PositionLogInputs const& in, DataTypes::RobotState const& state, CycleWriter& writer);
    // The protocol's error text (with the emergency stop's mark), supply,
    // error codes, temperatures, currents and referencing into state.
    static void StepHardwareValues(DataTypes::RobotState& state, Hardware::HardwareProtocol& protocol,
                                   EStopInput const& eStop);
    // The tool's speed from its position one cycle before.
    void StepCartesianSpeed(DataTypes::RobotState& state, int cycleTimeMS);
    // The time this cycle worked, in microseconds.
    void AddBusyTime(float micros) { m_BusyTimeSum += micros; }
    // Every 50th cycle: the load, the CPU temperature and the counters.
    Statistics StepStatistics(StatisticsInputs const& in, DataTypes::RobotState& state, CycleWriter& writer,
                              SystemCounters& counters);

private:
    // The position-log session opened (0: none) and its start.
    std::uint64_t m_PositionLogSession = 0;
    TimePoint m_PositionLogStartTime{};
    float m_LastTcpPosition[3] = {};
    int m_StatisticsCycleCounter = 0;
    TimePoint m_StatisticsTime{};
    // Microseconds the cycle worked in the current 50-cycle window.
    float m_BusyTimeSum = 0.0F;
    JointDirectionTracker m_DirectionTracker;
};

} // namespace Corvane
