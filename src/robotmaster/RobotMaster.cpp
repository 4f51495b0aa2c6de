// The robot master's construction and set-up: services, the kinematic model,
// the protocol and the gripper at start; external axes, home position and PLC
// triggers configured from outside.
#include "robotmaster/RobotParts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "foundation/Log.h"
#include "foundation/ResolveInside.h"
#include "hardware/canopen/AxisModuleCanOpen.h"
#include "kinematics/KinematicFactory.h"
#include "kinematics/RobotKinematicArticulatedArm4Axis.h"
#include "kinematics/RobotKinematicCartesian1Axis.h"
#include "robotmaster/IdleHardwareProtocol.h"
#include "robotmaster/RobotFileReader.h"
#include "robotmaster/RobotMasterInternal.h"
#include "robotmaster/HardwareStateServices.h"
#include "robotmaster/StateServices.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

using namespace RobotMasterInternal;

// The `void*` must hold the address of a RobotMaster: `static_cast` restores the type without
// checking it. The constructor's error event meets this by passing `this`.
void IPOErrorFunc(void* robotMaster, Programs::IPO* ipo, bool resetOutputs)
{
    static_cast<RobotMaster*>(robotMaster)->IPOError(ipo, resetOutputs);
}

// --- Construction ----------------------------------------------------------------------

RobotMaster::RobotMaster(bool simulation, RobotMasterServices services)
    : m_Parts(std::make_unique<RobotParts>(simulation, std::move(services)))
{
    // Both tables start at NoChange, so neither asks for an output to switch until something else
    // is stored there. The bound comes from `m_DOutResetState` alone, so `m_DOutErrorState` must
    // have at least as many entries.
    for (std::size_t j = 0; j < m_Parts->m_DOutResetState.size(); ++j) {
        m_Parts->m_DOutResetState[j].store(DOutTargetState::NoChange);
        m_Parts->m_DOutErrorState[j].store(DOutTargetState::NoChange);
    }
    m_Parts->m_Writer = std::make_unique<CycleWriter>(m_Parts->m_PositionLogFile, m_Parts->m_Services.cpuTemperature);
    // The cycle copies the main program's name into this room.
    m_Parts->m_State.programFile.reserve(PublishedRobotState::FILE_NAME_ROOM);

    // A factory handed in by the caller takes precedence; the default is filled in only when there
    // is none. It reads its services at each call, and the reference sequence through a further
    // callback, so a sequence set later by SetProjectSettings is still picked up. The lambda holds
    // `this`, so it must not be called after the robot master is gone.
    if (!m_Parts->m_Services.createProtocol) {
        m_Parts->m_Services.createProtocol = [this](ProtocolKind kind, std::shared_ptr<Hardware::CANInterface> bus) {
            Hardware::HardwareServices services =
                HardwareStateServices(m_Parts->m_Services.process, [this] { return m_Parts->m_Referencing.ReferenceSequence(); });
            services.shutdownSystem = m_Parts->m_Services.shutdownSystem;
            return CreateProtocol(kind, std::move(bus), services, m_Parts->m_Services.rootPath);
        };
    }
    m_Parts->m_Protocol = m_Parts->m_Services.createProtocol(ProtocolKind::Simulation, nullptr);
    // A factory may return null, and the idle protocol then takes its place. `m_Protocol` is
    // therefore set from here on, which the destructor and InitDIOModule rely on when they use it
    // unchecked.
    if (!m_Parts->m_Protocol) {
        m_Parts->m_Protocol = std::make_unique<IdleHardwareProtocol>();
    }
    // This model is a placeholder until Init decides on the real one. It must exist before
    // WireServices, which dereferences `m_Kinematic`, and the copy is taken only after the
    // services are in it.
    m_Parts->m_Kinematic = std::make_unique<Kinematic::RobotKinematicCartesian1Axis>();
    WireServices();
    m_Parts->m_KinematicCopy.Take();

    // The callback captures `this` and is stored in the user frame store, so the destructor clears
    // it before the parts are destroyed.
    m_Parts->m_Services.userFrames->SetToolPoseSource([this] {
        DataTypes::RobotState state;
        UpdateRobotState(state);
        return state.tcp;
    });

    // The cycle is the variables' only writer: a change from another thread
    // runs on it, or where no cycle runs.
    m_Parts->m_ProgramMemory.SetWriteHandOver([this](void (*call)(void*), void* argument) {
        return m_Parts->m_Mailbox.RunOnCycle("program variables", [call, argument] { call(argument); });
    });
    // One set of events serves all three interpreters. The error event passes on which interpreter
    // raised it, so IPOError can tell them apart.
    Motion::IpoEvents events;
    events.error = [this](IPO& ipo, bool resetOutputs) { IPOErrorFunc(this, &ipo, resetOutputs); };
    events.run = m_Parts->m_Services.ipoEvent;
    for (IPO* ipo : {&m_Parts->m_MainIPO, &m_Parts->m_LogicIPO, &m_Parts->m_MoveToIPO}) {
        ipo->SetEvents(events);
        ipo->SetMemory(&m_Parts->m_ProgramMemory);
        // Loads, deletes and offsets change an interpreter between two steps.
        ipo->SetStepHandOver([this](void (*call)(void*), void* argument) {
            return m_Parts->m_Mailbox.RunOnCycle("interpreter", [call, argument] { call(argument); });
        });
        // Zero or a negative value leaves the interpreters' own command limit in place.
        if (m_Parts->m_Services.maxProgramCommands > 0) {
            ipo->SetMaxCommands(m_Parts->m_Services.maxProgramCommands);
        }
    }
    m_Parts->m_LogicIPO.SetOwner(&m_Parts->m_MainIPO);
    m_Parts->m_MoveToIPO.SetReplayMode(IPO::SINGLE);
    // The first view: the identity and the configuration's defaults.
    m_Parts->m_Views.PublishView();

    // The timer comes last because its callback runs `tick`, which needs the parts wired above. It
    // is only created here; StartMainLoop sets its precision and starts it.
    m_Parts->m_Timer = m_Parts->m_Services.createTimer([this] { tick(); });
}

