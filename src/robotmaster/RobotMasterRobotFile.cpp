// The robot configuration file: reading it at set-up into the settings'
// store, applying them, and writing changed settings back.
#include "robotmaster/RobotParts.h"

#include <algorithm>
#include <cstdio>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "kinematics/RobotKinematicCartesian2AxisLine.h"
#include "kinematics/RobotKinematicCartesian2AxisPlane.h"
#include "kinematics/RobotKinematicCartesian3Axis.h"
#include "robotmaster/RobotFileReader.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using namespace RobotMasterInternal;

// --- Robot configuration file -----------------------------------------------------------------

int RobotMaster::ReadConfigFile(std::string const& path)
{
    // What the file lacks keeps the settings in force, the jogging's as
    // the jogging has them.
    RobotFileSettings base = *m_Parts->m_RobotFile.Get();
    // The base is a copy of the stored settings, so the reader can change it freely while others
    // still use the stored value.
    base.jog = m_Parts->m_Jogging.GetSettings();

    RobotFileRead read = RobotFileReader::Read(path, std::move(base));
    // A failed read keeps what it read up to the missing line: the fallback
    // set-up runs with that cycle time.
    auto const settings = std::make_shared<RobotFileSettings const>(std::move(read.settings));
    // The store is replaced before the result is checked, so a failed read also leaves its partial
    // settings there for the next reader.
    m_Parts->m_RobotFile.Replace(settings);
    m_Parts->m_CycleTimeMS = settings->cycleTimeMS;
    // The cast widens before the multiplication, which keeps the product in 64 bits: a cycle time
    // of 10 becomes 10,000,000, while 3000 would already exceed a 32-bit int.
    m_Parts->m_Timer->m_Period = static_cast<std::int64_t>(settings->cycleTimeMS) * 1'000'000;
    // On failure only the store, the cycle time and the timer period have changed. ApplyRobotFile
    // is not reached, so brake, emergency stop, path and jogging settings stay as they were.
    if (!read.Ok()) {
        SetSeriousFailure(*m_Parts->m_Services.process, read.reason);
        return read.code;
    }
    ApplyRobotFile(*settings);
    return CONFIG_OK;
}

// Hands settings that are already in the store to the parts that work with them. What belongs to
// the cycle goes through the mailbox, the rest is set directly, and the view is published last so
// that it shows the new values.
void RobotMaster::ApplyRobotFile(RobotFileSettings const& settings)
{
    m_Parts->m_CycleConfig.Change([&settings](RobotConfig& config) {
        config.brakeDOut = settings.brakeDOut;
        config.brakeDelayMS = settings.brakeDelayMS;
        config.eStopDIn = settings.eStopDIn;
    });
    // A robot file read starts the monitor afresh, also on the same input.
    m_Parts->m_Mailbox.RunOnCycle("ReadConfigFile",
               [this, eStopDIn = settings.eStopDIn] { m_Parts->m_PlcIO.EStop() = EStopInput(eStopDIn, m_Parts->m_Simulation); });
    m_Parts->m_DebugMode = settings.debugMode;
    m_Parts->m_MainIPO.SetIgnoreConsistencyCheck(settings.ignoreConsistencyCheck);
    m_Parts->m_PathOptimize = settings.pathOptimize;
    m_Parts->m_PathSlicingMS = settings.pathSlicingMS;
    m_Parts->m_Jogging.Configure(settings.jog);
    // The joints are copied into the closure, so it does not depend on how long the caller's
    // settings live.
    m_Parts->m_Mailbox.RunOnCycle("ZeroTorqueJoints", [this, joints = settings.zeroTorqueJoints] { m_Parts->m_ZeroTorqueJoints = joints; });
    // The view with what the file configured.
    SetupChange(*this).Made();
}

