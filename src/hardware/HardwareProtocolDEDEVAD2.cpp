// The module protocol's object: construction, the module lists, adding and
// removing modules, and the connection.
#include "hardware/HardwareProtocolDEDEVAD2.h"

#include <chrono>
#include <exception>

#include "foundation/Log.h"
#include "hardware/HardwareProtocolDEDEVAD2Wire.h"

namespace Corvane::Hardware {

using namespace DEDEVAD2Wire;

namespace {

using namespace std::chrono_literals;

// The highest 11-bit identifier.
constexpr int MAX_MODULE_ANSWER_ID = 2047;

// Logged each time a list change finds the motors enabled: m_Lists gets a callback that passes
// this text to DisableIfEnabled.
constexpr char const* DISABLE_REASON = "Disabling motors due to configuration change";

} // namespace

// The base class takes both parameters by move, so everything after it has to use m_Can and
// m_Services; bus and services are moved from by then. The pacer shares the base's m_BusMutex, the
// mutex that guards every bus exchange.
HardwareProtocolDEDEVAD2::HardwareProtocolDEDEVAD2(std::shared_ptr<CANInterface> bus, int version,
                                                   HardwareServices services)
    : HardwareProtocol(std::move(bus), std::move(services)),
      m_Lists("DEDEVAd2: ", [this] { DisableIfEnabled(DISABLE_REASON); }),
      m_Pacer(
          m_BusMutex,
          [this](FramePacer::Frame const& frame) {
              // The sender thread must outlive a frame the bus refuses.
              try {
                  m_Can->WriteMessage(frame.id, frame.length, frame.data.data());
              } catch (std::exception const& e) {
                  // The failed frame is only logged, not written again here.
                  Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: frame to ID %s not sent: %s",
                                              frame.id.to_string(), e.what());
              }
          },
          [this] { return m_Can->Now(); }, m_Services.sleepUntil),
      m_Version(version)
{
    m_EStopBits.store(3);
    m_Referenced.store(true);
    m_ReferencingMandatory.store(true);
    m_AxesReady.store(true);
}

// Without an installed hook the bus is left as it is, since nothing on it then points back to this
// object. The bus is shared and may outlive the protocol, so an installed hook has to be removed.
HardwareProtocolDEDEVAD2::~HardwareProtocolDEDEVAD2()
{
    // The reader thread must not reach this object once it is gone.
    if (m_Can && m_HookInstalled) {
        // Also joins a reader still ending after a RequestDisconnect.
        m_Can->Disconnect();
        // Cleared only after the join above, so the reader cannot be inside the callback while it
        // is replaced.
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

// The whole view comes from a single Load, so its counts and modules agree even if a command
// publishes new lists meanwhile.
void HardwareProtocolDEDEVAD2::TakeModuleView(ModuleView& view) { view.Take(m_Lists.Load()); }

// ---------------------------------------------------------------- set-up

void HardwareProtocolDEDEVAD2::DisableIfEnabled(std::string const& reason)
{
    // With the motors already off, nothing is logged and no disable command is issued, so
    // configuring a resting robot stays quiet.
    if (IsMotorsEnabled()) {
        Log::instance().addInternal(Logging::INFO, reason);
        EnableMotors(false);
    }
}

// The three answer identifiers must fit as well, so the highest base identifier is 2044: 2044 + 3
// = 2047 passes, while 2045 would need 2048 and is refused.
bool HardwareProtocolDEDEVAD2::IsModuleId(int id, char const* what)
{
    if (id >= 0 && id + 3 <= MAX_MODULE_ANSWER_ID) {
        return true;
    }
    Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: %s has the CAN ID %d, outside 0..%d", what, id,
                                MAX_MODULE_ANSWER_ID - 3);
    return false;
}

std::string HardwareProtocolDEDEVAD2::AddExternalJoint(ExternalAxis const& record, int index)
{
    if (!IsModuleId(static_cast<int>(record.Id.Id()), "external axis")) {
        return "CAN ID " + std::to_string(record.Id.Id()) + " outside 0.." + std::to_string(MAX_MODULE_ANSWER_ID - 3);
    }
    auto axis = std::make_shared<AxisModuleCanV2>(record.Id);
    // The axis is filled in completely before it enters the lists, because the cycle and the
    // reader thread read published lists without a lock.
    axis->m_GearScale.store(record.GearScale);
    axis->m_GearZero.store(0.0);
    axis->m_MaxVelocity.store(record.VelMax);
    axis->m_Mode.store(AxisModule::ModeOf(record.MotionMode));
    axis->m_ErrorCode.store(JointErrorCode::BusDead);

    // Held over the list change and the gap check, so no other command runs between them. It must
    // be recursive: the change can call back into EnableMotors, itself a command that runs under
    // this mutex.
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    std::string refusal = m_Lists.AddExternalJoint(axis, record.MotionMode, index, MAX_EXTERNAL_AXES);
    // Each axis or I/O module adds one set-point frame per cycle, at the default gap about 0.5 ms
    // more sending time, so the gap is judged again. After a refusal the count is unchanged and
    // the check does no harm.
    FitGapToCycle();
    return refusal;
}

// Returns nothing, so a caller learns of an unusable identifier only from the log; the lists then
// stay as they were.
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

    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    m_Lists.AddTool(axis, index, MAX_TOOL_AXES);
    FitGapToCycle();
}

