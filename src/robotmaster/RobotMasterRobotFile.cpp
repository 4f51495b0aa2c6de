// The robot configuration file: reading it at set-up, the timing mode, and
// writing changed settings back.
#include "robotmaster/RobotMaster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "kinematics/RobotKinematicCartesian2AxisLine.h"
#include "kinematics/RobotKinematicCartesian2AxisPlane.h"
#include "kinematics/RobotKinematicCartesian3Axis.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

using namespace RobotMasterInternal;

// --- Robot configuration file -----------------------------------------------------------------

namespace {

// Logs a FATAL line, raises the reason and returns the code.
int ConfigFailure(ProcessState& process, std::string const& logLine, char const* reason, int code)
{
    Log::addFatal(logLine);
    SetSeriousFailure(process, reason);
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
        return ConfigFailure(*m_Services.process, "RobotMaster: could not find robot ini file: " + path, "31 Robot Ini file not found",
                             CONFIG_NOT_FOUND);
    }
    if (loaded != tinyxml2::XML_SUCCESS) {
        return ConfigFailure(*m_Services.process, "RobotMaster: could not read robot ini file XML code correctly: " + path,
                             "32 Robot Ini file not valid", CONFIG_NOT_VALID);
    }
    XMLElement const* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        return ConfigFailure(*m_Services.process, "RobotMaster: line Robot not found in robot ini file!", "33 Robot Ini file not complete",
                             CONFIG_NO_ROBOT);
    }
    XMLElement const* bus = robot->FirstChildElement("BusConfiguration");
    if (bus == nullptr) {
        return ConfigFailure(*m_Services.process, "RobotMaster: line BusConfiguration not found in robot ini file!",
                             "34 Robot Ini file not complete", CONFIG_NO_BUS);
    }
    if (char const* protocol = bus->Attribute("Protocol")) {
        m_ProtocolType = protocol;
    } else {
        m_ProtocolType = "DEDEVAD2";
        return ConfigFailure(*m_Services.process, "RobotMaster: attribute Protocol not found in line BusConfiguration of robot ini file!",
                             "35 Robot Ini file not complete", CONFIG_NO_PROTOCOL);
    }
    int cycleTime = 0;
    QueryAttribute(bus, "CycleTimeMS", cycleTime);
    if (cycleTime < 1) {
        return ConfigFailure(*m_Services.process, "RobotMaster: attribute CycleTimeMS not found in line BusConfiguration of robot ini file!",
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
        return ConfigFailure(*m_Services.process, "RobotMaster: line Kinematic not found in robot ini file!",
                             "37 Robot Ini file not complete", CONFIG_NO_KINEMATIC);
    }
    if (char const* kinematicType = kinematic->Attribute("Type")) {
        m_KinematicType = kinematicType;
    } else {
        return ConfigFailure(*m_Services.process, "RobotMaster: attribute \"Type\" not found in line \"Kinematic\" of robot ini file!",
                             "38 Robot Ini file not complete", CONFIG_NO_KINEMATIC_TYPE);
    }

    // Brake.
    RobotConfig const before = m_ConfigMailbox.Latest();
    int brakeDOut = -1;
    int brakeDelayMS = before.brakeDelayMS;
    int eStopDIn = before.eStopDIn;
    if (XMLElement const* brake = robot->FirstChildElement("Brake")) {
        bool active = false;
        if (!QueryAttribute(brake, "Active", active)) {
            Log::addError("RobotMaster: attribute \"Active\" not found in line \"Brake\" of robot ini file!");
        } else if (!active) {
            LogInfo("RobotMaster: Brake NOT activated.");
        } else {
            QueryAttribute(brake, "DelayMS", brakeDelayMS);
            int channel = -1;
            QueryAttribute(brake, "DOutChannel", channel);
            if (channel >= 0) {
                brakeDOut = channel;
                Log::instance().addInternal(Logging::INFO, "RobotMaster: Brake activated on DOut %d with delay %d ms",
                                            channel + 1, brakeDelayMS);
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
        int channel = eStopDIn;
        if (QueryAttribute(eStop, "DInChannel", channel)) {
            if (IsChannel(channel)) {
                eStopDIn = channel;
                Log::instance().addInternal(Logging::INFO, "RobotMaster: EStop monitoring enabled, using DIn %d",
                                            channel + 1);
            } else {
                eStopDIn = -1;
            }
        }
    } else {
        eStopDIn = -1;
    }
    ChangeConfig([&](RobotConfig& config) {
        config.brakeDOut = brakeDOut;
        config.brakeDelayMS = brakeDelayMS;
        config.eStopDIn = eStopDIn;
    });
    // A robot file read starts the monitor afresh, also on the same input.
    RunOnCycle("ReadConfigFile", [this, eStopDIn] { m_PlcIO.EStop() = EStopInput(eStopDIn, m_Simulation); });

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
    m_PathOptimize = optimize;
    m_PathSlicingMS = slicing;

    // Jog velocities.
    Jogging::Settings jog = m_Jogging.GetSettings();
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
    std::fill_n(jog.cartVelocity, 3, jogCart);
    std::fill_n(jog.oriVelocity, 3, jogOri);
    jog.jointVelocity = jogJoint;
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
            {"AccelJogJointDegPerSec2", &jog.accelJoint},  {"FastDecelJogJointDegPerSec2", &jog.fastDecelJoint},
            {"AccelJogCartMMPerSec2", &jog.accelCartMM},   {"FastDecelJogCartMMPerSec2", &jog.fastDecelCartMM},
            {"AccelJogCartDegPerSec2", &jog.accelCartDeg}, {"FastDecelJogCartDegPerSec2", &jog.fastDecelCartDeg},
        };
        for (auto const& attribute : attributes) {
            if (!QueryAttribute(ramps, attribute.name, *attribute.target)) {
                WarnMissingAttribute(attribute.name, "AccelerationJog");
            }
        }
        std::fill_n(jog.jointAccel, 9, jog.accelJoint);
        std::fill_n(jog.jointDecel, 9, jog.fastDecelJoint);
        char const* const accelNames[9] = {"AJJA0", "AJJA1", "AJJA2", "AJJA3", "AJJA4",
                                           "AJJA5", "AJJE0", "AJJE1", "AJJE2"};
        char const* const decelNames[9] = {"DJJA0", "DJJA1", "DJJA2", "DJJA3", "DJJA4",
                                           "DJJA5", "DJJE0", "DJJE1", "DJJE2"};
        for (std::size_t j = 0; j < 9; ++j) {
            QueryAttribute(ramps, accelNames[j], jog.jointAccel[j]);
            QueryAttribute(ramps, decelNames[j], jog.jointDecel[j]);
        }
        bool active = false;
        if (QueryAttribute(ramps, "Active", active)) {
            jog.rampsActive = active;
        } else {
            WarnMissingAttribute("Active", "AccelerationJog");
        }
        if (jog.rampsActive) {
            Log::instance().addInternal(
                Logging::INFO,
                "RobotMaster: JogAccelerations/FastDecay: Active=%d Joint=%.2f/%.2f [deg/s2], Cart=%.2f/%.2f [mm/s2], "
                "CartOri=%.2f/%.2f [deg/s2]",
                1, static_cast<double>(jog.accelJoint), static_cast<double>(jog.fastDecelJoint),
                static_cast<double>(jog.accelCartMM), static_cast<double>(jog.fastDecelCartMM),
                static_cast<double>(jog.accelCartDeg), static_cast<double>(jog.fastDecelCartDeg));
        }
    } else {
        Log::addWarn("RobotMaster: line \"AccelerationJog\" not found in robot file! Using default mechanism.");
    }
    m_Jogging.Configure(jog);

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
    // The view with what the file configured.
    SetupChange(*this).Made();
    return CONFIG_OK;
}

