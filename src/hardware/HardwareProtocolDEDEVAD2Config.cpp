// The module protocol's configuration: its section of the robot file, per
// joint.
#include "hardware/HardwareProtocolDEDEVAD2.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <tinyxml2.h>

#include "foundation/Log.h"

namespace Corvane::Hardware {

namespace {

// Attributes that are present but not numbers (or not finite) count as
// missing.
bool ReadFloat(tinyxml2::XMLElement const& element, char const* name, float& out)
{
    // Read into a local first, so that a failed read leaves out as it was. Callers rely on this
    // for their defaults: a TempScale of "abc" keeps 0.3125.
    float value = 0.0f;
    if (element.QueryFloatAttribute(name, &value) != tinyxml2::XML_SUCCESS || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

// tinyxml2 writes the result only after a successful conversion, so a default such as -1 survives
// a missing or malformed attribute and the caller can test for it.
bool ReadInt(tinyxml2::XMLElement const& element, char const* name, int& out)
{
    return element.QueryIntAttribute(name, &out) == tinyxml2::XML_SUCCESS;
}

bool ReadBool(tinyxml2::XMLElement const& element, char const* name, bool& out)
{
    return element.QueryBoolAttribute(name, &out) == tinyxml2::XML_SUCCESS;
}

} // namespace

// -------------------------------------------------------- configuration

void HardwareProtocolDEDEVAD2::Init(std::string const& robotName, std::string const& robotType, std::string const& path)
{
    m_RobotName = robotName;
    m_RobotType = robotType;
    // A failed read is reported from within but does not stop Init: the receive callback is
    // installed in either case.
    ReadConfigFile(path);
    // The lambda holds a bare this, so the callback must not run once this object is gone.
    m_Can->m_ReceiveCallback = [this](CanMessage const& frame) { return ReceiveCallback(frame); };
    m_HookInstalled = true;
}

// Logs and reports but does not throw or stop anything: each caller has to return by itself
// afterwards.
void HardwareProtocolDEDEVAD2::ConfigFailure(std::string const& fatalLine, std::string const& reason)
{
    Log::instance().addInternal(Logging::FATAL, fatalLine);
    m_Services.ReportSeriousFailure(reason);
}

void HardwareProtocolDEDEVAD2::ReadConfigFile(std::string const& path)
{
    Log::instance().addInternal(Logging::INFO,
                                m_Version == 3 ? "Reading robot config file for HardwareProtocol QRBCAN-V3..."
                                               : "Reading robot config file for HardwareProtocol QRBCAN-V2...");
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // This stream only serves to tell a file that cannot be opened (61) from one that opens but
    // does not parse (62). It is closed again before LoadFile.
    if (!std::ifstream(path).is_open()) {
        Log::instance().addInternal(Logging::ERROR, "File " + path + " not available! Aborting read()");
        m_Services.ReportSeriousFailure("61 Robot ini file not found");
        return;
    }
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: could not read ini correctly: " + path);
        m_Services.ReportSeriousFailure("62 Robot ini file not valid");
        return;
    }
    ReadConfig(document);
}

// Works from top to bottom and stops at the first failure, each with its numbered reason. What was
// stored before stays: if Joint3 is missing, the gap, the axis list and joints 0 to 2 are already
// in place, while cycle time and referencing keep their earlier values.
void HardwareProtocolDEDEVAD2::ReadConfig(tinyxml2::XMLDocument const& document)
{
    tinyxml2::XMLElement const* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        return ConfigFailure("DEDEVAd2: line Robot not found in robot ini file!", "63 Robot ini file not complete");
    }
    tinyxml2::XMLElement const* bus = robot->FirstChildElement("BusConfiguration");
    if (bus == nullptr) {
        return ConfigFailure("DEDEVAd2: line BusConfiguration not found in robot ini file!",
                             "64 Robot ini file not complete");
    }
    // A negative GapMS in the file is treated like a missing one. 0 is valid and turns pacing off,
    // so that frames are written directly.
    float gap = -1.0f;
    ReadFloat(*bus, "GapMS", gap);
    if (gap < 0.0f) {
        return ConfigFailure("DEDEVAd2: attribute GapMS not found in line BusConfiguration of robot ini file!",
                             "65 Robot ini file not complete");
    }
    m_GapMS.store(gap);
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: GapMS: %.1f", static_cast<double>(gap));

    int dumpSize = 0;
    ReadInt(*bus, "CanDumpSize", dumpSize);
    m_Can->SetCanDumpSize(static_cast<unsigned>(std::max(dumpSize, 0)));

