// The cyclic exchange: set-points out, module answers in, digital I/O, and
// the main board's inputs, temperature, referencing and shutdown status.
#include "hardware/HardwareProtocolDEDEVAD2.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>

#include "foundation/Log.h"
#include "foundation/Timer.h"
#include "hardware/HardwareProtocolDEDEVAD2Wire.h"

namespace Corvane::Hardware {

using namespace DEDEVAD2Wire;

namespace {

// An answer stays valid for just under two seconds, so a silent module is noticed only after that
// time, not in the first cycle without a frame.
constexpr auto ANSWER_MAX_AGE = std::chrono::nanoseconds(1'999'999'999);
constexpr auto SHUTDOWN_MAX_AGE = std::chrono::nanoseconds(50'000'000);
// Compared with "greater than": the bus is given up in the 101st sending cycle in a row without a
// valid answer from any module.
constexpr int NO_ANSWER_LIMIT = 100;
// Counted in exchanges, not in time, so the window for the second shutdown frame grows with the
// cycle time.
constexpr int SHUTDOWN_ACCEPT_CYCLES = 100;
constexpr int SHUTDOWN_STAGE_ONE = 13;

constexpr std::int32_t MAIN_BOARD_ID = 6;
constexpr std::int32_t SHUTDOWN_ID = 0xFF;

// The long texts of every error byte a module can send, decoded once, so
// that the cycle copies a text instead of building one.
std::string const& ErrorByteText(std::uint8_t errorByte)
{
    // A function-local static is built once, on the first call, and C++ makes other threads wait
    // for it. The index is a byte, so it cannot leave the 256 entries.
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

// Converting a double outside the integer's range is undefined in C++, so the limits are tested
// first. The fraction is cut towards zero: -2.7 becomes -2, 3e9 becomes 2147483647, and NaN
// becomes 0.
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

// Clamped, not wrapped: 40000 becomes 32767, where a plain cast would turn it into a negative
// number and reverse the direction.
std::int16_t SaturatingInt16(double value)
{
    return static_cast<std::int16_t>(std::clamp(SaturatingInt32(value),
                                                static_cast<std::int32_t>(std::numeric_limits<std::int16_t>::min()),
                                                static_cast<std::int32_t>(std::numeric_limits<std::int16_t>::max())));
}

} // namespace

// ------------------------------------------------------------ the cycle

void HardwareProtocolDEDEVAD2::SetJoints(DataTypes::RobotState const& state)
{
    // Without a connection the whole cycle is left out: no skipped exchange is counted and no
    // answer is read.
    if (!m_Can->IsConnected()) {
        return;
    }
    bool const paced = m_GapMS.load() > 0.0f;
    // Paced, the sender thread writes every frame and the cycle only hands
    // its batch over, also while the last batch still goes out; a batch
    // still waiting for the sender is replaced by this newer one, and its
    // exchange is lost. Unpaced, the cycle writes and a command may be
    // writing one of its frames in this moment. An exchange that cannot go
    // out is counted; the answers are read all the same.
    std::unique_lock<std::recursive_mutex> lock(m_BusMutex, std::defer_lock);
    // try_lock keeps the control cycle from ever waiting for a command that is writing a frame.
    bool const exchange = paced ? m_Pacer.Running() : lock.try_lock();
    auto const lists = m_Lists.Load();
    // If the exchange is not possible, SendSetPoints does not run at all, so neither the message
    // counter nor the gear play moves on.
    bool const sent = exchange && SendSetPoints(*lists, state);
    if (sent) {
        m_SkippedInRow = 0;
    } else {
        CountSkippedExchange();
    }
    // Commands may use the bus again while the answers are read.
    if (lock.owns_lock()) {
        lock.unlock();
    }
    ReadAnswers(*lists, sent);
}

void HardwareProtocolDEDEVAD2::CountSkippedExchange()
{
    m_SkippedExchanges.fetch_add(1);
    // Tested for equality, so that one unbroken run counts as one stall however long it lasts.
    // SetJoints sets the counter to 0 with the next exchange that goes out.
    if (++m_SkippedInRow != SKIPPED_IN_ROW_LIMIT) {
        return;
    }
    // Every stall latches the error and is counted; the line is logged for
    // the first one and then at most once per STALL_LOG_INTERVAL, with the
    // stalls since the last line.
    m_ExchangeStalled.store(true);
    m_Stalls.fetch_add(1);
    ++m_StallsUnlogged;
    CanMessage::TimePoint const now = m_Can->Now();
    // A default TimePoint means that no stall has been logged yet.
    if (m_StallLogged != CanMessage::TimePoint{} && now - m_StallLogged < STALL_LOG_INTERVAL) {
        return;
    }
    if (m_StallLogged == CanMessage::TimePoint{}) {
        Log::instance().addInternal(Logging::ERROR,
                                    "DEDEVAd2: %d exchanges in a row did not reach the modules (GapMS %.2f, %d frames "
                                    "per cycle)",
                                    SKIPPED_IN_ROW_LIMIT, static_cast<double>(m_GapMS.load()),
                                    static_cast<int>(SetPointFramesPerCycle()));
    } else {
        // The number includes the current stall. If stall 1 was logged, 2 and 3 fell within the
        // interval and 4 comes after it, the line says 3 times.
        Log::instance().addInternal(Logging::ERROR,
                                    "DEDEVAd2: %d exchanges in a row did not reach the modules (GapMS %.2f, %d frames "
                                    "per cycle), %d times since the last report",
                                    SKIPPED_IN_ROW_LIMIT, static_cast<double>(m_GapMS.load()),
                                    static_cast<int>(SetPointFramesPerCycle()), m_StallsUnlogged);
    }
    m_StallLogged = now;
    m_StallsUnlogged = 0;
}

std::string HardwareProtocolDEDEVAD2::ExchangeStatisticsText() const
{
    // The text begins with a comma, so it reads as the tail of another line. snprintf cuts it at
    // 159 characters rather than writing past the buffer.
    char text[160];
    std::snprintf(text, sizeof(text),
                  ", stalls %llu, superseded %llu, late takes %llu (longest delay %.2f ms), late frames dropped %llu",
                  static_cast<unsigned long long>(m_Stalls.load()),
                  static_cast<unsigned long long>(m_Pacer.Superseded()),
                  static_cast<unsigned long long>(m_Pacer.LateTakes()),
                  static_cast<double>(m_Pacer.TakeLongestTakeDelay().count()) / 1.0e6,
                  static_cast<unsigned long long>(m_Pacer.DroppedFrames()));
    return text;
}

// Builds one frame per module, in the order robot, external, tool, platform and DIO. Unpaced,
// SendSetPointFrame writes each at once. Paced, it collects them in m_Batch, which goes to the
// sender as a whole at the end. The result is false only if the pacer reports Superseded.
bool HardwareProtocolDEDEVAD2::SendSetPoints(Lists const& lists, DataTypes::RobotState const& state)
{
    bool const paced = m_GapMS.load() > 0.0f;
    // SendSetPointFrame appends from here on, so the count must be 0 before the first axis.
    m_BatchCount = 0;
    // Runs from 0 to 254 and back to 0, so 255 is not sent. All frames of one exchange carry the
    // same number.
    m_MessageCounter = (m_MessageCounter + 1) % 255;
    double const override = state.override;

    std::size_t const robot = std::min<std::size_t>(lists.m_RobotAxes.size(), MAX_ROBOT_AXES);
    for (std::size_t i = 0; i < robot; ++i) {
        auto const& axis = lists.m_RobotAxes[i];
        // CompensateGearPlay advances its state with each call, so it must run exactly once per
        // axis and exchange.
        auto const p = static_cast<float>(CompensateGearPlay(axis, state.jointSetPoints[i]));
        WriteAxis(axis, p, state.jointSetPointVelocities[i], override);
    }
    std::size_t const external = std::min<std::size_t>(lists.m_ExternalAxes.size(), MAX_EXTERNAL_AXES);
    for (std::size_t k = 0; k < external; ++k) {
        auto const& axis = lists.m_ExternalAxes[k];
        // External axes start at slot MAX_ROBOT_AXES even when the robot has fewer joints.
        // GetJoints uses the same layout.
        auto const p = static_cast<float>(CompensateGearPlay(axis, state.jointSetPoints[MAX_ROBOT_AXES + k]));
        WriteAxis(axis, p, state.jointSetPointVelocities[MAX_ROBOT_AXES + k], override);
    }
    std::size_t const tools = std::min<std::size_t>(lists.m_ToolAxes.size(), MAX_TOOL_AXES);
    // Tool and platform axes get a position frame whatever their mode, and their gear play is not
    // compensated.
    for (std::size_t j = 0; j < tools; ++j) {
        WriteAxisPosition(lists.m_ToolAxes[j], state.gripperValues[j]);
    }
    std::size_t const platform = std::min<std::size_t>(lists.m_PlatformAxes.size(), MAX_PLATFORM_AXES);
    for (std::size_t j = 0; j < platform; ++j) {
        WriteAxisPosition(lists.m_PlatformAxes[j], state.platformSetPoints[j]);
    }
    for (auto const& module : lists.m_DIOModules) {
        // A DIO module gets the layout of a position frame with speed and position at 0. Just the
        // counter and the low eight output bits carry anything.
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
    if (paced) {
        // A frame that would leave after the next cycle's hand-over is
        // dropped (counted): the next batch carries newer set-points.
        FramePacer::Clock::time_point const deadline = m_CycleTimeMS > 0
            ? m_Pacer.ClockNow() + std::chrono::milliseconds(m_CycleTimeMS)
            : FramePacer::Clock::time_point{};
        // Superseded makes SetJoints count one lost exchange, for the batch that this one has
        // replaced.
        return m_Pacer.Submit(m_Batch.data(), m_BatchCount, FrameGap(), std::chrono::nanoseconds(0), deadline) !=
               FramePacer::SubmitResult::Superseded;
    }
    return true;
}

void HardwareProtocolDEDEVAD2::ReadAnswers(Lists const& lists, bool sent)
{
    // Every module is read in every cycle, because the reads also update error codes and inputs.
    // The count only decides whether the bus still answers.
    int valid = 0;
    lists.ForEachAxis([&](auto const& axis) { valid += ReadAxisResponse(axis) ? 1 : 0; });
    for (auto const& module : lists.m_DIOModules) {
        valid += ReadDigitalIOResponse(module) ? 1 : 0;
    }
    // Modules answer set-points: only a cycle that sent some counts as one
    // without an answer.
    if (valid > 0) {
        m_NoAnswerCycles = 0;
    } else if (sent && ++m_NoAnswerCycles > NO_ANSWER_LIMIT) {
        // One valid answer from any module is enough to prevent this. Since an answer stays valid
        // for almost two seconds, counting starts only once the last one has aged.
        Disconnect();
        // Counting begins again from 0 after a new connection.
        m_NoAnswerCycles = 0;
    }

    ++m_CycleCounter;
    // The counter goes from 1 to 101, so the referencing status is checked at 10, 20 and so on up
    // to 100, and the temperatures are read once in 101 cycles.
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
    // The direct write relies on SetJoints holding m_BusMutex at this point.
    if (m_GapMS.load() <= 0.0f) {
        m_Can->WriteMessage(id, length, data);
        return;
    }
    // Paced: collected for the sender thread, which keeps GapMS after each.
    if (m_BatchCount >= m_Batch.size()) {
        return;
    }
    auto& frame = m_Batch[m_BatchCount++];
    frame.id = id;
    frame.length = std::clamp(length, 0, 8);
    std::copy(data, data + frame.length, frame.data.begin());
}

// The gap is limited to 1e9 microseconds before it becomes nanoseconds, which keeps the cast
// within the integer's range. 0.5 ms gives 500 and then 500000 ns.
std::chrono::nanoseconds HardwareProtocolDEDEVAD2::FrameGap() const
{
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(std::min(static_cast<double>(m_GapMS.load()) * 1000.0, 1.0e9) * 1000.0));
}

// Knows only the frames handed to the pacer: those written directly in unpaced operation do not
// pass through it.
bool HardwareProtocolDEDEVAD2::WaitFramesSent(std::chrono::milliseconds timeout) const
{
    return m_Pacer.WaitIdle(timeout);
}

// Has to apply the same limits per list as SendSetPoints, because FitGapToCycle derives the gap
// from this count. A new kind of set-point frame must be added in both places.
std::size_t HardwareProtocolDEDEVAD2::SetPointFramesPerCycle() const
{
    auto const lists = m_Lists.Load();
    return std::min<std::size_t>(lists->m_RobotAxes.size(), MAX_ROBOT_AXES) +
        std::min<std::size_t>(lists->m_ExternalAxes.size(), MAX_EXTERNAL_AXES) +
        std::min<std::size_t>(lists->m_ToolAxes.size(), MAX_TOOL_AXES) +
        std::min<std::size_t>(lists->m_PlatformAxes.size(), MAX_PLATFORM_AXES) + lists->m_DIOModules.size();
}

void HardwareProtocolDEDEVAD2::WriteAxis(std::shared_ptr<AxisModuleCanV2> const& axis, double position, double velocity,
                                         double override)
{
    // The axis mode picks the frame. Position mode ignores velocity and override, and both torque
    // modes ignore all three values.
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
    // 128 stands for standstill and each step for 4 units of target velocity: 100 gives 128 + 25 =
    // 153. Values below -512 or above 508 end at 0 or 255, and NaN is sent as 128.
    double const speed = std::trunc(128.0 + 0.25 * axis->m_TargetVelocity.load());
    auto const speedByte = static_cast<std::uint8_t>(std::isnan(speed) ? 128.0 : std::clamp(speed, 0.0, 255.0));
    // With GearZero 500 and GearScale 100, position 12.5 becomes 1750, sent high byte first as 00
    // 00 06 D6. The unsigned type lets negative increments be shifted out byte by byte in two's
    // complement.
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
    // std::clamp needs its lower bound not to exceed the upper one, so the sign of a negative
    // limit is dropped.
    double const limit = std::abs(axis->m_MaxVelocity.load());
    // A velocity that is not a number stops the axis, while WriteAxisPosition falls back to the
    // last target.
    double const v = std::isfinite(velocity) ? std::clamp(velocity, -limit, limit) : 0.0;
    // The override is a percentage: velocity 20 at 50 gives 10. With a GearScale of 100 that is
    // 1000, sent as 03 E8.
    double const target = override * v / 100.0;
    axis->m_TargetVelocity.store(std::isfinite(target) ? target : 0.0);
    auto const value =
        static_cast<std::uint16_t>(SaturatingInt16(axis->m_TargetVelocity.load() * axis->m_GearScale.load()));
    std::uint8_t const frame[4] = {FRAME_VELOCITY, static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value & 0xFF),
                                   static_cast<std::uint8_t>(m_MessageCounter)};
    SendSetPointFrame(axis->m_CanId, 4, frame);
}

// The torque value is fixed at 0, so Torque and ZeroTorque lead to the same frame.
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
    // A play of 0.05 or less is not tracked, and the offset keeps the value it has.
    if (play > 0.05) {
        double const turn = a.m_GearPlayTurnPoint;
        // The margin of 0.01 keeps small jitter around the turn point from reversing the offset
        // again and again.
        if (a.m_GearPlayUp && s < turn - 0.01) {
            a.m_GearPlayUp = false;
        } else if (!a.m_GearPlayUp && s > turn + 0.01) {
            a.m_GearPlayUp = true;
        }
        if (a.m_GearPlayUp) {
            if (s > a.m_GearPlayTurnPoint) {
                a.m_GearPlayTurnPoint = static_cast<float>(s);
            }
            // The offset moves with every call, also while the set-point stands still, until it
            // reaches the play. Spreading it over several cycles avoids a jump at the turn.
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
    // Direction and offset are tracked even while compensation is off, so switching it on
    // continues from the current state. WriteAxisPosition afterwards stores the shifted value as
    // the target.
    return m_GearPlayActive.load() ? s + a.m_GearPlayOffset : s;
}

bool HardwareProtocolDEDEVAD2::ReadAxisResponse(std::shared_ptr<AxisModuleCanV2> const& axis)
{
    CanMessage frame;
    // A module answers on its own ID plus 1: module 16 on 17. A missing and an outdated answer are
    // treated alike.
    if (!m_Can->GetLastMessage(CanId(axis->m_CanId.Id() + 1), frame) ||
        frame.GetDurationSince(m_Can->Now()) > ANSWER_MAX_AGE) {
        // Only the error code changes here. Position, current and input bits keep what the last
        // valid answer gave.
        axis->m_ErrorCode.store(m_Can->IsConnected() ? JointErrorCode::ModuleDead : JointErrorCode::BusDead);
        return false;
    }
    auto const& d = frame.m_Data;
    axis->m_ErrorCode.store(d[0]);
    axis->SetErrorText(ErrorByteText(d[0]));
    // Once the top bit has been seen, this byte is status for this axis from then on, also in
    // answers where the bit is clear. With bytes 1 and 44 the raw current is 300 before that and
    // 44 after it.
    if ((d[5] & 0x80) != 0) {
        axis->m_CurrentHighByteIsStatus.store(true);
    }
    int const rawCurrent = d[6] + (axis->m_CurrentHighByteIsStatus.load() ? 0 : d[5] * 256);
    axis->m_InputBits.store(d[7]);
    axis->m_Aligned.store((d[7] & 0x40) != 0);
    axis->m_Ready.store((d[7] & 0x10) != 0);
    axis->m_ActualVelocity.store(0.0);
    double const scale = axis->m_GearScale.load();
    // The reverse of WriteAxisPosition: (1750 - 500) / 100 = 12.5. With a scale of 0 the last
    // position is kept instead of dividing by it.
    if (scale != 0.0) {
        axis->m_ActualPosition.store((BigEndian32(frame, 1) - axis->m_GearZero.load()) / scale);
    }
    axis->m_Current.store(axis->m_CurrentZero.load() + axis->m_CurrentScale.load() * rawCurrent);
    // An axis in velocity mode counts as referenced whatever its answer says, so it does not hold
    // back the robot's referenced state.
    if ((d[7] & 0x80) != 0 || axis->m_Mode.load() == AxisModule::AxisMode::Velocity) {
        axis->m_Referenced.store(true);
        axis->m_Referencing.store(false);
    } else {
        axis->m_Referenced.store(false);
    }
    // Applied only when the module itself reports no error, so that NotReady cannot hide a real
    // one.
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
        // As with the axes, a missing or outdated answer changes just the error code, and the
        // input bits stay as last read.
        module->m_ErrorCode.store(m_Can->IsConnected() ? JointErrorCode::ModuleDead : JointErrorCode::BusDead);
        return false;
    }
    module->m_ErrorCode.store(frame.m_Data[0]);
    module->SetErrorText(ErrorByteText(frame.m_Data[0]));
    module->m_InputBits.store(frame.m_Data[7]);
    return true;
}

// Copies the positions that ReadAxisResponse decoded last and does not touch the bus. Slots
// without an axis are left as they were, and state must not be null.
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
// Each block has ten channels but the frame has one byte for them, so the last two of a block,
// such as 28 and 29, never reach a module.
constexpr int CARRIED_PER_MODULE = 8;
constexpr int FIRST_DIO_CHANNEL = 20;

std::uint64_t OutputBits(std::array<bool, 64> const& outputs, int first)
{
    std::uint64_t bits = 0;
    // The array bound matters for DIO module 4: its block begins at 60, and only 60 to 63 exist.
    for (int i = 0; i < OUTPUTS_PER_MODULE && first + i < 64; ++i) {
        if (outputs[static_cast<std::size_t>(first + i)]) {
            bits |= std::uint64_t{1} << i;
        }
    }
    return bits;
}

} // namespace

// Stores the bits and sends nothing: they leave with the next position or DIO frame of the module.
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
        // From DIO module 5 on the block would start at 70, past the array, so these modules get
        // all outputs off.
        lists->m_DIOModules[j]->m_OutputBits.store(first < 64 ? OutputBits(outputs, first) : 0);
    }
}

