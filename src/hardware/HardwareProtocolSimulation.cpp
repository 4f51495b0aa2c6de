/*
 * Runs a robot without drives: every axis is an object in memory whose actual position is set
 * directly instead of being measured. Init builds the robot axes from the XML configuration, and
 * the Add methods supply external, tool and platform axes and digital modules. In each cycle
 * SetJoints copies set-points into the axes and GetJoints reads the positions back. The error code
 * of a robot or external axis links the two sides: while it contains MotorNotEnabled, SetJoints
 * leaves that axis where it is. ResetError sets this state, so EnableMotors(true) has to follow
 * before those axes move again.
 */
#include "hardware/HardwareProtocolSimulation.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "hardware/CANInterfaceSimulation.h"

namespace Corvane::Hardware {

// The interface passed in is dropped and the base class receives a simulated one, so choosing this
// protocol never touches the caller's bus.
HardwareProtocolSimulation::HardwareProtocolSimulation(std::shared_ptr<CANInterface>, HardwareServices services)
    : HardwareProtocol(std::make_shared<CANInterfaceSimulation>(2048), std::move(services)), m_Lists("Simulation: ")
{
}

// During destruction the call resolves to this class's own Disconnect, and m_Can still exists
// because the base class is destroyed later.
HardwareProtocolSimulation::~HardwareProtocolSimulation() { Disconnect(); }

std::shared_ptr<AxisModule> HardwareProtocolSimulation::GetRobotAxis(unsigned i) { return m_Lists.GetRobotAxis(i); }

std::shared_ptr<AxisModule> HardwareProtocolSimulation::GetExternalAxis(unsigned i)
{
    return m_Lists.GetExternalAxis(i);
}

std::shared_ptr<AxisModule> HardwareProtocolSimulation::GetToolAxis(unsigned i) { return m_Lists.GetToolAxis(i); }

std::shared_ptr<AxisModule> HardwareProtocolSimulation::GetPlatformAxis(unsigned i)
{
    return m_Lists.GetPlatformAxis(i);
}

std::shared_ptr<DigitalIOModule> HardwareProtocolSimulation::GetDigitalIOModule(unsigned i)
{
    return m_Lists.GetDigitalIOModule(i);
}

int HardwareProtocolSimulation::GetRobotAxisCount() const { return m_Lists.GetRobotAxisCount(); }

int HardwareProtocolSimulation::GetExternalAxisCount() const { return m_Lists.GetExternalAxisCount(); }

int HardwareProtocolSimulation::GetToolAxisCount() const { return m_Lists.GetToolAxisCount(); }

int HardwareProtocolSimulation::GetPlatformAxisCount() const { return m_Lists.GetPlatformAxisCount(); }

int HardwareProtocolSimulation::GetDigitalIOModuleCount() const { return m_Lists.GetDigitalIOModuleCount(); }

void HardwareProtocolSimulation::TakeModuleView(ModuleView& view) { view.Take(m_Lists.Load()); }

// -------------------------------------------------------- configuration

void HardwareProtocolSimulation::Init(std::string const& robotName, std::string const& robotType,
                                      std::string const& configFile)
{
    m_RobotName = robotName;
    m_RobotType = robotType;
    // Configuration errors do not come back to the caller of Init; they are visible only through
    // the log and the reported failure.
    ReadConfigFile(configFile);
}

// Logs the detailed line and reports the short, numbered reason. It does not throw, so each caller
// must return at once, which the "return ConfigFailure(...)" form does in one step.
void HardwareProtocolSimulation::ConfigFailure(std::string const& fatalLine, std::string const& reason)
{
    Log::instance().addInternal(Logging::FATAL, fatalLine);
    m_Services.ReportSeriousFailure(reason);
}

void HardwareProtocolSimulation::ReadConfigFile(std::string const& path)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // Opening the file beforehand separates a missing file (61) from one that exists but cannot be
    // parsed (62).
    if (!std::ifstream(path).is_open()) {
        return ConfigFailure("File " + path + " not available! Aborting read()", "61 Robot ini file not found");
    }
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        return ConfigFailure("Simulation: could not read ini correctly: " + path, "62 Robot ini file not valid");
    }
    ReadConfig(document);
}

