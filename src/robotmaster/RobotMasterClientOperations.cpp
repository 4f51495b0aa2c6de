// The client-facing operations of the robot master (RobotOperations) that
// read its state or hand a request to the part that owns it.

#include <mutex>

#include "hardware/CanModule.h"
#include "hardware/HardwareModule.h"
#include "foundation/Log.h"
#include "robotmaster/RobotMaster.h"

namespace Corvane {

// --- Published state and the control cycle -------------------------------------------

// --- Hardware -------------------------------------------------------------------------------

bool RobotMaster::IsZeroTorqueMode() const { return m_ZeroTorqueMode.load(); }

CommandResult RobotMaster::SetResetBeforeRefAll(bool reset)
{
    SetupChange change(*this);
    m_Referencing.SetResetBeforeRefAll(reset);
    change.Made();
    return CommandResult::Done();
}

CommandResult RobotMaster::MoveTo(DirectMove const& move)
{
    using Kind = DirectMove::Kind;
    // The move's program is built here, on the client's thread; the cycle
    // only swaps it in and starts it.
    Programs::IPO::DirectMove built;
    switch (move.kind) {
    case Kind::Linear:
        built = m_MoveToIPO.BuildMoveLinear(move.position, move.orientation, move.external, move.velocity, move.frame);
        break;
    case Kind::RelativeBase:
        built = m_MoveToIPO.BuildMoveRelativeBase(move.position, move.orientation, move.external, move.velocity,
                                                  move.frame);
        break;
    case Kind::RelativeTool:
        built = m_MoveToIPO.BuildMoveRelativeTool(move.position, move.orientation, move.external, move.velocity);
        break;
    case Kind::Joint:
        built = m_MoveToIPO.BuildMoveJoint(move.joints, move.velocity);
        break;
    case Kind::RelativeJoint:
        built = m_MoveToIPO.BuildMoveRelativeJoint(move.joints, move.velocity);
        break;
    default:
        built.refusal = "invalid move command";
        break;
    }
    if (!built.Built()) {
        Log::instance().addInternal(Logging::ERROR, "RobotMaster: Direct move refused: %s", built.refusal);
        return CommandResult::InvalidParams(built.refusal);
    }
    using Outcome = MotionSource::DirectMoveOutcome;
    Outcome outcome = Outcome::Busy;
    bool const applied =
        RunOnCycle("MoveTo", [this, &built, &outcome] { outcome = m_MotionSource.TakeDirectMove(built.programs); });
    if (!OnCycle()) {
        // Applied by this thread while no cycle ran: the planner is woken
        // here, as the main loop would.
        m_MoveToIPO.WakePlannerIfMarked();
    }
    // built.programs holds the programs the move replaced: freed here, off
    // the cycle.
    char const* refusal = nullptr;
    switch (outcome) {
    case Outcome::Started:
    case Outcome::AfterHalt:
        return CommandResult::Accepted();
    case Outcome::Busy:
        refusal = applied ? "direct move interpreter busy, try again" : "control cycle did not take the move";
        Log::instance().addInternal(Logging::ERROR, "RobotMaster: Direct move refused: %s", refusal);
        return CommandResult::Busy(refusal);
    case Outcome::ProgramRunning:
        refusal = "Cannot move while program is running";
        break;
    case Outcome::ProgramPaused:
        refusal = "Cannot move while program is paused";
        break;
    }
    Log::instance().addInternal(Logging::ERROR, "RobotMaster: Direct move refused: %s", refusal);
    return CommandResult::Refused(refusal);
}

// --- Program variables (the writes: RobotMasterVariables.cpp) ----------------------------------------------

void RobotMaster::SetVariableChangedCallback(
    std::function<void(std::shared_ptr<Programs::MemoryPosition const>)> callback)
{
    // The cycle tells the changes it makes: the callback is swapped there,
    // between two cycles, and the one it replaced is freed here, off the cycle.
    RunOnCycle("SetVariableChangedCallback",
               [this, &callback] { m_ProgramMemory.m_VariableChangedCallback.swap(callback); });
}

// --- Settings ---------------------------------------------------------------------------------------------------

CommandResult RobotMaster::SetVirtualBox(VirtualBox const& box)
{
    DataTypes::Vector3 const& min = box.min;
    DataTypes::Vector3 const& max = box.max;
    for (float const value : {min.x, min.y, min.z, max.x, max.y, max.z}) {
        if (!std::isfinite(value)) {
            return CommandResult::InvalidParams("a corner of the virtual box is no number");
        }
    }
    if (!m_Kinematic) {
        return CommandResult::Refused("the robot has no kinematic model");
    }
    auto const set = [&box](Kinematic::RobotKinematic& model) {
        model.virtualBoxActive = box.active;
        model.virtualBoxMin = box.min;
        model.virtualBoxMax = box.max;
    };
    SetupChange change(*this);
    m_KinematicCopy.Edit("SetVirtualBox", set, set);
    change.Made();
    return CommandResult::Done();
}

// --- Bus and modules --------------------------------------------------------------------------------

ModuleCounts RobotMaster::CountModules() const
{
    ModuleCounts counts;
    if (Hardware::HardwareProtocol* const protocol = m_Protocol.get()) {
        counts.robot = protocol->GetRobotAxisCount();
        counts.external = protocol->GetExternalAxisCount();
        counts.tool = protocol->GetToolAxisCount();
        counts.platform = protocol->GetPlatformAxisCount();
        counts.digitalIO = protocol->GetDigitalIOModuleCount();
    }
    return counts;
}

bool RobotMaster::IsBusConnected() const { return !m_Protocol || m_Protocol->GetConnectionStatus(); }

std::optional<bool> RobotMaster::MotorsEnabled() const
{
    if (!m_Protocol) {
        return std::nullopt;
    }
    return m_Protocol->IsMotorsEnabled();
}

std::vector<int> RobotMaster::DigitalIOModuleIds() const
{
    std::vector<int> ids;
    if (!m_Protocol) {
        return ids;
    }
    int const count = m_Protocol->GetDigitalIOModuleCount();
    for (int i = 0; i < count; ++i) {
        auto const module = m_Protocol->GetDigitalIOModule(static_cast<unsigned>(i));
        auto const* can = dynamic_cast<Hardware::CanModule const*>(module.get());
        ids.push_back(can != nullptr ? can->m_CanId.Id() : 0);
    }
    return ids;
}

std::optional<RobotOperations::HardwareErrors> RobotMaster::ReadHardwareErrors() const
{
    if (!m_Protocol) {
        return std::nullopt;
    }
    HardwareErrors errors;
    m_Protocol->GetError(errors.text, errors.shortCode);
    m_Protocol->GetErrors(errors.modules);
    return errors;
}

// --- Programs and model: what the cloud reports ---------------------------------------------------

// --- The live view ----------------------------------------------------------------------

void RobotMaster::ViewHost::RefreshLive(LiveView::Records& records, LiveView::Figures& figures,
                                        ViewPublisher::ErrorTexts& errorTexts)
{
    RobotMaster& master = m_Master;
    Hardware::HardwareProtocol* const protocol = master.m_Protocol.get();
    if (protocol) {
        if (!records.hardware) {
            records.hardware.emplace();
            records.errors.emplace();
            errorTexts.Restart();
        }
        Corvane::ReadHardwareStatus(*protocol, master.OperationModesActive(), static_cast<int>(master.CurrentOpMode()),
                                    *records.hardware);
        // The error texts follow the modules' error words.
        Hardware::HardwareProtocol::ErrorCodes codes{};
        protocol->GetErrorCodes(codes);
        ViewPublisher::ErrorWords words{};
        for (std::size_t i = 0; i < codes.size(); ++i) {
            words[i] = codes[i].Bits();
        }
        errorTexts.Refresh(words, [&records, protocol] {
            HardwareErrors& errors = *records.errors;
            errors.text.clear();
            errors.shortCode.clear();
            for (std::string& module : errors.modules) {
                module.clear();
            }
            protocol->GetError(errors.text, errors.shortCode);
            protocol->GetErrors(errors.modules);
        });
    } else {
        records.hardware.reset();
        records.errors.reset();
    }
    figures.operationMode = master.ProcessOperationMode();
    if (figures.operationMode == OperationMode::SeriousFailure) {
        records.seriousFailure = master.SeriousFailReason();
    } else {
        records.seriousFailure.reset();
    }
    figures.modules = master.CountModules();
    for (std::size_t n = 0; n < figures.counters.size(); ++n) {
        figures.counters[n] = master.SystemCounter(static_cast<int>(n));
    }
    figures.cycleLoad = master.CycleLoad();
    if (Timer const* const timer = master.m_Timer.get()) {
        figures.cycleFigures = CycleFigures{timer->m_LongestCycleTime.load(), timer->m_Frequency.load()};
    }
}

std::optional<HardwareStatus> RobotMaster::ReadHardwareStatus() const
{
    if (!m_Protocol) {
        return std::nullopt;
    }
    return Corvane::ReadHardwareStatus(*m_Protocol, OperationModesActive(), static_cast<int>(CurrentOpMode()));
}

} // namespace Corvane