// The order of the teardown matters. The cycle is stopped first, then the threads that can still
// call into this object are waited for, then the callbacks that captured `this` are cleared, and
// the hardware is disconnected last. `m_Parts` itself is destroyed after this body, so every part
// still exists while it runs.
RobotMaster::~RobotMaster()
{
    m_Parts->m_HoldHardware.fetch_add(1);
    if (m_Parts->m_Timer) {
        m_Parts->m_Timer->Stop();
    }
    // The asynchronous loads reach this object until they end.
    m_Parts->m_Loads.WaitForWorkers();
    // The interpreters' loaders hand their programs to this object until
    // they end; later changes of the interpreters need no cycle.
    for (IPO* ipo : {&m_Parts->m_MainIPO, &m_Parts->m_LogicIPO, &m_Parts->m_MoveToIPO}) {
        // The hand-over is removed only after the background work has ended, since a loader still
        // running could need it. With it gone, later changes no longer go through the mailbox to a
        // cycle that has stopped.
        ipo->EndBackgroundWork();
        ipo->SetStepHandOver(nullptr);
    }
    // A command on the bus ends first; the waiting ones are dropped.
    m_Parts->m_Commands.Stop();
    m_Parts->m_Services.userFrames->SetToolPoseSource({});
    // The interpreters' last changes of the variables, as they go, need no cycle.
    m_Parts->m_ProgramMemory.SetWriteHandOver(nullptr);
    // A destructor is implicitly `noexcept`, so an exception leaving it would end the process. A
    // failed disconnect is therefore logged and the teardown completes.
    try {
        m_Parts->m_Protocol->Disconnect();
    } catch (std::exception const& e) {
        Log::addError(std::string("RobotMaster: Disconnect failed: ") + e.what());
    }
}

// --- Set-up ------------------------------------------------------------------------------

void RobotMaster::FailSetup(char const* logLine, std::string const& type, char const* reason)
{
    // The log line names the offending value, while the failure state gets only the fixed reason
    // text.
    Log::addError(logLine + type);
    SetSeriousFailure(*m_Parts->m_Services.process, reason);
}