void HardwareProtocolSimulation::ReadConfig(tinyxml2::XMLDocument const& document)
{
    tinyxml2::XMLElement const* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        return ConfigFailure("Simulation: line Robot not found in robot ini file!", "63 Robot ini file not complete");
    }
    tinyxml2::XMLElement const* bus = robot->FirstChildElement("BusConfiguration");
    if (bus == nullptr) {
        return ConfigFailure("Simulation: line BusConfiguration not found in robot ini file!",
                             "64 Robot ini file not complete");
    }
    tinyxml2::XMLElement const* joints = bus->FirstChildElement("Joints");
    if (joints == nullptr) {
        return ConfigFailure("Simulation: line Joints not found in robot ini file!", "66 Robot ini file not complete");
    }
    int count = -1;
    // A missing attribute, a value that is not an integer and a negative number all fail here.
    // Zero is accepted and gives a robot without axes.
    if (joints->QueryIntAttribute("NrOfJoints", &count) != tinyxml2::XML_SUCCESS || count < 0) {
        return ConfigFailure("Simulation: attribute NrOfJoints not found in line Joints of robot ini file!",
                             "67 Robot ini file not complete");
    }
    // Joints beyond this limit would not be driven, as the loops in SetJoints and GetJoints stop
    // there, and in the state arrays the slots from MAX_ROBOT_AXES on belong to the external axes.
    if (count > MAX_ROBOT_AXES) {
        return ConfigFailure("Simulation: NrOfJoints " + std::to_string(count) + " is more than the " +
                                 std::to_string(MAX_ROBOT_AXES) + " robot joints the controller drives!",
                             "67 Robot ini file not complete");
    }

    std::vector<std::shared_ptr<AxisModuleSimulation>> axes;
    for (int n = 0; n < count; ++n) {
        // The loop index serves as CAN ID until the second loop has read the configured one.
        // ModuleDead likewise marks an axis whose entry has not been reached yet.
        auto axis = std::make_shared<AxisModuleSimulation>(CanId(n));
        axis->m_ErrorCode.store(JointErrorCode::ModuleDead);
        axis->m_Referenced.store(true);
        axes.push_back(std::move(axis));
    }
    {
        std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
        // Replaces the whole robot axis list, so reading a configuration again does not add to the
        // old axes. The list shares its objects with the local vector, so what the next loop sets
        // also shows up there.
        m_Lists.Change([&](Lists& lists) { lists.m_RobotAxes = axes; });
    }
    Log::instance().addInternal(Logging::INFO, "Protocol Simulation: %d joints:", count);

    for (int n = 0; n < count; ++n) {
        AxisModuleSimulation& axis = *axes[static_cast<std::size_t>(n)];
        // Clearing the code also means torque on: after a complete read the axes follow set-points
        // without a call to EnableMotors. If Joint1 of three is missing, the third axis keeps
        // ModuleDead and IsMotorsEnabled returns false.
        axis.m_ErrorCode.store(0);
        std::string const name = "Joint" + std::to_string(n);
        // The joint entries are siblings of the Joints element, not its children, and count from
        // 0: NrOfJoints 2 needs Joint0 and Joint1. The log line below counts from 1, so Joint0
        // appears there as joint 1.
        tinyxml2::XMLElement const* joint = bus->FirstChildElement(name.c_str());
        if (joint == nullptr) {
            return ConfigFailure("Simulation: joint definition not found!", "68 Robot ini file not complete");
        }
        int id = -1;
        if (joint->QueryIntAttribute("ID", &id) != tinyxml2::XML_SUCCESS || id < 0) {
            return ConfigFailure("Simulation: joint ID not found!", "69 Robot ini file not complete");
        }
        axis.m_CanId = CanId(id);
        Log::instance().addInternal(Logging::INFO, "   Joint %d: CAN ID %s", n + 1, axis.m_CanId.to_string());
    }
}

// ---------------------------------------------------------------- set-up

std::string HardwareProtocolSimulation::AddExternalJoint(ExternalAxis const& record, int index)
{
    // The axis is filled in completely before the lock is taken and the list changed, so the cycle
    // never meets a half-configured one. It starts referenced and with torque on.
    auto axis = std::make_shared<AxisModuleSimulation>(record.Id);
    axis->m_ErrorCode.store(0);
    axis->m_Mode.store(AxisModule::ModeOf(record.MotionMode));
    axis->m_MaxVelocity.store(record.VelMax);
    axis->m_GearScale.store(record.GearScale);
    axis->m_Referenced.store(true);

    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    return m_Lists.AddExternalJoint(axis, record.MotionMode, index, MAX_EXTERNAL_AXES);
}

