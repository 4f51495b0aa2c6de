#include "hardware/HardwareProtocolDEDEVAD2.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <stdexcept>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "foundation/Timer.h"
#include "hardware/HardwareProtocolDEDEVAD2Wire.h"

namespace Corvane::Hardware {

using namespace DEDEVAD2Wire;

namespace {

using namespace std::chrono_literals;

constexpr auto ANSWER_MAX_AGE = std::chrono::nanoseconds(1'999'999'999);
constexpr auto SHUTDOWN_MAX_AGE = std::chrono::nanoseconds(50'000'000);
constexpr std::int64_t UNKNOWN_EVENT_WINDOW_NS = 9'999'999'999;
constexpr int NO_ANSWER_LIMIT = 100;
constexpr int SHUTDOWN_ACCEPT_CYCLES = 100;
constexpr int SHUTDOWN_STAGE_ONE = 13;

constexpr std::int32_t LED_ID = 1;
constexpr std::int32_t MAIN_BOARD_ID = 6;
// The highest 11-bit identifier.
constexpr int MAX_MODULE_ANSWER_ID = 2047;
constexpr std::int32_t SHUTDOWN_ID = 0xFF;

constexpr char const* DISABLE_REASON = "Disabling motors due to configuration change";

struct ErrorBitText {
    std::uint32_t bit;
    char const* longText;
    char const* shortCode;
};

constexpr ErrorBitText ERROR_BITS[] = {
    {JointErrorCode::Overtemp, " - temp", "TEMP"},
    {JointErrorCode::EStop, " - estop / low supply", "_ESTOP"},
    {JointErrorCode::MotorNotEnabled, " - motor not enabled", "_MNE"},
    {JointErrorCode::ComWatchdog, " - comm watch dog", "_COM"},
    {JointErrorCode::PositionLag, " - position lag", "_LAG"},
    {JointErrorCode::Encoder, " - encoder error", "_ENC"},
    {JointErrorCode::Overcurrent, " - over current", "_OC"},
    {JointErrorCode::DriverError, " - driver/svm", "_DRV"},
    {JointErrorCode::BusDead, " - bus dead", "_BUS"},
    {JointErrorCode::ModuleDead, " - module dead", "_DEAD"},
    {JointErrorCode::NotReady, " - not ready", "_NOTREADY"},
};

// Event codes 0x70 to 0x79.
constexpr char const* EVENT_LINES[] = {
    "DEDEVAd2: I2TEvent on ID %s (axis %d)! actIntegrator: %d - Max: %d",
    "DEDEVAd2: TempBoard on ID %s (axis %d)! acttemp : %d - Max: %d",
    "DEDEVAd2: TempMotor on ID %s (axis %d)! acttemp : %d - Max: %d",
    "DEDEVAd2: SupplyVoltage on ID %s (axis %d)! actSupplyVoltage : %d - VoltageMin: %d",
    "DEDEVAd2: Vel on ID %s (axis %d)! actVel  : %d - MaxVel: %d",
    "DEDEVAd2: OvercurrentEvent on ID %s (axis %d)! MeasuredCurrent: %d mA - AllowedCurrent: %d mA",
    "DEDEVAd2: ComWDT on ID %s (axis %d)! 0: %d - 0: %d",
    "DEDEVAd2: LAG on ID %s (axis %d)! actPos : %d - cmdPos: %d",
    "DEDEVAd2: Encoder on ID %s (axis %d)! actPass : %d - 0x7E: %d",
    "DEDEVAd2: DriverLowAlign on ID %s (axis %d)! actCurrent : %d - threshold: %d",
};
constexpr std::uint8_t FIRST_EVENT = 0x70;

struct AdvancedErrorText {
    unsigned byte;
    std::uint8_t bit;
    char const* line;
};

constexpr AdvancedErrorText ADVANCED_ERRORS[] = {
    {1, 0x01, "Extended motor error on axis %d (0x%2x): Motor not connected"},
    {1, 0x02, "Extended motor error on axis %d (0x%2x): Over current in single phase"},
    {1, 0x04, "Extended motor error on axis %d (0x%2x): Over current in RMS"},
    {2, 0x01, "Extended ADC error on axis %d (0x%2x): ADC offset"},
    {3, 0x01, "Extended Tandor error on axis %d (0x%2x): Check sum error (COM error)"},
    {3, 0x02, "Extended Tandor error on axis %d (0x%2x): Absolute encoder out of range"},
    {3, 0x04, "Extended Tandor error on axis %d (0x%2x): Absolute encoder calibration logic error"},
    {3, 0x08, "Extended Tandor error on axis %d (0x%2x): Absolute encoder calibration is corrupt"},
    {3, 0x40, "Extended Tandor error on axis %d (0x%2x): Absolute encoder contact A failed"},
    {3, 0x80, "Extended Tandor error on axis %d (0x%2x): Absolute encoder contact B failed"},
    {4, 0x01, "Extended control error on axis %d (0x%2x): Max velocity exceeded"},
    {4, 0x02, "Extended control error on axis %d (0x%2x): Could not read all parameters"},
    {4, 0x04, "Extended control error on axis %d (0x%2x): Could not reach alignment current"},
    {4, 0x08, "Extended control error on axis %d (0x%2x): No free rotation after alignment"},
};

// Module type names by hardware id for the start-up log line. No hardware
// ids are known to this controller yet; every id gets the fixed text.
char const* ModuleTypeName(std::uint8_t) { return "unknown module type"; }

// The long texts of every error byte a module can send, decoded once, so
// that the cycle copies a text instead of building one.
std::string const& ErrorByteText(std::uint8_t errorByte)
{
    static std::array<std::string, 256> const texts = [] {
        std::array<std::string, 256> all;
        std::string shortCode;
        for (int b = 0; b < 256; ++b) {
            HardwareProtocolDEDEVAD2::DecodeErrorCode(b, all[static_cast<std::size_t>(b)], shortCode);
        }
        return all;
    }();
    return texts[errorByte];
}

// The axis number of start-up and event lines.
int AxisNumberOf(CanId id) { return (id.Id() & ~3) / 16; }

std::int32_t SaturatingInt32(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    double const truncated = std::trunc(value);
    if (truncated <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (truncated >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(truncated);
}

std::int16_t SaturatingInt16(double value)
{
    return static_cast<std::int16_t>(std::clamp(SaturatingInt32(value),
                                                static_cast<std::int32_t>(std::numeric_limits<std::int16_t>::min()),
                                                static_cast<std::int32_t>(std::numeric_limits<std::int16_t>::max())));
}

// Attributes that are present but not numbers (or not finite) count as
// missing.
bool ReadFloat(tinyxml2::XMLElement const& element, char const* name, float& out)
{
    float value = 0.0f;
    if (element.QueryFloatAttribute(name, &value) != tinyxml2::XML_SUCCESS || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

bool ReadInt(tinyxml2::XMLElement const& element, char const* name, int& out)
{
    return element.QueryIntAttribute(name, &out) == tinyxml2::XML_SUCCESS;
}

bool ReadBool(tinyxml2::XMLElement const& element, char const* name, bool& out)
{
    return element.QueryBoolAttribute(name, &out) == tinyxml2::XML_SUCCESS;
}

} // namespace

HardwareProtocolDEDEVAD2::HardwareProtocolDEDEVAD2(std::shared_ptr<CANInterface> bus, int version,
                                                   HardwareServices services)
    : HardwareProtocol(std::move(bus), std::move(services)),
      m_Lists("DEDEVAd2: ", [this] { DisableIfEnabled(DISABLE_REASON); }), m_Version(version)
{
    m_EStopBits.store(3);
    m_Referenced.store(true);
    m_ReferencingMandatory.store(true);
    m_AxesReady.store(true);
}

HardwareProtocolDEDEVAD2::~HardwareProtocolDEDEVAD2()
{
    // The reader thread must not reach this object once it is gone.
    if (m_Can && m_HookInstalled) {
        if (m_Can->IsConnected()) {
            m_Can->Disconnect();
        }
        m_Can->m_ReceiveCallback = nullptr;
    }
}

// ---------------------------------------------------------------- lists

std::shared_ptr<AxisModule> HardwareProtocolDEDEVAD2::GetRobotAxis(unsigned i) { return m_Lists.GetRobotAxis(i); }

std::shared_ptr<AxisModule> HardwareProtocolDEDEVAD2::GetExternalAxis(unsigned i) { return m_Lists.GetExternalAxis(i); }

std::shared_ptr<AxisModule> HardwareProtocolDEDEVAD2::GetToolAxis(unsigned i) { return m_Lists.GetToolAxis(i); }

std::shared_ptr<AxisModule> HardwareProtocolDEDEVAD2::GetPlatformAxis(unsigned i) { return m_Lists.GetPlatformAxis(i); }

std::shared_ptr<DigitalIOModule> HardwareProtocolDEDEVAD2::GetDigitalIOModule(unsigned i)
{
    return m_Lists.GetDigitalIOModule(i);
}

int HardwareProtocolDEDEVAD2::GetRobotAxisCount() const { return m_Lists.GetRobotAxisCount(); }

int HardwareProtocolDEDEVAD2::GetExternalAxisCount() const { return m_Lists.GetExternalAxisCount(); }

int HardwareProtocolDEDEVAD2::GetToolAxisCount() const { return m_Lists.GetToolAxisCount(); }

int HardwareProtocolDEDEVAD2::GetPlatformAxisCount() const { return m_Lists.GetPlatformAxisCount(); }

int HardwareProtocolDEDEVAD2::GetDigitalIOModuleCount() const { return m_Lists.GetDigitalIOModuleCount(); }

// -------------------------------------------------------- configuration

void HardwareProtocolDEDEVAD2::Init(std::string const& robotName, std::string const& robotType, std::string const& path)
{
    m_RobotName = robotName;
    m_RobotType = robotType;
    ReadConfigFile(path);
    m_Can->m_ReceiveCallback = [this](CanMessage const& frame) { return ReceiveCallback(frame); };
    m_HookInstalled = true;
}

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
    float gap = -1.0f;
    ReadFloat(*bus, "GapMS", gap);
    if (gap < 0.0f) {
        return ConfigFailure("DEDEVAd2: attribute GapMS not found in line BusConfiguration of robot ini file!",
                             "65 Robot ini file not complete");
    }
    m_GapMS = gap;
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: GapMS: %.1f", static_cast<double>(m_GapMS));

    int dumpSize = 0;
    ReadInt(*bus, "CanDumpSize", dumpSize);
    m_Can->SetCanDumpSize(static_cast<unsigned>(std::max(dumpSize, 0)));

    tinyxml2::XMLElement const* joints = bus->FirstChildElement("Joints");
    if (joints == nullptr) {
        return ConfigFailure("DEDEVAd2: line Joints not found in robot ini file!", "66 Robot ini file not complete");
    }
    int count = -1;
    ReadInt(*joints, "NrOfJoints", count);
    if (count < 0) {
        return ConfigFailure("DEDEVAd2: attribute NrOfJoints not found in line Joints of robot ini file!",
                             "67 Robot ini file not complete");
    }
    if (count > MAX_ROBOT_AXES) {
        return ConfigFailure("DEDEVAd2: NrOfJoints " + std::to_string(count) + " is more than the " +
                                 std::to_string(MAX_ROBOT_AXES) + " robot joints the controller drives!",
                             "67 Robot ini file not complete");
    }

    std::vector<std::shared_ptr<AxisModuleCanV2>> axes;
    for (int n = 0; n < count; ++n) {
        auto axis = std::make_shared<AxisModuleCanV2>(CanId(16 * n));
        axis->m_ErrorCode.store(JointErrorCode::ModuleDead);
        axes.push_back(std::move(axis));
    }
    m_Lists.Change([&](Lists& lists) { lists.m_RobotAxes = axes; });
    Log::instance().addInternal(Logging::INFO, "Protocol DEDEVAD2: %d joints:", count);

    for (int n = 0; n < count; ++n) {
        if (!ReadJoint(*bus, n, *axes[static_cast<std::size_t>(n)])) {
            return;
        }
    }

    tinyxml2::XMLElement const* referencing = robot->FirstChildElement("Referencing");
    if (referencing == nullptr) {
        return ConfigFailure("DEDEVAd2: line Referencing not found in robot ini file!",
                             "72 Robot ini file not complete");
    }
    bool mandatory = true;
    ReadBool(*referencing, "Mandatory", mandatory);
    m_ReferencingMandatory.store(mandatory);
    Log::instance().addInternal(
        Logging::INFO, mandatory ? "DEDEVAd2: Referencing mandatory: true" : "DEDEVAd2: Referencing mandatory: false");
}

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
    if (!ReadFloat(*joint, "GearPlay", axis.m_GearPlay)) {
        Log::instance().addInternal(Logging::FATAL, "DEDEVAd2: joint GearPlay not found!");
    }
    if (!ReadFloat(*joint, "GearPlayInc", axis.m_GearPlayInc)) {
        Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: joint GearPlayInc not found!");
    }
    float tempScale = 0.3125f;
    ReadFloat(*joint, "TempScale", tempScale);
    axis.m_TempScale.store(tempScale);
    float tempZero = -25.6f;
    ReadFloat(*joint, "TempZero", tempZero);
    axis.m_TempZero.store(tempZero);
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
    bool checkReady = false;
    ReadBool(*joint, "CheckReady", checkReady);
    axis.m_CheckReady.store(checkReady);

    Log::instance().addInternal(Logging::INFO,
                                "   Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf - GearPlay %.3lf - "
                                "GearPlayInc %.3lf - TempScale %.3lf - TempZero %.3lf - CurrentScale %.3lf - "
                                "CurrentZero %.3lf",
                                n, axis.m_CanId.to_string(), axis.m_GearScale.load(), axis.m_GearZero.load(),
                                static_cast<double>(axis.m_GearPlay), static_cast<double>(axis.m_GearPlayInc),
                                static_cast<double>(axis.m_TempScale.load()),
                                static_cast<double>(axis.m_TempZero.load()), axis.m_CurrentScale.load(),
                                axis.m_CurrentZero.load());
    return true;
}

// ---------------------------------------------------------------- set-up

void HardwareProtocolDEDEVAD2::DisableIfEnabled(std::string const& reason)
{
    if (IsMotorsEnabled()) {
        Log::instance().addInternal(Logging::INFO, reason);
        EnableMotors(false);
    }
}

bool HardwareProtocolDEDEVAD2::IsModuleId(int id, char const* what)
{
    if (id >= 0 && id + 3 <= MAX_MODULE_ANSWER_ID) {
        return true;
    }
    Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: %s has the CAN ID %d, outside 0..%d", what, id,
                                MAX_MODULE_ANSWER_ID - 3);
    return false;
}

void HardwareProtocolDEDEVAD2::AddExternalJoint(ExternalAxis const& record, int index)
{
    if (!IsModuleId(static_cast<int>(record.Id.Id()), "external axis")) {
        return;
    }
    auto axis = std::make_shared<AxisModuleCanV2>(record.Id);
    axis->m_GearScale.store(record.GearScale);
    axis->m_GearZero.store(0.0);
    axis->m_MaxVelocity.store(record.VelMax);
    axis->m_Mode.store(AxisModule::ModeOf(record.MotionMode));
    axis->m_ErrorCode.store(JointErrorCode::BusDead);

    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.AddExternalJoint(axis, record.MotionMode, index, MAX_EXTERNAL_AXES);
}

void HardwareProtocolDEDEVAD2::AddTool(CanId id, float gearScale, float gearZero, int index)
{
    if (!IsModuleId(static_cast<int>(id.Id()), "tool axis")) {
        return;
    }
    auto axis = std::make_shared<AxisModuleCanV2>(id);
    axis->m_GearScale.store(gearScale);
    axis->m_GearZero.store(gearZero);
    axis->m_Mode.store(AxisModule::AxisMode::Position);
    axis->m_ErrorCode.store(JointErrorCode::BusDead);

    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.AddTool(axis, index, MAX_TOOL_AXES);
}

void HardwareProtocolDEDEVAD2::AddPlatform(int count)
{
    static constexpr double GEAR_SCALES[MAX_PLATFORM_AXES] = {500.0, -500.0, -500.0, 500.0};
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.AddPlatform(count, MAX_PLATFORM_AXES, [](int n) {
        auto axis = std::make_shared<AxisModuleCanV2>(CanId(0xA0 + 0x10 * n));
        axis->m_GearScale.store(GEAR_SCALES[n]);
        axis->m_GearZero.store(0.0);
        axis->m_Mode.store(AxisModule::AxisMode::Position);
        axis->m_ErrorCode.store(JointErrorCode::ModuleDead);
        return axis;
    });
}

void HardwareProtocolDEDEVAD2::AddDIOModule(CanId id, int index)
{
    if (!IsModuleId(static_cast<int>(id.Id()), "IO module")) {
        return;
    }
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.AddDIOModule(id, index, [&] {
        auto module = std::make_shared<DigitalIOModuleCanV2>(id);
        module->m_ErrorCode.store(JointErrorCode::ModuleDead);
        return module;
    });
}

void HardwareProtocolDEDEVAD2::RemoveExternalJoint(int index)
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.RemoveExternalJoint(index);
}

void HardwareProtocolDEDEVAD2::RemoveTool(int index)
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.RemoveTool(index);
}

void HardwareProtocolDEDEVAD2::RemoveDIOModule(int index)
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.RemoveDIOModule(index);
}