    tinyxml2::XMLElement const* joints = bus->FirstChildElement("Joints");
    if (joints == nullptr) {
        return ConfigFailure("DEDEVAd2: line Joints not found in robot ini file!", "66 Robot ini file not complete");
    }
    // Again -1 stands for missing, and any negative number is refused with it. 0 passes and leaves
    // the robot without axes.
    int count = -1;
    ReadInt(*joints, "NrOfJoints", count);
    if (count < 0) {
        return ConfigFailure("DEDEVAd2: attribute NrOfJoints not found in line Joints of robot ini file!",
                             "67 Robot ini file not complete");
    }
    // SendSetPoints serves no robot axis beyond this limit, and the set-point slots that follow
    // belong to the external axes.
    if (count > MAX_ROBOT_AXES) {
        return ConfigFailure("DEDEVAd2: NrOfJoints " + std::to_string(count) + " is more than the " +
                                 std::to_string(MAX_ROBOT_AXES) + " robot joints the controller drives!",
                             "67 Robot ini file not complete");
    }

    std::vector<std::shared_ptr<AxisModuleCanV2>> axes;
    for (int n = 0; n < count; ++n) {
        // The ID is provisional, 16 apart per joint (joint 2 gets 32), until ReadJoint replaces it
        // with the configured one.
        auto axis = std::make_shared<AxisModuleCanV2>(CanId(16 * n));
        // An axis counts as dead until ReadAxisResponse has seen its first answer.
        axis->m_ErrorCode.store(JointErrorCode::ModuleDead);
        axes.push_back(std::move(axis));
    }
    // The list takes shared pointers, so it refers to the same axis objects that ReadJoint fills
    // below, and no second change of the lists is needed.
    m_Lists.Change([&](Lists& lists) { lists.m_RobotAxes = axes; });
    Log::instance().addInternal(Logging::INFO, "Protocol DEDEVAD2: %d joints:", count);

    for (int n = 0; n < count; ++n) {
        // ReadJoint has already reported the reason.
        if (!ReadJoint(*bus, n, *axes[static_cast<std::size_t>(n)])) {
            return;
        }
    }
    // A missing or negative cycle time becomes 0, meaning unknown: the gap is then not fitted and
    // the batches get no deadline from it.
    int cycleTime = 0;
    ReadInt(*bus, "CycleTimeMS", cycleTime);
    m_CycleTimeMS = std::max(cycleTime, 0);
    // Has to come after the axes, the gap and the cycle time are set, since it is computed from
    // all three.
    FitGapToCycle();

