/*
 * Answers the register map's questions and requests from one shared RobotOperations object,
 * turning its views, status and optional results into plain values. Most calls go straight
 * through, and no reading is kept here, so two calls in a row may see different robot states.
 * Saving, shutdown and the display message go instead to callbacks handed in at construction, each
 * of which may be empty. Variable reads deliver their value before they return, while writes are
 * queued and followed up with a ticket.
 */
#include "modbus/RobotOperationsAccess.h"

#include <utility>

#include "foundation/ResolveInside.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Modbus {

// The robot must not be null: the methods use it without a test. The callbacks may be empty, and
// each is tested before its call because calling an empty std::function throws.
RobotOperationsAccess::RobotOperationsAccess(std::shared_ptr<RobotOperations> robot,
                                             std::function<bool()> saveProject,
                                             std::function<void(bool)> shutdownSystem,
                                             std::function<bool(std::string*)> takeDisplayMessage)
    : m_Robot(std::move(robot)), m_SaveProject(std::move(saveProject)), m_ShutdownSystem(std::move(shutdownSystem)),
      m_TakeDisplayMessage(std::move(takeDisplayMessage))
{
}

DataTypes::RobotState RobotOperationsAccess::Snapshot() const { return m_Robot->Snapshot(); }

std::uint64_t RobotOperationsAccess::PublishedStateCount() const { return m_Robot->PublishedStateCount(); }

int RobotOperationsAccess::SystemVariable(int n) const { return m_Robot->SystemCounter(n); }

// The enumerator's number goes out as it is; RegisterEncoding::FromOperationMode gives codes to 0,
// 1 and 2 only.
int RobotOperationsAccess::OperationMode() const { return static_cast<int>(m_Robot->ProcessOperationMode()); }

bool RobotOperationsAccess::DisplayMessage(std::string& text) const
{
    // Without a callback the answer is false and `text` keeps what the caller had in it.
    return m_TakeDisplayMessage && m_TakeDisplayMessage(&text);
}

int RobotOperationsAccess::CycleTimeMS() const { return m_Robot->View()->cycleTimeMS; }

bool RobotOperationsAccess::CycleFigures(double& longestMs, double& frequencyHz) const
{
    // Both figures come from one read, so they belong together. On false neither output is
    // written, so the caller needs its own starting values.
    std::optional<RobotOperations::CycleFigures> const figures = m_Robot->ReadCycleFigures();
    if (!figures) {
        return false;
    }
    // Nanoseconds to milliseconds, with the fraction kept: 12500000 ns gives 12.5.
    longestMs = static_cast<double>(figures->longestNs) / 1e6;
    frequencyHz = figures->frequencyHz;
    return true;
}

float RobotOperationsAccess::CycleLoad() const { return m_Robot->CycleLoad(); }

bool RobotOperationsAccess::HasHardware() const { return m_Robot->View()->hardwareProtocol; }

int RobotOperationsAccess::ModuleCount(Module kind) const
{
    // Counts all kinds on each call and picks one, so asking for several kinds means several
    // counts, which need not be from the same moment.
    RobotOperations::ModuleCounts const counts = m_Robot->CountModules();
    switch (kind) {
    case Module::Robot:
        return counts.robot;
    case Module::External:
        return counts.external;
    case Module::Tool:
        return counts.tool;
    case Module::Platform:
        return counts.platform;
    case Module::DigitalIO:
        return counts.digitalIO;
    }
    return 0;
}

double RobotOperationsAccess::SupplyVoltage() const { return m_Robot->SupplyVoltage(); }

void RobotOperationsAccess::ReadErrorWords(ErrorWords& words) const { words = m_Robot->ReadErrorCodeWords(); }

std::uint32_t RobotOperationsAccess::CombinedErrorBits() const { return m_Robot->CombinedModuleErrorBits(); }

// The bus flag alone is not enough: without a hardware protocol the answer is false whatever the
// status says.
bool RobotOperationsAccess::Connected() const { return m_Robot->View()->hardwareProtocol && m_Robot->Status().busConnected; }