int RobotMaster::ConfigOutsideRobotDirectory(std::string const& robotFile)
{
    // The path is emptied so that the settings do not go on naming a file outside the directory.
    // The returned code then sends Init into its fallback branch.
    m_Parts->m_RobotFile.Change([](RobotFileSettings& settings) { settings.path.clear(); });
    FailSetup("RobotMaster: robot ini file name leaves the robot directory: ", robotFile,
              "31 Robot Ini file not found");
    return CONFIG_NOT_FOUND;
}

// Runs in the constructor and again in Init, and needs a model in `m_Kinematic` each time. A model
// created later does not get its services from here: InstallFallbackObjects sets them itself, and
// Init passes them to the factory.
void RobotMaster::WireServices()
{
    StateServices const state = Owners();
    m_Parts->m_Kinematic->SetServices(state.Kinematic());
    m_Parts->m_ProgramMemory.SetPartsCounters(state.PartsCounters());
    for (IPO* ipo : {&m_Parts->m_MainIPO, &m_Parts->m_LogicIPO, &m_Parts->m_MoveToIPO}) {
        // Both callbacks read their values when they are called, not when they are wired. A name,
        // type or gripper changed through SetProjectSettings thus reaches the interpreters without
        // wiring them again.
        ipo->SetServices(state.Ipo(
            m_Parts->m_Services.programElements,
            [this] {
                ProjectSettings const settings = GetProjectSettings();
                return Motion::RobotIdentity{settings.robotName, settings.ShownType(), settings.ShownGripper()};
            },
            [this] { return Motion::PathSettings{m_Parts->m_PathOptimize.load(), m_Parts->m_PathSlicingMS.load()}; }));
    }
}

// Used when the robot file could not be taken over, so that the robot master still has a model and
// a protocol to work with. Neither object's own Init is called here, as there is no usable file to
// give them.
void RobotMaster::InstallFallbackObjects(std::shared_ptr<Hardware::CANInterface> const& bus)
{
    m_Parts->m_Kinematic = std::make_unique<Kinematic::RobotKinematicArticulatedArm4Axis>();
    m_Parts->m_Kinematic->SetServices(Owners().Kinematic());
    m_Parts->m_KinematicCopy.Take();
    // If the factory returns null, the protocol already installed stays, so `m_Protocol` does not
    // become empty.
    if (auto protocol = m_Parts->m_Services.createProtocol(ProtocolKind::ModuleV2, bus)) {
        m_Parts->m_Protocol = std::move(protocol);
    }
}

