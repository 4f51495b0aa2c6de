#include "robotmaster/RobotMaster.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "kinematics/KinematicFactory.h"
#include "kinematics/RobotKinematicArticulatedArm4Axis.h"
#include "kinematics/RobotKinematicCartesian1Axis.h"
#include "kinematics/RobotKinematicCartesian2AxisLine.h"
#include "kinematics/RobotKinematicCartesian2AxisPlane.h"
#include "kinematics/RobotKinematicCartesian3Axis.h"
#include "robotmaster/IdleHardwareProtocol.h"
#include "robotmaster/RobotMasterInternal.h"
#include "robotmaster/StateServices.h"
#include "robotmaster/StateSingleton.h"
#include "robotmaster/UserFramesSingleton.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

using namespace RobotMasterInternal;

void IPOErrorFunc(void* robotMaster, Programs::IPO* ipo, bool resetOutputs)
{
    static_cast<RobotMaster*>(robotMaster)->IPOError(ipo, resetOutputs);
}

// --- Hold --------------------------------------------------------------------------

RobotMaster::HardwareHold::HardwareHold(RobotMaster& master) : m_Master(master)
{
    m_Master.m_HoldHardware.fetch_add(1);
}

RobotMaster::HardwareHold::~HardwareHold() { m_Master.m_HoldHardware.fetch_sub(1); }

// --- Construction ----------------------------------------------------------------------

RobotMaster::RobotMaster(bool simulation, RobotMasterServices services)
    : m_Simulation(simulation), m_OperationModes({}, OperationModeActions()),
      m_ReferenceAll(m_ReferenceAllHost, [this] { return m_Services.clock(); }),
      m_ReferencingWithProgram(m_ReferencingHost, [this] { return m_Services.clock(); }),
      m_Services(std::move(services.WithDefaults()))
{
    m_PLCTriggers.reserve(MAX_PLC_TRIGGERS);
    std::fill(std::begin(m_DOutResetState), std::end(m_DOutResetState), DOutTargetState::NoChange);
    std::fill(std::begin(m_DOutErrorState), std::end(m_DOutErrorState), DOutTargetState::NoChange);
    m_Writer = std::make_unique<CycleWriter>(m_PositionLogFile, m_Services.cpuTemperature);

    m_Protocol = m_Services.createProtocol(ProtocolKind::Simulation, nullptr);
    if (!m_Protocol) {
        m_Protocol = std::make_unique<IdleHardwareProtocol>();
    }
    m_Kinematic = std::make_unique<Kinematic::RobotKinematicCartesian1Axis>();
    WireServices();

    UserFramesSingleton::Instance().SetToolPoseSource([this] {
        DataTypes::RobotState state;
        UpdateRobotState(state);
        return state.tcp;
    });

    Motion::IpoEvents events;
    events.error = [this](IPO& ipo, bool resetOutputs) { IPOErrorFunc(this, &ipo, resetOutputs); };
    events.cri = m_Services.criEvent;
    for (IPO* ipo : {&m_MainIPO, &m_LogicIPO, &m_MoveToIPO}) {
        ipo->SetEvents(events);
        ipo->SetMemory(&m_ProgramMemory);
    }
    m_LogicIPO.SetOwner(&m_MainIPO);
    m_MoveToIPO.SetReplayMode(IPO::SINGLE);

    m_Timer = m_Services.createTimer([this] { tick(); });
}

RobotMaster::~RobotMaster()
{
    m_HoldHardware.fetch_add(1);
    if (m_Timer) {
        m_Timer->Stop();
    }
    {
        // The asynchronous loads reach this object until they end.
        std::unique_lock<std::mutex> workers(m_WorkerLock);
        m_WorkersDone.wait(workers, [this] { return m_Workers == 0; });
    }
    UserFramesSingleton::Instance().SetToolPoseSource({});
    try {
        m_Protocol->Disconnect();
    } catch (std::exception const& e) {
        Log::addError(std::string("RobotMaster: Disconnect failed: ") + e.what());
    }
}

// --- Set-up ------------------------------------------------------------------------------

void RobotMaster::FailSetup(char const* logLine, std::string const& type, char const* reason)
{
    Log::addError(logLine + type);
    SetSeriousFailure(reason);
}

void RobotMaster::WireServices()
{
    m_Kinematic->SetServices(StateServices::Kinematic());
    m_ProgramMemory.SetPartsCounters(StateServices::PartsCounters());
    for (IPO* ipo : {&m_MainIPO, &m_LogicIPO, &m_MoveToIPO}) {
        ipo->SetServices(StateServices::Ipo());
    }
}

void RobotMaster::InstallFallbackObjects(std::shared_ptr<Hardware::CANInterface> const& bus)
{
    m_Kinematic = std::make_unique<Kinematic::RobotKinematicArticulatedArm4Axis>();
    m_Kinematic->SetServices(StateServices::Kinematic());
    if (auto protocol = m_Services.createProtocol(ProtocolKind::ModuleV2, bus)) {
        m_Protocol = std::move(protocol);
    }
}

void RobotMaster::Init(std::string const& name, std::string const& type, std::string const& robotFile)
{
    m_RobotName = name;
    m_RobotType = type;
    // The services take the data root as it is now (set by main first).
    WireServices();
    std::string const path = (StateSingleton::m_Instance.m_RootPath / "Data/Robots/" / robotFile).string();
    int const result = ReadConfigFile(path);

    for (IPO* ipo : {&m_MainIPO, &m_LogicIPO, &m_MoveToIPO}) {
        ipo->SetVelocitySetting(m_VelocitySetting);
        ipo->InitPathGen(m_PathGenType, m_SmoothDistCart, m_SmoothDistJoint, m_LookAhead);
    }

    std::shared_ptr<Hardware::CANInterface> bus = m_Services.createBus();
    if (result != CONFIG_OK) {
        InstallFallbackObjects(bus);
        return;
    }
    Log::instance().addInternal(Logging::INFO, "RobotMaster: %d ms cycle time", m_CycleTimeMS);

    m_JogRampJoint.Init(m_JogAccelActive, m_CycleTimeMS, m_JogJointAccel, m_JogJointDecel);
    m_JogRampCart.Init(m_JogAccelActive, m_CycleTimeMS, m_AccelJogCartMM, m_FastDecelJogCartMM, m_AccelJogCartDeg,
                       m_FastDecelJogCartDeg);

    if (!Kinematic::KinematicFactory::ReusesCurrentKinematic(m_KinematicType)) {
        // The factory logs an unknown type and raises "10 robot type unknown".
        std::unique_ptr<Kinematic::RobotKinematic> kinematic =
            Kinematic::KinematicFactory::Create(m_KinematicType, StateServices::Kinematic());
        if (!kinematic) {
            return;
        }
        m_Kinematic = std::move(kinematic);
    }
    m_Kinematic->Init(name, type, path, m_VelocitySetting);

    ProtocolKind const kind = m_Simulation ? ProtocolKind::Simulation : ProtocolKindFromName(m_ProtocolType);
    std::unique_ptr<Hardware::HardwareProtocol> protocol;
    if (kind != ProtocolKind::Unknown) {
        protocol = m_Services.createProtocol(kind, kind == ProtocolKind::Simulation ? nullptr : bus);
    }
    if (!protocol) {
        FailSetup("RobotMaster: could not recognize protocol type ", m_ProtocolType, "11 protocol type unknown");
        return;
    }
    m_Protocol = std::move(protocol);
    m_Protocol->Init(m_RobotName, m_RobotType, path);

    LogInfo(" ");
    Log::instance().addInternal(Logging::INFO, "Corvane DebugMode: %s", m_DebugMode ? "On" : "Off");
    LogInfo("Set to true to run without or with partial hardware. Tag \"DebugMode\" in line \"Corvane\", robot ini "
            "file.");
    LogInfo(" ");

    InitGripper(StateSingleton::m_Instance.m_RobotGripper);
    Sleep(20);
    {
        std::lock_guard<std::recursive_mutex> work(m_WorkLock);
        m_Kinematic->joints.fill(0.0F);
        m_Kinematic->cycleTimeMs = m_CycleTimeMS;
        std::fill_n(m_State.jointSetPoints, 9, 0.0F);
        for (std::size_t i = 0; i < 9; ++i) {
            m_JointMaxVelocity[i] = m_Kinematic->maxJointVelocities[i];
        }
    }
    Sleep(1);
}

void RobotMaster::SyncJointVelData()
{
    Kinematic::RobotKinematic const& k = *m_Kinematic;
    for (std::size_t i = 0; i < 9; ++i) {
        m_JointMaxVelocity[i] = k.maxJointVelocities[i];
        m_JointMaxAcceleration[i] = k.maxJointAccelerations[i];
        m_JointMaxAccelerationInc[i] = k.maxJointAccelerationIncs[i];
    }
    double const cart[6] = {k.velTrans, k.accLin, k.accLinInc, k.velOri, k.accOri, k.accOriInc};
    std::copy_n(cart, 6, m_CartMaxValues);
    for (int n = 0; n < 3; ++n) {
        if (m_ExternalAxisDefined[n]) {
            m_JointMaxVelocity[6 + n] = m_ExternalAxes[n].VelMax;
            m_JointMaxAcceleration[6 + n] = m_ExternalAxes[n].Acc;
            m_JointMaxAccelerationInc[6 + n] = m_ExternalAxes[n].AccInc;
        }
    }
    for (IPO* ipo : {&m_MainIPO, &m_LogicIPO, &m_MoveToIPO}) {
        Kinematic::JointArray vel = k.maxJointVelocities;
        Kinematic::JointArray acc = k.maxJointAccelerations;
        Kinematic::JointArray accInc = k.maxJointAccelerationIncs;
        ipo->InitJointMaxValues(vel.data(), acc.data(), accInc.data(), static_cast<float>(m_CartMaxValues[0]),
                                static_cast<float>(m_CartMaxValues[1]), static_cast<float>(m_CartMaxValues[2]),
                                m_CartMaxValues[3], m_CartMaxValues[4], m_CartMaxValues[5]);
    }
}

void RobotMaster::SetVelocitySetting(int setting)
{
    m_VelocitySetting = setting == 2 ? 2 : 0;
    Log::instance().addInternal(Logging::INFO,
                                m_VelocitySetting == 2
                                    ? "            Configured for 48V open loop (VelocitySetting %d)"
                                    : "            Configured for 24V open loop (VelocitySetting %d)",
                                m_VelocitySetting.load());
    for (IPO* ipo : {&m_MainIPO, &m_LogicIPO, &m_MoveToIPO}) {
        ipo->SetVelocitySetting(m_VelocitySetting);
    }
}

void RobotMaster::FinishInit()
{
    Sleep(1);
    if (!m_Kinematic) {
        Log::addFatal("RobotMaster: Kinematic not initialized!");
        std::exit(-1);
    }
    StateSingleton::OperationModes const modes = StateSingleton::m_Instance.m_OperationModes;
    m_OpModesActive = modes.Active;
    m_ManualModeMaxVel = modes.ManualMaxVelMMPerSec;
    m_DInOpModeAuto = modes.DInOpModeAuto;
    m_DInEnableManualMotion = modes.DInEnableMotionInManualMode;
    m_OperationModes = OperationModeSelector(
        {m_OpModesActive, m_ManualModeMaxVel, m_DInOpModeAuto, m_DInEnableManualMotion}, OperationModeActions());
    if (m_OpModesActive) {
        Log::instance().addInternal(Logging::INFO,
                                    "RobotMaster: OperationModes: Active=%d ManualModeMaxVel=%.2f [mm/s]   DInCh-Auto: "
                                    "%d  DInCh-EnableManualMotion: %d",
                                    1, static_cast<double>(m_ManualModeMaxVel), m_DInOpModeAuto,
                                    m_DInEnableManualMotion);
    }
    SyncJointVelData();
    for (IPO* ipo : {&m_MainIPO, &m_LogicIPO, &m_MoveToIPO}) {
        if (Programs::PathGenerator* generator = ipo->GetPathGenerator()) {
            generator->m_Kinematic = m_Kinematic->clone();
        }
    }
    m_MemoryKinematic = m_Kinematic->clone();
    m_ProgramMemory.Initialize(m_MemoryKinematic.get(), &m_State);
    StartMainLoop();
    // Releases the hold of construction (once).
    if (!m_ConstructionHoldReleased.exchange(true)) {
        m_HoldHardware.fetch_sub(1);
    }
}