void HardwareProtocolDEDEVAD2::ReconfigureDIONumbers()
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.RenumberDIOModules();
}

// ------------------------------------------------------------ connection

void HardwareProtocolDEDEVAD2::Connect()
{
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Connecting...");
    m_GearPlayActive.store(false);
    if (!m_Can->IsConnected()) {
        m_Can->Connect();
    }
    if (!m_Can->IsConnected()) {
        Log::instance().addInternal(Logging::INFO, "DEDEVAd2: No connection!");
        return;
    }
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Connection succeeded");
    PingModules();
}

void HardwareProtocolDEDEVAD2::PingModules()
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    auto const lists = m_Lists.Load();
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Sending Ping to %d modules...",
                                static_cast<int>(lists->ModuleCount()));
    lists->ForEachModule([&](auto const& module) {
        m_Services.Sleep(5ms);
        SendCommand(module->m_CanId, CMD_PING);
    });
}

void HardwareProtocolDEDEVAD2::Disconnect()
{
    m_GearPlayActive.store(false);
    if (m_Can->IsConnected()) {
        m_Can->Disconnect();
    }
}

bool HardwareProtocolDEDEVAD2::GetConnectionStatus() const { return m_Can->IsConnected(); }

// ------------------------------------------------------------ the cycle

void HardwareProtocolDEDEVAD2::SetJoints(DataTypes::RobotState const& state)
{
    if (!m_Can->IsConnected()) {
        return;
    }
    std::unique_lock<std::recursive_mutex> const lock(m_BusMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    m_MessageCounter = (m_MessageCounter + 1) % 255;
    auto const lists = m_Lists.Load();
    double const override = state.override;

    std::size_t const robot = std::min<std::size_t>(lists->m_RobotAxes.size(), MAX_ROBOT_AXES);
    for (std::size_t i = 0; i < robot; ++i) {
        auto const& axis = lists->m_RobotAxes[i];
        auto const p = static_cast<float>(CompensateGearPlay(axis, state.jointSetPoints[i]));
        WriteAxis(axis, p, state.jointSetPointVelocities[i], override);
    }
    std::size_t const external = std::min<std::size_t>(lists->m_ExternalAxes.size(), MAX_EXTERNAL_AXES);
    for (std::size_t k = 0; k < external; ++k) {
        auto const& axis = lists->m_ExternalAxes[k];
        auto const p = static_cast<float>(CompensateGearPlay(axis, state.jointSetPoints[MAX_ROBOT_AXES + k]));
        WriteAxis(axis, p, state.jointSetPointVelocities[MAX_ROBOT_AXES + k], override);
    }
    std::size_t const tools = std::min<std::size_t>(lists->m_ToolAxes.size(), MAX_TOOL_AXES);
    for (std::size_t j = 0; j < tools; ++j) {
        WriteAxisPosition(lists->m_ToolAxes[j], state.gripperValues[j]);
    }
    std::size_t const platform = std::min<std::size_t>(lists->m_PlatformAxes.size(), MAX_PLATFORM_AXES);
    for (std::size_t j = 0; j < platform; ++j) {
        WriteAxisPosition(lists->m_PlatformAxes[j], state.platformSetPoints[j]);
    }
    for (auto const& module : lists->m_DIOModules) {
        std::uint8_t const frame[8] = {FRAME_POSITION,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       static_cast<std::uint8_t>(m_MessageCounter),
                                       static_cast<std::uint8_t>(module->m_OutputBits.load() & 0xFF)};
        SendSetPointFrame(module->m_CanId, 8, frame);
    }

    int valid = 0;
    lists->ForEachAxis([&](auto const& axis) { valid += ReadAxisResponse(axis) ? 1 : 0; });
    for (auto const& module : lists->m_DIOModules) {
        valid += ReadDigitalIOResponse(module) ? 1 : 0;
    }
    if (valid > 0) {
        m_NoAnswerCycles = 0;
    } else if (++m_NoAnswerCycles > NO_ANSWER_LIMIT) {
        Disconnect();
        m_NoAnswerCycles = 0;
    }

    ++m_CycleCounter;
    if (m_CycleCounter % 10 == 0) {
        CheckReferencingStatus();
    }
    if (m_CycleCounter > 100) {
        m_CycleCounter = 0;
        ReadTemp();
    }
    ReadMainDIO();
    ReadShutdownMessage();
}

void HardwareProtocolDEDEVAD2::SendSetPointFrame(CanId id, int length, std::uint8_t const* data)
{
    m_Can->WriteMessage(id, length, data);
    WaitCycleGap();
}

void HardwareProtocolDEDEVAD2::WaitCycleGap() const
{
    if (m_GapMS > 0.0f) {
        double const micros = std::min(static_cast<double>(m_GapMS) * 1000.0, 1.0e9);
        waitMicrosBusy(static_cast<unsigned>(micros));
    }
}

void HardwareProtocolDEDEVAD2::WriteAxis(std::shared_ptr<AxisModuleCanV2> const& axis, double position, double velocity,
                                         double override)
{
    switch (axis->m_Mode.load()) {
    case AxisModule::AxisMode::Position:
        WriteAxisPosition(axis, position);
        break;
    case AxisModule::AxisMode::Torque:
    case AxisModule::AxisMode::ZeroTorque:
        WriteAxisTorque(axis);
        break;
    case AxisModule::AxisMode::Velocity:
        WriteAxisVelocity(axis, velocity, override);
        break;
    }
}

void HardwareProtocolDEDEVAD2::WriteAxisPosition(std::shared_ptr<AxisModuleCanV2> const& axis, double position)
{
    // A set-point that is not a number keeps the axis where it was told to
    // be last, rather than sending it to an arbitrary place.
    if (!std::isfinite(position)) {
        position = axis->m_TargetPosition.load();
    }
    axis->m_TargetPosition.store(position);
    double const speed = std::trunc(128.0 + 0.25 * axis->m_TargetVelocity.load());
    auto const speedByte = static_cast<std::uint8_t>(std::isnan(speed) ? 128.0 : std::clamp(speed, 0.0, 255.0));
    auto const increments =
        static_cast<std::uint32_t>(SaturatingInt32(axis->m_GearZero.load() + axis->m_GearScale.load() * position));
    std::uint8_t const frame[8] = {FRAME_POSITION,
                                   speedByte,
                                   static_cast<std::uint8_t>(increments >> 24),
                                   static_cast<std::uint8_t>(increments >> 16),
                                   static_cast<std::uint8_t>(increments >> 8),
                                   static_cast<std::uint8_t>(increments),
                                   static_cast<std::uint8_t>(m_MessageCounter),
                                   static_cast<std::uint8_t>(axis->m_OutputBits.load() & 0xFF)};
    SendSetPointFrame(axis->m_CanId, 8, frame);
}

void HardwareProtocolDEDEVAD2::WriteAxisVelocity(std::shared_ptr<AxisModuleCanV2> const& axis, double velocity,
                                                 double override)
{
    double const limit = std::abs(axis->m_MaxVelocity.load());
    double const v = std::isfinite(velocity) ? std::clamp(velocity, -limit, limit) : 0.0;
    double const target = override * v / 100.0;
    axis->m_TargetVelocity.store(std::isfinite(target) ? target : 0.0);
    auto const value =
        static_cast<std::uint16_t>(SaturatingInt16(axis->m_TargetVelocity.load() * axis->m_GearScale.load()));
    std::uint8_t const frame[4] = {FRAME_VELOCITY, static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value & 0xFF),
                                   static_cast<std::uint8_t>(m_MessageCounter)};
    SendSetPointFrame(axis->m_CanId, 4, frame);
}