// Stores the identity, reads the robot file, prepares the interpreters, then installs the model,
// the protocol and the gripper in that order. Each failure returns early and leaves working
// objects behind: the fallback pair after a bad file, the previous model and protocol after an
// unknown kinematic type, and the new model with the previous protocol after an unknown protocol
// type. The control cycle is not started here; FinishInit does that.
void RobotMaster::Init(std::string const& name, std::string const& type, std::string const& robotFile)
{
    // However far the set-up gets, the view shows its identity and model
    // once it returns.
    struct PublishOnReturn {
        // The work sits in a destructor so that it runs on each of the early returns below as well
        // as at the normal end.
        RobotMaster& master;
        ~PublishOnReturn() { SetupChange(master).Made(); }
    } const publish{*this};
    m_Parts->m_RobotName = name;
    m_Parts->m_RobotType = type;
    {
        // GetProjectSettings copies the whole structure under this lock, so name and type are
        // changed under it together and no reader sees one without the other.
        std::lock_guard<std::mutex> const lock(m_Parts->m_ProjectSettingsLock);
        m_Parts->m_ProjectSettings.robotName = name;
        m_Parts->m_ProjectSettings.robotType = type;
    }
    WireServices();
    // The file name comes from the project: it must stay below "Data/Robots".
    std::filesystem::path const robots = m_Parts->m_Services.rootPath / "Data/Robots";
    // A name such as "../other.ini" that resolves outside the directory is refused and never
    // reaches ReadConfigFile. If the resolver gives no path for a name it did not refuse, the
    // plain joined path is used, so that ReadConfigFile still has a full name to try.
    Foundation::ResolvedPath const resolved = Foundation::ResolveInside(robots, robotFile);
    std::string const path = (resolved.path.empty() ? robots / robotFile : resolved.path).string();
    int const result = resolved.status == Foundation::Containment::Outside
        ? ConfigOutsideRobotDirectory(robotFile)
        : ReadConfigFile(path);
    // Fetched after the file was read, so it holds the new values. The shared pointer keeps this
    // version alive for the rest of the method even if the settings are replaced meanwhile.
    std::shared_ptr<RobotFileSettings const> const settings = m_Parts->m_RobotFile.Get();

    // Done before the result is checked, so the interpreters are also set up for path planning
    // when the fallback objects are used.
    for (IPO* ipo : {&m_Parts->m_MainIPO, &m_Parts->m_LogicIPO, &m_Parts->m_MoveToIPO}) {
        ipo->SetVelocitySetting(m_Parts->m_VelocitySetting);
        ipo->InitPathGen(settings->pathGenType, settings->smoothDistCart, settings->smoothDistJoint,
                         settings->lookAhead, m_Parts->m_Services.planningPool);
    }

    std::shared_ptr<Hardware::CANInterface> bus = m_Parts->m_Services.createBus();
    if (result != CONFIG_OK) {
        InstallFallbackObjects(bus);
        return;
    }
    Log::instance().addInternal(Logging::INFO, "RobotMaster: %d ms cycle time", m_Parts->m_CycleTimeMS);

    m_Parts->m_Jogging.InitRamps(m_Parts->m_CycleTimeMS);

    // For a type that reuses the current model, the object in `m_Kinematic` stays and is only
    // initialized again below. Otherwise the new model is built completely before it replaces the
    // old one, so a null result changes nothing.
    if (!Kinematic::KinematicFactory::ReusesCurrentKinematic(settings->kinematicType)) {
        // The factory logs an unknown type and raises "10 robot type unknown".
        std::unique_ptr<Kinematic::RobotKinematic> kinematic =
            Kinematic::KinematicFactory::Create(settings->kinematicType, Owners().Kinematic());
        if (!kinematic) {
            return;
        }
        m_Parts->m_Kinematic = std::move(kinematic);
    }
    m_Parts->m_Kinematic->Init(name, type, path, m_Parts->m_VelocitySetting);
    m_Parts->m_KinematicCopy.Take();
    // The limit is taken from the model's joint accelerations, so this must follow the model's
    // replacement and Init. InitRamps has already run with the cycle time by then.
    m_Parts->m_Jogging.LimitRamps(m_Parts->m_Kinematic->maxJointAccelerations);

    // Simulation wins over the file: a simulated robot starts even if the file's protocol name is
    // unknown, and it is given no bus.
    ProtocolKind const kind =
        m_Parts->m_Simulation ? ProtocolKind::Simulation : ProtocolKindFromName(settings->protocolType);
    std::unique_ptr<Hardware::HardwareProtocol> protocol;
    if (kind != ProtocolKind::Unknown) {
        protocol = m_Parts->m_Services.createProtocol(kind, kind == ProtocolKind::Simulation ? nullptr : bus);
    }
    // An unknown name and a factory that returned null both end here with the same reason. The
    // previous protocol is replaced only after this check.
    if (!protocol) {
        FailSetup("RobotMaster: could not recognize protocol type ", settings->protocolType,
                  "11 protocol type unknown");
        return;
    }
    m_Parts->m_Protocol = std::move(protocol);
    m_Parts->m_Protocol->Init(m_Parts->m_RobotName, m_Parts->m_RobotType, path);

    LogInfo(" ");
    Log::instance().addInternal(Logging::INFO, "Corvane DebugMode: %s", m_Parts->m_DebugMode ? "On" : "Off");
    LogInfo("Set to true to run without or with partial hardware. Tag \"DebugMode\" in line \"Corvane\", robot ini "
            "file.");
    LogInfo(" ");

    // The gripper comes after the model and the protocol because InitGripper writes to both. Its
    // result is not used, so a refusal does not stop the set-up.
    InitGripper(GetProjectSettings().robotGripper);
    Sleep(20);
    m_Parts->m_Mailbox.RunOnCycle("FinishInit", [this] {
        m_Parts->m_Kinematic->joints.fill(0.0F);
        m_Parts->m_Kinematic->cycleTimeMs = m_Parts->m_CycleTimeMS;
        std::fill_n(m_Parts->m_State.jointSetPoints, 9, 0.0F);
        for (std::size_t i = 0; i < 9; ++i) {
            m_Parts->m_JointMaxVelocity[i] = m_Parts->m_Kinematic->maxJointVelocities[i];
        }
        // CANopen drives learn the joint's speed: their protocol refuses a
        // set-point further than that in one cycle.
        int const robotAxes = std::min(m_Parts->m_Protocol->GetRobotAxisCount(), 6);
        for (int i = 0; i < robotAxes; ++i) {
            auto const axis =
                std::dynamic_pointer_cast<Hardware::AxisModuleCanOpen>(m_Parts->m_Protocol->GetRobotAxis(static_cast<unsigned>(i)));
            // The cast gives null for modules that are not CANopen, and these are skipped. The
            // negated comparison is true for zero, negative values and NaN, so only a positive
            // limit already present in the module is kept.
            if (axis && !(axis->m_MaxVelocity.load() > 0.0)) {
                axis->m_MaxVelocity = m_Parts->m_JointMaxVelocity[i];
            }
        }
    });
    Sleep(1);
}