void RobotMaster::StartMainLoop()
{
    m_Timer->m_Precision = m_Simulation ? Timer::Simulation : m_PreciseTiming ? Timer::BusyWaitTimeSlot : Timer::Normal;
    m_Timer->Start();
}

void RobotMaster::InitGripper(std::string const& toolName)
{
    if (toolName == m_Kinematic->tool.name) {
        return;
    }
    if (m_MainIPO.IsProgramLoaded()) {
        LogInfo("Removing program due to tool change");
        m_MainIPO.DeleteAll();
    }
    LogInfo("Gripper initialization:");
    StateSingleton::m_Instance.m_RobotGripper = toolName;
    Tool tool;
    tool.services = m_Kinematic->Services();
    if (!toolName.empty()) {
        tool.Init(toolName);
    } else {
        LogInfo("No gripper attached to the robot");
        tool.InitEmpty();
    }
    {
        std::lock_guard<std::recursive_mutex> work(m_WorkLock);
        m_Kinematic->tool = tool;
    }
    if (tool.protocol == "bus") {
        m_Protocol->AddTool(Hardware::CanId(tool.busId), tool.gearScale, tool.gearZero, 0);
    } else if (m_Protocol->GetToolAxisCount() > 0) {
        m_Protocol->RemoveTool(-1);
    }
    if (m_MemoryKinematic) {
        m_MemoryKinematic->tool = tool;
    }
    for (IPO* ipo : {&m_MainIPO, &m_LogicIPO, &m_MoveToIPO}) {
        Programs::PathGenerator* generator = ipo->GetPathGenerator();
        if (generator != nullptr && generator->m_Kinematic) {
            generator->m_Kinematic->tool = tool;
        }
    }
}

// --- Robot configuration file -----------------------------------------------------------------

namespace {

// Logs a FATAL line, raises the reason and returns the code.
int ConfigFailure(std::string const& logLine, char const* reason, int code)
{
    Log::addFatal(logLine);
    SetSeriousFailure(reason);
    return code;
}

void WarnMissingAttribute(char const* attribute, char const* line)
{
    Log::instance().addInternal(
        Logging::WARN, "RobotMaster: attribute \"%s\" not found in line \"%s\" of robot ini file!", attribute, line);
}

template <typename T> bool QueryAttribute(tinyxml2::XMLElement const* element, char const* name, T& value)
{
    return element->QueryAttribute(name, &value) == tinyxml2::XML_SUCCESS;
}

} // namespace

int RobotMaster::ReadConfigFile(std::string const& path)
{
    using tinyxml2::XMLElement;
    m_RobotFilePath = path;

    tinyxml2::XMLDocument document;
    tinyxml2::XMLError const loaded = document.LoadFile(path.c_str());
    if (loaded == tinyxml2::XML_ERROR_FILE_NOT_FOUND || loaded == tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED ||
        loaded == tinyxml2::XML_ERROR_FILE_READ_ERROR) {
        return ConfigFailure("RobotMaster: could not find robot ini file: " + path, "31 Robot Ini file not found",
                             CONFIG_NOT_FOUND);
    }
    if (loaded != tinyxml2::XML_SUCCESS) {
        return ConfigFailure("RobotMaster: could not read robot ini file XML code correctly: " + path,
                             "32 Robot Ini file not valid", CONFIG_NOT_VALID);
    }
    XMLElement const* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        return ConfigFailure("RobotMaster: line Robot not found in robot ini file!", "33 Robot Ini file not complete",
                             CONFIG_NO_ROBOT);
    }
    XMLElement const* bus = robot->FirstChildElement("BusConfiguration");
    if (bus == nullptr) {
        return ConfigFailure("RobotMaster: line BusConfiguration not found in robot ini file!",
                             "34 Robot Ini file not complete", CONFIG_NO_BUS);
    }
    if (char const* protocol = bus->Attribute("Protocol")) {
        m_ProtocolType = protocol;
    } else {
        m_ProtocolType = "DEDEVAD2";
        return ConfigFailure("RobotMaster: attribute Protocol not found in line BusConfiguration of robot ini file!",
                             "35 Robot Ini file not complete", CONFIG_NO_PROTOCOL);
    }
    int cycleTime = 0;
    QueryAttribute(bus, "CycleTimeMS", cycleTime);
    if (cycleTime < 1) {
        return ConfigFailure("RobotMaster: attribute CycleTimeMS not found in line BusConfiguration of robot ini file!",
                             "36 Robot Ini file not complete", CONFIG_NO_CYCLE_TIME);
    }
    m_CycleTimeMS = cycleTime;
    m_Timer->m_Period = static_cast<std::int64_t>(cycleTime) * 1'000'000;

    int timingMode = 0;
    QueryAttribute(bus, "TimingMode", timingMode);
    m_TimingMode = timingMode == 1 || timingMode == 2 ? timingMode : 0;
    UpdateTimingMode();

    if (char const* precise = bus->Attribute("PreciseTiming")) {
        std::string const text = StringUtils::ToLower(precise);
        m_PreciseTiming = text == "true" || text == "1";
        if (m_PreciseTiming) {
            LogInfo("RobotMaster: Using precise timing. Warning, this can cause heavy CPU load.");
        }
    }

    XMLElement const* kinematic = robot->FirstChildElement("Kinematic");
    if (kinematic == nullptr) {
        return ConfigFailure("RobotMaster: line Kinematic not found in robot ini file!",
                             "37 Robot Ini file not complete", CONFIG_NO_KINEMATIC);
    }
    if (char const* kinematicType = kinematic->Attribute("Type")) {
        m_KinematicType = kinematicType;
    } else {
        return ConfigFailure("RobotMaster: attribute \"Type\" not found in line \"Kinematic\" of robot ini file!",
                             "38 Robot Ini file not complete", CONFIG_NO_KINEMATIC_TYPE);
    }

    // Brake.
    m_BrakeDOut = -1;
    if (XMLElement const* brake = robot->FirstChildElement("Brake")) {
        bool active = false;
        if (!QueryAttribute(brake, "Active", active)) {
            Log::addError("RobotMaster: attribute \"Active\" not found in line \"Brake\" of robot ini file!");
        } else if (!active) {
            LogInfo("RobotMaster: Brake NOT activated.");
        } else {
            QueryAttribute(brake, "DelayMS", m_BrakeDelayMS);
            int channel = -1;
            QueryAttribute(brake, "DOutChannel", channel);
            if (channel >= 0) {
                m_BrakeDOut = channel;
                Log::instance().addInternal(Logging::INFO, "RobotMaster: Brake activated on DOut %d with delay %d ms",
                                            channel + 1, m_BrakeDelayMS);
            } else {
                Log::addError("RobotMaster: Brake NOT activated! Attribute \"DOutChannel\" not found in line \"Brake\" "
                              "of robot ini file!");
            }
        }
    } else {
        Log::addWarn("RobotMaster: line \"Brake\" not found in robot ini file!");
    }

    // Emergency-stop input.
    if (XMLElement const* eStop = robot->FirstChildElement("EStopMonitoring")) {
        int channel = m_EStopDIn;
        if (QueryAttribute(eStop, "DInChannel", channel)) {
            if (IsChannel(channel)) {
                m_EStopDIn = channel;
                Log::instance().addInternal(Logging::INFO, "RobotMaster: EStop monitoring enabled, using DIn %d",
                                            channel + 1);
            } else {
                m_EStopDIn = -1;
            }
        }
    } else {
        m_EStopDIn = -1;
    }
    m_EStopInput = EStopInput(m_EStopDIn, m_Simulation);

    // The controller's own line.
    m_DebugMode = false;
    XMLElement const* own = robot->FirstChildElement("Corvane");
    if (own == nullptr) {
        own = robot->FirstChildElement("Pelmark");
    }
    if (own == nullptr) {
        Log::addWarn("RobotMaster: line \"Corvane\" not found in robot ini file!");
    } else {
        bool debug = false;
        if (QueryAttribute(own, "DebugMode", debug)) {
            m_DebugMode = debug;
        } else {
            WarnMissingAttribute("DebugMode", "Corvane");
        }
        if (char const* port = own->Attribute("DisplayPort")) {
            m_DisplayPort = port;
        } else {
            WarnMissingAttribute("DisplayPort", "Corvane");
        }
        if (own->Attribute("JogBias") != nullptr) {
            int bias = 0;
            if (QueryAttribute(own, "JogBias", bias)) {
                m_JogBias = bias;
            } else {
                Log::addWarn("RobotMaster: Could not parse JogBias value");
            }
        }
        if (char const* button = own->Attribute("FunctionButtonRefAll")) {
            m_FunctionButtonRefAll = button;
            Log::instance().addInternal(Logging::INFO, "RobotMaster: FunctionButtonRefAll set to: %s", button);
        } else {
            Log::addWarn("RobotMaster: attribute \"FunctionButtonRefAll\" (refall, settozero, alignmotors)  not found "
                         "in line \"Corvane\" of robot ini file. Preset: refall.");
        }
        m_IgnoreConsistencyCheck = false;
        bool ignore = false;
        if (QueryAttribute(own, "IgnoreConsistencyCheck", ignore)) {
            m_IgnoreConsistencyCheck = ignore;
            LogInfo(ignore ? "RobotMaster: flagIgnoreConsistencyCheck set to true"
                           : "RobotMaster: flagIgnoreConsistencyCheck set to false");
        } else {
            Log::addWarn("RobotMaster: attribute \"IgnoreConsistencyCheck\" (true, false) not found in line "
                         "\"Corvane\" of robot ini file! Preset: false");
        }
        m_MainIPO.SetIgnoreConsistencyCheck(m_IgnoreConsistencyCheck);
    }

    // Path generation.
    bool optimize = true;
    int slicing = 50;
    if (XMLElement const* path = robot->FirstChildElement("PathGeneration")) {
        if (!QueryAttribute(path, "Optimize", optimize)) {
            WarnMissingAttribute("Optimize", "PathGeneration");
        }
        if (!QueryAttribute(path, "SlicingMS", slicing)) {
            WarnMissingAttribute("SlicingMS", "PathGeneration");
        }
        if (!QueryAttribute(path, "LookAhead", m_LookAhead)) {
            WarnMissingAttribute("LookAhead", "PathGeneration");
        }
        if (char const* generator = path->Attribute("GeneratorType")) {
            m_PathGenType =
                std::string(generator) == "02Linear" ? Programs::PATHGEN_02LINEAR : Programs::PATHGEN_01JOINT;
        } else {
            WarnMissingAttribute("GeneratorType", "PathGeneration");
        }
        if (!QueryAttribute(path, "SmoothDistCart", m_SmoothDistCart)) {
            WarnMissingAttribute("SmoothDistCart", "PathGeneration");
        }
        if (!QueryAttribute(path, "SmoothDistJoint", m_SmoothDistJoint)) {
            WarnMissingAttribute("SmoothDistJoint", "PathGeneration");
        }
    } else {
        Log::addWarn("RobotMaster: line \"PathGeneration\" not found in robot ini file!");
    }
    StateSingleton::m_Instance.m_PathOptimize = optimize;
    StateSingleton::m_Instance.m_PathSlicingMS = slicing;

    // Jog velocities.
    float jogCart = 200.0F;
    float jogOri = 45.0F;
    float jogJoint = 1.0F;
    if (XMLElement const* velocities = robot->FirstChildElement("Velocities")) {
        if (!QueryAttribute(velocities, "JogCart", jogCart)) {
            WarnMissingAttribute("JogCart", "Velocities");
        }
        if (!QueryAttribute(velocities, "JogOri", jogOri)) {
            WarnMissingAttribute("JogOri", "Velocities");
        }
        if (!QueryAttribute(velocities, "JogJoint", jogJoint)) {
            WarnMissingAttribute("JogJoint", "Velocities");
        }
    } else {
        Log::addWarn("RobotMaster: line \"Velocities\" not found in robot file! Using default jog velocities.");
    }
    std::fill_n(m_JogCartVelocity, 3, jogCart);
    std::fill_n(m_JogOriVelocity, 3, jogOri);
    m_JogJointVelocity = jogJoint;
    Log::instance().addInternal(Logging::INFO, "RobotMaster: JogVelocities: JogCart=%.2f, JogOri=%.2f, JogJoint=%.2f",
                                static_cast<double>(jogCart), static_cast<double>(jogOri),
                                static_cast<double>(jogJoint));

    // Jog ramps.
    if (XMLElement const* ramps = robot->FirstChildElement("AccelerationJog")) {
        struct RampAttribute {
            char const* name;
            float* target;
        };
        RampAttribute const attributes[] = {
            {"AccelJogJointDegPerSec2", &m_AccelJogJoint},  {"FastDecelJogJointDegPerSec2", &m_FastDecelJogJoint},
            {"AccelJogCartMMPerSec2", &m_AccelJogCartMM},   {"FastDecelJogCartMMPerSec2", &m_FastDecelJogCartMM},
            {"AccelJogCartDegPerSec2", &m_AccelJogCartDeg}, {"FastDecelJogCartDegPerSec2", &m_FastDecelJogCartDeg},
        };
        for (auto const& attribute : attributes) {
            if (!QueryAttribute(ramps, attribute.name, *attribute.target)) {
                WarnMissingAttribute(attribute.name, "AccelerationJog");
            }
        }
        std::fill_n(m_JogJointAccel, 9, m_AccelJogJoint);
        std::fill_n(m_JogJointDecel, 9, m_FastDecelJogJoint);
        char const* const accelNames[9] = {"AJJA0", "AJJA1", "AJJA2", "AJJA3", "AJJA4",
                                           "AJJA5", "AJJE0", "AJJE1", "AJJE2"};
        char const* const decelNames[9] = {"DJJA0", "DJJA1", "DJJA2", "DJJA3", "DJJA4",
                                           "DJJA5", "DJJE0", "DJJE1", "DJJE2"};
        for (std::size_t j = 0; j < 9; ++j) {
            QueryAttribute(ramps, accelNames[j], m_JogJointAccel[j]);
            QueryAttribute(ramps, decelNames[j], m_JogJointDecel[j]);
        }
        bool active = false;
        if (QueryAttribute(ramps, "Active", active)) {
            m_JogAccelActive = active;
        } else {
            WarnMissingAttribute("Active", "AccelerationJog");
        }
        if (m_JogAccelActive) {
            Log::instance().addInternal(
                Logging::INFO,
                "RobotMaster: JogAccelerations/FastDecay: Active=%d Joint=%.2f/%.2f [deg/s2], Cart=%.2f/%.2f [mm/s2], "
                "CartOri=%.2f/%.2f [deg/s2]",
                1, static_cast<double>(m_AccelJogJoint), static_cast<double>(m_FastDecelJogJoint),
                static_cast<double>(m_AccelJogCartMM), static_cast<double>(m_FastDecelJogCartMM),
                static_cast<double>(m_AccelJogCartDeg), static_cast<double>(m_FastDecelJogCartDeg));
        }
    } else {
        Log::addWarn("RobotMaster: line \"AccelerationJog\" not found in robot file! Using default mechanism.");
    }

    // Zero torque.
    if (XMLElement const* zeroTorque = robot->FirstChildElement("ZeroTorque")) {
        bool any = false;
        for (std::size_t j = 0; j < 16; ++j) {
            char name[8];
            std::snprintf(name, sizeof(name), "A%zu", j + 1);
            char const* text = zeroTorque->Attribute(name);
            m_ZeroTorqueJoints[j] = text != nullptr && StringUtils::ToLower(text) == "true";
            any = any || m_ZeroTorqueJoints[j];
        }
        if (!any) {
            LogInfo("RobotMaster: Zero Torque not enabled for any joint");
        } else {
            std::string line = "RobotMaster: Zero Torque mode enabled for joints:";
            for (std::size_t j = 0; j < 9; ++j) {
                line += m_ZeroTorqueJoints[j] ? " 1" : " 0";
            }
            LogInfo(line);
        }
    } else {
        Log::addWarn("RobotMaster: line \"ZeroTorque\" not found in robot file! Disabling Zero Torque mode.");
    }

    // Variable joint lengths of the gantries.
    if (XMLElement const* variable = robot->FirstChildElement("VariableJoints")) {
        if (m_KinematicType == "Cartesian2AxisLine") {
            QueryAttribute(variable, "LengthX0", m_VariableJointLengths[0]);
            QueryAttribute(variable, "LengthZ2", m_VariableJointLengths[2]);
        } else if (m_KinematicType == "Cartesian2AxisPlane") {
            QueryAttribute(variable, "LengthX0", m_VariableJointLengths[0]);
            QueryAttribute(variable, "LengthY0", m_VariableJointLengths[1]);
        } else if (m_KinematicType == "Cartesian3Axis" || m_KinematicType == "Cartesian") {
            QueryAttribute(variable, "LengthX0", m_VariableJointLengths[0]);
            QueryAttribute(variable, "LengthY0", m_VariableJointLengths[1]);
            QueryAttribute(variable, "LengthZ3", m_VariableJointLengths[2]);
        }
    }
    return CONFIG_OK;
}