// Loads the file again, edits the elements it knows and saves the whole document, so elements
// nobody touches here survive. NoFile means there was nothing to write, Failed that loading,
// finding the root or saving went wrong.
RobotMaster::RobotFileSave RobotMaster::UpdateConfigurationFile()
{
    using tinyxml2::XMLElement;
    // Held from loading to saving: two saves at once could otherwise each load the old file, and
    // the later one would undo the earlier one's changes.
    std::lock_guard<std::mutex> writer(m_Parts->m_RobotFileLock);
    // One value of the settings for the whole save.
    std::shared_ptr<RobotFileSettings const> const settings = m_Parts->m_RobotFile.Get();
    // A reference into the settings object, valid because the shared pointer above keeps that
    // object alive even if the store is replaced meanwhile.
    std::string const& path = settings->path;
    if (!m_Parts->m_Kinematic || path.empty()) {
        // Not set up from a robot file: there is none to write.
        return RobotFileSave::NoFile;
    }
    tinyxml2::XMLDocument document;
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        Log::addError("RobotMaster: Updating robot configuration: Could not parse configuration file correctly: " +
                      path);
        return RobotFileSave::Failed;
    }
    XMLElement* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        Log::addError("RobotMaster: line Robot not found in robot configuration file, not updating configuration!");
        return RobotFileSave::Failed;
    }
    m_Parts->m_Kinematic->UpdateConfigurationFile(&document, robot);

    RobotFileSettings const& config = *settings;
    // An existing element is reused, so repeated saves do not pile up duplicates.
    XMLElement* brake = robot->FirstChildElement("Brake");
    if (brake == nullptr) {
        brake = robot->InsertNewChildElement("Brake");
    }
    // Active is derived from the channel's sign: -1 writes "False", while channel 0 is a valid
    // output and writes "True".
    brake->SetAttribute("Active", config.brakeDOut < 0 ? "False" : "True");
    brake->SetAttribute("DOutChannel", config.brakeDOut);
    brake->SetAttribute("DelayMS", config.brakeDelayMS);

    XMLElement* eStop = robot->FirstChildElement("EStopMonitoring");
    if (eStop == nullptr) {
        eStop = document.NewElement("EStopMonitoring");
        // The brake element is certain to be a child of robot by now, which InsertAfterChild
        // requires.
        robot->InsertAfterChild(brake, eStop);
    }
    eStop->SetAttribute("DInChannel", config.eStopDIn);

    XMLElement* limits = robot->FirstChildElement("SoftwareMinMax");
    if (limits == nullptr) {
        limits = robot->InsertNewChildElement("SoftwareMinMax");
    }
    Kinematic::LimitArray minMax{};
    m_Parts->m_Kinematic->GetMinMaxValues(minMax);
    // At most six joints are written, fewer if the kinematic has fewer: with four, A1Min to A4Max
    // are set and attributes of further joints stay as the file has them.
    int const joints = std::min(m_Parts->m_Kinematic->jointCount, 6);
    for (int j = 0; j < joints; ++j) {
        char minName[16];
        char maxName[16];
        // Attribute names count from 1, the array from 0: j = 0 gives A1Min and A1Max.
        std::snprintf(minName, sizeof(minName), "A%dMin", j + 1);
        std::snprintf(maxName, sizeof(maxName), "A%dMax", j + 1);
        limits->SetAttribute(minName, minMax[static_cast<std::size_t>(j)][0]);
        limits->SetAttribute(maxName, minMax[static_cast<std::size_t>(j)][1]);
    }

    // Unlike the elements above, this one is not created when it is absent. The stored lengths are
    // in the order X, Y, Z, and the kinematic's type decides which are written and whether the
    // last is named LengthZ2 or LengthZ3.
    if (XMLElement* variable = robot->FirstChildElement("VariableJoints")) {
        std::array<double, 3> const& lengths = settings->variableJointLengths;
        Kinematic::RobotKinematic* k = m_Parts->m_Kinematic.get();
        if (dynamic_cast<Kinematic::RobotKinematicCartesian2AxisLine*>(k) != nullptr) {
            variable->SetAttribute("LengthX0", lengths[0]);
            variable->SetAttribute("LengthZ2", lengths[2]);
        } else if (dynamic_cast<Kinematic::RobotKinematicCartesian2AxisPlane*>(k) != nullptr) {
            variable->SetAttribute("LengthX0", lengths[0]);
            variable->SetAttribute("LengthY0", lengths[1]);
        } else if (dynamic_cast<Kinematic::RobotKinematicCartesian3Axis*>(k) != nullptr) {
            variable->SetAttribute("LengthX0", lengths[0]);
            variable->SetAttribute("LengthY0", lengths[1]);
            variable->SetAttribute("LengthZ3", lengths[2]);
        }
    }

    // The edits exist only in memory until this call, so each earlier return leaves the file on
    // disk untouched.
    if (!Kinematic::RobotKinematic::SaveConfigurationFile(document, path)) {
        return RobotFileSave::Failed;
    }
    ::sync();
    Log::instance().addInternal(Logging::INFO, "RobotMaster: robot configuration file %s updated", path);
    return RobotFileSave::Written;
}

} // namespace Corvane