    tinyxml2::XMLElement const* referencing = robot->FirstChildElement("Referencing");
    if (referencing == nullptr) {
        return ConfigFailure("DEDEVAd2: line Referencing not found in robot ini file!",
                             "72 Robot ini file not complete");
    }
    // Referencing stays mandatory unless the file clearly says otherwise: a missing or unreadable
    // attribute keeps true.
    bool mandatory = true;
    ReadBool(*referencing, "Mandatory", mandatory);
    m_ReferencingMandatory.store(mandatory);
    Log::instance().addInternal(
        Logging::INFO, mandatory ? "DEDEVAd2: Referencing mandatory: true" : "DEDEVAd2: Referencing mandatory: false");
}

void HardwareProtocolDEDEVAD2::FitGapToCycle()
{
    float const gap = m_GapMS.load();
    std::size_t const frames = SetPointFramesPerCycle();
    // Without a cycle time there is no budget, a gap of 0 must stay unpaced, and no frames would
    // mean a division by zero below.
    if (m_CycleTimeMS <= 0 || gap <= 0.0f || frames == 0) {
        return;
    }
    double const budget = static_cast<double>(m_CycleTimeMS) * PACED_SHARE_OF_CYCLE;
    double const exchange = static_cast<double>(frames) * static_cast<double>(gap);
    if (exchange <= budget) {
        return;
    }
    // Whole hundredths of a millisecond, rounded down so that the frames fit.
    // The gap stays above 0: the cycle keeps handing its frames to the
    // sender rather than writing them itself.
    double const fitted = std::max(std::floor(budget / static_cast<double>(frames) * 100.0) / 100.0, 0.01);
    m_GapMS.store(static_cast<float>(fitted));
    Log::instance().addInternal(Logging::WARN,
                                "DEDEVAd2: %d set-point frames per cycle with GapMS %.1f take %.1f ms, more than %.1f ms "
                                "of the cycle time of %d ms: GapMS lowered to %.2f",
                                static_cast<int>(frames), static_cast<double>(gap), exchange, budget, m_CycleTimeMS,
                                static_cast<double>(m_GapMS.load()));
}

// ID, GearScale and GearZero are required and end the read when missing. The attributes after them
// have a fallback, so their absence is at most logged. Element names count from 0 (Joint0), while
// the summary line counts from 1.
bool HardwareProtocolDEDEVAD2::ReadJoint(tinyxml2::XMLElement const& bus, int n, AxisModuleCanV2& axis)
{
    std::string const name = "Joint" + std::to_string(n);
    tinyxml2::XMLElement const* joint = bus.FirstChildElement(name.c_str());
    if (joint == nullptr) {
        ConfigFailure("DEDEVAd2: joint definition not found!", "68 Robot ini file not complete");
        return false;
    }
    int id = -1;
    ReadInt(*joint, "ID", id);
    if (id < 0) {
        ConfigFailure("DEDEVAd2: joint ID not found!", "69 Robot ini file not complete");
        return false;
    }
    if (!IsModuleId(id, name.c_str())) {
        ConfigFailure("DEDEVAd2: joint ID " + std::to_string(id) + " out of range!", "69 Robot ini file not complete");
        return false;
    }
    axis.m_CanId = CanId(id);

    float value = 0.0f;
    // Increments are GearZero + GearScale x position. A scale of 0 is accepted here, and
    // ReadAxisResponse leaves out its division in that case.
    if (!ReadFloat(*joint, "GearScale", value)) {
        ConfigFailure("DEDEVAd2: joint GearScale not found!", "70 Robot ini file not complete");
        return false;
    }
    axis.m_GearScale.store(value);
    if (!ReadFloat(*joint, "GearZero", value)) {
        ConfigFailure("DEDEVAd2: joint GearZero not found!", "71 Robot ini file not complete");
        return false;
    }
    axis.m_GearZero.store(value);
    // Read straight into the field, which keeps its value if the attribute is missing. The same
    // holds for GearPlayInc.
    if (!ReadFloat(*joint, "GearPlay", axis.m_GearPlay)) {
        Log::instance().addInternal(Logging::FATAL, "DEDEVAd2: joint GearPlay not found!");
    }
    if (!ReadFloat(*joint, "GearPlayInc", axis.m_GearPlayInc)) {
        Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: joint GearPlayInc not found!");
    }
    // Used without a log line when the attributes are missing. With these defaults a raw value of
    // 160 gives -25.6 + 0.3125 x 160 = 24.4.
    float tempScale = 0.3125f;
    ReadFloat(*joint, "TempScale", tempScale);
    axis.m_TempScale.store(tempScale);
    float tempZero = -25.6f;
    ReadFloat(*joint, "TempZero", tempZero);
    axis.m_TempZero.store(tempZero);
    // If both current attributes are missing, scale and zero are 0 and the axis reports a current
    // of 0 whatever its module sends.
    float currentScale = 0.0f;
    if (!ReadFloat(*joint, "CurrentScale", currentScale)) {
        Log::instance().addInternal(Logging::WARN, "DEDEVAd2: joint CurrentScale not found!");
    }
    axis.m_CurrentScale.store(currentScale);
    float currentZero = 0.0f;
    if (!ReadFloat(*joint, "CurrentZero", currentZero)) {
        Log::instance().addInternal(Logging::WARN, "DEDEVAd2: joint CurrentZero not found!");
    }
    axis.m_CurrentZero.store(currentZero);
    // Left at false, a missing ready bit neither raises NotReady in ReadAxisResponse nor keeps
    // CheckReferencingStatus from calling the axes ready.
    bool checkReady = false;
    ReadBool(*joint, "CheckReady", checkReady);
    axis.m_CheckReady.store(checkReady);

    Log::instance().addInternal(Logging::INFO,
                                "   Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf - GearPlay %.3lf - "
                                "GearPlayInc %.3lf - TempScale %.3lf - TempZero %.3lf - CurrentScale %.3lf - "
                                "CurrentZero %.3lf",
                                n + 1, axis.m_CanId.to_string(), axis.m_GearScale.load(), axis.m_GearZero.load(),
                                static_cast<double>(axis.m_GearPlay), static_cast<double>(axis.m_GearPlayInc),
                                static_cast<double>(axis.m_TempScale.load()),
                                static_cast<double>(axis.m_TempZero.load()), axis.m_CurrentScale.load(),
                                axis.m_CurrentZero.load());
    return true;
}

} // namespace Corvane::Hardware
