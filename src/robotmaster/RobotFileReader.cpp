/*
 * Loads the robot file with tinyxml2 and turns it into a settings value that starts as the
 * caller's base. Read first checks the required lines and leaves at the first one missing, with a
 * code and a reason. Only then does LineReader go through the optional lines, which log what they
 * miss but cannot fail the read. The order matters because the protocol decides the default timing
 * mode and the kinematic type decides which joint lengths are read.
 */
#include "robotmaster/RobotFileReader.h"

#include <algorithm>
#include <cstdio>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using RobotMasterInternal::IsChannel;
using RobotMasterInternal::LogInfo;
using tinyxml2::XMLElement;

namespace {

// Callers reach this whenever a query fails, so for numbers and flags the message also appears
// when the attribute is there but its text does not convert.
void WarnMissingAttribute(char const* attribute, char const* line)
{
    Log::instance().addInternal(
        Logging::WARN, "RobotMaster: attribute \"%s\" not found in line \"%s\" of robot ini file!", attribute, line);
}

// tinyxml2 leaves value untouched when the attribute is missing or does not convert. Callers rely
// on this: they put the default into value first and may then ignore the result.
template <typename T> bool QueryAttribute(XMLElement const* element, char const* name, T& value)
{
    return element->QueryAttribute(name, &value) == tinyxml2::XML_SUCCESS;
}

// The reader's steps after the required lines, one per line of the file.
class LineReader {
public:
    // Keeps references only: the element, which belongs to the XML document, and the settings must
    // both outlive the reader.
    LineReader(XMLElement const& robot, RobotFileSettings& settings) : m_Robot(robot), m_Settings(settings) {}