void HardwareProtocolSimulation::AddTool(CanId id, float gearScale, float gearZero, int index)
{
    auto axis = std::make_shared<AxisModuleSimulation>(id);
    axis->m_ErrorCode.store(0);
    // Scale and zero offset are only stored; SetJoints copies gripper values to a tool axis
    // without applying them.
    axis->m_GearScale.store(gearScale);
    axis->m_GearZero.store(gearZero);
    axis->m_Referenced.store(true);

    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.AddTool(axis, index, MAX_TOOL_AXES);
}

void HardwareProtocolSimulation::AddPlatform(int count)
{
    static constexpr double GEAR_SCALES[MAX_PLATFORM_AXES] = {500.0, -500.0, -500.0, 500.0};
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.AddPlatform(count, MAX_PLATFORM_AXES, [](int n) {
        // Platform axes get fixed IDs 0x10 apart: n = 0 gives 0xA0, and n = 2 gives 0xC0 with
        // scale -500. The index must stay below MAX_PLATFORM_AXES, the size of the scale table,
        // which is why the same limit is passed along.
        auto axis = std::make_shared<AxisModuleSimulation>(CanId(0xA0 + 0x10 * n));
        axis->m_ErrorCode.store(0);
        axis->m_GearScale.store(GEAR_SCALES[n]);
        axis->m_Referenced.store(true);
        return axis;
    });
}

std::string HardwareProtocolSimulation::AddDIOModule(CanId id, int index)
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    // Passes a function instead of a finished module, so a module is created inside the list code
    // while the bus lock is held.
    m_Lists.AddDIOModule(id, index, [&] {
        auto module = std::make_shared<DigitalIOModuleSimulation>(id);
        module->m_ErrorCode.store(0);
        return module;
    });
    return {};
}

void HardwareProtocolSimulation::RemoveExternalJoint(int index)
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.RemoveExternalJoint(index);
}

void HardwareProtocolSimulation::RemoveTool(int index)
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.RemoveTool(index);
}

void HardwareProtocolSimulation::RemoveDIOModule(int index)
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.RemoveDIOModule(index);
}

void HardwareProtocolSimulation::ReconfigureDIONumbers() { m_Lists.RenumberDIOModules(); }

// ------------------------------------------------- connection and status

void HardwareProtocolSimulation::Connect()
{
    if (!m_Can->IsConnected()) {
        Log::instance().addInternal(Logging::INFO, "Simulation: connected");
        m_Can->Connect();
    }
}

void HardwareProtocolSimulation::Disconnect()
{
    // Does nothing when already disconnected, so the destructor may run it again after an explicit
    // call.
    if (m_Can->IsConnected()) {
        Log::instance().addInternal(Logging::INFO, "Simulation: disconnected");
        m_Can->RequestDisconnect();
    }
}

bool HardwareProtocolSimulation::GetConnectionStatus() const { return m_Can->IsConnected(); }

void HardwareProtocolSimulation::GetError(std::string& text, std::string& shortCode)
{
    if (!m_Can->IsConnected()) {
        text.assign("not connected");
        shortCode.assign("NotConnected");
    } else if (IsMotorsEnabled()) {
        text.assign("no error");
        shortCode.assign("NoError");
    } else {
        text.assign("motor not enabled");
        shortCode.assign("MNE");
    }
}

// Overwrites the whole error code instead of changing one bit, so switching on also clears
// ModuleDead and switching off replaces whatever was set before.
void HardwareProtocolSimulation::EnableMotors(bool on)
{
    Log::instance().addInternal(Logging::INFO, on ? "Simulation: enabling motors" : "Simulation: disabling motors");
    m_Lists.Load()->ForEachAxis(
        [&](auto const& axis) { axis->m_ErrorCode.store(on ? 0 : JointErrorCode::MotorNotEnabled); });
}

// True only if every axis has code 0, and therefore also true when there are no axes at all.
bool HardwareProtocolSimulation::IsMotorsEnabled()
{
    bool enabled = true;
    m_Lists.Load()->ForEachAxis([&](auto const& axis) { enabled = enabled && axis->m_ErrorCode.load() == 0; });
    return enabled;
}

// Leaves the axes without torque rather than free of codes: IsMotorsEnabled is false afterwards as
// soon as there is one axis.
void HardwareProtocolSimulation::ResetError()
{
    Log::instance().addInternal(Logging::INFO, "Simulation: resetting errors");
    m_Lists.Load()->ForEachAxis([](auto const& axis) { axis->m_ErrorCode.store(JointErrorCode::MotorNotEnabled); });
}

