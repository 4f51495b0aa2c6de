#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/RobotState.h"
#include "foundation/Timer.h"
#include "hardware/AxisModule.h"
#include "hardware/ExternalAxis.h"
#include "hardware/HardwareProtocol.h"
#include "motion/IPO.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoreContentType.h"
#include "robotmaster/CommandResult.h"
#include "robotmaster/DOutTargetState.h"
#include "robotmaster/HardwareStatus.h"
#include "robotmaster/LiveView.h"
#include "robotmaster/OperationMode.h"
#include "robotmaster/OperationModeSelector.h"
#include "robotmaster/PLCInterface.h"
#include "robotmaster/PLCInterfaceTrigger.h"
#include "robotmaster/ProgramFileList.h"
#include "robotmaster/RobotConfig.h"
#include "robotmaster/ProjectSettings.h"
#include "robotmaster/RobotCommand.h"
#include "robotmaster/RobotStatus.h"
#include "robotmaster/RobotView.h"
#include "robotmaster/SystemCounters.h"

namespace Corvane {

class Timer;

namespace Hardware {
class HardwareProtocol;
}
namespace Kinematic {
class RobotKinematic;
}
namespace Programs {
class ProgramMemory;
}

// The robot master's door: what a client (CRI, Modbus, the cloud, the
// pendant, the PLC host, the shell and the apps) may do to the robot or read
// from it. A client submits a command and is told what became of it, reads
// the published state, status, view and live view by their counts, and
// reads and writes program variables; besides, the CAN bridge and a copy of
// the kinematic model. The robot master implements it; a server holds a
// reference, so a test can hand in a fake. Every operation keeps the robot
// master's locking rules itself.
class RobotOperations {
public:
    // The motion types a client may select.
    enum MotionType : int { ROBOT_JOINT = 0, ROBOT_CART_BASE = 1, ROBOT_CART_TOOL = 2, PLATFORM = 3 };

    // What entering the CAN bridge mode did.
    enum class CanBridgeSwitch { On, SeriousFailure };
    // What writing a frame in the CAN bridge mode did.
    enum class CanBridgeWrite { Written, NotInBridgeMode, NoBus };

    // A program variable a client writes. Number: values[0]. Joints: the
    // nine joints, the pose computed from them. Cartesian: x, y, z, A, B, C,
    // E1, E2, E3, the joints computed from them. Position: the nine joints
    // and x, y, z, A, B, C (values 9 to 14), taken as `content` says.
    struct VariableWrite {
        enum class Kind { Number, Joints, Cartesian, Position };
        std::string name;
        Kind kind = Kind::Number;
        std::array<double, 15> values{};
        Programs::StoreContentType content = Programs::STORE_ALL;
        // False: only a variable that exists is written (a CRI client's
        // write); a missing one is refused, nothing created.
        bool createIfMissing = true;
    };
    // What became of a variable write.
    enum class VariableWriteResult {
        Queued,   // the next control cycle applies it (creating the variable)
        BadName,  // not a name the program language can refer to
        TooMany,  // a new variable while the memory holds as many as clients may create
        QueueFull, // too many writes wait for the cycle
        Unknown    // no such variable, and the write may not create one
    };

    // A direct move of the move-to interpreter (a command: Submit).
    using DirectMove = Commands::MoveTo;

    virtual ~RobotOperations() = default;

    // --- Commands -------------------------------------------------------------------------
    // Carries out a command the same way whichever client hands it in, and
    // says what became of it: Accepted for a hardware command under way (it
    // ends apart), Refused with the reason when the robot's state forbids it.
    virtual CommandResult Submit(RobotCommand const& command) = 0;
    // Submits as Submit does and calls `answer` once on the calling thread
    // with the result, as soon as it is known: a started program takes its
    // first step only after `answer` returned, so what a client is sent in
    // it goes out ahead of the program's later events.
    using Answer = std::function<void(CommandResult const&)>;
    virtual CommandResult Submit(RobotCommand const& command, Answer const& answer)
    {
        CommandResult result = Submit(command);
        answer(result);
        return result;
    }

    // --- State ----------------------------------------------------------------------
    // A copy of the state the control cycle published last.
    virtual DataTypes::RobotState Snapshot() const = 0;
    // How many states the control cycle has published so far, read without
    // copying any: a reader that keeps its last Snapshot() with this count
    // needs a new copy only once the count moved. 0 from a robot that does
    // not count its states (every Snapshot() may then differ).
    virtual std::uint64_t PublishedStateCount() const { return 0; }
    // Waits until more than `seen` states were published (true) or
    // `timeout` passed (false). A robot that does not count its states has
    // none to wait for: true at once.
    virtual bool WaitForPublication(std::uint64_t seen, std::chrono::milliseconds timeout) const
    {
        static_cast<void>(seen);
        static_cast<void>(timeout);
        return true;
    }
    // The status the control cycle published with its last state: the
    // interpreters' run information and the hardware's flags, all of one
    // cycle.
    virtual RobotStatus Status() const = 0;
    // The state and the status the control cycle published last, of the
    // same cycle; the publication's number (0 from a robot that does not
    // count).
    virtual std::uint64_t ReadPublished(DataTypes::RobotState& state, RobotStatus& status) const = 0;
    // The file names of an interpreter's loaded programs (the main one
    // first), counted as RobotStatus::Interpreter::programList counts them.
    virtual ProgramFileList::Snapshot ProgramFiles(RobotStatus::Which which) const = 0;

