#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "foundation/RobotState.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/RobotStatus.h"

namespace Corvane::Modbus {

// The robot's figures the register reads show, kept between requests:
// - the published state (total current, kinematic state, pose, joints, tool
//   values, temperatures, currents, digital I/O, global signals) with the
//   status of the same publication (bus, motors, zero torque, moving),
//   copied again whenever the robot's publication count moved (every
//   request when the robot does not count), so the first request after a
//   publication shows it;
// - the module counts and error words, read from the modules at most once
//   per published state and at least every MODULE_REFRESH, so no older than
//   that even while the robot publishes nothing.
// Used on the listener thread only.
class RobotSnapshot {
public:
    using Clock = std::chrono::steady_clock;
    // The longest the module counts and error words are reused.
    static constexpr std::chrono::milliseconds MODULE_REFRESH{1};

    // What the modules showed when last read: whether there is hardware,
    // how many modules of each kind (robot axes, external axes, tool axes,
    // platform axes, digital I/O modules: the order of the per-axis blocks)
    // and their error words.
    struct Modules {
        bool hardware = false;
        std::array<int, 5> counts{};
        RobotOperations::ErrorCodeWords errorWords{};
    };

    // `now` tells the time for the reuse of the module figures.
    explicit RobotSnapshot(std::function<Clock::time_point()> now);

    // Forgets both copies: the next request reads them again.
    void Forget();
    // Copies the published state and status when the robot published a
    // newer one; returns the robot's publication count.
    std::uint64_t RefreshState(RobotOperations const& robot);
    // Reads the module figures again when a state was published (the
    // publication count is not `count`) or MODULE_REFRESH passed since
    // they were read.
    void RefreshModules(RobotOperations const& robot, std::uint64_t count);

    DataTypes::RobotState const& State() const { return m_State; }
    RobotStatus const& Status() const { return m_Status; }
    Modules const& ModuleFigures() const { return m_Modules; }

private:
    std::function<Clock::time_point()> m_Now;
    // The published state and status the reads show, and the robot's
    // publication count when they were copied.
    DataTypes::RobotState m_State;
    RobotStatus m_Status;
    std::uint64_t m_StateCount = 0;
    bool m_HasState = false;
    // The module figures, with the publication count and the time of their
    // read.
    Modules m_Modules;
    std::uint64_t m_ModulesCount = 0;
    Clock::time_point m_ModulesRead{};
    bool m_HasModules = false;
};

} // namespace Corvane::Modbus