void HardwareProtocolDEDEVAD2::WriteAxisTorque(std::shared_ptr<AxisModuleCanV2> const& axis)
{
    std::uint8_t const frame[4] = {FRAME_TORQUE, 0, 0, static_cast<std::uint8_t>(m_MessageCounter)};
    SendSetPointFrame(axis->m_CanId, 4, frame);
}

double HardwareProtocolDEDEVAD2::CompensateGearPlay(std::shared_ptr<AxisModuleCanV2> const& axis, double s)
{
    if (axis->m_Mode.load() != AxisModule::AxisMode::Position) {
        return s;
    }
    // A set-point that is not a number leaves the gear play and the last
    // target alone: WriteAxisPosition then sends the axis that target again.
    // Storing it here would make the frame carry an arbitrary position and
    // an infinite turn point would hold the offset's direction.
    if (!std::isfinite(s)) {
        return s;
    }
    AxisModuleCanV2& a = *axis;
    double const play = a.m_GearPlay;
    if (play > 0.05) {
        double const turn = a.m_GearPlayTurnPoint;
        if (a.m_GearPlayUp && s < turn - 0.01) {
            a.m_GearPlayUp = false;
        } else if (!a.m_GearPlayUp && s > turn + 0.01) {
            a.m_GearPlayUp = true;
        }
        if (a.m_GearPlayUp) {
            if (s > a.m_GearPlayTurnPoint) {
                a.m_GearPlayTurnPoint = static_cast<float>(s);
            }
            a.m_GearPlayOffset =
                static_cast<float>(std::min(play, static_cast<double>(a.m_GearPlayOffset) + a.m_GearPlayInc));
        } else {
            if (s < a.m_GearPlayTurnPoint) {
                a.m_GearPlayTurnPoint = static_cast<float>(s);
            }
            a.m_GearPlayOffset =
                static_cast<float>(std::max(-play, static_cast<double>(a.m_GearPlayOffset) - a.m_GearPlayInc));
        }
    }
    a.m_TargetPosition.store(s);
    return m_GearPlayActive.load() ? s + a.m_GearPlayOffset : s;
}