// Collects the limits in one place: the model's values fill all nine joint entries first, then
// defined external axes overwrite theirs. It must run again after the model or an external axis
// has changed, since these are copies.
void RobotMaster::SyncJointVelData()
{
    Kinematic::RobotKinematic const& k = *m_Parts->m_Kinematic;
    for (std::size_t i = 0; i < 9; ++i) {
        m_Parts->m_JointMaxVelocity[i] = k.maxJointVelocities[i];
        m_Parts->m_JointMaxAcceleration[i] = k.maxJointAccelerations[i];
        m_Parts->m_JointMaxAccelerationInc[i] = k.maxJointAccelerationIncs[i];
    }
    // The order is fixed: entries 0 to 2 are velocity, acceleration and its increment for
    // translation, 3 to 5 the same for orientation. The InitJointMaxValues call below picks them
    // by index.
    double const cart[6] = {k.velTrans, k.accLin, k.accLinInc, k.velOri, k.accOri, k.accOriInc};
    std::copy_n(cart, 6, m_Parts->m_CartMaxValues);
    for (int n = 0; n < 3; ++n) {
        if (m_Parts->m_ExternalAxes.Defined(n)) {
            Hardware::ExternalAxis const& axis = m_Parts->m_ExternalAxes.Record(n);
            // External axis 0 lands in entry 6 and axis 2 in entry 8, the last of the nine. An
            // undefined axis keeps the model's value.
            m_Parts->m_JointMaxVelocity[6 + n] = axis.VelMax;
            m_Parts->m_JointMaxAcceleration[6 + n] = axis.Acc;
            m_Parts->m_JointMaxAccelerationInc[6 + n] = axis.AccInc;
        }
    }
    for (IPO* ipo : {&m_Parts->m_MainIPO, &m_Parts->m_LogicIPO, &m_Parts->m_MoveToIPO}) {
        // `data()` on these gives writable pointers, while the model is const here. Fresh copies
        // in each pass mean that nothing an interpreter writes through them can reach the model or
        // the next interpreter.
        Kinematic::JointArray vel = k.maxJointVelocities;
        Kinematic::JointArray acc = k.maxJointAccelerations;
        Kinematic::JointArray accInc = k.maxJointAccelerationIncs;
        ipo->InitJointMaxValues(vel.data(), acc.data(), accInc.data(), static_cast<float>(m_Parts->m_CartMaxValues[0]),
                                static_cast<float>(m_Parts->m_CartMaxValues[1]), static_cast<float>(m_Parts->m_CartMaxValues[2]),
                                m_Parts->m_CartMaxValues[3], m_Parts->m_CartMaxValues[4], m_Parts->m_CartMaxValues[5]);
    }
}