void RobotMaster::UpdateTimingMode()
{
    if (m_TimingMode == 0) {
        m_TimingMode = m_ProtocolType.compare(0, 7, "CANopen") == 0 ? 1 : 2;
    }
    if (m_TimingMode == 1 || m_TimingMode == 2) {
        Log::instance().addInternal(Logging::INFO, "RobotMaster: Timing mode: Mode %d", m_TimingMode);
        return;
    }
    Log::addError("RobotMaster: Timing mode: unknown mode");
    SetSeriousFailure("00 invalid timing");
}

void RobotMaster::UpdateConfigurationFile()
{
    using tinyxml2::XMLElement;
    std::lock_guard<std::mutex> writer(m_RobotFileLock);
    if (!m_Kinematic) {
        return;
    }
    tinyxml2::XMLDocument document;
    if (document.LoadFile(m_RobotFilePath.c_str()) != tinyxml2::XML_SUCCESS) {
        Log::addError("RobotMaster: Updating robot configuration: Could not parse configuration file correctly: " +
                      m_RobotFilePath);
        return;
    }
    XMLElement* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        Log::addError("RobotMaster: line Robot not found in robot configuration file, not updating configuration!");
        return;
    }
    m_Kinematic->UpdateConfigurationFile(&document, robot);

    XMLElement* brake = robot->FirstChildElement("Brake");
    if (brake == nullptr) {
        brake = robot->InsertNewChildElement("Brake");
    }
    brake->SetAttribute("Active", m_BrakeDOut < 0 ? "False" : "True");
    brake->SetAttribute("DOutChannel", m_BrakeDOut);
    brake->SetAttribute("DelayMS", m_BrakeDelayMS);

    XMLElement* eStop = robot->FirstChildElement("EStopMonitoring");
    if (eStop == nullptr) {
        eStop = document.NewElement("EStopMonitoring");
        robot->InsertAfterChild(brake, eStop);
    }
    eStop->SetAttribute("DInChannel", m_EStopDIn);

    XMLElement* limits = robot->FirstChildElement("SoftwareMinMax");
    if (limits == nullptr) {
        limits = robot->InsertNewChildElement("SoftwareMinMax");
    }
    Kinematic::LimitArray minMax{};
    m_Kinematic->GetMinMaxValues(minMax);
    int const joints = std::min(m_Kinematic->jointCount, 6);
    for (int j = 0; j < joints; ++j) {
        char minName[16];
        char maxName[16];
        std::snprintf(minName, sizeof(minName), "A%dMin", j + 1);
        std::snprintf(maxName, sizeof(maxName), "A%dMax", j + 1);
        limits->SetAttribute(minName, minMax[static_cast<std::size_t>(j)][0]);
        limits->SetAttribute(maxName, minMax[static_cast<std::size_t>(j)][1]);
    }

    if (XMLElement* variable = robot->FirstChildElement("VariableJoints")) {
        Kinematic::RobotKinematic* k = m_Kinematic.get();
        if (dynamic_cast<Kinematic::RobotKinematicCartesian2AxisLine*>(k) != nullptr) {
            variable->SetAttribute("LengthX0", m_VariableJointLengths[0]);
            variable->SetAttribute("LengthZ2", m_VariableJointLengths[2]);
        } else if (dynamic_cast<Kinematic::RobotKinematicCartesian2AxisPlane*>(k) != nullptr) {
            variable->SetAttribute("LengthX0", m_VariableJointLengths[0]);
            variable->SetAttribute("LengthY0", m_VariableJointLengths[1]);
        } else if (dynamic_cast<Kinematic::RobotKinematicCartesian3Axis*>(k) != nullptr) {
            variable->SetAttribute("LengthX0", m_VariableJointLengths[0]);
            variable->SetAttribute("LengthY0", m_VariableJointLengths[1]);
            variable->SetAttribute("LengthZ3", m_VariableJointLengths[2]);
        }
    }

    if (!Kinematic::RobotKinematic::SaveConfigurationFile(document, m_RobotFilePath)) {
        return;
    }
    ::sync();
    Log::instance().addInternal(Logging::INFO, "RobotMaster: robot configuration file %s updated", m_RobotFilePath);
}

void RobotMaster::QueueUpdateRobotFile() { UpdateConfigurationFile(); }

void RobotMaster::UpdateConfiguration()
{
    std::time_t const now = std::time(nullptr);
    if (m_RobotFileSaveFirstRequest != 0 &&
        (now - m_RobotFileSaveFirstRequest > m_RobotFileSaveDelayFirst ||
         now - m_RobotFileSaveLastRequest > m_RobotFileSaveDelayLatest)) {
        UpdateConfigurationFile();
        m_RobotFileSaveFirstRequest = 0;
        m_RobotFileSaveLastRequest = 0;
    }
}

// --- Interpolator access ----------------------------------------------------------------------

bool RobotMaster::IsRunning(IPO const& ipo) { return ipo.IsRunning(); }

int RobotMaster::CurrentCommand(IPO const& ipo) { return ipo.getCurrentCommand(); }

IPO::StepResult RobotMaster::InterpolatorStep(IPO& ipo, DataTypes::RobotState& state)
{
    IPO::StepResult const result = ipo.GetNextPosition(m_CycleTimeMS, m_Override, &state);
    // Another thread changing the programs held the interpreter: nothing
    // was written, and the cycle counts the step as skipped.
    if (result.status == IPO::StepStatus::Skipped) {
        m_SkippedInterpreterSteps.fetch_add(1, std::memory_order_relaxed);
    }
    return result;
}

// --- Control cycle ------------------------------------------------------------------------------

void RobotMaster::tick()
{
    try {
        if (!StepOperationState()) {
            return;
        }
        std::chrono::steady_clock::time_point const t0 = m_Services.clock();
        {
            std::lock_guard<std::recursive_mutex> work(m_WorkLock);
            Guarded([this, t0] {
                ApplyPendingRequests();
                if (m_HoldHardware.load() > 0) {
                    return;
                }
                RunCycleSteps(t0);
                StepAppVariables();
            });
            Guarded([this] { StepStatistics(); });
            Guarded([this] { Publish(); });
            auto const busy = std::chrono::duration_cast<std::chrono::microseconds>(m_Services.clock() - t0);
            m_CycleBusyTimeSum += static_cast<float>(busy.count());
        }
    } catch (std::exception const& e) {
        ReportLoopException(e.what());
    } catch (...) {
        ReportLoopException("unknown exception");
    }
}