void HardwareProtocolDEDEVAD2::AddPlatform(int count)
{
    static constexpr double GEAR_SCALES[MAX_PLATFORM_AXES] = {500.0, -500.0, -500.0, 500.0};
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    m_Lists.AddPlatform(count, MAX_PLATFORM_AXES, [](int n) {
        // The identifiers lie 0x10 apart, which leaves room for each module's answers. For n = 2
        // the axis gets 0xA0 + 0x20 = 0xC0, answers on 0xC1 to 0xC3 and has gear scale -500. n
        // must stay below MAX_PLATFORM_AXES, the size of GEAR_SCALES.
        auto axis = std::make_shared<AxisModuleCanV2>(CanId(0xA0 + 0x10 * n));
        axis->m_GearScale.store(GEAR_SCALES[n]);
        axis->m_GearZero.store(0.0);
        axis->m_Mode.store(AxisModule::AxisMode::Position);
        axis->m_ErrorCode.store(JointErrorCode::ModuleDead);
        return axis;
    });
    FitGapToCycle();
}

// Only the identifier can lead to a refusal text here; unlike for the axes, no maximum count is
// passed on.
std::string HardwareProtocolDEDEVAD2::AddDIOModule(CanId id, int index)
{
    if (!IsModuleId(static_cast<int>(id.Id()), "IO module")) {
        return "CAN ID " + std::to_string(id.Id()) + " outside 0.." + std::to_string(MAX_MODULE_ANSWER_ID - 3);
    }
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    m_Lists.AddDIOModule(id, index, [&] {
        auto module = std::make_shared<DigitalIOModuleCanV2>(id);
        module->m_ErrorCode.store(JointErrorCode::ModuleDead);
        return module;
    });
    FitGapToCycle();
    return {};
}

// The removals do not call FitGapToCycle: it only ever lowers the gap, and a gap that suited more
// modules also suits fewer.
void HardwareProtocolDEDEVAD2::RemoveExternalJoint(int index)
{
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    m_Lists.RemoveExternalJoint(index);
}

void HardwareProtocolDEDEVAD2::RemoveTool(int index)
{
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    m_Lists.RemoveTool(index);
}

void HardwareProtocolDEDEVAD2::RemoveDIOModule(int index)
{
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    m_Lists.RemoveDIOModule(index);
}

void HardwareProtocolDEDEVAD2::ReconfigureDIONumbers()
{
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    m_Lists.RenumberDIOModules();
}

// ------------------------------------------------------------ connection

void HardwareProtocolDEDEVAD2::Connect()
{
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Connecting...");
    // Cleared on connecting and on disconnecting, so the flag is never carried over from an
    // earlier connection.
    m_GearPlayActive.store(false);
    // An open bus is not opened again, but the sender start and the ping below still run.
    if (!m_Can->IsConnected()) {
        m_Can->Connect();
    }
    // A failed connection is only logged; callers have to ask GetConnectionStatus.
    if (!m_Can->IsConnected()) {
        Log::instance().addInternal(Logging::INFO, "DEDEVAd2: No connection!");
        return;
    }
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Connection succeeded");
    // Has to precede the ping, because with a gap the command frames also go out through the
    // sender thread. With a gap of 0 they are written directly and no sender is needed.
    if (m_GapMS.load() > 0.0f) {
        // The sender of the paced set-point frames, made here rather than
        // by the first cycle.
        m_Pacer.Start();
    }
    PingModules();
}

// Does not wait for answers. The sequence lock is held across all pauses, so other commands wait
// while the cycle goes on: eight modules take about 8 x 5 = 40 ms.
void HardwareProtocolDEDEVAD2::PingModules()
{
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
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
        // Only requests the end, so the reader may still deliver frames to the hook after this
        // returns; the destructor does the joining. No sequence lock is taken, as a command could
        // hold it through its pauses and stall the cycle.
        m_Can->RequestDisconnect();
    }
}

bool HardwareProtocolDEDEVAD2::GetConnectionStatus() const { return m_Can->IsConnected(); }

} // namespace Corvane::Hardware