bool RobotOperationsAccess::MotorsEnabled() const { return m_Robot->Status().motorsEnabled; }

bool RobotOperationsAccess::AllReferenced() const { return m_Robot->AllJointsReferenced(); }

bool RobotOperationsAccess::AxisReferenced(Module kind, int index) const
{
    // The robot master's axis types: 0 robot, 1 external, 2 tool, 3 platform.
    int type = 0;
    // Spelled out rather than cast from Module, so reordering that enumeration does not change
    // which axis type the robot is asked for. External with index 1 asks for type 1, axis 1.
    switch (kind) {
    case Module::Robot:
        type = 0;
        break;
    case Module::External:
        type = 1;
        break;
    case Module::Tool:
        type = 2;
        break;
    case Module::Platform:
        type = 3;
        break;
    case Module::DigitalIO:
        // Digital modules have no axis type, so the robot is not asked.
        return false;
    }
    // The sign is tested before the cast, which would turn -1 into 4294967295. There is no upper
    // limit here; the index goes on to the robot as it is.
    return index >= 0 && m_Robot->IsAxisReferenced(type, static_cast<unsigned>(index));
}

bool RobotOperationsAccess::IsZeroTorqueAllowed() const { return m_Robot->View()->zeroTorqueAllowed; }
bool RobotOperationsAccess::IsZeroTorqueMode() const { return m_Robot->Status().zeroTorque; }
bool RobotOperationsAccess::IsMoving() const { return m_Robot->Status().moving; }
float RobotOperationsAccess::Override() const { return m_Robot->Override(); }

int RobotOperationsAccess::GetMotionMode() const { return m_Robot->GetMotionMode(); }

void RobotOperationsAccess::GetVelocities(float& e1, float& e2, float& e3) const { m_Robot->GetVelocities(e1, e2, e3); }
CommandResult RobotOperationsAccess::Submit(RobotCommand const& command) { return m_Robot->Submit(command); }
CommandResult RobotOperationsAccess::MoveTo(RobotOperations::DirectMove const& move) { return m_Robot->MoveTo(move); }

bool RobotOperationsAccess::IsMainProgramLoaded() { return m_Robot->IsMainProgramLoaded(); }
bool RobotOperationsAccess::IsLogicProgramLoaded() { return m_Robot->IsLogicProgramLoaded(); }
// This and the next two hand out the enumerations themselves; RegisterEncoding holds their
// register codes.
Programs::IPO::RunState RobotOperationsAccess::MainRunState() const { return m_Robot->MainRunState(); }
Programs::IPO::ReplayMode RobotOperationsAccess::MainReplayMode() const { return m_Robot->MainReplayMode(); }
Programs::IPO::StopReason RobotOperationsAccess::MainLastStopReason() const { return m_Robot->MainLastStopReason(); }
int RobotOperationsAccess::MainProgramCount() { return m_Robot->MainProgramCount(); }
int RobotOperationsAccess::MainActiveProgram() { return m_Robot->MainActiveProgram(); }
int RobotOperationsAccess::MainActiveProgramCommandCount() { return m_Robot->MainActiveProgramCommandCount(); }
int RobotOperationsAccess::MainCurrentCommand() { return m_Robot->MainCurrentCommand(); }
// The loaded files as they are now (a new snapshot after each load).
std::string RobotOperationsAccess::MainProgramFile() { return m_Robot->ProgramFiles(RobotStatus::Which::Main)->Name(0); }
std::string RobotOperationsAccess::LogicProgramFile()
{
    // Entry 0 of the file list, returned as a string of the caller's own, so it does not depend on
    // how long the snapshot lives.
    return m_Robot->ProgramFiles(RobotStatus::Which::Logic)->Name(0);
}

bool RobotOperationsAccess::ProgramFileExists(std::string const& name)
{
    // Only whether the name resolves counts; the path is dropped. The answer holds for the moment
    // of the call, so a later load can still fail.
    return static_cast<bool>(
        Foundation::ResolveInside(m_Robot->ProgramsDirectory(), name, Foundation::PathKind::RegularFile));
}