void RobotMaster::ReportLoopException(char const* what)
{
    Log::instance().addInternal(Logging::ERROR, "ROBOTMASTER LOOP EXCEPTION: %s", what);
    std::cout << "Error in Main Loop: " << what << std::endl;
}

template <typename Steps> void RobotMaster::Guarded(Steps&& steps)
{
    try {
        steps();
    } catch (std::exception const& e) {
        ReportLoopException(e.what());
    } catch (...) {
        ReportLoopException("unknown exception");
    }
}

void RobotMaster::RunCycleSteps(std::chrono::steady_clock::time_point t0)
{
    // Steps 3 to 34; an exception ends them (tick reports it) and the cycle
    // goes on with the app variables.
    try {
        StepHardwareExchange();
        StepZeroTorqueFollow();
        StepTcpPose();
        StepPositionLog(t0);
        StepProgramFields();
        CheckJogValues();
        CheckRunStateChanged();
        StepPositionVariable();
        StepSyncAndOverride();
        OpMode const mode = StepOperationModes();
        StepReferenceAll();
        StepReferencingWithProgram();
        StepDelayedBrakeRelease(t0);
        StepErrorTextChange();
        bool const referenced = StepReferencedForCartesianJog();
        if (StepHardwareErrorReaction() == StepOutcome::Continue && StepBrakeCheck() == StepOutcome::Continue &&
            mode != OpMode::NoMotion) {
            StepMotionSource(referenced, mode);
        }
        StepLogicProgram();
        StepTool();
        StepPLCOutputs();
        StepDigitalGripper();
        StepDigitalIO();
        StepConnectionCounter();
        StepEStopEdge();
        StepPLCInputs();
        StepPLCTriggers();
        StepSetPointsReadBack();
        StepHardwareValues();
        StepCartesianSpeed();
    } catch (std::exception const& e) {
        ReportLoopException(e.what());
    } catch (...) {
        ReportLoopException("unknown exception");
    }
}

bool RobotMaster::StepOperationState()
{
    int const mode = StateSingleton::m_Instance.m_OperationMode.load();
    if (mode == 1) {
        if (m_Protocol->GetConnectionStatus()) {
            m_Protocol->Disconnect();
        }
        return false;
    }
    return mode == 0;
}

void RobotMaster::ApplyPendingRequests()
{
    if (m_DOutErrorResetRequested.exchange(false)) {
        DOutResetOnError(false);
    }
}

void RobotMaster::StepHardwareExchange()
{
    m_State.kinematicState = 0;
    m_Protocol->SetJoints(m_State);
    m_Protocol->GetJoints(&m_State);
}

void RobotMaster::StepZeroTorqueFollow()
{
    if (!m_ZeroTorqueMode) {
        return;
    }
    bool followed = false;
    // Only the nine joints of the state can follow; higher bits name tool
    // and platform axes, which have no set-point here.
    for (std::size_t j = 0; j < 9; ++j) {
        if (!m_ZeroTorqueJoints[j]) {
            continue;
        }
        if (j >= 6) {
            int const e = static_cast<int>(j) - 6;
            if (e < m_Protocol->GetExternalAxisCount() &&
                m_Protocol->GetExternalAxis(static_cast<unsigned>(e))->m_Mode.load() ==
                    Hardware::AxisModule::AxisMode::Velocity) {
                continue;
            }
        }
        m_State.jointSetPoints[j] = m_State.jointPositions[j];
        followed = true;
    }
    if (followed) {
        try {
            m_Kinematic->SetJoints(JointsOf(m_State.jointSetPoints), false);
        } catch (std::exception const&) {
            // The model keeps its position; the set-points follow anyway.
        }
    }
}

void RobotMaster::StepTcpPose()
{
    m_Kinematic->GetPosition(m_State);
    m_State.UpdateABC();
}

void RobotMaster::StepPositionLog(std::chrono::steady_clock::time_point t0)
{
    if (!m_PositionLogging) {
        if (m_PositionLogSession != 0 && m_Writer->ClosePositionLog()) {
            m_PositionLogSession = 0;
        }
        return;
    }
    std::uint64_t const request = m_PositionLogRequest.load();
    if (m_PositionLogSession != request) {
        if (!m_Writer->OpenPositionLog()) {
            return; // the writer is behind; the next cycle opens
        }
        m_PositionLogSession = request;
        m_PositionLogStartTime = t0;
    }
    auto const micros = std::chrono::duration_cast<std::chrono::microseconds>(t0 - m_PositionLogStartTime).count();
    CycleWriter::PositionRecord record{};
    record[0] = static_cast<double>(micros) * 1e-6;
    record[1] = m_State.tcp(0, 3);
    record[2] = m_State.tcp(1, 3);
    record[3] = m_State.tcp(2, 3);
    record[4] = m_State.A;
    record[5] = m_State.B;
    record[6] = m_State.C;
    for (std::size_t j = 0; j < 6; ++j) {
        record[7 + 2 * j] = m_State.jointSetPoints[j];
        record[8 + 2 * j] = m_State.jointPositions[j];
    }
    m_Writer->PushPosition(record);
}

void RobotMaster::StepProgramFields()
{
    // Copied only when it changed: the string keeps its storage.
    m_MainIPO.CopyMainProgramFile(m_State.programFile);
    int const command = CurrentCommand(m_MainIPO);
    m_State.programCommand = command;
    m_State.programCommandCount = m_MainIPO.getActiveProgramCommandCount();
    m_State.programRunState = IsRunning(m_MainIPO) ? 1 : command >= 0 ? 2 : 0;
}

void RobotMaster::CheckRunStateChanged()
{
    IPO::RunState const state = m_MainIPO.GetRunState();
    IPO::RunState const last = m_LastMainRunState.load();
    if (state == last) {
        return;
    }
    if (state == IPO::PAUSED && last == IPO::RUNNING) {
        PauseProgram(IPO::PROGRAM);
    }
    m_LastMainRunState = state;
}

void RobotMaster::StepPositionVariable()
{
    m_ProgramMemory.SetVariablePos("#position", m_State, true, Programs::STORE_ALL);
}

void RobotMaster::StepSyncAndOverride()
{
    m_Protocol->SendSync();
    m_State.override = m_Override;
}

OpMode RobotMaster::StepOperationModes() { return m_OperationModes.Update(m_State.digitalInputs); }

OperationModeSelector::Actions RobotMaster::OperationModeActions()
{
    OperationModeSelector::Actions actions;
    actions.disableVelocityLimit = [this] {
        m_MainIPO.VelocityLimitDisable();
        m_MoveToIPO.VelocityLimitDisable();
    };
    actions.setVelocityLimit = [this](float limit) {
        m_MainIPO.SetVelocityLimit(limit);
        m_MoveToIPO.SetVelocityLimit(limit);
    };
    actions.referencing = [this] { return m_ReferenceAll.IsActive() || m_Protocol->IsReferencing(); };
    actions.reset = [this] { Reset(); };
    return actions;
}

void RobotMaster::StepReferenceAll() { m_ReferenceAll.Step(); }

void RobotMaster::StepReferencingWithProgram()
{
    if (m_ReferencingWithProgram.IsRunning()) {
        m_ReferencingWithProgram.Run();
    }
}

void RobotMaster::StepDelayedBrakeRelease(std::chrono::steady_clock::time_point t0)
{
    if (!m_BrakeReleasePending) {
        return;
    }
    if (t0 - m_BrakeReleaseRequestTime.load() > std::chrono::milliseconds(m_BrakeDelayMS) &&
        AllowsEnabledTime(m_State.errorText)) {
        SetBrake(true, true);
        m_BrakeReleasePending = false;
    }
}

void RobotMaster::StepErrorTextChange()
{
    bool const referencing = m_ReferenceAll.IsActive() || m_Protocol->IsReferencing();
    if (m_ErrorTextJudge.Judge(m_State.errorText, m_State.lastErrorText, referencing) !=
        ErrorTextJudge::Verdict::Error) {
        return;
    }
    DOutResetOnError(true);
    m_ReferenceAll.Abandon();
    Log::instance().addInternal(Logging::INFO, "RobotMaster: Resetting DOuts on error (main loop), error state: %s",
                                m_State.errorText);
}

bool RobotMaster::StepReferencedForCartesianJog()
{
    if (!m_Protocol->GetConnectionStatus()) {
        return true;
    }
    return m_Protocol->m_ReferencingMandatory ? m_Protocol->IsReferenced() : true;
}

RobotMaster::StepOutcome RobotMaster::StepHardwareErrorReaction()
{
    if (m_DebugMode || AllowsMotion(m_State.errorText)) {
        return StepOutcome::Continue;
    }
    std::string const text = "Hardware error " + m_State.errorText;
    if (IsRunning(m_MainIPO)) {
        m_MainIPO.ErrorState(IPO::ERROR, true, text);
        ResetVelocities();
    }
    if (IsRunning(m_MoveToIPO)) {
        m_MoveToIPO.Stop(IPO::ERROR, text);
        m_MoveToIPO.DeleteAll();
    }
    m_State.kinematicState = KINEMATIC_STATE_HARDWARE_ERROR;
    ResetVelocities();
    return StepOutcome::SkipMotion;
}

RobotMaster::StepOutcome RobotMaster::StepBrakeCheck()
{
    if (!IsChannel(m_BrakeDOut) || OutputHigh(m_BrakeDOut)) {
        return StepOutcome::Continue;
    }
    if (m_MainIPO.GetRunState() == IPO::RUNNING) {
        m_MainIPO.ErrorState(IPO::ERROR, false, "Brake active");
        ResetVelocities();
    }
    if (IsRunning(m_MoveToIPO)) {
        m_MoveToIPO.Stop(IPO::ERROR, "Brake active");
        m_MoveToIPO.DeleteAll();
    }
    m_State.kinematicState = KINEMATIC_STATE_BRAKE;
    ResetVelocities();
    return StepOutcome::SkipMotion;
}

void RobotMaster::RefuseJog(char const* text)
{
    if (m_JogRefusedShown || !JogWatchdog::IsRequested(JogValues())) {
        return;
    }
    StateSingleton::DisplayAndServerSetMessage(text);
    m_JogRefusedShown = true;
}

void RobotMaster::StepMotionSource(bool referenced, OpMode mode)
{
    bool const running = IsRunning(m_MainIPO);
    int const command = CurrentCommand(m_MainIPO);
    if (running || command >= 0) {
        if (m_MoveToIPO.IsProgramLoaded()) {
            m_MoveToIPO.DeleteAll();
        }
        if (running) {
            RefuseJog("Cannot jog while program is running");
            StepInterpolator(m_MainIPO);
        } else {
            RefuseJog("Cannot jog while program is paused");
        }
        return;
    }
    if (IsRunning(m_MoveToIPO)) {
        RefuseJog("Cannot jog while moving to position");
        StepInterpolator(m_MoveToIPO);
        return;
    }
    m_JogRefusedShown = false;
    switch (m_MotionType.load()) {
    case ROBOT_JOINT:
        JogJoints(mode);
        break;
    case ROBOT_CART_BASE:
        if (referenced) {
            JogCartesian(false, mode);
        }
        break;
    case ROBOT_CART_TOOL:
        if (referenced) {
            JogCartesian(true, mode);
        }
        break;
    default:
        break;
    }
}