    // --- The view -------------------------------------------------------------------
    // The robot's configuration and identity as published last, one
    // immutable snapshot: the set-up commands (the set-up group of
    // RobotCommand) publish a new one whole. A reader keeps its snapshot and
    // reads a new one only once its count moved.
    virtual RobotView::Snapshot View() const = 0;
    // What changes while the cycle runs besides its status (the modules and
    // their errors, the counters, the operation state and the serious
    // failure, the cycle's load), as published last off the cycle: by the
    // main loop's pass each time round, and by an operation that changed
    // the modules or entered the serious failure before it returned, so the
    // reply to its request reads its effect here.
    virtual LiveView::Snapshot Live() const = 0;

    // --- CAN bridge --------------------------------------------------------------------------
    // Disables the motors and enters the CAN bridge mode, in which the cycle
    // stays off the bus; refused in the serious-failure state. Takes effect
    // between two cycles.
    virtual CanBridgeSwitch EnterCanBridge() = 0;
    // Leaves the CAN bridge mode for the normal state; false when it was not
    // on (a serious failure stays).
    virtual bool LeaveCanBridge() = 0;
    // Writes a client's frame to the bus; only in the CAN bridge mode.
    virtual CanBridgeWrite WriteCanBridgeFrame(int identifier, int length,
                                               std::array<std::uint8_t, 8> const& data) = 0;

    // --- The kinematic model -------------------------------------------------------------
    // A copy of the kinematic model with its tool; null when there is none.
    virtual std::unique_ptr<Kinematic::RobotKinematic> CloneKinematic() const = 0;

    // --- Program variables -----------------------------------------------------------------
    // The one way every client writes a program variable: the name checked,
    // a new one bounded as the memory allows clients, the write queued (a
    // later write of the same name replaces it); the next control cycle
    // applies it, creating a missing variable. The ticket (0 when refused)
    // is for WaitForVariableWrite.
    virtual VariableWriteResult WriteVariable(VariableWrite const& write, std::uint64_t* ticket = nullptr) = 0;
    // Waits until the control cycle has applied the write of `ticket` (true)
    // or the time is up (false).
    virtual bool WaitForVariableWrite(std::uint64_t ticket, std::chrono::milliseconds timeout) const = 0;
    // Waits as WaitForVariableWrite and gives the control cycle's verdict:
    // Done (applied), Refused "variable_not_known" (a write that may not
    // create found no variable, nothing created) or, when the cycle did
    // not apply it in time (it applies nothing while set-up, a hold or a
    // failure lasts), Accepted (it stays queued and is checked when applied).
    virtual CommandResult VariableWriteOutcome(std::uint64_t ticket, std::chrono::milliseconds timeout) const = 0;
    // One program variable, copied; nothing for a name that has none.
    virtual std::optional<Programs::MemoryPosition> ReadVariable(std::string_view name) const = 0;
    // One program variable through a handle the reader keeps (repeated
    // reads find it again at once): read is called with a copy during the
    // call. Throws ProgramMemory::VariableNotDefined when there is none.
    virtual void ReadVariable(Programs::VariableHandle& handle,
                              std::function<void(Programs::MemoryPosition const&)> const& read) const = 0;
    // Every program variable, copied, in the order of their names.
    virtual std::vector<Programs::MemoryPosition> CopyVariables() const = 0;
    // Whether a client may write the variable: it exists, or there is room
    // for one more.
    virtual bool ClientMayWriteVariable(std::string_view name) const = 0;
    // Called with each changed program variable (see ProgramMemory).
    virtual void SetVariableChangedCallback(
        std::function<void(std::shared_ptr<Programs::MemoryPosition const>)> callback) = 0;

    // --- The process ------------------------------------------------------------------------
    // The operation state of the process as it is now (a Modbus write asks
    // it before it waits for a publication, which only normal operation
    // makes); every other reader takes Live()->operationMode.
    virtual OperationMode ProcessOperationMode() const = 0;

    // --- Names the clients use -------------------------------------------------------------
    // The hardware's error texts (Live()->errors).
    using HardwareErrors = Corvane::HardwareErrors;
    // The model's joint count and joint limits (the view's jointLimits).
    using JointLimits = Corvane::JointLimits;
    // What a client sees of an interpreter.
    using Interpreter = RobotStatus::Which;
    struct ProgramRunInfo {
        std::string mainFile;
        std::string activeFile;
        int commandCount = 0;
        int currentCommand = 0;
        Programs::IPO::RunState runState = Programs::IPO::STOPPED;
        Programs::IPO::ReplayMode replayMode{};
    };
    // What `status` says of an interpreter, with the file names of its
    // programs (those of the latest list when it changed since).
    ProgramRunInfo ReadProgramRunInfo(Interpreter which, RobotStatus const& status) const
    {
        RobotStatus::Interpreter const& ipo = status.Of(which);
        ProgramRunInfo info;
        if (ProgramFileList::Snapshot const files = ProgramFiles(which)) {
            info.mainFile = files->Name(0);
            info.activeFile = files->Name(ipo.activeProgram);
        }
        info.commandCount = ipo.commandCount;
        info.currentCommand = ipo.currentCommand;
        info.runState = ipo.runState;
        info.replayMode = ipo.replayMode;
        return info;
    }

    using Counter = SystemCounters::SystemVar;
    // The project's PLC interface settings (the view's plc; set whole by
    // Commands::SetPLCSettings).
    using PLCSettings = ProjectSettings::PLCInterface;
};

} // namespace Corvane