bool HardwareProtocolDEDEVAD2::ReadAxisResponse(std::shared_ptr<AxisModuleCanV2> const& axis)
{
    CanMessage frame;
    if (!m_Can->GetLastMessage(CanId(axis->m_CanId.Id() + 1), frame) ||
        frame.GetDurationSince(m_Can->Now()) > ANSWER_MAX_AGE) {
        axis->m_ErrorCode.store(m_Can->IsConnected() ? JointErrorCode::ModuleDead : JointErrorCode::BusDead);
        return false;
    }
    auto const& d = frame.m_Data;
    axis->m_ErrorCode.store(d[0]);
    axis->m_ErrorText = ErrorByteText(d[0]);
    if ((d[5] & 0x80) != 0) {
        axis->m_CurrentHighByteIsStatus.store(true);
    }
    int const rawCurrent = d[6] + (axis->m_CurrentHighByteIsStatus.load() ? 0 : d[5] * 256);
    axis->m_InputBits.store(d[7]);
    axis->m_Aligned.store((d[7] & 0x40) != 0);
    axis->m_Ready.store((d[7] & 0x10) != 0);
    axis->m_ActualVelocity.store(0.0);
    double const scale = axis->m_GearScale.load();
    if (scale != 0.0) {
        axis->m_ActualPosition.store((BigEndian32(frame, 1) - axis->m_GearZero.load()) / scale);
    }
    axis->m_Current.store(axis->m_CurrentZero.load() + axis->m_CurrentScale.load() * rawCurrent);
    if ((d[7] & 0x80) != 0 || axis->m_Mode.load() == AxisModule::AxisMode::Velocity) {
        axis->m_Referenced.store(true);
        axis->m_Referencing.store(false);
    } else {
        axis->m_Referenced.store(false);
    }
    if (d[0] == 0 && axis->m_CheckReady.load() && (d[7] & 0x10) == 0) {
        axis->m_ErrorCode.store(JointErrorCode::NotReady);
    }
    return true;
}

