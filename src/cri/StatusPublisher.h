#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cri/AppUIRelay.h"
#include "cri/StatusBuilder.h"
#include "foundation/RobotState.h"
#include "robotmaster/RobotStatus.h"

namespace Corvane {
class RobotOperations;
class UserFrameStore;
}

namespace Corvane::Cri {

class ControllerShell;
class PassTexts;
class StatusShare;

// The publishing schedule of one connection, one step per main-loop pass:
// the STATUS line every pass, then in a cycle of 21 passes the run states,
// the app elements and gripper state, the cycle statistics, and the camera
// results; every 101 passes the operating info, every 20 the variables;
// after a project save the project file (to the first connection asked).
// It reads the robot and the shell and hands its lines to an Output.
class StatusPublisher {
public:
    class Output {
    public:
        virtual ~Output() = default;
        // A periodic line, queued and sent.
        virtual void Send(std::string text) = 0;
        // The STATUS line; deferred: queued without waking the writer (the
        // caller wakes every connection's writer after the pass).
        virtual void SendStatus(std::string_view line, bool deferred) = 0;
    };

    // The STATUS line's frame pose is the TCP in the active frame of
    // userFrames (never null).
    StatusPublisher(std::shared_ptr<RobotOperations> robot, std::weak_ptr<ControllerShell> shell,
                    std::shared_ptr<UserFrameStore const> userFrames);

    // The state this pass publishes and the status published with it; a
    // generation (from 1) shared by every connection in the pass, 0: not
    // shared. Every line of the pass that shows the robot comes from them.
    void SetState(DataTypes::RobotState const& state, RobotStatus const& status, std::uint64_t generation);
    // The same with the robot's latest status, for a state handed alone.
    void SetState(DataTypes::RobotState const& state, std::uint64_t generation);
    // One pass. With a share, the STATUS line is taken from it when another
    // connection built the same one this pass; with texts, the lines the
    // same for every connection are taken from them.
    void Publish(Output& output, StatusShare* share, PassTexts* texts);
    // The two RUNSTATE lines (main and logic interpreter) of the pass's
    // status.
    void SendRunState(Output& output);

private:
    void PublishStatus(Output& output, StatusShare* share);
    void PublishSubCycles(Output& output, PassTexts* texts);
    void PublishProjectSaved(Output& output);
    void PublishAppUIElements(Output& output);

    std::shared_ptr<RobotOperations> m_Robot;
    std::weak_ptr<ControllerShell> m_Shell;
    std::shared_ptr<UserFrameStore const> m_UserFrames;
    DataTypes::RobotState m_State;
    RobotStatus m_RobotStatus;
    // The generation of m_State; 0: not shared.
    std::uint64_t m_Generation = 0;
    int m_PublishCounter = 0;
    int m_OpInfoCounter = 0;
    int m_VariablesCounter = 0;
    StatusBuilder m_Status;
    AppUIRelay m_AppUIRelay;
    std::string m_FrameName;
};

} // namespace Corvane::Cri