    void BrakeAndEStop();
    void OwnLine();
    void PathGeneration();
    void JogVelocities();
    void JogRamps();
    void ZeroTorque();
    void VariableJoints();

private:
    XMLElement const& m_Robot;
    RobotFileSettings& m_Settings;
};

void LineReader::BrakeAndEStop()
{
    RobotFileSettings& s = m_Settings;
    // Cleared before the line is looked at, so a brake from the base settings survives only if
    // this file activates it again. The delay is not cleared and keeps its base value when DelayMS
    // is missing.
    s.brakeDOut = -1;
    if (XMLElement const* brake = m_Robot.FirstChildElement("Brake")) {
        bool active = false;
        if (!QueryAttribute(brake, "Active", active)) {
            Log::addError("RobotMaster: attribute \"Active\" not found in line \"Brake\" of robot ini file!");
        } else if (!active) {
            LogInfo("RobotMaster: Brake NOT activated.");
        } else {
            QueryAttribute(brake, "DelayMS", s.brakeDelayMS);
            // Preset to -1 so that a missing attribute, unreadable text and a negative number all
            // end in the error branch below, with the brake left off.
            int channel = -1;
            QueryAttribute(brake, "DOutChannel", channel);
            if (channel >= 0) {
                s.brakeDOut = channel;
                // Log lines count channels from 1, the file and the settings from 0: DOutChannel 0
                // is logged as DOut 1.
                Log::instance().addInternal(Logging::INFO, "RobotMaster: Brake activated on DOut %d with delay %d ms",
                                            channel + 1, s.brakeDelayMS);
            } else {
                Log::addError("RobotMaster: Brake NOT activated! Attribute \"DOutChannel\" not found in line \"Brake\" "
                              "of robot ini file!");
            }
        }
    } else {
        Log::addWarn("RobotMaster: line \"Brake\" not found in robot ini file!");
    }

    // Without its line no input is monitored; a line without the attribute
    // keeps the input in force.
    if (XMLElement const* eStop = m_Robot.FirstChildElement("EStopMonitoring")) {
        int channel = s.eStopDIn;
        if (QueryAttribute(eStop, "DInChannel", channel)) {
            if (IsChannel(channel)) {
                s.eStopDIn = channel;
                Log::instance().addInternal(Logging::INFO, "RobotMaster: EStop monitoring enabled, using DIn %d",
                                            channel + 1);
            } else {
                // A number that is no valid channel switches the monitoring off instead of keeping
                // the earlier input.
                s.eStopDIn = -1;
            }
        }
    } else {
        s.eStopDIn = -1;
    }
}

void LineReader::OwnLine()
{
    RobotFileSettings& s = m_Settings;
    // Reset ahead of the early return, so a file without this line turns debug mode off, while the
    // other settings of the line keep their base values.
    s.debugMode = false;
    XMLElement const* own = m_Robot.FirstChildElement("Corvane");
    // The line is accepted under a second element name, tried only when the first is absent; the
    // warnings use the first name in both cases.
    if (own == nullptr) {
        own = m_Robot.FirstChildElement("Pelmark");
    }
    if (own == nullptr) {
        Log::addWarn("RobotMaster: line \"Corvane\" not found in robot ini file!");
        return;
    }
    bool debug = false;
    if (QueryAttribute(own, "DebugMode", debug)) {
        s.debugMode = debug;
    } else {
        WarnMissingAttribute("DebugMode", "Corvane");
    }
    if (char const* port = own->Attribute("DisplayPort")) {
        s.displayPort = port;
    } else {
        WarnMissingAttribute("DisplayPort", "Corvane");
    }
    // Presence is tested apart from the conversion: a missing JogBias is silent and keeps the base
    // value, and only text that is no number gives the warning.
    if (own->Attribute("JogBias") != nullptr) {
        int bias = 0;
        if (QueryAttribute(own, "JogBias", bias)) {
            s.jogBias = bias;
        } else {
            Log::addWarn("RobotMaster: Could not parse JogBias value");
        }
    }
    if (char const* button = own->Attribute("FunctionButtonRefAll")) {
        s.functionButtonRefAll = button;
        Log::instance().addInternal(Logging::INFO, "RobotMaster: FunctionButtonRefAll set to: %s", button);
    } else {
        Log::addWarn("RobotMaster: attribute \"FunctionButtonRefAll\" (refall, settozero, alignmotors)  not found "
                     "in line \"Corvane\" of robot ini file. Preset: refall.");
    }
    // Cleared once the line exists, so a missing or unreadable attribute means false here, not the
    // base value.
    s.ignoreConsistencyCheck = false;
    bool ignore = false;
    if (QueryAttribute(own, "IgnoreConsistencyCheck", ignore)) {
        s.ignoreConsistencyCheck = ignore;
        LogInfo(ignore ? "RobotMaster: flagIgnoreConsistencyCheck set to true"
                       : "RobotMaster: flagIgnoreConsistencyCheck set to false");
    } else {
        Log::addWarn("RobotMaster: attribute \"IgnoreConsistencyCheck\" (true, false) not found in line "
                     "\"Corvane\" of robot ini file! Preset: false");
    }
}

void LineReader::PathGeneration()
{
    RobotFileSettings& s = m_Settings;
    // These two start from the line's own defaults and not from the base settings. The other
    // attributes are queried straight into the settings and so keep the base value when missing.
    bool optimize = true;
    int slicing = 50;
    if (XMLElement const* path = m_Robot.FirstChildElement("PathGeneration")) {
        if (!QueryAttribute(path, "Optimize", optimize)) {
            WarnMissingAttribute("Optimize", "PathGeneration");
        }
        if (!QueryAttribute(path, "SlicingMS", slicing)) {
            WarnMissingAttribute("SlicingMS", "PathGeneration");
        }
        if (!QueryAttribute(path, "LookAhead", s.lookAhead)) {
            WarnMissingAttribute("LookAhead", "PathGeneration");
        }
        if (char const* generator = path->Attribute("GeneratorType")) {
            // The comparison is exact and case-sensitive: any text other than 02Linear selects the
            // joint generator, and only a missing attribute keeps the type in force.
            s.pathGenType =
                std::string(generator) == "02Linear" ? Programs::PATHGEN_02LINEAR : Programs::PATHGEN_01JOINT;
        } else {
            WarnMissingAttribute("GeneratorType", "PathGeneration");
        }
        if (!QueryAttribute(path, "SmoothDistCart", s.smoothDistCart)) {
            WarnMissingAttribute("SmoothDistCart", "PathGeneration");
        }
        if (!QueryAttribute(path, "SmoothDistJoint", s.smoothDistJoint)) {
            WarnMissingAttribute("SmoothDistJoint", "PathGeneration");
        }
    } else {
        Log::addWarn("RobotMaster: line \"PathGeneration\" not found in robot ini file!");
    }
    // Assigned outside the branch so that the defaults also apply without the line: such a file
    // gives true and 50, whatever the base held.
    s.pathOptimize = optimize;
    s.pathSlicingMS = slicing;
}

void LineReader::JogVelocities()
{
    Jogging::Settings& jog = m_Settings.jog;
    // The velocities start from fixed defaults, not from the base settings. A line with only
    // JogCart="150" gives 150, 45 and 1, even if another JogJoint was in force before.
    float jogCart = 200.0F;
    float jogOri = 45.0F;
    float jogJoint = 1.0F;
    if (XMLElement const* velocities = m_Robot.FirstChildElement("Velocities")) {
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
    // The file has one value for all three Cartesian axes and one for all three orientations, and
    // each is spread over its array.
    std::fill_n(jog.cartVelocity, 3, jogCart);
    std::fill_n(jog.oriVelocity, 3, jogOri);
    jog.jointVelocity = jogJoint;
    Log::instance().addInternal(Logging::INFO, "RobotMaster: JogVelocities: JogCart=%.2f, JogOri=%.2f, JogJoint=%.2f",
                                static_cast<double>(jogCart), static_cast<double>(jogOri),
                                static_cast<double>(jogJoint));
}

void LineReader::JogRamps()
{
    Jogging::Settings& jog = m_Settings.jog;
    XMLElement const* ramps = m_Robot.FirstChildElement("AccelerationJog");
    // Leaving here keeps all ramp settings of the base, including rampsActive and the values per
    // joint.
    if (ramps == nullptr) {
        Log::addWarn("RobotMaster: line \"AccelerationJog\" not found in robot file! Using default mechanism.");
        return;
    }
    struct RampAttribute {
        char const* name;
        float* target;
    };
    // Each entry pairs an attribute with the setting it fills. The query writes through the
    // pointer, so a failed one leaves the base value in place and only warns.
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
    // The general joint values fill the arrays first and the attributes per joint then override
    // single entries; in the other order the fill would wipe them out. With
    // AccelJogJointDegPerSec2="100" and AJJA2="60", jointAccel[2] is 60 and the other eight are
    // 100.
    std::fill_n(jog.jointAccel, 9, jog.accelJoint);
    std::fill_n(jog.jointDecel, 9, jog.fastDecelJoint);
    char const* const accelNames[9] = {"AJJA0", "AJJA1", "AJJA2", "AJJA3", "AJJA4", "AJJA5", "AJJE0", "AJJE1", "AJJE2"};
    char const* const decelNames[9] = {"DJJA0", "DJJA1", "DJJA2", "DJJA3", "DJJA4", "DJJA5", "DJJE0", "DJJE1", "DJJE2"};
    // The name tables and the arrays share one index: 0 to 5 are the A entries, 6 to 8 the E
    // entries. These attributes are optional, so a missing one gives no warning and keeps the
    // general value.
    for (std::size_t j = 0; j < 9; ++j) {
        QueryAttribute(ramps, accelNames[j], jog.jointAccel[j]);
        QueryAttribute(ramps, decelNames[j], jog.jointDecel[j]);
    }
    bool active = false;
    if (QueryAttribute(ramps, "Active", active)) {
        // Written only on a successful query; otherwise the ramps stay switched as they were in
        // the base settings.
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
}

void LineReader::ZeroTorque()
{
    std::array<bool, 16>& joints = m_Settings.zeroTorqueJoints;
    XMLElement const* zeroTorque = m_Robot.FirstChildElement("ZeroTorque");
    if (zeroTorque == nullptr) {
        Log::addWarn("RobotMaster: line \"ZeroTorque\" not found in robot file! Disabling Zero Torque mode.");
        return;
    }
    bool any = false;
    // With the line present, every flag is written anew: a joint the line does not name becomes
    // false, even if the base had it enabled.
    for (std::size_t j = 0; j < joints.size(); ++j) {
        char name[24];
        // Attribute names count from 1, so index 0 reads A1 and index 15 reads A16. The buffer has
        // room for the letter, the longest 64-bit number and the terminator.
        std::snprintf(name, sizeof(name), "A%zu", j + 1);
        char const* text = zeroTorque->Attribute(name);
        // Only the word true counts, in upper or lower case; "1" leaves the joint disabled. The
        // null test must come first, as a missing attribute has no text to convert.
        joints[j] = text != nullptr && StringUtils::ToLower(text) == "true";
        any = any || joints[j];
    }
    if (!any) {
        LogInfo("RobotMaster: Zero Torque not enabled for any joint");
        return;
    }
    std::string line = "RobotMaster: Zero Torque mode enabled for joints:";
    for (std::size_t j = 0; j < 9; ++j) {
        line += joints[j] ? " 1" : " 0";
    }
    LogInfo(line);
}

void LineReader::VariableJoints()
{
    XMLElement const* variable = m_Robot.FirstChildElement("VariableJoints");
    if (variable == nullptr) {
        return;
    }
    // The type must already be set from the Kinematic line of this file, because it decides which
    // attributes are read. Types not listed below ignore the line.
    std::string const& type = m_Settings.kinematicType;
    std::array<double, 3>& lengths = m_Settings.variableJointLengths;
    if (type == "Cartesian2AxisLine") {
        QueryAttribute(variable, "LengthX0", lengths[0]);
        // The third entry holds the Z length for every type, whether the attribute is called
        // LengthZ2 or LengthZ3. A missing length keeps its base value without a warning.
        QueryAttribute(variable, "LengthZ2", lengths[2]);
    } else if (type == "Cartesian2AxisPlane") {
        QueryAttribute(variable, "LengthX0", lengths[0]);
        QueryAttribute(variable, "LengthY0", lengths[1]);
    } else if (type == "Cartesian3Axis" || type == "Cartesian") {
        QueryAttribute(variable, "LengthX0", lengths[0]);
        QueryAttribute(variable, "LengthY0", lengths[1]);
        QueryAttribute(variable, "LengthZ3", lengths[2]);
    }
}

// Ends a read on a missing required line: logs the FATAL line and names the
// code and the reason of the serious failure.
RobotFileRead& Failed(RobotFileRead& read, std::string const& logLine, char const* reason, ConfigResult code)
{
    Log::addFatal(logLine);
    read.code = code;
    read.reason = reason;
    // The reference is to the caller's own result, so Read can return this call directly and the
    // settings gathered so far go out with the code.
    return read;
}

} // namespace

RobotFileRead RobotFileReader::Read(std::string const& path, RobotFileSettings base)
{
    // The base is moved in and then edited in place, so whatever the steps below do not write
    // stays as it was.
    RobotFileRead read{.settings = std::move(base), .code = CONFIG_OK, .reason = {}};
    RobotFileSettings& s = read.settings;
    // Set before the file is opened, so that a failed read also tells which file it was about.
    s.path = path;

    tinyxml2::XMLDocument document;
    tinyxml2::XMLError const loaded = document.LoadFile(path.c_str());
    // Errors in opening or reading the file count as not found; any other load error, such as
    // malformed XML or an empty document, counts as not valid.
    if (loaded == tinyxml2::XML_ERROR_FILE_NOT_FOUND || loaded == tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED ||
        loaded == tinyxml2::XML_ERROR_FILE_READ_ERROR) {
        return Failed(read, "RobotMaster: could not find robot ini file: " + path, "31 Robot Ini file not found",
                      CONFIG_NOT_FOUND);
    }
    if (loaded != tinyxml2::XML_SUCCESS) {
        return Failed(read, "RobotMaster: could not read robot ini file XML code correctly: " + path,
                      "32 Robot Ini file not valid", CONFIG_NOT_VALID);
    }
    XMLElement const* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        return Failed(read, "RobotMaster: line Robot not found in robot ini file!", "33 Robot Ini file not complete",
                      CONFIG_NO_ROBOT);
    }
    XMLElement const* bus = robot->FirstChildElement("BusConfiguration");
    if (bus == nullptr) {
        return Failed(read, "RobotMaster: line BusConfiguration not found in robot ini file!",
                      "34 Robot Ini file not complete", CONFIG_NO_BUS);
    }
    if (char const* protocol = bus->Attribute("Protocol")) {
        s.protocolType = protocol;
    } else {
        // This failure also changes a setting: the protocol from the base is replaced before the
        // read ends.
        s.protocolType = "DEDEVAD2";
        return Failed(read, "RobotMaster: attribute Protocol not found in line BusConfiguration of robot ini file!",
                      "35 Robot Ini file not complete", CONFIG_NO_PROTOCOL);
    }
    // Starting from 0 lets one test refuse a missing attribute, unreadable text, zero and negative
    // numbers. The setting is written only after the test, so a failed read keeps the base cycle
    // time.
    int cycleTime = 0;
    QueryAttribute(bus, "CycleTimeMS", cycleTime);
    if (cycleTime < 1) {
        return Failed(read, "RobotMaster: attribute CycleTimeMS not found in line BusConfiguration of robot ini file!",
                      "36 Robot Ini file not complete", CONFIG_NO_CYCLE_TIME);
    }
    s.cycleTimeMS = cycleTime;

    // A mode the file does not name (or names wrongly) is the protocol's:
    // 1 for CANopen drives, 2 for the modules.
    int timingMode = 0;
    QueryAttribute(bus, "TimingMode", timingMode);
    if (timingMode != 1 && timingMode != 2) {
        // Only the first seven characters are compared, so any protocol name that begins with
        // CANopen gives 1. TimingMode="3" with the protocol QRBCAN gives 2.
        timingMode = s.protocolType.compare(0, 7, "CANopen") == 0 ? 1 : 2;
    }
    s.timingMode = timingMode;

    if (char const* precise = bus->Attribute("PreciseTiming")) {
        std::string const text = StringUtils::ToLower(precise);
        // Here "1" counts as well as true in any case, and any other text switches precise timing
        // off. Without the attribute the base value stays.
        s.preciseTiming = text == "true" || text == "1";
        if (s.preciseTiming) {
            LogInfo("RobotMaster: Using precise timing. Warning, this can cause heavy CPU load.");
        }
    }

    XMLElement const* kinematic = robot->FirstChildElement("Kinematic");
    if (kinematic == nullptr) {
        return Failed(read, "RobotMaster: line Kinematic not found in robot ini file!",
                      "37 Robot Ini file not complete", CONFIG_NO_KINEMATIC);
    }
    if (char const* kinematicType = kinematic->Attribute("Type")) {
        s.kinematicType = kinematicType;
    } else {
        return Failed(read, "RobotMaster: attribute \"Type\" not found in line \"Kinematic\" of robot ini file!",
                      "38 Robot Ini file not complete", CONFIG_NO_KINEMATIC_TYPE);
    }

    // From here on nothing ends the read early, so the code stays CONFIG_OK. VariableJoints needs
    // the kinematic type stored above; the reader uses the document's elements, which live until
    // Read returns.
    LineReader lines(*robot, s);
    lines.BrakeAndEStop();
    lines.OwnLine();
    lines.PathGeneration();
    lines.JogVelocities();
    lines.JogRamps();
    lines.ZeroTorque();
    lines.VariableJoints();
    return read;
}

} // namespace Corvane