// Switches off the channels that no frame carries, so that the caller keeps what can really be
// set. Channels 8, 9, 18 and 19 always go off, and 10 to 19 all do when the robot has fewer than
// four axes.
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
    // Only DIO modules supply inputs here, so channels 0 to 19 stay false. Module 4 is the last
    // whose block starts within the array.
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
    // With no recent frame from the main board, voltage, current and emergency stop bits keep
    // their last values.
    if (!m_Can->GetLastMessage(CanId(MAIN_BOARD_ID), frame) || frame.GetDurationSince(m_Can->Now()) > ANSWER_MAX_AGE) {
        return;
    }
    m_SupplyVoltage.store(BigEndian16(frame, 2) * 10);
    m_CurrentTotal.store(BigEndian16(frame, 4) - 3300);
    // The top bits of two bytes are packed into one value: the first as bit 0, the second as bit
    // 1. 0x80 and 0x00 give 1, and both set give 3.
    m_EStopBits.store(((frame.m_Data[6] >> 7) & 1u) + 2u * ((frame.m_Data[7] >> 7) & 1u));
}

void HardwareProtocolDEDEVAD2::ReadTemp()
{
    m_Lists.Load()->ForEachAxis([&](auto const& axis) {
        CanMessage frame;
        // Temperatures come on the module's ID plus 3, and the first byte must confirm the frame
        // type before the values are used.
        if (m_Can->GetLastMessage(CanId(axis->m_CanId.Id() + 3), frame) && frame.m_Data[0] == FRAME_TEMPERATURE) {
            float const zero = axis->m_TempZero.load();
            float const scale = axis->m_TempScale.load();
            axis->m_TemperatureMotor.store(zero + scale * static_cast<float>(BigEndian16(frame, 4)));
            axis->m_TemperatureBoard.store(zero + scale * static_cast<float>(BigEndian16(frame, 6)));
        } else {
            // -1 marks both temperatures as unavailable.
            axis->m_TemperatureMotor.store(-1.0);
            axis->m_TemperatureBoard.store(-1.0);
        }
    });
}