void RobotMaster::StepInterpolator(IPO& ipo)
{
    m_State.gripperValues[0] = -1.0F;
    IPO::StepResult const result = InterpolatorStep(ipo, m_State);
    bool const wrote = result.status == IPO::StepStatus::Ran;
    try {
        if (wrote && !result.cartesian) {
            m_Kinematic->SetJoints(JointsOf(m_State.jointSetPoints), true);
        } else if (wrote) {
            Kinematic::JointArray joints = JointsOf(m_State.jointSetPoints);
            m_Kinematic->SetPosition(m_State.tcp, joints);
        }
        if (m_State.gripperValues[0] >= 0.0F) {
            m_Kinematic->tool.SetTargetValue(m_State.gripperValues[0]);
        }
        m_State.kinematicState = 0;
    } catch (Kinematic::KinematicException const& e) {
        m_State.kinematicState = e.GetErrorCode();
        ResetVelocities();
        ipo.Stop(IPO::ERROR, std::string("Kinematic error: ") + e.what());
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Error during IPO motion: %s", e.what());
        m_State.kinematicState = -1;
        ResetVelocities();
        ipo.Stop(IPO::ERROR, std::string("Kinematic error: ") + e.what());
    }
}

void RobotMaster::StepLogicProgram()
{
    m_LogicState = m_State;
    if (!IsRunning(m_LogicIPO)) {
        return;
    }
    InterpolatorStep(m_LogicIPO, m_LogicState);
    std::copy(std::begin(m_LogicState.digitalOutputs), std::end(m_LogicState.digitalOutputs),
              std::begin(m_State.digitalOutputs));
    std::copy(std::begin(m_LogicState.globalSignals), std::end(m_LogicState.globalSignals),
              std::begin(m_State.globalSignals));
}

void RobotMaster::StepTool()
{
    Tool& tool = m_Kinematic->tool;
    tool.Update();
    m_State.gripperValues[0] = tool.GetJoint();
    m_State.toolPositions[0] = tool.GetHWPosition();
}

PLCInterface::Channels RobotMaster::PLCChannels() const
{
    StateSingleton::PLCInterface const& plc = StateSingleton::m_Instance.m_PLCInterface;
    PLCInterface::Channels channels;
    channels.active = plc.Active;
    channels.enable = plc.EnableNumber;
    channels.play = plc.PlayNumber;
    channels.pause = plc.PauseNumber;
    channels.reference = plc.RequestReferenceNumber;
    channels.shutdown = plc.ShutdownNumber;
    channels.altStart = plc.AltStartNumber;
    channels.altStop = plc.AltStopNumber;
    channels.noFault = plc.NoFaultNumber;
    channels.fault = plc.FaultNumber;
    channels.programRunning = plc.ProgramRunningNumber;
    channels.programNotRunning = plc.ProgramNotRunningNumber;
    channels.robotIsReferenced = plc.RobotIsReferenced;
    return channels;
}

void RobotMaster::StepPLCOutputs()
{
    PLCInterface::Channels const channels = PLCChannels();
    if (!channels.active) {
        return;
    }
    PLCInterface::Status status;
    status.errorText = &m_State.errorText;
    status.eStopMonitored = m_EStopInput.IsMonitored();
    status.eStopInputHigh = m_EStopInput.IsInputHigh();
    status.simulation = m_Simulation;
    status.programRunning = IsRunning(m_MainIPO);
    status.referenced = m_Protocol->IsReferenced();
    PLCInterface::WriteStatusOutputs(channels, status, m_State.digitalOutputs);
}

void RobotMaster::StepDigitalGripper()
{
    Tool const& tool = m_Kinematic->tool;
    if (tool.protocol != "digital") {
        return;
    }
    if (IsChannel(tool.channelEnable)) {
        m_State.digitalOutputs[tool.channelEnable] = true;
    }
    if (IsChannel(tool.channelOpenClose)) {
        m_State.digitalOutputs[tool.channelOpenClose] = m_State.gripperValues[0] > 50.0F;
    }
}

void RobotMaster::StepDigitalIO()
{
    std::array<bool, 64> outputs{};
    std::copy_n(m_State.digitalOutputs, 64, outputs.begin());
    m_Protocol->SetDigitalOutputs(outputs);
    std::array<bool, 64> inputs{};
    m_Protocol->GetDigitalInputs(inputs);
    std::copy(inputs.begin(), inputs.end(), m_State.digitalInputs);
}

void RobotMaster::StepConnectionCounter()
{
    if (m_ConnectedCycles <= 1 && m_Protocol->GetConnectionStatus()) {
        ++m_ConnectedCycles;
    }
}

void RobotMaster::StepEStopEdge()
{
    if (m_EStopInput.Update(m_State.digitalInputs) == EStopInput::Edge::Pressed) {
        DOutResetOnError(true);
    }
}

void RobotMaster::StepPLCInputs()
{
    m_PLCInterface.ProcessInputs(PLCChannels(), m_State.digitalInputs, m_EStopInput.IsDetected(), m_ConnectedCycles);
}

void RobotMaster::StepPLCTriggers()
{
    std::lock_guard<std::mutex> const triggers(m_PLCTriggerLock);
    m_PLCInterface.ScanTriggers(m_PLCTriggers, m_PLCTriggerCount, m_State.digitalInputs, m_State.globalSignals);
}

void RobotMaster::StepSetPointsReadBack()
{
    Kinematic::JointArray joints;
    m_Kinematic->GetJoints(joints);
    std::copy(joints.begin(), joints.end(), m_State.jointSetPoints);
}

void RobotMaster::StepHardwareValues()
{
    m_State.errorText = m_Protocol->GetErrorShort();
    m_EStopInput.AddRMErrorCodes(m_State.errorText);
    m_State.supplyVoltage = m_Protocol->m_SupplyVoltage;
    m_State.currentTotal = m_Protocol->m_CurrentTotal;
    m_State.eStop = m_Protocol->m_EStopBits;
    Hardware::HardwareProtocol::ErrorCodes codes{};
    m_Protocol->GetErrorCodes(codes);
    std::copy(codes.begin(), codes.end(), m_State.errorCodes);
    std::array<float, 16> board{};
    std::array<float, 16> motor{};
    m_Protocol->GetTemperatures(board, motor);
    std::copy(board.begin(), board.end(), m_State.boardTemperatures);
    std::copy(motor.begin(), motor.end(), m_State.motorTemperatures);
    std::array<int, 16> currents{};
    m_Protocol->GetCurrents(currents);
    std::copy(currents.begin(), currents.end(), m_State.currents);
    std::array<bool, 16> referenced{};
    std::copy_n(m_State.referenced, 16, referenced.begin());
    bool all = m_State.allReferenced;
    m_Protocol->GetReferenceStatus(referenced, all);
    std::copy(referenced.begin(), referenced.end(), m_State.referenced);
    m_State.allReferenced = all;
}

void RobotMaster::StepCartesianSpeed()
{
    float const position[3] = {m_State.tcp(0, 3), m_State.tcp(1, 3), m_State.tcp(2, 3)};
    float const dx = position[0] - m_LastTcpPosition[0];
    float const dy = position[1] - m_LastTcpPosition[1];
    float const dz = position[2] - m_LastTcpPosition[2];
    float const speed = std::sqrt(dx * dx + dy * dy + dz * dz) * 1000.0F / static_cast<float>(m_CycleTimeMS);
    m_CartSpeed = speed;
    m_State.cartSpeed = speed;
    std::copy_n(position, 3, m_LastTcpPosition);
}

void RobotMaster::StepAppVariables() { m_Services.updateProgramMemory(m_ProgramMemory); }