// No reference run takes place; the position jumps to 0 and the axis counts as referenced at once.
// A null pointer or an axis of another protocol is ignored. With torque on in position mode, the
// next SetJoints replaces the 0 with its set-point.
void HardwareProtocolSimulation::ReferenceSingleJoint(std::shared_ptr<AxisModule> axis)
{
    auto const module = std::dynamic_pointer_cast<AxisModuleSimulation>(axis);
    if (!module) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "Simulation: referencing axis with ID %s", module->m_CanId.to_string());
    module->m_ActualPosition.store(0.0);
    module->m_Referenced.store(true);
    module->m_Referencing.store(false);
    // Has to come after m_Referenced is set, because it derives the state of the whole robot from
    // the flags of the axes.
    CheckReferencingStatus();
}

// Has the same effect on the axis as ReferenceSingleJoint; only the log line differs.
void HardwareProtocolSimulation::SetToZeroPos(std::shared_ptr<AxisModule> axis)
{
    auto const module = std::dynamic_pointer_cast<AxisModuleSimulation>(axis);
    if (!module) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "Simulation: setting axis with ID %s to 0", module->m_CanId.to_string());
    module->m_ActualPosition.store(0.0);
    module->m_Referenced.store(true);
    module->m_Referencing.store(false);
    CheckReferencingStatus();
}

void HardwareProtocolSimulation::SetPlatformJointsToZeroPos()
{
    // Only the actual position changes, and the next SetJoints on a connected bus overwrites it.
    // No referencing check follows, since CheckReferencingStatus does not look at platform axes.
    for (auto const& axis : m_Lists.Load()->m_PlatformAxes) {
        axis->m_ActualPosition.store(0.0);
    }
}

void HardwareProtocolSimulation::PlaceAxesWithoutTorque(std::array<double, 9> const& joints)
{
    // An axis with torque on a connected bus holds its set-point: moving it
    // here would be a step.
    bool const connected = m_Can->IsConnected();
    auto const place = [connected](AxisModuleSimulation& axis, double position) {
        if (!connected || (axis.m_ErrorCode.load() & JointErrorCode::MotorNotEnabled) != 0) {
            // Target and actual position are set together, so the axis shows no difference between
            // them after being placed.
            axis.m_TargetPosition.store(position);
            axis.m_ActualPosition.store(position);
        }
    };
    auto const lists = m_Lists.Load();
    for (std::size_t i = 0; i < lists->m_RobotAxes.size() && i < MAX_ROBOT_AXES; ++i) {
        place(*lists->m_RobotAxes[i], joints[i]);
    }
    for (std::size_t k = 0; k < lists->m_ExternalAxes.size() && k < MAX_EXTERNAL_AXES; ++k) {
        // External axes start at the fixed slot MAX_ROBOT_AXES even if the robot has fewer joints.
        // Both limits together must not exceed the nine elements of the array.
        place(*lists->m_ExternalAxes[k], joints[MAX_ROBOT_AXES + k]);
    }
}

// Covers robot and external axes; tool and platform axes do not count. With both lists empty the
// result is true.
void HardwareProtocolSimulation::CheckReferencingStatus()
{
    auto const lists = m_Lists.Load();
    bool all = true;
    for (auto const* list : {&lists->m_RobotAxes, &lists->m_ExternalAxes}) {
        for (auto const& axis : *list) {
            all = all && axis->m_Referenced.load();
        }
    }
    // The exchange stores the new state and returns the old one in a single step, so the log line
    // appears only when the state changes.
    if (all != m_RobotReferenced.exchange(all)) {
        Log::instance().addInternal(
            Logging::INFO, all ? "Simulation: robot is referenced now" : "Simulation: robot is NOT referenced");
    }
}

// ------------------------------------------------------------ the cycle