// The browser calls keep no index or path in this object. Any position they change lies behind the
// shared RobotOperations, so other users of it can move it between two calls.
int RobotOperationsAccess::ProgShowEntryCount() { return m_Robot->ProgShowEntryCount(); }
int RobotOperationsAccess::GetProgShowCnt() { return m_Robot->GetProgShowCnt(); }
void RobotOperationsAccess::SetProgShowCnt(int index) { m_Robot->SetProgShowCnt(index); }
void RobotOperationsAccess::ProgShowCntIncrease() { m_Robot->ProgShowCntIncrease(); }
void RobotOperationsAccess::ProgShowCntDecrease() { m_Robot->ProgShowCntDecrease(); }
std::string RobotOperationsAccess::GetCurrentProgShowName() { return m_Robot->GetCurrentProgShowName(); }
std::string RobotOperationsAccess::GetProgPath() { return m_Robot->GetProgPath(); }
bool RobotOperationsAccess::IsSelectedEntryAFile() { return m_Robot->IsSelectedEntryAFile(); }
void RobotOperationsAccess::LoadCurrentDirectoryOrProgram() { m_Robot->LoadCurrentDirectoryOrProgram(); }
void RobotOperationsAccess::GotoBasedir() { m_Robot->GotoBasedir(); }

double RobotOperationsAccess::ReadNumber(Programs::VariableHandle& handle) const
{
    double value = 0.0;
    // The lambda writes to a local by reference, which relies on ReadVariable running it before
    // returning. An undefined variable ends in an exception, so 0.0 is not a sign of a missing
    // one.
    m_Robot->ReadVariable(handle, [&](Programs::MemoryPosition const& v) { value = v.value; });
    return value;
}

RobotAccess::Position RobotOperationsAccess::ReadPosition(Programs::VariableHandle& handle) const
{
    Position position;
    // Everything is copied inside one callback, so joints and Cartesian values come from the same
    // reading of the variable.
    m_Robot->ReadVariable(handle, [&](Programs::MemoryPosition const& v) {
        for (std::size_t j = 0; j < position.joints.size(); ++j) {
            position.joints[j] = v.state.jointSetPoints[j];
        }
        // Column 3 of the tcp matrix holds the translation, rows 0 to 2 being x, y and z. The
        // angles are taken from the state's own fields, not worked out from the matrix.
        position.x = v.state.tcp(0, 3);
        position.y = v.state.tcp(1, 3);
        position.z = v.state.tcp(2, 3);
        position.a = v.state.A;
        position.b = v.state.B;
        position.c = v.state.C;
    });
    return position;
}

RobotOperations::VariableWriteResult RobotOperationsAccess::WriteVariable(RobotOperations::VariableWrite const& write,
                                                                          std::uint64_t* ticket)
{
    // The result tells about the queuing, not the effect: a read straight afterwards may still
    // give the old value until the control cycle has applied the write.
    return m_Robot->WriteVariable(write, ticket);
}

bool RobotOperationsAccess::WaitForVariableWrite(std::uint64_t ticket, std::chrono::milliseconds timeout) const
{
    // Must not be called from the control cycle, which would then wait for its own work. False
    // means only that the write was not seen applied in time.
    return m_Robot->WaitForVariableWrite(ticket, timeout);
}

// Switch this on before reading or writing the exchange variables; while it is off they do not
// exist and a read of one throws.
void RobotOperationsAccess::SetModbusVariablesEnabled(bool enabled) { m_Robot->SetModbusVariablesEnabled(enabled); }

// False without a callback, just as when the callback itself finds nothing to save.
bool RobotOperationsAccess::SaveProject() { return m_SaveProject && m_SaveProject(); }

void RobotOperationsAccess::ShutdownSystem()
{
    // Without a callback the request is dropped, and as nothing is returned the caller cannot
    // tell.
    if (m_ShutdownSystem) {
        m_ShutdownSystem(true);
    }
}

} // namespace Corvane::Modbus