void RobotMaster::StepStatistics()
{
    if (++m_StatisticsCycleCounter <= 49) {
        return;
    }
    m_StatisticsCycleCounter = 0;
    std::chrono::steady_clock::time_point const now = m_Services.clock();
    std::chrono::nanoseconds const delta = now - m_StatisticsTime;
    m_StatisticsTime = now;
    if (delta > std::chrono::nanoseconds(49'999'999'999)) {
        return;
    }
    m_CycleLoad = m_CycleBusyTimeSum / (50000.0F * static_cast<float>(m_CycleTimeMS));
    m_CycleBusyTimeSum = 0.0F;
    // The temperature read after the previous run; the writer thread reads
    // the next one.
    m_State.cpuTemperature = m_Writer->CpuTemperature();
    m_Writer->RequestCpuTemperature();
    int const ms = static_cast<int>(delta.count() / 1'000'000);
    StateSingleton& state = StateSingleton::m_Instance;
    state.IncreaseSystemVariables(StateSingleton::UpTimeComplete, ms);
    if (!AllowsEnabledTime(m_State.errorText)) {
        return;
    }
    state.IncreaseSystemVariables(StateSingleton::UpTimeEnabled, ms);
    JointDirectionTracker::Result const sample = m_DirectionTracker.Sample(m_State.jointSetPoints);
    for (int j = 0; j < JointDirectionTracker::JOINTS; ++j) {
        if (sample.reversed[static_cast<std::size_t>(j)]) {
            state.IncreaseSystemVariables(static_cast<StateSingleton::SystemVar>(StateSingleton::JointDirChangesJ1 + j),
                                          1);
        }
    }
    if (sample.moved > 0.1) {
        state.IncreaseSystemVariables(StateSingleton::UpTimeMotion, ms);
    }
}

void RobotMaster::Publish()
{
    std::unique_lock<std::shared_mutex> lock(m_StateLock);
    m_PublishedState = m_State;
    m_StateChanged.notify_all();
}

void RobotMaster::UpdateRobotState(DataTypes::RobotState& out) const
{
    std::shared_lock<std::shared_mutex> lock(m_StateLock);
    out = m_PublishedState;
}

void RobotMaster::WaitForNewRobotState() const
{
    std::shared_lock<std::shared_mutex> lock(m_StateLock);
    m_StateChanged.wait(lock);
}

void RobotMaster::ResetVelocities()
{
    {
        std::lock_guard<std::recursive_mutex> work(m_WorkLock);
        std::fill_n(m_State.jointSetPointVelocities, 9, 0.0F);
    }
    m_Services.resetExternalJointVelocities();
}

void RobotMaster::StoreProgramVelocities()
{
    std::lock_guard<std::recursive_mutex> work(m_WorkLock);
    if (m_MainIPO.GetRunState() == IPO::RUNNING) {
        std::copy_n(m_State.jointSetPointVelocities + 6, 3, m_State.programVelocities + 6);
    }
}

void RobotMaster::RestoreProgramVelocities()
{
    std::lock_guard<std::recursive_mutex> work(m_WorkLock);
    if (m_MainIPO.GetRunState() == IPO::PAUSED) {
        std::copy_n(m_State.programVelocities + 6, 3, m_State.jointSetPointVelocities + 6);
        std::fill_n(m_State.programVelocities + 6, 3, 0.0F);
    }
}

void RobotMaster::StartPositionLogging()
{
    m_PositionLogRequest.fetch_add(1);
    m_PositionLogging = true;
}

void RobotMaster::StopPositionLogging() { m_PositionLogging = false; }

std::uint64_t RobotMaster::GetCycleOverruns() const { return m_Timer ? m_Timer->m_Overruns.load() : 0; }

std::uint64_t RobotMaster::GetSkippedInterpreterSteps() const { return m_SkippedInterpreterSteps.load(); }

std::string RobotMaster::CycleStatisticsText() const
{
    char text[256];
    std::snprintf(text, sizeof(text),
                  "RobotMaster: cycle %d ms, load %.1f %%, overruns %llu, skipped interpreter steps %llu, dropped "
                  "position log lines %llu",
                  m_CycleTimeMS, static_cast<double>(m_CycleLoad.load()) * 100.0,
                  static_cast<unsigned long long>(GetCycleOverruns()),
                  static_cast<unsigned long long>(GetSkippedInterpreterSteps()),
                  static_cast<unsigned long long>(m_Writer->DroppedLines()));
    return text;
}

// --- Jogging -------------------------------------------------------------------------------------

std::array<float, 9> RobotMaster::JogValues() const { return m_JogWatchdog.Get(); }

void RobotMaster::SetJogValues(std::array<float, 9> const& values) { m_JogWatchdog.Set(values); }

void RobotMaster::CheckJogValues() { m_JogWatchdog.Check(); }

bool RobotMaster::IsMoving() const
{
    return IsRunning(m_MainIPO) || IsRunning(m_MoveToIPO) || JogWatchdog::IsRequested(JogValues());
}

void RobotMaster::SetVelocities(float e1, float e2, float e3)
{
    if (!m_Protocol->IsMotorsEnabled() || IsRunning(m_MainIPO)) {
        return;
    }
    float const values[3] = {e1, e2, e3};
    std::lock_guard<std::recursive_mutex> work(m_WorkLock);
    for (std::size_t k = 0; k < 3; ++k) {
        float const m = static_cast<float>(m_JointMaxVelocity[6 + k]);
        m_State.jointSetPointVelocities[6 + k] = std::clamp(values[k], -m, m);
    }
}

void RobotMaster::GetVelocities(float& e1, float& e2, float& e3) const
{
    std::lock_guard<std::recursive_mutex> work(m_WorkLock);
    e1 = m_State.jointSetPointVelocities[6];
    e2 = m_State.jointSetPointVelocities[7];
    e3 = m_State.jointSetPointVelocities[8];
}

bool RobotMaster::ExternalAxisInVelocityMode(int e) const
{
    return e < GetExternalAxisCount() && m_ExternalAxes[e].MotionMode == Hardware::ExternalAxis::JointMode::Velocity;
}

void RobotMaster::JogJoints(OpMode mode)
{
    std::array<float, 9> const jog = JogValues();
    double target[9] = {};
    double out[9] = {};
    float const override = m_Override;
    for (std::size_t j = 0; j < 9; ++j) {
        int const e = static_cast<int>(j) - 6;
        if (j >= 6 && ExternalAxisInVelocityMode(e)) {
            float modbus = 0.0F;
            bool const fromModbus = m_Services.externalJointVelocity(e, modbus);
            m_State.jointSetPointVelocities[j] = modbus;
            if (std::fabs(static_cast<double>(jog[j])) > 0.0001) {
                if (fromModbus) {
                    m_Services.resetExternalJointVelocities();
                }
                m_State.jointSetPointVelocities[j] =
                    static_cast<float>(jog[j] / 100.0 * m_JogJointVelocity * m_JointMaxVelocity[j]);
            }
            continue;
        }
        m_State.jointSetPointVelocities[j] = 0.0F;
        target[j] = jog[j] / 100.0 * m_JogJointVelocity * (override / 100.0) * m_JointMaxVelocity[j];
    }
    m_JogRampJoint.SetTargetVel(target, out);
    double const dt = m_CycleTimeMS / 1000.0;
    if (mode == OpMode::VelocityLimited) {
        ReduceJointJogSpeed(out, dt);
    }
    Kinematic::JointArray next{};
    for (std::size_t j = 0; j < 9; ++j) {
        next[j] = static_cast<float>(m_State.jointSetPoints[j] + out[j] * dt);
    }
    try {
        m_Kinematic->SetJoints(next, true);
        m_State.kinematicState = 0;
    } catch (Kinematic::KinematicException const& e) {
        m_State.kinematicState = e.GetErrorCode();
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Error during joint motion: %s", e.what());
        m_State.kinematicState = -1;
    }
}

void RobotMaster::ReduceJointJogSpeed(double (&velocities)[9], double dt)
{
    Kinematic::JointArray trial{};
    for (std::size_t j = 0; j < 9; ++j) {
        trial[j] = static_cast<float>(m_State.jointSetPoints[j] + velocities[j] * dt);
    }
    try {
        DataTypes::RobotState& pose = m_JogScratch;
        m_Kinematic->GetPosition(pose);
        float const from[3] = {pose.tcp(0, 3), pose.tcp(1, 3), pose.tcp(2, 3)};
        m_Kinematic->SetJoints(trial, true);
        m_Kinematic->GetPosition(pose);
        float const to[3] = {pose.tcp(0, 3), pose.tcp(1, 3), pose.tcp(2, 3)};
        double const factor =
            m_SpeedReduction.Factor(SafetySpeedReduction::TcpSpeed(from, to, m_CycleTimeMS), m_ManualModeMaxVel);
        SafetySpeedReduction::ScaleRobotJoints(velocities, factor);
    } catch (Kinematic::KinematicException const&) {
        // The trial step is out of reach: the velocities stay as they are.
    }
}

void RobotMaster::JogCartesian(bool toolFrame, OpMode mode)
{
    std::array<float, 9> const jog = JogValues();
    DataTypes::RobotState& current = m_JogScratch;
    m_Kinematic->GetPosition(current);
    current.UpdateABC();
    DataTypes::Matrix44 const& pose = current.tcp;
    Kinematic::JointArray joints{};
    m_Kinematic->GetJoints(joints);

    float const override = m_Override;
    double v[3];
    double w[3];
    for (std::size_t k = 0; k < 3; ++k) {
        v[k] = jog[k] / 100.0 * m_JogCartVelocity[k] * override / 100.0;
        w[k] = jog[3 + k] / 100.0 * m_JogOriVelocity[k] * override / 100.0;
    }
    double lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double const lw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (mode == OpMode::VelocityLimited && m_ManualModeMaxVel < lv) {
        lv = m_ManualModeMaxVel;
    }
    double lin = 0.0;
    double rot = 0.0;
    m_JogRampCart.SetTargetVel(lv, lw, &lin, &rot);
    double const sL = lv > 0.00001 ? lin / lv : 0.0;
    double const sR = lw > 0.00001 ? rot / lw : 0.0;
    double const dt = m_CycleTimeMS / 1000.0;

    DataTypes::Matrix44 target;
    if (toolFrame) {
        DataTypes::Vector3 const d{static_cast<float>(v[0] * sL * dt), static_cast<float>(v[1] * sL * dt),
                                   static_cast<float>(v[2] * sL * dt)};
        DataTypes::Vector3 const position = pose * d;
        DataTypes::Matrix44 turn;
        turn.SetRotationABCDeg(w[0] * sR * dt, w[1] * sR * dt, w[2] * sR * dt);
        target = turn * pose; // P · M: the turn about the tool's own axes
        target.SetTranslation(position);
    } else {
        std::string frameName;
        DataTypes::UserFrame const frame = UserFramesSingleton::Instance().GetActiveUserFrame(frameName);
        DataTypes::Matrix44 user;
        user.SetRotationABCDeg(w[0], w[1], w[2]);
        user.SetTranslation(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
        // UserToBase · T_u · BaseToUser.
        DataTypes::Matrix44 const inBase = frame.GetMatrixBaseToUser() * user * frame.GetMatrixUserToBase();
        DataTypes::Vector3 const vb = inBase.GetTranslation();
        float a = 0.0F;
        float b = 0.0F;
        float c = 0.0F;
        inBase.GetABCDeg(&a, &b, &c);
        DataTypes::Vector3 const p = pose.GetTranslation();
        DataTypes::Matrix44 turn;
        turn.SetRotationABCDeg(a * sR * dt, b * sR * dt, c * sR * dt);
        DataTypes::Matrix44 rotation = pose;
        rotation.SetTranslation(0.0F, 0.0F, 0.0F);
        target = rotation * turn; // R · P0: the turn about the base axes through the TCP
        target.SetTranslation(static_cast<float>(p.x + vb.x * sL * dt), static_cast<float>(p.y + vb.y * sL * dt),
                              static_cast<float>(p.z + vb.z * sL * dt));
    }
    try {
        m_Kinematic->SetPosition(target, joints);
        m_State.kinematicState = 0;
    } catch (Kinematic::KinematicException const& e) {
        m_State.kinematicState = e.GetErrorCode();
    } catch (std::exception const& e) {
        Log::instance().addInternal(
            Logging::ERROR, toolFrame ? "Error during cart-tool motion: %s" : "Error during cart-base motion: %s",
            e.what());
        m_State.kinematicState = -1;
    }
    for (int e = 0; e < GetExternalAxisCount(); ++e) {
        if (ExternalAxisInVelocityMode(e)) {
            float modbus = 0.0F;
            m_Services.externalJointVelocity(e, modbus);
            m_State.jointSetPointVelocities[6 + e] = modbus;
        }
    }
}

// --- Program control ------------------------------------------------------------------------------

int RobotMaster::StartProgram()
{
    bool referenced = true;
    bool enabled = true;
    std::string errorText;
    if (m_Protocol->GetConnectionStatus()) {
        referenced = m_Protocol->m_ReferencingMandatory ? m_Protocol->IsReferenced() : true;
        {
            std::lock_guard<std::recursive_mutex> work(m_WorkLock);
            errorText = m_State.errorText;
        }
        enabled = m_DebugMode || AllowsMotion(errorText);
    }
    struct Refusal {
        bool refused;
        std::string log;
        char const* message;
    };
    Refusal const refusals[] = {
        {IsChannel(m_BrakeDOut) && !OutputHigh(m_BrakeDOut), "Can not start program while brake is enabled",
         "Cannot start, brake not released!"},
        {m_ReferenceAll.IsActive() || m_Protocol->IsReferencing(), "Can not start program while referencing",
         "Cannot start, referencing!"},
        {!enabled, "Can not start program, not enabled and not in simulation/debug mode. Error state: " + errorText,
         "Cannot start, not enabled!"},
        {!referenced, "Can not start program, not referenced", "Cannot start, not referenced!"},
    };
    for (Refusal const& refusal : refusals) {
        if (refusal.refused) {
            Log::addError(refusal.log);
            StateSingleton::DisplayAndServerSetMessage(refusal.message);
            return 0;
        }
    }
    StateSingleton::DisplayAndServerSetMessage("Starting Program");
    LogInfo("Starting Program");
    if (m_MainIPO.GetRunState() == IPO::PAUSED) {
        RestoreProgramVelocities();
    }
    m_MoveToIPO.Stop(IPO::USER, "");
    // The interpreter refuses (and reports it) while a program loads or when
    // none is loaded.
    return m_MainIPO.Start() == Motion::IpoResult::Ok ? 1 : 0;
}

void RobotMaster::PauseProgram(IPO::StopReason reason)
{
    if (m_MainIPO.GetRunState() == IPO::RUNNING) {
        StoreProgramVelocities();
        m_LastMainRunState = IPO::PAUSED;
    }
    m_MainIPO.Pause(reason);
    m_MoveToIPO.Stop(reason, "");
    ResetVelocities();
}

void RobotMaster::StopProgram(IPO::StopReason reason)
{
    m_MainIPO.Stop(reason, "");
    m_MoveToIPO.Stop(reason, "");
    ResetVelocities();
}

void RobotMaster::StopLogicProgram(IPO::StopReason reason)
{
    m_LogicIPO.Stop(reason, "");
    m_MoveToIPO.Stop(reason, "");
    ResetVelocities();
}

void RobotMaster::ErrorStateProgram(IPO::StopReason reason, bool resetOutputs, std::string const& text)
{
    m_MainIPO.ErrorState(reason, resetOutputs, text);
    ResetVelocities();
}

void RobotMaster::DeleteProgram() { m_MainIPO.DeleteAll(); }

void RobotMaster::DeleteLogicProgram() { m_LogicIPO.DeleteAll(); }

int RobotMaster::LoadProgramAndStart(std::string const& file)
{
    bool started = false;
    return LoadProgramAndStart(file, started);
}

int RobotMaster::LoadProgramAndStart(std::string const& file, bool& started)
{
    started = false;
    int const result = Motion::LoadCode(m_MainIPO.LoadProgramSynchronous(file, false));
    if (result != 0) {
        Log::addError("RobotMaster: Failed to load and start program");
        return result;
    }
    if (m_MainIPO.IsProgramLoaded() && m_MainIPO.getMainProgramFile() == file) {
        started = StartProgram() == 1;
        return 0;
    }
    Log::instance().addInternal(Logging::ERROR, "RobotMaster: Could not load program '%s'", file);
    return 0;
}

int RobotMaster::LoadLogicProgramAndStart(std::string const& file)
{
    int const result = Motion::LoadCode(m_LogicIPO.LoadProgramSynchronous(file, false));
    if (result != 0) {
        Log::addError("RobotMaster: Failed to load and start program");
        return result;
    }
    if (m_LogicIPO.IsProgramLoaded() && m_LogicIPO.getMainProgramFile() == file) {
        m_LogicIPO.SetReplayMode(IPO::REPEAT);
        m_LogicIPO.Start();
        return 0;
    }
    Log::instance().addInternal(Logging::ERROR, "RobotMaster: Could not load program '%s'", file);
    return 0;
}

void RobotMaster::LoadProgramAndStartAsync(std::string const& file, IPO::StopReason reason)
{
    LoadProgramAndStartAsync(file, reason, {});
}

void RobotMaster::LoadProgramAndStartAsync(std::string const& file, IPO::StopReason reason,
                                           std::function<void(bool started)> done)
{
    StopProgram(reason);
    StartWorker([this, file, done = std::move(done)] {
        bool started = false;
        LoadProgramAndStart(file, started);
        if (done) {
            done(started);
        }
    });
}

void RobotMaster::LoadLogicProgramAndStartAsync(std::string const& file, IPO::StopReason reason)
{
    StopLogicProgram(reason);
    m_LogicIPO.OffsetReset();
    StartWorker([this, file] { LoadLogicProgramAndStart(file); });
}

void RobotMaster::StartWorker(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> const workers(m_WorkerLock);
        ++m_Workers;
    }
    std::thread([this, fn = std::move(fn)] {
        try {
            fn();
        } catch (std::exception const& e) {
            Log::addError(std::string("RobotMaster: program load failed: ") + e.what());
        } catch (...) {
            Log::addError("RobotMaster: program load failed: unknown exception");
        }
        std::lock_guard<std::mutex> const workers(m_WorkerLock);
        --m_Workers;
        m_WorkersDone.notify_all();
    }).detach();
}

void RobotMaster::IPOError(IPO*, bool resetOutputs)
{
    if (!resetOutputs) {
        return;
    }
    LogInfo("RobotMaster: Resetting DOuts on error (IPOError)");
    // The interpreter calls this with its step mutex held: the outputs are
    // reset by the next cycle.
    m_DOutErrorResetRequested = true;
}

// --- Motors, brake and hardware ---------------------------------------------------------------------

void RobotMaster::Reset()
{
    LogInfo("RobotMaster: Resetting Joints");
    m_MainIPO.ErrorState(IPO::USER, false, "");
    ResetVelocities();
    HardwareHold hold(*this);
    Sleep(20);
    m_ReferenceAll.Abandon();
    // The module lists are read before the working state is locked (the
    // protocol may hold its bus mutex for long).
    bool velocityMode[3] = {false, false, false};
    int const externals = m_Protocol->GetExternalAxisCount();
    for (int k = 0; k < 3 && k < externals; ++k) {
        velocityMode[k] = m_Protocol->GetExternalAxis(static_cast<unsigned>(k))->m_Mode.load() ==
            Hardware::AxisModule::AxisMode::Velocity;
    }
    {
        std::lock_guard<std::recursive_mutex> work(m_WorkLock);
        for (std::size_t j = 0; j < 6; ++j) {
            m_State.jointSetPoints[j] = m_State.jointPositions[j];
        }
        for (std::size_t k = 0; k < 3; ++k) {
            m_State.jointSetPoints[6 + k] = velocityMode[k] ? 0.0F : m_State.jointPositions[6 + k];
        }
        m_JogRampJoint.Reset();
        m_JogRampCart.Reset();
        Kinematic::JointArray const setPoints = JointsOf(m_State.jointSetPoints);
        m_Kinematic->ResetLastJoints(setPoints);
        try {
            m_Kinematic->SetJoints(setPoints, false);
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "Error: Could not set joints during Reset: %s", e.what());
        }
        m_Kinematic->tool.SetHWPosition(m_State.toolPositions[0]);
    }
    m_Protocol->ResetError();
    {
        std::lock_guard<std::recursive_mutex> work(m_WorkLock);
        m_Protocol->GetJoints(&m_State);
    }
    DOutResetOnReset();
    LogInfo("RobotMaster: Resetting DOuts on reset");
    Sleep(1);
}