bool HardwareProtocolDEDEVAD2::ReadDigitalIOResponse(std::shared_ptr<DigitalIOModuleCanV2> const& module)
{
    CanMessage frame;
    if (!m_Can->GetLastMessage(CanId(module->m_CanId.Id() + 1), frame) ||
        frame.GetDurationSince(m_Can->Now()) > ANSWER_MAX_AGE) {
        module->m_ErrorCode.store(m_Can->IsConnected() ? JointErrorCode::ModuleDead : JointErrorCode::BusDead);
        return false;
    }
    module->m_ErrorCode.store(frame.m_Data[0]);
    module->m_ErrorText = ErrorByteText(frame.m_Data[0]);
    module->m_InputBits.store(frame.m_Data[7]);
    return true;
}

void HardwareProtocolDEDEVAD2::GetJoints(DataTypes::RobotState* state)
{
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

// ------------------------------------------------------------ digital I/O
//
// Outputs 0-9 belong to robot axis 0, 10-19 to robot axis 3 and 20 + 10j to
// 29 + 10j to DIO module j; a module's frame carries its first eight.

namespace {

constexpr int ROBOT_OUTPUT_AXES[2] = {0, 3};
constexpr int OUTPUTS_PER_MODULE = 10;
constexpr int CARRIED_PER_MODULE = 8;
constexpr int FIRST_DIO_CHANNEL = 20;

std::uint64_t OutputBits(std::array<bool, 64> const& outputs, int first)
{
    std::uint64_t bits = 0;
    for (int i = 0; i < OUTPUTS_PER_MODULE && first + i < 64; ++i) {
        if (outputs[static_cast<std::size_t>(first + i)]) {
            bits |= std::uint64_t{1} << i;
        }
    }
    return bits;
}

} // namespace

void HardwareProtocolDEDEVAD2::SetDigitalOutputs(std::array<bool, 64> const& outputs)
{
    auto const lists = m_Lists.Load();
    for (int k = 0; k < 2; ++k) {
        auto const axis = static_cast<std::size_t>(ROBOT_OUTPUT_AXES[k]);
        if (axis < lists->m_RobotAxes.size()) {
            lists->m_RobotAxes[axis]->m_OutputBits.store(OutputBits(outputs, OUTPUTS_PER_MODULE * k));
        }
    }
    for (std::size_t j = 0; j < lists->m_DIOModules.size(); ++j) {
        int const first = FIRST_DIO_CHANNEL + OUTPUTS_PER_MODULE * static_cast<int>(j);
        lists->m_DIOModules[j]->m_OutputBits.store(first < 64 ? OutputBits(outputs, first) : 0);
    }
}

void HardwareProtocolDEDEVAD2::MaskUncarriedOutputs(std::array<bool, 64>& outputs) const
{
    auto const lists = m_Lists.Load();
    std::array<bool, 64> carried{};
    auto carry = [&](int first) {
        for (int i = 0; i < CARRIED_PER_MODULE && first + i < 64; ++i) {
            carried[static_cast<std::size_t>(first + i)] = true;
        }
    };
    for (int k = 0; k < 2; ++k) {
        if (static_cast<std::size_t>(ROBOT_OUTPUT_AXES[k]) < lists->m_RobotAxes.size()) {
            carry(OUTPUTS_PER_MODULE * k);
        }
    }
    for (std::size_t j = 0; j < lists->m_DIOModules.size(); ++j) {
        carry(FIRST_DIO_CHANNEL + OUTPUTS_PER_MODULE * static_cast<int>(j));
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        outputs[i] = outputs[i] && carried[i];
    }
}

void HardwareProtocolDEDEVAD2::GetDigitalInputs(std::array<bool, 64>& inputs) const
{
    inputs.fill(false);
    auto const lists = m_Lists.Load();
    for (std::size_t j = 0; j < lists->m_DIOModules.size() && j < 5; ++j) {
        std::uint64_t const bits = lists->m_DIOModules[j]->m_InputBits.load();
        int const first = FIRST_DIO_CHANNEL + OUTPUTS_PER_MODULE * static_cast<int>(j);
        for (int i = 0; i < 8 && first + i < 64; ++i) {
            inputs[static_cast<std::size_t>(first + i)] = ((bits >> i) & 1u) != 0;
        }
    }
}

// ------------------------------------------------- board and module status

void HardwareProtocolDEDEVAD2::ReadMainDIO()
{
    CanMessage frame;
    if (!m_Can->GetLastMessage(CanId(MAIN_BOARD_ID), frame) || frame.GetDurationSince(m_Can->Now()) > ANSWER_MAX_AGE) {
        return;
    }
    m_SupplyVoltage.store(BigEndian16(frame, 2) * 10);
    m_CurrentTotal.store(BigEndian16(frame, 4) - 3300);
    m_EStopBits.store(((frame.m_Data[6] >> 7) & 1u) + 2u * ((frame.m_Data[7] >> 7) & 1u));
}

void HardwareProtocolDEDEVAD2::ReadTemp()
{
    m_Lists.Load()->ForEachAxis([&](auto const& axis) {
        CanMessage frame;
        if (m_Can->GetLastMessage(CanId(axis->m_CanId.Id() + 3), frame) && frame.m_Data[0] == FRAME_TEMPERATURE) {
            float const zero = axis->m_TempZero.load();
            float const scale = axis->m_TempScale.load();
            axis->m_TemperatureMotor.store(zero + scale * static_cast<float>(BigEndian16(frame, 4)));
            axis->m_TemperatureBoard.store(zero + scale * static_cast<float>(BigEndian16(frame, 6)));
        } else {
            axis->m_TemperatureMotor.store(-1.0);
            axis->m_TemperatureBoard.store(-1.0);
        }
    });
}

void HardwareProtocolDEDEVAD2::CheckReferencingStatus()
{
    auto const lists = m_Lists.Load();
    bool ready = true;
    bool aligned = true;
    bool referenced = true;
    for (auto const* list : {&lists->m_RobotAxes, &lists->m_ExternalAxes}) {
        for (auto const& axis : *list) {
            ready = ready && (!axis->m_CheckReady.load() || axis->m_Ready.load());
            aligned = aligned && axis->m_Aligned.load();
            referenced = referenced && axis->m_Referenced.load();
        }
    }
    if (ready != m_AxesReady.load()) {
        m_AxesReady.store(ready);
        Log::instance().addInternal(Logging::INFO,
                                    ready ? "DEDEVAd2: axes are ready now" : "DEDEVAd2: axes are NOT ready");
    }
    if (aligned != m_Aligned.load()) {
        m_Aligned.store(aligned);
        Log::instance().addInternal(Logging::INFO,
                                    aligned ? "DEDEVAd2: robot is aligned now" : "DEDEVAd2: robot is NOT aligned");
    }
    if (referenced != m_Referenced.load()) {
        m_Referenced.store(referenced);
        Log::instance().addInternal(
            Logging::INFO, referenced ? "DEDEVAd2: robot is referenced now" : "DEDEVAd2: robot is NOT referenced");
    }
}

void HardwareProtocolDEDEVAD2::ReadShutdownMessage()
{
    if (m_ShutdownCountdown > 0) {
        --m_ShutdownCountdown;
    }
    CanMessage frame;
    if (!m_Can->GetLastMessage(CanId(SHUTDOWN_ID), frame) || frame.GetDurationSince(m_Can->Now()) > SHUTDOWN_MAX_AGE ||
        frame.m_Data[0] != 0x01 || frame.m_Data[2] != 0x71) {
        return;
    }
    if (frame.m_Data[1] == 0x0C) {
        m_ShutdownStage = SHUTDOWN_STAGE_ONE;
        m_ShutdownCountdown = SHUTDOWN_ACCEPT_CYCLES;
        Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Shutdown request stage 1");
    } else if (m_ShutdownCountdown > 0 && m_ShutdownStage == SHUTDOWN_STAGE_ONE && frame.m_Data[1] == 0x29) {
        m_ShutdownStage = 0;
        Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Shutdown request stage 2 final");
        m_Services.ShutdownSystem(true);
    } else {
        Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Shutdown request - error in sequence");
    }
}

// -------------------------------------------------------------- commands

void HardwareProtocolDEDEVAD2::SendCommand(CanId id, std::uint8_t code)
{
    std::uint8_t const frame[2] = {FRAME_COMMAND, code};
    m_Can->WriteMessage(id, 2, frame);
}

void HardwareProtocolDEDEVAD2::EnableMotors(bool on)
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    m_Lists.Load()->ForEachModule([&](auto const& module) {
        SendCommand(module->m_CanId, on ? CMD_ENABLE : CMD_DISABLE);
        m_Services.Sleep(2ms);
    });
}