void HardwareProtocolSimulation::SetJoints(DataTypes::RobotState const& state)
{
    if (!m_Can->IsConnected()) {
        return;
    }
    // The cycle must not wait for a thread that is adding or removing axes. If the lock is taken,
    // this round of set-points is dropped and the axes keep their values until the next call.
    std::unique_lock<std::recursive_mutex> const lock(m_BusMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    auto const lists = m_Lists.Load();
    for (std::size_t i = 0; i < lists->m_RobotAxes.size() && i < MAX_ROBOT_AXES; ++i) {
        WriteAxis(lists->m_RobotAxes[i], state.jointSetPoints[i], state.jointSetPointVelocities[i], state.override);
    }
    for (std::size_t k = 0; k < lists->m_ExternalAxes.size() && k < MAX_EXTERNAL_AXES; ++k) {
        WriteAxis(lists->m_ExternalAxes[k], state.jointSetPoints[MAX_ROBOT_AXES + k],
                  state.jointSetPointVelocities[MAX_ROBOT_AXES + k], state.override);
    }
    for (std::size_t j = 0; j < lists->m_ToolAxes.size() && j < MAX_TOOL_AXES; ++j) {
        // Tool axes, and the platform axes below, bypass WriteAxis: they take over their values
        // whatever their error code or mode.
        lists->m_ToolAxes[j]->m_TargetPosition.store(state.gripperValues[j]);
        lists->m_ToolAxes[j]->m_ActualPosition.store(state.gripperValues[j]);
    }
    for (std::size_t j = 0; j < lists->m_PlatformAxes.size() && j < MAX_PLATFORM_AXES; ++j) {
        lists->m_PlatformAxes[j]->m_TargetPosition.store(state.platformSetPoints[j]);
        lists->m_PlatformAxes[j]->m_ActualPosition.store(state.platformSetPoints[j]);
    }
}

// Position mode uses only the position and velocity mode only the velocity and the override. Of
// the error bits only MotorNotEnabled holds an axis back; others do not stop it.
void HardwareProtocolSimulation::WriteAxis(std::shared_ptr<AxisModuleSimulation> const& axis, double position,
                                           double velocity, double override)
{
    // A drive without torque does not follow its set-points: a switched-off
    // axis keeps its position (set to zero, it stays at zero).
    if ((axis->m_ErrorCode.load() & JointErrorCode::MotorNotEnabled) != 0) {
        return;
    }
    switch (axis->m_Mode.load()) {
    case AxisModule::AxisMode::Position:
        WriteAxisPosition(axis, position);
        break;
    case AxisModule::AxisMode::Velocity:
        WriteAxisVelocity(axis, velocity, override);
        break;
    default: // torque and zero torque: nothing
        break;
    }
}

// The axis arrives at its set-point immediately, without ramp or lag, so the next GetJoints
// returns the commanded position as a float.
void HardwareProtocolSimulation::WriteAxisPosition(std::shared_ptr<AxisModuleSimulation> const& axis, double position)
{
    axis->m_TargetPosition.store(position);
    axis->m_ActualPosition.store(position);
}

void HardwareProtocolSimulation::WriteAxisVelocity(std::shared_ptr<AxisModuleSimulation> const& axis, double velocity,
                                                   double factor)
{
    // The absolute value keeps the lower bound below the upper one, which std::clamp requires,
    // even if the configured maximum is negative.
    double const limit = std::abs(axis->m_MaxVelocity.load());
    // The factor is a percentage: velocity 80 with a maximum of 50 and factor 40 gives 40 * 50 /
    // 100 = 20. Only the target velocity is stored; the actual position does not advance.
    axis->m_TargetVelocity.store(factor * std::clamp(velocity, -limit, limit) / 100.0);
}

void HardwareProtocolSimulation::GetJoints(DataTypes::RobotState* state)
{
    // Reads without the bus lock and also when disconnected. The list is loaded once, so all four
    // loops work on the same one, and slots without an axis keep what the caller had in them.
    auto const lists = m_Lists.Load();
    for (std::size_t i = 0; i < lists->m_RobotAxes.size() && i < MAX_ROBOT_AXES; ++i) {
        state->jointPositions[i] = static_cast<float>(lists->m_RobotAxes[i]->m_ActualPosition.load());
    }
    for (std::size_t k = 0; k < lists->m_ExternalAxes.size() && k < MAX_EXTERNAL_AXES; ++k) {
        state->jointPositions[MAX_ROBOT_AXES + k] =
            static_cast<float>(lists->m_ExternalAxes[k]->m_ActualPosition.load());
    }
    for (std::size_t j = 0; j < lists->m_ToolAxes.size() && j < MAX_TOOL_AXES; ++j) {
        state->toolPositions[j] = static_cast<float>(lists->m_ToolAxes[j]->m_ActualPosition.load());
    }
    for (std::size_t j = 0; j < lists->m_PlatformAxes.size() && j < MAX_PLATFORM_AXES; ++j) {
        state->platformPositions[j] = static_cast<float>(lists->m_PlatformAxes[j]->m_ActualPosition.load());
    }
}

void HardwareProtocolSimulation::SetDigitalOutputs(std::array<bool, 64> const&) {}

// The array is left as it is, so the caller sees its own earlier values and not a row of false
// inputs.
void HardwareProtocolSimulation::GetDigitalInputs(std::array<bool, 64>&) const {}

} // namespace Corvane::Hardware