void RobotMaster::EnableMotors(bool on)
{
    HardwareHold hold(*this);
    Sleep(20);
    if (on) {
        if (!m_EStopInput.IsMonitored() || m_EStopInput.IsInputHigh() || m_Simulation) {
            LogInfo("RobotMaster: Enabling Motors");
            m_Protocol->EnableMotors(true);
            SetBrake(true, false);
            m_MainIPO.RestartCommand();
        } else {
            Log::addWarn("RobotMaster: Can not enable motors, e-stop is detected!");
        }
    } else {
        LogInfo("RobotMaster: Disabling Motors");
        ResetVelocities();
        SetBrake(false, false);
        m_Protocol->EnableMotors(false);
    }
    Sleep(1);
}

void RobotMaster::SetBrake(bool release, bool now)
{
    if (!IsChannel(m_BrakeDOut)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> work(m_WorkLock);
    bool const high = m_State.digitalOutputs[m_BrakeDOut];
    Tool& tool = m_Kinematic->tool;
    bool const brakeIsGripper = ToolIsDigital() && tool.channelOpenClose == m_BrakeDOut;
    if (!release) {
        LogBrake(high, "Enabling brake", "Brake is already enabled");
        if (brakeIsGripper && AllInterpolatorsStopped()) {
            tool.SetTargetValue(0.0F);
            tool.UpdateNoVel();
        }
        m_State.digitalOutputs[m_BrakeDOut] = false;
    } else if (now) {
        LogBrake(!high, "Releasing brake", "Brake is already released");
        if (brakeIsGripper) {
            SetGripperPosition(100.0F);
        }
        m_State.digitalOutputs[m_BrakeDOut] = true;
    } else {
        LogBrake(!high, "Releasing brake (delayed)", "Brake is already released (delayed)");
        m_BrakeReleaseRequestTime = m_Services.clock();
        m_BrakeReleasePending = true;
    }
}

void RobotMaster::LogBrake(bool changes, char const* changeText, char const* sameText)
{
    if (changes) {
        LogInfo(changeText);
    } else {
        Log::addDebug(sameText);
    }
}

void RobotMaster::AlignMotors()
{
    HardwareHold hold(*this);
    StateSingleton::DisplayAndServerSetMessage("Aligning Motors");
    Sleep(50);
    m_Protocol->AlignMotors();
    Sleep(50);
}

void RobotMaster::ResetAllJointsToZero()
{
    StateSingleton::DisplayAndServerSetMessage("Set Joints to Zero..");
    HardwareHold hold(*this);
    Sleep(20);
    m_Protocol->EnableMotors(false);
    Sleep(2);
    {
        std::lock_guard<std::recursive_mutex> work(m_WorkLock);
        std::fill_n(m_State.jointSetPoints, 9, 0.0F);
    }
    for (int i = 0; i < m_Protocol->GetRobotAxisCount(); ++i) {
        m_Protocol->SetToZeroPos(m_Protocol->GetRobotAxis(static_cast<unsigned>(i)));
    }
    for (int i = 0; i < m_Protocol->GetExternalAxisCount(); ++i) {
        m_Protocol->SetToZeroPos(m_Protocol->GetExternalAxis(static_cast<unsigned>(i)));
    }
    m_Protocol->SetPlatformJointsToZeroPos();
    {
        std::lock_guard<std::recursive_mutex> work(m_WorkLock);
        std::fill_n(m_State.platformSetPoints, 4, 0.0F);
    }
    m_Protocol->ResetError();
    Sleep(1);
}

void RobotMaster::SetZeroTorqueMode(bool on)
{
    if (on == m_ZeroTorqueMode) {
        return;
    }
    if (!IsZeroTorqueAllowed()) {
        LogInfo("RobotMaster: Tried to switch zero torque mode but is not allowed for any joint");
        return;
    }
    LogInfo(on ? "RobotMaster: Enabling zero torque mode" : "RobotMaster: Disabling zero torque mode");
    int const axes = std::min(m_Protocol->GetAllAxisCount(), 16);
    for (int j = 0; j < axes; ++j) {
        if (m_ZeroTorqueJoints[static_cast<std::size_t>(j)]) {
            m_Protocol->GetAxis(static_cast<unsigned>(j))->m_Mode =
                on ? Hardware::AxisModule::AxisMode::ZeroTorque : Hardware::AxisModule::AxisMode::Position;
        }
    }
    m_ZeroTorqueMode = on;
}

bool RobotMaster::IsZeroTorqueAllowed() const
{
    return std::any_of(m_ZeroTorqueJoints.begin(), m_ZeroTorqueJoints.end(), [](bool bit) { return bit; });
}

// --- Referencing -------------------------------------------------------------------------------------

void RobotMaster::ReferenceAllJoints(bool withProgram)
{
    if (!m_Protocol->IsMotorsEnabled()) {
        return;
    }
    StateSingleton::DisplayAndServerSetMessage(withProgram ? "Ref All Joints with Program" : "Ref All Joints");
    if (m_ResetBeforeRefAll) {
        ReferenceJointsReset();
        EnableMotors(true);
    }
    ReferenceAllSequence::Table table;
    table.jointToRef = StateSingleton::m_Instance.m_JointToRef;
    table.refDelaySeconds = StateSingleton::m_Instance.m_RefDelay;
    m_ReferenceAll.Start(table, withProgram && m_RunProgramAfterRefAll);
}

void RobotMaster::ReferenceAllWithProgram()
{
    m_ReferenceAll.ClearProgramPending();
    m_ReferencingWithProgram.Start();
}

void RobotMaster::StopForReferencing()
{
    if (IsRunning(m_MainIPO)) {
        StopProgram(IPO::REFERENCING);
    } else if (IsRunning(m_MoveToIPO)) {
        m_MoveToIPO.Stop(IPO::REFERENCING, "");
    }
}

void RobotMaster::ReferenceJointsReset()
{
    StopForReferencing();
    HardwareHold hold(*this);
    Sleep(10);
    m_Protocol->ReferenceReset();
    Sleep(10);
}

void RobotMaster::ReferenceJoint(std::shared_ptr<Hardware::AxisModule> axis, std::string const& name)
{
    StateSingleton::DisplayAndServerSetMessage("Ref Joint " + name);
    bool brakeApplied = false;
    if (IsChannel(m_BrakeDOut)) {
        std::lock_guard<std::recursive_mutex> work(m_WorkLock);
        brakeApplied = !m_State.digitalOutputs[m_BrakeDOut];
    }
    if (brakeApplied) {
        StateSingleton::DisplayAndServerSetMessage("Can not reference, brake active!");
        Log::instance().addInternal(Logging::ERROR, "Can not reference joint %s, brake active", name);
        return;
    }
    if (IsRunning(m_MainIPO)) {
        StopProgram(IPO::REFERENCING);
    }
    if (IsRunning(m_MoveToIPO)) {
        m_MoveToIPO.Stop(IPO::REFERENCING, "");
    }
    HardwareHold hold(*this);
    Sleep(10);
    m_Protocol->ReferenceSingleJoint(std::move(axis));
    Sleep(10);
}

void RobotMaster::ReferenceJoint(int type, unsigned index)
{
    static char const* const prefixes[] = {"A", "E", "T", "P"};
    int count = 0;
    switch (type) {
    case 0:
        count = m_Protocol->GetRobotAxisCount();
        break;
    case 1:
        count = m_Protocol->GetExternalAxisCount();
        break;
    case 2:
        count = m_Protocol->GetToolAxisCount();
        break;
    case 3:
        count = m_Protocol->GetPlatformAxisCount();
        break;
    default:
        return;
    }
    if (count <= 0 || index >= static_cast<unsigned>(count)) {
        return;
    }
    std::shared_ptr<Hardware::AxisModule> axis = type == 0 ? m_Protocol->GetRobotAxis(index)
        : type == 1                                        ? m_Protocol->GetExternalAxis(index)
        : type == 2                                        ? m_Protocol->GetToolAxis(index)
                                                           : m_Protocol->GetPlatformAxis(index);
    ReferenceJoint(std::move(axis), prefixes[type] + std::to_string(index + 1));
}

void RobotMaster::ReferenceJoint(int n)
{
    if (n < 0) {
        return;
    }
    int const robot = m_Protocol->GetRobotAxisCount();
    if (n < robot) {
        ReferenceJoint(0, static_cast<unsigned>(n));
    } else if (n < robot + m_Protocol->GetExternalAxisCount()) {
        ReferenceJoint(1, static_cast<unsigned>(n - robot));
    }
}

void RobotMaster::ReferenceJointAlt(int n)
{
    if (n >= 0 && n <= 5) {
        if (m_Protocol->GetRobotAxisCount() > n) {
            ReferenceJoint(0, static_cast<unsigned>(n));
        }
    } else if (n >= 6 && n <= 8) {
        if (m_Protocol->GetExternalAxisCount() >= n - 5) {
            ReferenceJoint(1, static_cast<unsigned>(n - 6));
        }
    }
}

void RobotMaster::SetReferencingMandatory(bool mandatory)
{
    Log::instance().addInternal(Logging::INFO, "Setting referencing mandatory: %s", mandatory ? "true" : "false");
    m_Protocol->m_ReferencingMandatory = mandatory;
}

void RobotMaster::SetReferencingProgram(std::string const& program, bool runAfterRefAll)
{
    Log::instance().addInternal(Logging::INFO, "Setting referencing program to \"%s\", run after ref all: %s", program,
                                runAfterRefAll ? "true" : "false");
    m_ReferencingWithProgram.SetProgram(program);
    m_RunProgramAfterRefAll = runAfterRefAll;
}

// --- Outputs, inputs, signals, gripper -----------------------------------------------------------------

bool RobotMaster::ToolIsDigital() const { return m_Kinematic->tool.protocol == "digital"; }

bool RobotMaster::OutputHigh(int channel) const
{
    std::lock_guard<std::recursive_mutex> work(m_WorkLock);
    return m_State.digitalOutputs[channel];
}

bool RobotMaster::AllInterpolatorsStopped() const
{
    return m_MainIPO.GetRunState() == IPO::STOPPED && m_LogicIPO.GetRunState() == IPO::STOPPED &&
        m_MoveToIPO.GetRunState() == IPO::STOPPED;
}

void RobotMaster::SetManualDOut(int channel, bool value)
{
    std::lock_guard<std::recursive_mutex> work(m_WorkLock);
    Tool& tool = m_Kinematic->tool;
    if (ToolIsDigital() && channel == tool.channelOpenClose && AllInterpolatorsStopped()) {
        tool.SetTargetValue(value ? 100.0F : 0.0F);
        tool.UpdateNoVel();
    }
    if (IsChannel(channel)) {
        m_State.digitalOutputs[channel] = value;
    }
}

void RobotMaster::SetSimulatedDIn(int channel, bool value)
{
    if (!m_Simulation) {
        Log::addWarn("Tried to set digital input. This is only allowed in simulation mode.");
        return;
    }
    if (IsChannel(channel)) {
        std::lock_guard<std::recursive_mutex> work(m_WorkLock);
        m_State.digitalInputs[channel] = value;
    }
}

void RobotMaster::SetGlobalSignal(int number, bool value)
{
    if (number >= 0 && number < DataTypes::RobotState::GLOBAL_SIGNAL_COUNT) {
        std::lock_guard<std::recursive_mutex> work(m_WorkLock);
        m_State.globalSignals[number] = value;
    }
}

void RobotMaster::SetGripperPosition(float percent)
{
    if (!AllInterpolatorsStopped()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> work(m_WorkLock);
    m_Kinematic->tool.SetTargetValue(percent);
    m_Kinematic->tool.UpdateNoVel();
}

void RobotMaster::ApplyDOutTargets(DOutTargetState const (&targets)[64])
{
    std::lock_guard<std::recursive_mutex> work(m_WorkLock);
    Tool& tool = m_Kinematic->tool;
    bool const gripperFollows = ToolIsDigital() && AllInterpolatorsStopped();
    for (int j = 0; j < 64; ++j) {
        if (targets[j] == DOutTargetState::NoChange) {
            continue;
        }
        bool const high = targets[j] == DOutTargetState::True;
        m_State.digitalOutputs[j] = high;
        if (gripperFollows && j == tool.channelOpenClose) {
            tool.SetTargetValue(high ? 100.0F : 0.0F);
            tool.UpdateNoVel();
        }
    }
}

void RobotMaster::DOutResetOnError(bool applyBrake)
{
    ApplyDOutTargets(m_DOutErrorState);
    if (applyBrake) {
        SetBrake(false, false);
    }
}

void RobotMaster::DOutResetOnReset()
{
    ApplyDOutTargets(m_DOutResetState);
    SetBrake(false, false);
}

// --- Motion mode ---------------------------------------------------------------------------------------

void RobotMaster::SetMotionMode(MotionType type)
{
    m_MotionType = type;
    switch (type) {
    case ROBOT_JOINT:
        m_JogRampJoint.Reset();
        LogInfo("RobotMaster:  Changing motion mode to ROBOT-JOINT");
        break;
    case ROBOT_CART_BASE:
        m_JogRampCart.Reset();
        LogInfo("RobotMaster:  Changing motion mode to ROBOT-CART-BASE");
        break;
    case ROBOT_CART_TOOL:
        m_JogRampCart.Reset();
        LogInfo("RobotMaster:  Changing motion mode to ROBOT-CART-TOOL");
        break;
    case PLATFORM:
        LogInfo("RobotMaster:  Changing motion mode to PLATFORM");
        break;
    }
}

void RobotMaster::ToggleMotionMode()
{
    struct Step {
        int next;
        char const* log;
    };
    static Step const steps[] = {
        {ROBOT_CART_BASE, "RobotMaster:  Changing motion mode to ROBOT-CART-BASE"},
        {ROBOT_CART_TOOL, "RobotMaster:  Changing motion mode to ROBOT-CART-TOOL"},
        {PLATFORM, "RobotMaster:  Changing motion mode to PLATFORM-CART"},
        {ROBOT_JOINT, "RobotMaster:  Changing motion mode to ROBOT-JOINT"},
    };
    int const current = m_MotionType;
    if (current < 0 || current > 3) {
        return;
    }
    m_MotionType = steps[current].next;
    LogInfo(steps[current].log);
}

// --- Configuration -------------------------------------------------------------------------------------

void RobotMaster::SetExternalAxis(Hardware::ExternalAxis const& axis)
{
    if (axis.Number < 0 || axis.Number > 2) {
        Log::addError("RobotMaster: External axis number out of range");
        return;
    }
    int const n = axis.Number;
    bool const defined = m_ExternalAxisDefined[n];
    if (defined && m_ExternalAxes[n] == axis) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, defined ? "Changing external axis: %s" : "Adding external axis: %s",
                                axis.ToString());
    m_ExternalAxes[n] = axis;
    m_ExternalAxisDefined[n] = true;
    m_Protocol->AddExternalJoint(axis, n);
    m_Kinematic->AddExternalAxis(axis);
}

void RobotMaster::RemoveExternalAxis(int n)
{
    if (static_cast<unsigned>(n) > 2) {
        throw std::out_of_range("external axis number out of range");
    }
    if (!m_ExternalAxisDefined[n]) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "Removing external axis %d", n);
    m_ExternalAxisDefined[n] = false;
    m_Protocol->RemoveExternalJoint(n);
    m_Kinematic->RemoveExternalAxis(static_cast<unsigned>(n));
}