void HardwareProtocolDEDEVAD2::CheckReferencingStatus()
{
    auto const lists = m_Lists.Load();
    // All three begin at true, so a robot without axes counts as ready, aligned and referenced.
    // Tool and platform axes are not asked.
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
    // Stored and logged only on a change, since this runs every tenth cycle and would otherwise
    // fill the log.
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
    // Counted down in every exchange, with or without a frame, so that the window closes by
    // itself. The decrement comes before the test: after a stage 1 frame the second one is
    // accepted up to 99 exchanges later.
    if (m_ShutdownCountdown > 0) {
        --m_ShutdownCountdown;
    }
    CanMessage frame;
    if (!m_Can->GetLastMessage(CanId(SHUTDOWN_ID), frame) || frame.GetDurationSince(m_Can->Now()) > SHUTDOWN_MAX_AGE ||
        frame.m_Data[0] != 0x01 || frame.m_Data[2] != 0x71) {
        return;
    }
    // Each request frame counts once, however many exchanges see it.
    if (frame.m_Timestamp == m_ShutdownFrameSeen) {
        return;
    }
    m_ShutdownFrameSeen = frame.m_Timestamp;
    // Accepted at any time: a repeated stage 1 frame simply starts the window again.
    if (frame.m_Data[1] == 0x0C) {
        m_ShutdownStage = SHUTDOWN_STAGE_ONE;
        m_ShutdownCountdown = SHUTDOWN_ACCEPT_CYCLES;
        Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Shutdown request stage 1");
    } else if (m_ShutdownCountdown > 0 && m_ShutdownStage == SHUTDOWN_STAGE_ONE && frame.m_Data[1] == 0x29) {
        // The stage is used up, so another final frame needs a new stage 1 before it.
        m_ShutdownStage = 0;
        Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Shutdown request stage 2 final");
        // The cycle only raises the request: the shutdown (which resets the
        // robot through the cycle and waits for it) runs on the shutdown
        // worker, once.
        if (!m_ShutdownRequested.exchange(true)) {
            m_ShutdownWorker.Request(true);
        }
    } else {
        // Stage and countdown are left alone, so a stray frame does not cancel a pending stage 1.
        Log::instance().addInternal(Logging::INFO, "DEDEVAd2: Shutdown request - error in sequence");
    }
}

} // namespace Corvane::Hardware
