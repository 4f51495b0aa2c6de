// Commands to the modules: enable, reset errors, reference, set to zero,
// align and restart. Each runs whole under m_SequenceMutex; its frames take
// the bus one at a time and its pauses leave the bus to the control cycle.
#include "hardware/HardwareProtocolDEDEVAD2.h"

#include <algorithm>
#include <chrono>

#include "foundation/Log.h"
#include "foundation/Timer.h"
#include "hardware/HardwareProtocolDEDEVAD2Wire.h"

namespace Corvane::Hardware {

using namespace DEDEVAD2Wire;

namespace {

using namespace std::chrono_literals;

} // namespace

// -------------------------------------------------------------- commands

void HardwareProtocolDEDEVAD2::SendCommand(CanId id, std::uint8_t code)
{
    std::uint8_t const frame[2] = {FRAME_COMMAND, code};
    SendCommandFrame(id, 2, frame);
}

// With a GapMS above 0 the frame is copied and handed to the pacer, which spaces it from the next
// one by FrameGap(). Otherwise it is written here under m_BusMutex. SetJoints only tries that
// mutex, so a command in the middle of a write costs the cycle one exchange instead of making it
// wait.
void HardwareProtocolDEDEVAD2::SendCommandFrame(CanId id, int length, std::uint8_t const* data)
{
    if (m_GapMS.load() > 0.0f) {
        // SetJoints asks whether the pacer is running but does not start it, so the start belongs
        // here, ahead of the Send.
        m_Pacer.Start();
        FramePacer::Frame frame;
        frame.id = id;
        // The length bounds the copy below: a classic CAN frame holds at most eight data bytes.
        frame.length = std::clamp(length, 0, 8);
        std::copy(data, data + frame.length, frame.data.begin());
        // The caller is not told of the failure. A sequence that loses a frame here goes on with
        // its pauses and its remaining frames.
        if (!m_Pacer.Send(frame, FrameGap())) {
            Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: frame to ID %s not sent: the sender has stopped",
                                        id.to_string());
        }
        return;
    }
    std::lock_guard<std::recursive_mutex> const bus(m_BusMutex);
    m_Can->WriteMessage(id, length, data);
}

void HardwareProtocolDEDEVAD2::EnableMotors(bool on)
{
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    m_Lists.Load()->ForEachModule([&](auto const& module) {
        SendCommand(module->m_CanId, on ? CMD_ENABLE : CMD_DISABLE);
        m_Services.Sleep(2ms);
    });
}

bool HardwareProtocolDEDEVAD2::IsMotorsEnabled()
{
    auto const lists = m_Lists.Load();
    // The checks below begin at true and can only turn false, so without this exit an empty axis
    // list would count as enabled.
    if (lists->AxisCount() == 0) {
        return false;
    }
    bool enabled = true;
    lists->ForEachModule([&](auto const& module) { enabled = enabled && module->is_enabled(); });
    // An axis in ZeroTorque counts as not enabled even if its module reports otherwise. Tool and
    // platform axes in that mode count too, as far as ForEachAxis visits them.
    lists->ForEachAxis(
        [&](auto const& axis) { enabled = enabled && axis->m_Mode.load() != AxisModule::AxisMode::ZeroTorque; });
    return enabled;
}

void HardwareProtocolDEDEVAD2::ResetError()
{
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    // CountSkippedExchange latches this flag when too many exchanges in a row fail.
    m_ExchangeStalled.store(false);
    auto const lists = m_Lists.Load();
    lists->ForEachAxis([&](auto const& axis) {
        // Otherwise the flag is dropped by ReadAxisResponse, once an answer shows the axis as
        // referenced or the axis runs in velocity mode. After a reset that answer may not come.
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
    // The cast gives null for an axis of another type and for a null argument, so both end in the
    // error below.
    auto const module = std::dynamic_pointer_cast<AxisModuleCanV2>(axis);
    if (!module) {
        Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: Could not reference axis: wrong module type");
        return;
    }
    // Referencing is refused while the last exchange left any error code, which includes
    // ModuleDead, BusDead and NotReady. The error has to be gone from the answers first.
    if (module->m_ErrorCode.load() != 0) {
        Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: Can not reference joint with ID %s, error code %d",
                                    module->m_CanId.to_string(), static_cast<int>(module->m_ErrorCode.load()));
        return;
    }
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Starting to reference joint with ID %s",
                                module->m_CanId.to_string());
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    // Set before the frames leave, so that an observer sees the axis as referencing from the first
    // of them on.
    module->m_Referencing.store(true);
    SendCommand(module->m_CanId, CMD_REFERENCE);
    m_Services.Sleep(2ms);
    SendCommand(module->m_CanId, CMD_REFERENCE);
    m_Services.Sleep(2ms);
}