bool HardwareProtocolDEDEVAD2::IsMotorsEnabled()
{
    auto const lists = m_Lists.Load();
    if (lists->AxisCount() == 0) {
        return false;
    }
    bool enabled = true;
    lists->ForEachModule([&](auto const& module) { enabled = enabled && module->is_enabled(); });
    lists->ForEachAxis(
        [&](auto const& axis) { enabled = enabled && axis->m_Mode.load() != AxisModule::AxisMode::ZeroTorque; });
    return enabled;
}

void HardwareProtocolDEDEVAD2::ResetError()
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    auto const lists = m_Lists.Load();
    lists->ForEachAxis([&](auto const& axis) {
        axis->m_Referencing.store(false);
        SendCommand(axis->m_CanId, CMD_RESET_ERROR);
        m_Services.Sleep(2ms);
    });
    for (auto const& module : lists->m_DIOModules) {
        SendCommand(module->m_CanId, CMD_RESET_ERROR);
        m_Services.Sleep(2ms);
    }
}

void HardwareProtocolDEDEVAD2::ReferenceSingleJoint(std::shared_ptr<AxisModule> axis)
{
    auto const module = std::dynamic_pointer_cast<AxisModuleCanV2>(axis);
    if (!module) {
        Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: Could not reference axis: wrong module type");
        return;
    }
    if (module->m_ErrorCode.load() != 0) {
        Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: Can not reference joint with ID %s, error code %d",
                                    module->m_CanId.to_string(), static_cast<int>(module->m_ErrorCode.load()));
        return;
    }
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Starting to reference joint with ID %s",
                                module->m_CanId.to_string());
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    module->m_Referencing.store(true);
    SendCommand(module->m_CanId, CMD_REFERENCE);
    m_Services.Sleep(2ms);
    SendCommand(module->m_CanId, CMD_REFERENCE);
    m_Services.Sleep(2ms);
}

