#pragma once

#include <cstdint>
#include <string>

#include "foundation/RobotState.h"
#include "robotmaster/ProjectSettings.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane {

// The robot master as the program's own start-up and main loop use it: the
// servers' door (RobotOperations) and, beside it, what only the composition
// in the shell does: the set-up from the robot file and the project, the
// hand-overs the cycle leaves for the main loop, the published states by
// number. Nothing but src/robotmaster and main know the concrete class.
class RobotMasterControl : public RobotOperations {
public:
    // --- Set-up from the robot file and the project ----------------------------------
    virtual void Init(std::string const& name, std::string const& type, std::string const& robotFile) = 0;
    virtual void InitDIOModule(int canId) = 0;
    virtual void SetHomePos(double const* joints) = 0;
    // The project's settings: a copy, and the value replaced whole.
    virtual ProjectSettings GetProjectSettings() const = 0;
    virtual void SetProjectSettings(ProjectSettings const& settings) = 0;
    // The main interpreter's setting and the override as they are now, for
    // the project's save: the published status holds them only while the
    // cycle publishes (not before its first state, nor in a serious
    // failure), and a save must not write a stale value over the project's.
    virtual bool MainStopsOnError() const = 0;
    virtual Programs::IPO::ReplayMode MainReplayMode() const = 0;
    virtual float Override() const = 0;

    // --- Main loop ----------------------------------------------------------------------
    // Serves what the control cycle handed over since the last call (it
    // wakes no thread itself).
    virtual void ServeCycleHandOvers() = 0;
    // A copy of the state published last.
    virtual void UpdateRobotState(DataTypes::RobotState& out) const = 0;
    // A line for the diagnostic printout: the cycle's and the bus
    // exchange's counters; the longest delays it shows start anew after it.
    virtual std::string CycleStatisticsText() const = 0;
    // State number `publication`, while it is still held; false otherwise.
    virtual bool ReadPublishedState(std::uint64_t publication, DataTypes::RobotState& out) const = 0;
};

} // namespace Corvane