void RobotMaster::SetVelocitySetting(int setting)
{
    // Only 2 selects the 48V setting; any other number, such as 1 or -1, is stored as 0 and logged
    // as 24V.
    m_Parts->m_VelocitySetting = setting == 2 ? 2 : 0;
    Log::instance().addInternal(Logging::INFO,
                                m_Parts->m_VelocitySetting == 2
                                    ? "            Configured for 48V open loop (VelocitySetting %d)"
                                    : "            Configured for 24V open loop (VelocitySetting %d)",
                                m_Parts->m_VelocitySetting.load());
    for (IPO* ipo : {&m_Parts->m_MainIPO, &m_Parts->m_LogicIPO, &m_Parts->m_MoveToIPO}) {
        ipo->SetVelocitySetting(m_Parts->m_VelocitySetting);
    }
    // The view with the new setting.
    SetupChange(*this).Made();
}

// The second half of the set-up, to be called after Init: it applies the project's settings, hands
// out copies of the finished model and starts the cycle. The copies are made before StartMainLoop,
// while this timer is not yet running the cycle on first set-up.
void RobotMaster::FinishInit()
{
    Sleep(1);
    // The clones below dereference the model, so a missing one ends the process here.
    if (!m_Parts->m_Kinematic) {
        Log::addFatal("RobotMaster: Kinematic not initialized!");
        std::exit(-1);
    }
    // The project's PLC channels, read before.
    ProjectSettings const settings = GetProjectSettings();
    m_Parts->m_Setup.SetPLCChannels(RobotConfig::PLCChannelsOf(settings.plc));
    ProjectSettings::OperationModes const modes = settings.operationModes;
    m_Parts->m_OpModesActive = modes.Active;
    m_Parts->m_Jogging.SetManualModeMaxVelocity(modes.ManualMaxVelMMPerSec);
    m_Parts->m_SafetyInputs.Configure(
        {m_Parts->m_OpModesActive, modes.ManualMaxVelMMPerSec, modes.DInOpModeAuto, modes.DInEnableMotionInManualMode});
    SyncJointVelData();
    for (IPO* ipo : {&m_Parts->m_MainIPO, &m_Parts->m_LogicIPO, &m_Parts->m_MoveToIPO}) {
        if (Programs::PathGenerator* generator = ipo->GetPathGenerator()) {
            // Each path generator works on its own clone, so the joints it computes with do not
            // disturb the cycle's model or another generator's. The price is that a later tool
            // change must be written to each clone, as InitGripper does.
            generator->m_Kinematic = m_Parts->m_Kinematic->clone();
        }
    }
    m_Parts->m_MemoryKinematic = m_Parts->m_Kinematic->clone();
    m_Parts->m_KinematicCopy.Take();
    // The program memory is given plain pointers and owns neither object. Whoever replaces
    // `m_MemoryKinematic` must call Initialize again; InitGripper avoids this by changing only the
    // tool inside it.
    m_Parts->m_ProgramMemory.Initialize(m_Parts->m_MemoryKinematic.get(), &m_Parts->m_State);
    StartMainLoop();
    // The view with what the robot file and the project configured.
    SetupChange(*this).Made();
    // Releases the hold of construction (once).
    if (m_Parts->m_Mailbox.ReleaseConstructionHold()) {
        // The count goes down only if this call released the construction hold. A repeated
        // FinishInit therefore cannot take away a hold that someone else has counted.
        m_Parts->m_HoldHardware.fetch_sub(1);
    }
}

void RobotMaster::StartMainLoop()
{
    bool const precise = m_Parts->m_RobotFile.Get()->preciseTiming;
    // Simulation takes precedence: with `preciseTiming` also set, the timer still runs as
    // Timer::Simulation. The precision is set before Start so that the first cycle already uses
    // it.
    m_Parts->m_Timer->m_Precision = m_Parts->m_Simulation ? Timer::Simulation : precise ? Timer::BusyWaitTimeSlot : Timer::Normal;
    m_Parts->m_Timer->Start();
}