void RobotMaster::ClearExternalAxes()
{
    LogInfo("Clearing external axes");
    std::fill_n(m_ExternalAxisDefined, 3, false);
    for (int i = m_Protocol->GetExternalAxisCount() - 1; i >= 0; --i) {
        m_Protocol->RemoveExternalJoint(i);
        m_Kinematic->RemoveExternalAxis(static_cast<unsigned>(i));
    }
}

Hardware::ExternalAxis const& RobotMaster::GetExternalAxis(int n) const
{
    if (static_cast<unsigned>(n) > 2) {
        throw std::out_of_range("external axis number out of range");
    }
    if (!m_ExternalAxisDefined[n]) {
        throw std::invalid_argument("external axis " + std::to_string(n) + " is not defined");
    }
    return m_ExternalAxes[n];
}

int RobotMaster::GetExternalAxisCount() const
{
    int count = 0;
    while (count < 3 && m_ExternalAxisDefined[count]) {
        ++count;
    }
    return count;
}

void RobotMaster::InitExternalJoints()
{
    for (int n = 0; n < GetExternalAxisCount(); ++n) {
        m_Protocol->AddExternalJoint(m_ExternalAxes[n], -1);
        m_Kinematic->AddExternalAxis(m_ExternalAxes[n]);
    }
}

void RobotMaster::InitDIOModule(int canId) { m_Protocol->AddDIOModule(Hardware::CanId(canId), -1); }

void RobotMaster::EnableDebugMode(bool on)
{
    Log::instance().addInternal(Logging::INFO, "Enabling debug mode: %s", on ? "true" : "false");
    m_DebugMode = on;
}

void RobotMaster::SetHomePos(double const* joints)
{
    std::lock_guard<std::recursive_mutex> work(m_WorkLock);
    for (std::size_t j = 0; j < 9; ++j) {
        m_HomePosition[j] = joints[j];
        m_Kinematic->joints[j] = static_cast<float>(joints[j]);
        m_State.jointSetPoints[j] = static_cast<float>(joints[j]);
    }
    try {
        m_Kinematic->SetJoints(JointsOf(m_State.jointSetPoints), false);
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Error: Could not set joints during SetHomePos: %s", e.what());
    }
    m_Kinematic->GetPosition(m_State);
    m_State.UpdateABC();
    Kinematic::JointArray setPoints = JointsOf(m_State.jointSetPoints);
    float z = m_State.tcp(2, 3);
    m_Kinematic->KinAdaptorToInternalFormat(setPoints, z);
    std::copy(setPoints.begin(), setPoints.end(), m_State.jointSetPoints);
    m_State.tcp(2, 3) = z;
}

void RobotMaster::SetVariableJoints(double x0, double y0, double z)
{
    m_VariableJointLengths[0] = x0;
    m_VariableJointLengths[1] = y0;
    m_VariableJointLengths[2] = z;
}

void RobotMaster::AddPLCTrigger(PLCTrigger::PLCInterfaceTrigger const& trigger)
{
    std::lock_guard<std::mutex> const triggers(m_PLCTriggerLock);
    if (m_PLCTriggerCount >= MAX_PLC_TRIGGERS) {
        Log::instance().addInternal(Logging::INFO, "Can not add more than %d PLC triggers", MAX_PLC_TRIGGERS);
        return;
    }
    auto const index = static_cast<std::size_t>(m_PLCTriggerCount);
    if (index < m_PLCTriggers.size()) {
        m_PLCTriggers[index] = trigger;
    } else {
        m_PLCTriggers.push_back(trigger);
    }
    ++m_PLCTriggerCount;
}

void RobotMaster::ClearPLCTriggers()
{
    std::lock_guard<std::mutex> const triggers(m_PLCTriggerLock);
    m_PLCTriggerCount = 0;
}

std::vector<PLCTrigger::PLCInterfaceTrigger> RobotMaster::GetPLCTriggers() const
{
    std::lock_guard<std::mutex> const triggers(m_PLCTriggerLock);
    return {m_PLCTriggers.begin(), m_PLCTriggers.begin() + m_PLCTriggerCount};
}

void RobotMaster::Sleep(int ms) { m_Services.sleep(std::chrono::milliseconds(ms)); }

} // namespace Corvane