namespace {

void SendSetZero(CANInterface& can, CanId id, HardwareServices const& services)
{
    std::uint8_t const frame[4] = {FRAME_COMMAND, CMD_SET_ZERO, 0x7D, 0x00};
    can.WriteMessage(id, 4, frame);
    waitMicrosBusy(500);
    can.WriteMessage(id, 4, frame);
    services.Sleep(1ms);
}

} // namespace

void HardwareProtocolDEDEVAD2::SetToZeroPos(std::shared_ptr<AxisModule> axis)
{
    auto const module = std::dynamic_pointer_cast<AxisModuleCanV2>(axis);
    if (!module) {
        return;
    }
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Setting joint with ID %s to zero...",
                                module->m_CanId.to_string());
    if (!m_Can->IsConnected()) {
        Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: Could not set joint with ID %s to zero: not connected",
                                    module->m_CanId.to_string());
        return;
    }
    SendSetZero(*m_Can, module->m_CanId, m_Services);
}

void HardwareProtocolDEDEVAD2::SetPlatformJointsToZeroPos()
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Setting platform joints to zero pos...");
    if (!m_Can->IsConnected()) {
        Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: Could not set platform to zero: not connected");
        return;
    }
    for (auto const& axis : m_Lists.Load()->m_PlatformAxes) {
        SendSetZero(*m_Can, axis->m_CanId, m_Services);
    }
}

void HardwareProtocolDEDEVAD2::AlignMotor(std::shared_ptr<AxisModuleCanV2> const& axis)
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    std::uint8_t const frame[6] = {FRAME_COMMAND, CMD_ALIGN, 0x3C, 0x96, 0x64, 0x32};
    m_Can->WriteMessage(axis->m_CanId, 6, frame);
    m_Services.Sleep(10ms);
    m_Can->WriteMessage(axis->m_CanId, 6, frame);
}

void HardwareProtocolDEDEVAD2::AlignMotors()
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    auto const lists = m_Lists.Load();
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Starting to align motors");
    for (std::size_t n = 0; n < lists->m_RobotAxes.size(); ++n) {
        Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Aligning robot axis motor " + std::to_string(n));
        AlignMotor(lists->m_RobotAxes[n]);
        m_Services.Sleep(2000ms);
    }
    for (std::size_t n = 0; n < lists->m_ExternalAxes.size(); ++n) {
        Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Aligning external axis motor " + std::to_string(n));
        AlignMotor(lists->m_ExternalAxes[n]);
        m_Services.Sleep(2000ms);
    }
}

void HardwareProtocolDEDEVAD2::RestartMotorController(unsigned int index)
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    if (!m_Can->IsConnected()) {
        Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: Can not restart motor controller before connecting.");
        return;
    }
    if (index >= static_cast<unsigned>(GetAllAxisCount())) {
        return;
    }
    CanId const id = std::dynamic_pointer_cast<CanModule>(GetAxis(index))->m_CanId;
    SendCommand(id, CMD_RESTART);
    m_Services.Sleep(10ms);
    SendCommand(id, CMD_RESTART);
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Sent restart request to motor controller %d",
                                static_cast<int>(index));
}

void HardwareProtocolDEDEVAD2::RestartModules()
{
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);
    ResetError();
    int const axes = GetAllAxisCount();
    for (int i = 0; i < axes; ++i) {
        RestartMotorController(static_cast<unsigned>(i));
    }
}

// -------------------------------------------------------- received frames

bool HardwareProtocolDEDEVAD2::ReceiveCallback(CanMessage const& frame)
{
    std::uint8_t const kind = frame.m_Data[0];
    if ((kind == FRAME_POSITION || kind == 0xBB || kind == 0xFE) &&
        m_Services.OperationModeNow() == static_cast<int>(OperationMode::Normal)) {
        try {
            m_Lists.Load()->ForEachModule([&](auto const& module) {
                if (module->m_CanId == frame.m_Id) {
                    Log::instance().addInternal(Logging::ERROR, "ERROR - alien CAN command detected - ABORT!");
                    m_Services.ReportSeriousFailure("79 alien CAN msg");
                }
            });
        } catch (std::exception const&) {
            // the test ends
        }
    }
    if (kind == FRAME_COMMAND && frame.m_Data[1] == 0x02 && frame.m_Data[2] == 0x03 && frame.m_Data[3] == 0x04) {
        ParseStartUpMessage(frame);
    } else if (kind == FRAME_EVENT) {
        ParseEvent(frame);
    } else if (kind == FRAME_ADVANCED_ERROR) {
        ParseAdvancedErrorInfo(frame);
    }
    return true;
}

void HardwareProtocolDEDEVAD2::ParseStartUpMessage(CanMessage const& frame)
{
    std::uint8_t const hardwareId = frame.m_Data[5];
    int const major = frame.m_Data[6];
    int const minor = frame.m_Data[7];
    Log::instance().addInternal(
        Logging::INFO,
        "DEDEVAd2: Received startup message on ID %s (axis %d?): HW-ID '0x%X' '%s', version %d.%d (0x%X)",
        frame.m_Id.to_string(), AxisNumberOf(frame.m_Id), static_cast<unsigned>(hardwareId), ModuleTypeName(hardwareId),
        major, minor, static_cast<unsigned>(major * 256 + minor));
}