// Changes the tool everywhere it is kept: project settings, live model, its copy, protocol,
// program memory and path generators. All refusals come before the first change, so a refused call
// leaves everything as it was.
CommandResult RobotMaster::InitGripper(std::string const& toolName)
{
    if (!m_Parts->m_Kinematic) {
        return CommandResult::Refused("the robot has no kinematic model");
    }
    if (!m_Parts->m_Protocol) {
        return CommandResult::Refused("the robot has no hardware protocol");
    }
    // This test precedes the one for movement, so choosing the tool already mounted succeeds even
    // while the robot moves, and the loaded program stays.
    if (toolName == m_Parts->m_Kinematic->tool.name) {
        return CommandResult::Done();
    }
    if (m_Parts->m_MainIPO.IsMoving()) {
        // The change unloads the program: never while it moves the robot.
        Log::addError("Tool change refused: the robot moves, stop the program first");
        m_Parts->m_Services.messages->ToDisplayAndClients("Tool change refused while the robot moves");
        return CommandResult::Refused("the robot moves, stop the program first");
    }
    if (m_Parts->m_MainIPO.IsProgramLoaded()) {
        LogInfo("Removing program due to tool change");
        m_Parts->m_MainIPO.DeleteAll();
    }
    LogInfo("Gripper initialization:");
    {
        SetupChange change(*this);
        {
            // The inner block releases the lock before Made. A `std::mutex` must not be locked
            // twice by one thread, so publishing under it could not call GetProjectSettings.
            std::lock_guard<std::mutex> const lock(m_Parts->m_ProjectSettingsLock);
            m_Parts->m_ProjectSettings.robotGripper = toolName;
        }
        change.Made();
    }
    Tool tool;
    tool.services = m_Parts->m_Kinematic->Services();
    if (!toolName.empty()) {
        tool.Init(toolName);
    } else {
        LogInfo("No gripper attached to the robot");
        tool.InitEmpty();
    }
    // The cycle's copy is made here and swapped in: the cycle neither
    // allocates nor frees; the tool it had goes out of scope here.
    Tool incoming = tool;
    // Both callbacks refer to local variables of this method, so Edit must have finished with them
    // before it returns. The first swaps the tool into the live model, the second may allocate
    // because it writes to the separate copy.
    m_Parts->m_KinematicCopy.Edit(
        "InitGripper", [&incoming](Kinematic::RobotKinematic& model) { std::swap(model.tool, incoming); },
        [&tool](Kinematic::RobotKinematic& copy) { copy.tool = tool; });
    if (tool.protocol == "bus") {
        m_Parts->m_Protocol->AddTool(Hardware::CanId(tool.busId), tool.gearScale, tool.gearZero, 0);
    } else if (m_Parts->m_Protocol->GetToolAxisCount() > 0) {
        m_Parts->m_Protocol->RemoveTool(-1);
    }
    // During Init of a new robot master this clone does not exist yet and the step is skipped.
    // FinishInit later clones the model with the tool already in it.
    if (m_Parts->m_MemoryKinematic) {
        m_Parts->m_MemoryKinematic->tool = tool;
    }
    for (IPO* ipo : {&m_Parts->m_MainIPO, &m_Parts->m_LogicIPO, &m_Parts->m_MoveToIPO}) {
        Programs::PathGenerator* generator = ipo->GetPathGenerator();
        if (generator != nullptr && generator->m_Kinematic) {
            generator->m_Kinematic->tool = tool;
        }
    }
    return CommandResult::Done();
}

// --- Configuration -------------------------------------------------------------------------------------

void RobotMaster::InitDIOModule(int canId)
{
    SetupChange change(*this);
    std::string const refusal = m_Parts->m_Protocol->AddDIOModule(Hardware::CanId(canId), -1);
    // The change is published whether or not the module was accepted. An empty refusal text means
    // that it was.
    change.Made();
    if (!refusal.empty()) {
        Log::addError("RobotMaster: DIO module " + std::to_string(canId) + " refused: " + refusal);
    }
}

void RobotMaster::EnableDebugMode(bool on)
{
    Log::instance().addInternal(Logging::INFO, "Enabling debug mode: %s", on ? "true" : "false");
    m_Parts->m_DebugMode = on;
}

