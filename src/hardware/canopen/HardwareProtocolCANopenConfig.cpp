// The protocol's lines of the robot configuration file.
#include "hardware/canopen/HardwareProtocolCANopen.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <tinyxml2.h>

#include "foundation/Log.h"

namespace Corvane::Hardware {

namespace {

using tinyxml2::XML_SUCCESS;
using tinyxml2::XMLElement;

// The controller's joint slots: six robot joints and three external axes.
// A robot file asking for more is refused before anything is allocated.
constexpr int MAX_JOINTS = 9;

// A failure of the reading: its log line and its serious-failure reason.
struct ConfigFailure {
    std::string log;
    std::string reason;
};

// Reads the text of a file; false when it cannot be opened.
bool ReadText(std::string const& path, std::string& text)
{
    // Binary mode hands the bytes to the parser unchanged, without the line-end conversion some
    // platforms apply to text streams.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    // An empty file still ends in true with an empty text, so it is reported by the parser's check
    // (62) and not as a missing file (61).
    content << in.rdbuf();
    text = content.str();
    return true;
}

} // namespace

// Reads from the top down and returns at the first fatal line. There is no rollback: values stored
// before that line stay in the members, so a failed read can leave a mix of new and earlier
// settings. Optional attributes log a warning at most and keep the member as it was.
void HardwareProtocolCANopen::ReadConfigFile(std::string const& path)
{
    Log& log = Log::instance();
    // Pairs the two reports, so that a reason code reaches the services whenever a failure is
    // logged through here.
    auto fail = [&](Logging::LogLevel level, ConfigFailure const& failure) {
        log.addInternal(level, failure.log);
        m_Services.ReportSeriousFailure(failure.reason);
    };
    // Returns void, which lets the checks below report and leave the function in one return
    // statement.
    auto fatal = [&](std::string text, std::string reason) {
        fail(Logging::FATAL, ConfigFailure{std::move(text), std::move(reason)});
    };

    log.addInternal(Logging::INFO, "Protocol CANopen: reading config file...");

    std::string text;
    if (!ReadText(path, text)) {
        return fatal("File " + path + " not available! Aborting read()", "61 Protocol Ini file not found");
    }
    // The document owns the elements: robot, bus, joints and joint are plain pointers into it and
    // must not outlive this function.
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.c_str(), text.size()) != XML_SUCCESS) {
        return fatal("ProtocolCANopen: could not read ini correctly: " + path, "62 Protocol Ini file not valid");
    }

    XMLElement const* robot = doc.FirstChildElement("Robot");
    if (robot == nullptr) {
        return fatal("ProtocolCANopen: line Robot not found in robot ini file!", "33 Robot ini file not complete");
    }
    XMLElement const* bus = robot->FirstChildElement("BusConfiguration");
    if (bus == nullptr) {
        return fatal("ProtocolCANopen: line BusConfiguration not found in robot ini file!",
                     "34 Robot ini file not complete");
    }

    int cycleTime = 0;
    // Missing, unreadable, zero and negative values share this exit. The mode set-up later writes
    // the number to the drives as their cycle time, so it has to be at least 1.
    if (bus->QueryIntAttribute("CycleTimeMS", &cycleTime) != XML_SUCCESS || cycleTime < 1) {
        return fatal("ProtocolCANopen: attribute CycleTimeMS not found in line BusConfiguration of robot ini file!",
                     "36 Robot ini file not complete");
    }
    m_CycleTimeMS = cycleTime;
    log.addInternal(Logging::INFO, "ProtocolCANopen: cycletime: %d ms", cycleTime);

    float gap = -1.0f;
    // Written as a negated comparison so that NaN is refused too; gap < 0 would let it through.
    // Zero is a valid gap.
    if (bus->QueryFloatAttribute("GapMS", &gap) != XML_SUCCESS || !(gap >= 0.0f)) {
        return fatal("ProtocolCANopen: attribute GapMS not found in line BusConfiguration of robot ini file!",
                     "65 Protocol Ini file not complete");
    }
    m_GapMS = gap;

    float syncGap = -1.0f;
    // Optional, unlike GapMS: a missing, unreadable or negative value keeps the member, and the
    // warning shows that value cut to whole milliseconds.
    if (bus->QueryFloatAttribute("SyncGapMS", &syncGap) == XML_SUCCESS && syncGap >= 0.0f) {
        m_SyncGapMS = syncGap;
    } else {
        log.addInternal(Logging::WARN,
                        "ProtocolCANopen: attribute SyncGapMS not found in line BusConfiguration of robot ini file! "
                        "Using default value %d ms.",
                        static_cast<int>(m_SyncGapMS));
    }
    log.addInternal(Logging::INFO, "ProtocolCANopen: GapMS: %.1f SyncGapMS: %.1f", static_cast<double>(m_GapMS),
                    static_cast<double>(m_SyncGapMS));

    // A missing attribute keeps the member, while one that is present but unreadable switches PDOs
    // off.
    if (bus->Attribute("UsePDOs") != nullptr) {
        bool usePdos = false;
        m_UsePDOs = bus->QueryBoolAttribute("UsePDOs", &usePdos) == XML_SUCCESS && usePdos;
    } else {
        log.addInternal(Logging::WARN,
                        "ProtocolCANopen: attribute UsePDOs not found in line BusConfiguration of robot ini file!");
    }

    int bitRate = 0;
    // A missing or non-integer bit rate passes silently; the warning is for a number outside the
    // range. Both limits are accepted, so 10 and 1000 are stored and 1001 is not.
    if (bus->QueryIntAttribute("BitRateKbit", &bitRate) == XML_SUCCESS) {
        if (bitRate >= 10 && bitRate <= 1000) {
            m_BitRateKbit = bitRate;
        } else {
            log.addInternal(Logging::WARN, "ProtocolCANopen: BitRateKbit %d out of range (10..1000), %d kept", bitRate,
                            m_BitRateKbit);
        }
    }

    float window = 0.0f;
    if (bus->QueryFloatAttribute("FollowingWindow", &window) == XML_SUCCESS) {
        // NaN fails the first comparison and infinity the second, so neither replaces the stored
        // window.
        if (window > 0.0f && window < 1.0e6f) {
            m_FollowingWindow = window;
        } else {
            log.addInternal(Logging::WARN, "ProtocolCANopen: FollowingWindow %.3f out of range, %.1f kept",
                            static_cast<double>(window), static_cast<double>(m_FollowingWindow));
        }
    }
    int latency = 0;
    bool allowNoHeartbeat = false;
    // An unreadable value keeps the member here, whereas UsePDOs and AllowAlienMessages fall to
    // false in that case.
    if (bus->QueryBoolAttribute("AllowNoHeartbeat", &allowNoHeartbeat) == XML_SUCCESS) {
        m_AllowNoHeartbeat = allowNoHeartbeat;
    }
    if (bus->QueryIntAttribute("DriveLatencyMS", &latency) == XML_SUCCESS) {
        // Zero is accepted and means no latency is allowed for; a refused number leaves the stored
        // latency in force.
        if (latency >= 0 && latency <= 1000) {
            m_DriveLatencyMS = latency;
        } else {
            log.addInternal(Logging::WARN, "ProtocolCANopen: DriveLatencyMS %d out of range, %d kept", latency,
                            m_DriveLatencyMS);
        }
    }
    if (bus->Attribute("AllowAlienMessages") != nullptr) {
        bool allow = false;
        // The message check is switched off by a readable true alone; a misspelt value leaves it
        // on.
        m_AllowAlienMessages = bus->QueryBoolAttribute("AllowAlienMessages", &allow) == XML_SUCCESS && allow;
        if (m_AllowAlienMessages) {
            log.addInternal(Logging::WARN, "ProtocolCANopen: WARNING: Alien CAN message check is disabled!");
            log.addInternal(Logging::WARN, "Use parameter 'AllowAlienMessages' in line 'BusConfiguration' only for "
                                           "debugging!");
        }
    }

    XMLElement const* joints = bus->FirstChildElement("Joints");
    if (joints == nullptr) {
        return fatal("ProtocolCANopen: line Joints not found in robot ini file!", "66 Protocol Ini file not complete");
    }
    int jointCount = -1;
    // Zero joints is a valid answer: the loops below then do nothing and the later checks still
    // run. The start value of -1 marks a count that was not read.
    if (joints->QueryIntAttribute("NrOfJoints", &jointCount) != XML_SUCCESS || jointCount < 0) {
        return fatal("ProtocolCANopen: attribute NrOfJoints not found in line Joints of project file!",
                     "67 Protocol Ini file not complete");
    }
    if (jointCount > MAX_JOINTS) {
        return fatal("ProtocolCANopen: NrOfJoints " + std::to_string(jointCount) + " in line Joints is more than " +
                         std::to_string(MAX_JOINTS),
                     "67 Protocol Ini file invalid");
    }

    // A repeated read starts with new axis objects. Whoever still holds a shared pointer to an
    // earlier axis keeps the old object, which is no longer updated from here.
    m_RobotAxes.clear();
    for (int j = 0; j < jointCount; ++j) {
        m_RobotAxes.push_back(std::make_shared<AxisModuleCanOpen>());
    }
    // The axes exist from here on, also when a later line fails.
    PublishLists();
    log.addInternal(Logging::INFO, "Protocol CANopen: %d joints:", jointCount);

    for (int j = 0; j < jointCount; ++j) {
        AxisModuleCanOpen& axis = *m_RobotAxes[static_cast<std::size_t>(j)];
        // Defaults first, file values after, so that an axis whose line fails still has a usable
        // state. Filling and reading alternate per joint: if Joint2 fails, the axes behind it keep
        // what their constructor gave them.
        axis.m_CanId = CanId(j + 1);
        axis.m_ActualPosition = 0.0;
        axis.m_HomingState = 0;
        axis.SetStatusText("na");
        axis.m_ErrorCode = JointErrorCode::ModuleDead;
        // Must not be zero, because positions are divided by it even if the file's own value is
        // never reached.
        axis.m_GearScale = 100.0;

        // Element names count from 0 while the log and the default ID count from 1: j = 0 reads
        // Joint0, logs Joint 1 and starts with ID 1. The elements are siblings of Joints, not its
        // children.
        std::string const name = "Joint" + std::to_string(j);
        XMLElement const* joint = bus->FirstChildElement(name.c_str());
        if (joint == nullptr) {
            return fatal("ProtocolCANopen: joint definition not found!", "68 Protocol Ini file not complete");
        }
        int id = -1;
        if (joint->QueryIntAttribute("ID", &id) != XML_SUCCESS || id < 0) {
            return fatal("ProtocolCANopen: joint ID not found!", "69 Protocol Ini file not complete");
        }
        // A negative ID has already left as not found, so this catches 0 and numbers above 127. In
        // CANopen, 0 addresses all nodes in an NMT command and can't name a single joint.
        if (id < 1 || id > 127) {
            log.addInternal(Logging::FATAL, "ProtocolCANopen: joint ID %d out of range (1..127)!", id);
            m_Services.ReportSeriousFailure("69 Protocol Ini file invalid");
            return;
        }
        axis.m_CanId = CanId(id);
        double gearScale = 0.0;
        if (joint->QueryDoubleAttribute("GearScale", &gearScale) != XML_SUCCESS) {
            return fatal("ProtocolCANopen: joint GearScale not found!", "70 Protocol Ini file not complete");
        }
        // Every position is divided by the gear scale.
        if (!std::isfinite(gearScale) || gearScale == 0.0) {
            return fatal("ProtocolCANopen: joint GearScale invalid!", "70 Protocol Ini file invalid");
        }
        // Negative scales are accepted and turn the direction: 1000 divided by -100 gives -10.
        axis.m_GearScale = gearScale;
        double gearZero = 0.0;
        if (joint->QueryDoubleAttribute("GearZero", &gearZero) != XML_SUCCESS) {
            return fatal("ProtocolCANopen: joint GearZero not found!", "71 Protocol Ini file not complete");
        }
        if (!std::isfinite(gearZero)) {
            return fatal("ProtocolCANopen: joint GearZero invalid!", "71 Protocol Ini file invalid");
        }
        axis.m_GearZero = gearZero;
        log.addInternal(Logging::INFO,
                        "   Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf - GearPlay %.3lf - GearPlayInc %.3lf",
                        j + 1, axis.m_CanId.to_string(), gearScale, gearZero, 0.0, 0.0);
    }

    // Evaluated after the joint loop, when the bus attributes and the joint count are final. The
    // I/O modules are counted as they stand, since this function adds none.
    CanOpenBusBudget::SetUp const setUp = BusSetUp(jointCount, static_cast<int>(m_DIOModules.size()));
    CanOpenBusBudget::Verdict const verdict = CanOpenBusBudget::Evaluate(setUp);
    if (!verdict.fits) {
        // Leaves with the axes published and their IDs set, but before the ID map is renewed.
        return fatal("ProtocolCANopen: the bus set-up does not fit the cycle: " +
                         CanOpenBusBudget::Describe(setUp, verdict),
                     "65 Protocol Ini file invalid");
    }

    // Needs the final CAN ID of every axis, so it has to stay behind the joint loop.
    UpdateIdMap();

    XMLElement const* referencing = robot->FirstChildElement("Referencing");
    if (referencing == nullptr) {
        // Logged as an error and not as fatal: joints and ID map are complete by now, and the
        // referencing flag keeps its earlier value.
        return fail(Logging::ERROR, ConfigFailure{"ProtocolCANopen: line Referencing not found in project file!",
                                                  "72 Protocol Ini file not complete"});
    }
    // The query leaves its variable alone when it fails, so a missing or unreadable attribute
    // means that referencing is mandatory.
    bool mandatory = true;
    referencing->QueryBoolAttribute("Mandatory", &mandatory);
    m_ReferencingMandatory = mandatory;
    log.addInternal(Logging::INFO, mandatory ? "Protocol ProtocolCANopen: Referencing mandatory: true"
                                             : "Protocol ProtocolCANopen: Referencing mandatory: false");
}

} // namespace Corvane::Hardware