void HardwareProtocolDEDEVAD2::ParseEvent(CanMessage const& frame)
{
    if (frame.m_Data[2] != 0) {
        return;
    }
    std::uint8_t const code = frame.m_Data[3];
    int const word1 = BigEndian16(frame, 4);
    int const word2 = BigEndian16(frame, 6);
    std::string const id = frame.m_Id.to_string();
    int const axis = AxisNumberOf(frame.m_Id);
    if (code >= FIRST_EVENT && code < FIRST_EVENT + std::size(EVENT_LINES)) {
        Log::instance().addInternal(Logging::ERROR, EVENT_LINES[code - FIRST_EVENT], id, axis, word1, word2);
        return;
    }
    LastUnknownErrorData& record = m_LastUnknownErrors[frame.m_Id.Id()];
    std::int64_t const stamp =
        std::chrono::duration_cast<std::chrono::nanoseconds>(frame.m_Timestamp.time_since_epoch()).count();
    if (code != record.code || stamp - record.timestamp > UNKNOWN_EVENT_WINDOW_NS) {
        record.code = code;
        record.word1 = static_cast<std::uint16_t>(word1);
        record.word2 = static_cast<std::uint16_t>(word2);
        record.timestamp = stamp;
        record.count = 1;
        Log::instance().addInternal(
            Logging::ERROR, "DEDEVAd2: unknown error message 0x%02X from ID %s (axis %d)! word1: %d - word2: %d",
            static_cast<unsigned>(code), id, axis, word1, word2);
        return;
    }
    std::uint32_t const count = ++record.count;
    if (count <= 9 || (count <= 99 && count % 10 == 0) || count % 100 == 0) {
        Log::instance().addInternal(Logging::ERROR,
                                    "DEDEVAd2: unknown error message %d from ID %s (axis %d)! word1: %d - word2: %d "
                                    "(repeated %d times, omitting further messages)",
                                    static_cast<int>(code), id, axis, word1, word2, static_cast<int>(count));
    }
}

void HardwareProtocolDEDEVAD2::ParseAdvancedErrorInfo(CanMessage const& frame)
{
    try {
        std::shared_ptr<AxisModuleCanV2> found;
        int number = 0;
        int position = 0;
        m_Lists.Load()->ForEachAxis([&](auto const& axis) {
            ++position;
            if (!found && axis->m_CanId.Id() + 2 == frame.m_Id.Id()) {
                found = axis;
                number = position;
            }
        });
        if (!found) {
            return;
        }
        for (auto const& entry : ADVANCED_ERRORS) {
            std::uint8_t const now = frame.m_Data[entry.byte];
            std::uint8_t const before = found->m_AdvancedErrorInfo[entry.byte];
            if ((now & entry.bit) != 0 && (before & entry.bit) == 0) {
                Log::instance().addInternal(Logging::ERROR, entry.line, number, static_cast<unsigned>(now));
            }
        }
        std::copy(frame.m_Data.begin(), frame.m_Data.end(), found->m_AdvancedErrorInfo.begin());
    } catch (std::exception const&) {
        // the operation ends
    }
}

// ------------------------------------------------------- errors and status

void HardwareProtocolDEDEVAD2::DecodeErrorCode(int errorWord, std::string& longText, std::string& shortCode)
{
    longText.clear();
    shortCode.clear();
    for (auto const& entry : ERROR_BITS) {
        if ((static_cast<std::uint32_t>(errorWord) & entry.bit) != 0) {
            longText += entry.longText;
            shortCode += entry.shortCode;
        }
    }
    if (longText.empty()) {
        longText = "no error";
        shortCode = "NoError";
    }
}

void HardwareProtocolDEDEVAD2::GetError(std::string& longText, std::string& shortCode)
{
    std::lock_guard<std::mutex> const lock(m_StatusMutex);
    m_GearPlayActive.store(false);
    std::string text;
    std::string code;
    std::uint32_t combined = 0;
    auto const lists = m_Lists.Load();
    if (!m_Can->IsConnected()) {
        text = "not connected";
        code = "NotConnected";
    } else {
        int number = 0;
        std::int64_t const now = std::time(nullptr);
        lists->ForEachModule([&](auto const& module) {
            ++number;
            std::uint32_t const word = module->m_ErrorCode.load();
            if ((word & JointErrorCode::EStop) != 0 && now - module->m_LowSupplyLogTime.load() > 10) {
                module->m_LowSupplyLogTime.store(now);
                Log::instance().addInternal(Logging::INFO, "DEDEVAd2: low supply in module %d", number);
            }
            combined |= word;
        });
        if (!m_AxesReady.load()) {
            combined |= JointErrorCode::MotorNotEnabled;
        }
        if (m_EStopBits.load() != 3) {
            combined |= JointErrorCode::EStop;
        }
        DecodeErrorCode(static_cast<int>(combined), text, code);
        if (text == "no error") {
            m_CntHWError = 0;
        } else if (m_CntHWError <= 4) {
            ++m_CntHWError;
            Log::instance().addInternal(Logging::INFO, "DEDEVAd2: allowing NoError, cntHWError: %d/%d - Error: %s",
                                        m_CntHWError, 5, text);
            if (m_CntHWError == 1) {
                m_Can->WriteCanDump();
            }
        }
        if (text == "no error" || m_CntHWError <= 4) {
            text = "no error";
            code = "NoError";
            m_GearPlayActive.store(true);
        }
    }
    if (text != m_LastStatusText) {
        std::string codes;
        if (combined != 0) {
            codes = ", codes:";
            lists->ForEachModule([&](auto const& module) {
                codes += ' ';
                codes += std::to_string(module->m_ErrorCode.load());
            });
        }
        Log::instance().addInternal(Logging::INFO, "CAN status changed: %s, cntHWError: %d%s", text, m_CntHWError,
                                    codes);
        SetLED(static_cast<int>(combined));
        m_LastStatusText = text;
    }
    longText.assign("Status: ");
    longText += text;
    shortCode.assign(code);
}

void HardwareProtocolDEDEVAD2::SetLED(int errorWord)
{
    auto const word = static_cast<std::uint32_t>(errorWord) & ~JointErrorCode::BusDead;
    if (word == 0) {
        SetLED(0, 150, 0);
    } else if (word == JointErrorCode::MotorNotEnabled) {
        SetLED(220, 95, 0);
    } else {
        SetLED(150, 0, 0);
    }
}

void HardwareProtocolDEDEVAD2::SetLED(unsigned char red, unsigned char green, unsigned char blue)
{
    m_Can->WriteMessage(CanId(LED_ID), 8, 0x01, 0x30, 0x00, red, green, blue, 0x00, 0x00);
}

} // namespace Corvane::Hardware