void RobotMaster::UpdateTimingMode()
{
    if (m_TimingMode == 0) {
        m_TimingMode = m_ProtocolType.compare(0, 7, "CANopen") == 0 ? 1 : 2;
    }
    if (m_TimingMode == 1 || m_TimingMode == 2) {
        // Shown nowhere: the mode changes nothing a user could act on.
        return;
    }
    Log::addError("RobotMaster: Timing mode: unknown mode");
    SetSeriousFailure(*m_Services.process, "00 invalid timing");
}

RobotMaster::RobotFileSave RobotMaster::UpdateConfigurationFile()
{
    using tinyxml2::XMLElement;
    std::lock_guard<std::mutex> writer(m_RobotFileLock);
    if (!m_Kinematic || m_RobotFilePath.empty()) {
        // Not set up from a robot file: there is none to write.
        return RobotFileSave::NoFile;
    }
    tinyxml2::XMLDocument document;
    if (document.LoadFile(m_RobotFilePath.c_str()) != tinyxml2::XML_SUCCESS) {
        Log::addError("RobotMaster: Updating robot configuration: Could not parse configuration file correctly: " +
                      m_RobotFilePath);
        return RobotFileSave::Failed;
    }
    XMLElement* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        Log::addError("RobotMaster: line Robot not found in robot configuration file, not updating configuration!");
        return RobotFileSave::Failed;
    }
    m_Kinematic->UpdateConfigurationFile(&document, robot);

    RobotConfig const config = m_ConfigMailbox.Latest();
    XMLElement* brake = robot->FirstChildElement("Brake");
    if (brake == nullptr) {
        brake = robot->InsertNewChildElement("Brake");
    }
    brake->SetAttribute("Active", config.brakeDOut < 0 ? "False" : "True");
    brake->SetAttribute("DOutChannel", config.brakeDOut);
    brake->SetAttribute("DelayMS", config.brakeDelayMS);

    XMLElement* eStop = robot->FirstChildElement("EStopMonitoring");
    if (eStop == nullptr) {
        eStop = document.NewElement("EStopMonitoring");
        robot->InsertAfterChild(brake, eStop);
    }
    eStop->SetAttribute("DInChannel", config.eStopDIn);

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
        return RobotFileSave::Failed;
    }
    ::sync();
    Log::instance().addInternal(Logging::INFO, "RobotMaster: robot configuration file %s updated", m_RobotFilePath);
    return RobotFileSave::Written;
}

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

} // namespace Corvane