// `joints` must point to nine readable values and stay valid until the closure has run, because
// only the pointer is captured.
void RobotMaster::SetHomePos(double const* joints)
{
    m_Parts->m_Mailbox.RunOnCycle("SetHomePos", [this, joints] {
        // A simulated arm without torque stands at its home position, so the
        // set-points (which follow the axes while the motors are off) stay
        // there too.
        std::array<double, 9> home{};
        std::copy_n(joints, home.size(), home.begin());
        m_Parts->m_Protocol->PlaceAxesWithoutTorque(home);
        for (std::size_t j = 0; j < 9; ++j) {
            m_Parts->m_HomePosition[j] = joints[j];
            m_Parts->m_Kinematic->joints[j] = static_cast<float>(joints[j]);
            m_Parts->m_State.jointSetPoints[j] = static_cast<float>(joints[j]);
        }
        // An exception here is logged and goes no further, so it cannot escape into the cycle. The
        // home position and set-points stored above remain, and the pose is still computed from
        // whatever the model then holds.
        try {
            m_Parts->m_Kinematic->SetJoints(JointsOf(m_Parts->m_State.jointSetPoints), false);
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "Error: Could not set joints during SetHomePos: %s",
                                        e.what());
        }
        m_Parts->m_Kinematic->GetPosition(m_Parts->m_State);
        m_Parts->m_State.UpdateABC();
        // The adaptor takes the joints and the height by reference and changes them in place, so
        // it works on local copies that are written back afterwards. Element (2, 3) of the pose
        // matrix is its z translation, counted from zero. The pose must be computed first, since
        // the height comes from it.
        Kinematic::JointArray setPoints = JointsOf(m_Parts->m_State.jointSetPoints);
        float z = m_Parts->m_State.tcp(2, 3);
        m_Parts->m_Kinematic->KinAdaptorToInternalFormat(setPoints, z);
        std::copy(setPoints.begin(), setPoints.end(), m_Parts->m_State.jointSetPoints);
        m_Parts->m_State.tcp(2, 3) = z;
    });
}

CommandResult RobotMaster::SetReferencingProgram(std::string const& program, bool runAfterRefAll)
{
    Log::instance().addInternal(Logging::INFO, "Setting referencing program to \"%s\", run after ref all: %s", program,
                                runAfterRefAll ? "true" : "false");
    SetupChange change(*this);
    m_Parts->m_Referencing.SetProgram(program, runAfterRefAll);
    change.Made();
    return CommandResult::Done();
}

// Waiting goes through a service, so whoever constructs the robot master can replace real delays.
void RobotMaster::Sleep(int ms) { m_Parts->m_Services.sleep(std::chrono::milliseconds(ms)); }

// --- Project settings and the owners of the process state ------------------------------

ProjectSettings RobotMaster::GetProjectSettings() const
{
    // The lock is held only while copying, so callers can keep and read the result without it.
    std::lock_guard<std::mutex> const lock(m_Parts->m_ProjectSettingsLock);
    return m_Parts->m_ProjectSettings;
}

void RobotMaster::SetProjectSettings(ProjectSettings const& settings)
{
    SetupChange change(*this);
    {
        std::lock_guard<std::mutex> const lock(m_Parts->m_ProjectSettingsLock);
        m_Parts->m_ProjectSettings = settings;
        // The sequence is set under the same lock, so two concurrent calls cannot leave the
        // settings of one with the sequence of the other. SetSequence must therefore not call back
        // into GetProjectSettings.
        m_Parts->m_Referencing.SetSequence(settings.jointToRef, settings.refDelay);
    }
    change.Made();
}

StateServices RobotMaster::Owners() const
{
    // Built anew for each caller. The four services are dereferenced without a check, so they must
    // be in place before the constructor first calls WireServices.
    return StateServices(m_Parts->m_Services.rootPath, *m_Parts->m_Services.process, *m_Parts->m_Services.messages, *m_Parts->m_Services.counters,
                         *m_Parts->m_Services.userFrames);
}

} // namespace Corvane