namespace {

constexpr std::uint8_t SET_ZERO_FRAME[4] = {FRAME_COMMAND, CMD_SET_ZERO, 0x7D, 0x00};

} // namespace

// Takes no sequence lock and does not look at the connection: both callers hold m_SequenceMutex
// and have checked IsConnected.
void HardwareProtocolDEDEVAD2::SendSetZero(CanId id)
{
    SendCommandFrame(id, 4, SET_ZERO_FRAME);
    // Half a millisecond is below what the pauses of the services resolve;
    // this runs on a command's thread, never on the control cycle.
    waitMicrosBusy(500);
    SendCommandFrame(id, 4, SET_ZERO_FRAME);
    m_Services.Sleep(1ms);
}

void HardwareProtocolDEDEVAD2::SetToZeroPos(std::shared_ptr<AxisModule> axis)
{
    auto const module = std::dynamic_pointer_cast<AxisModuleCanV2>(axis);
    if (!module) {
        return;
    }
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Setting joint with ID %s to zero...",
                                module->m_CanId.to_string());
    // Asked after the lock is taken, because the wait for it can be long (AlignMotors keeps it for
    // two seconds per motor) and the connection may end meanwhile.
    if (!m_Can->IsConnected()) {
        Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: Could not set joint with ID %s to zero: not connected",
                                    module->m_CanId.to_string());
        return;
    }
    SendSetZero(module->m_CanId);
}

void HardwareProtocolDEDEVAD2::SetPlatformJointsToZeroPos()
{
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Setting platform joints to zero pos...");
    if (!m_Can->IsConnected()) {
        Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: Could not set platform to zero: not connected");
        return;
    }
    for (auto const& axis : m_Lists.Load()->m_PlatformAxes) {
        SendSetZero(axis->m_CanId);
    }
}

// Takes the sequence lock again when AlignMotors calls it, which works because the mutex is
// recursive. The lock keeps the frames of other commands from coming between the two.
void HardwareProtocolDEDEVAD2::AlignMotor(std::shared_ptr<AxisModuleCanV2> const& axis)
{
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    std::uint8_t const frame[6] = {FRAME_COMMAND, CMD_ALIGN, 0x3C, 0x96, 0x64, 0x32};
    SendCommandFrame(axis->m_CanId, 6, frame);
    m_Services.Sleep(10ms);
    SendCommandFrame(axis->m_CanId, 6, frame);
}

// Covers robot and external axes, not tool or platform axes. The sequence lock is held to the end:
// six axes take 6 x (10 ms + 2000 ms), about 12 s, and every other command waits that long. The
// control cycle does not take this lock and keeps running.
void HardwareProtocolDEDEVAD2::AlignMotors()
{
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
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
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    if (!m_Can->IsConnected()) {
        Log::instance().addInternal(Logging::ERROR, "DEDEVAd2: Can not restart motor controller before connecting.");
        return;
    }
    // An index past the last axis is ignored without a log line. The unsigned parameter leaves no
    // negative case.
    if (index >= static_cast<unsigned>(GetAllAxisCount())) {
        return;
    }
    // Each axis in the lists has to be a CanModule as well, since the result of the cast is used
    // at once.
    CanId const id = std::dynamic_pointer_cast<CanModule>(GetAxis(index))->m_CanId;
    SendCommand(id, CMD_RESTART);
    m_Services.Sleep(10ms);
    SendCommand(id, CMD_RESTART);
    Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Sent restart request to motor controller %d",
                                static_cast<int>(index));
}

// ResetError and RestartMotorController lock the same mutex again, so it has to stay recursive.
// ResetError reaches axes and DIO modules, while the restart goes to the axes alone.
void HardwareProtocolDEDEVAD2::RestartModules()
{
    std::lock_guard<std::recursive_mutex> const lock(m_SequenceMutex);
    ResetError();
    int const axes = GetAllAxisCount();
    for (int i = 0; i < axes; ++i) {
        RestartMotorController(static_cast<unsigned>(i));
    }
}

} // namespace Corvane::Hardware
