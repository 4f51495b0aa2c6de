// How the frames of the control cycle reach the bus without the cycle
// waiting: collected while a cycle runs and handed to the pacing sender,
// which keeps GapMS after the frames of every node and SyncGapMS after the
// SYNC; and the
// cycle's control words, each claiming its node's transfer slot until the
// drive answers (or the time-out passes), how they ended read by a later
// cycle.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/Log.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"

namespace Corvane::Hardware {

namespace {

constexpr int CONTROL_WORD_INDEX = 0x6040;
// Logged for a control word of the cycle that got no answer.
constexpr std::uint32_t CYCLE_SDO_TIMEOUT_ABORT = 0x05040000;
// A gap longer than this is a broken setting, not a pause to keep.
constexpr double LONGEST_GAP_MS = 1000.0;

std::chrono::nanoseconds FromMilliseconds(float milliseconds)
{
    double const clamped = std::clamp(static_cast<double>(milliseconds), 0.0, LONGEST_GAP_MS);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(clamped * 1.0e6));
}

} // namespace

HardwareProtocolCANopen::CycleFrames::CycleFrames(HardwareProtocolCANopen& protocol) : m_Protocol(protocol)
{
    if (!m_Protocol.Paced()) {
        return;
    }
    m_Protocol.m_BatchCount = 0;
    m_Protocol.m_BatchDropped = 0;
    m_Protocol.m_CollectingThread = std::this_thread::get_id();
    m_Collecting = true;
}

HardwareProtocolCANopen::CycleFrames::~CycleFrames()
{
    if (!m_Collecting) {
        m_Protocol.AccountExchanges(false);
        return;
    }
    HardwareProtocolCANopen& p = m_Protocol;
    p.m_CollectingThread = std::thread::id();
    if (p.m_BatchDropped > 0 && !p.m_OverflowLogged) {
        Log::instance().addInternal(Logging::ERROR, "CANopen: %d frames of a cycle past the %d paced ones not sent",
                                    static_cast<int>(p.m_BatchDropped), static_cast<int>(FramePacer::MAX_FRAMES));
    }
    p.m_OverflowLogged = p.m_BatchDropped > 0;
    if (p.m_BatchCount > 0) {
        // The first frame keeps SyncGapMS after the last SYNC; a cycle that
        // comes later than that sends at once. A frame that would leave at or
        // after the next SYNC is dropped by the pacer: its node missed this
        // exchange (counted by the next cycle), and the next one carries
        // newer set-points.
        auto const sync = CanMessage::TimePoint(CanMessage::TimePoint::duration(p.m_LastSyncTime.load()));
        auto const syncGap = std::chrono::nanoseconds(std::chrono::milliseconds(p.SyncGapWholeMs()));
        auto const since = std::chrono::duration_cast<std::chrono::nanoseconds>(p.m_Can->Now() - sync);
        auto const leadIn = since < syncGap ? syncGap - since : std::chrono::nanoseconds(0);
        auto const toNextSync = std::chrono::milliseconds(std::max(p.m_CycleTimeMS, 1)) - since;
        auto const nextSync = p.m_Pacer.ClockNow() + toNextSync;
        p.m_Pacer.Start();
        if (p.m_Pacer.Submit(p.m_Batch.data(), p.m_BatchCount, FromMilliseconds(p.m_GapMS), leadIn, nextSync) ==
            FramePacer::SubmitResult::Taken) {
            p.m_LastBatchCount = p.m_BatchCount;
        } else {
            for (std::size_t i = 0; i < p.m_BatchCount; ++i) {
                p.m_DroppedNode[static_cast<std::size_t>(p.m_Batch[i].id.Id() & 0x7F)] = true;
            }
        }
    }
    p.AccountExchanges(false);
}

void HardwareProtocolCANopen::MarkLateFramesOfLastBatch()
{
    if (m_LastBatchCount == 0) {
        return;
    }
    // The pacer is not busy (the caller looked): the last batch it sent is
    // this protocol's last one.
    std::size_t const written = std::min(m_Pacer.WrittenOfLastBatch(), m_LastBatchCount);
    for (std::size_t i = written; i < m_LastBatchCount; ++i) {
        std::int32_t const id = m_Batch[i].id.Id();
        m_DroppedNode[static_cast<std::size_t>(id & 0x7F)] = true;
        if ((id & ~0x7F) == 0x600) {
            m_DroppedSdo[static_cast<std::size_t>(id & 0x7F)] = true;
            auto const& d = m_Batch[i].data;
            bool const download = (d[0] & 0xE0) == 0x20;
            if (download && (d[1] | d[2] << 8) == CONTROL_WORD_INDEX && d[3] == 0) {
                LogDroppedControlWord(id & 0x7F, static_cast<unsigned>(d[4] | d[5] << 8));
            }
        }
    }
    m_LastBatchCount = 0;
}

void HardwareProtocolCANopen::LogDroppedControlWord(int node, unsigned word)
{
    auto const now = m_Can->Now();
    bool const first = m_DroppedControlWordLogged == CanMessage::TimePoint{};
    if (!first && now - m_DroppedControlWordLogged < DROPPED_CONTROL_WORD_LOG_INTERVAL) {
        ++m_DroppedControlWordsUnlogged;
        return;
    }
    if (m_DroppedControlWordsUnlogged == 0) {
        Log::instance().addInternal(Logging::WARN,
                                    "CANopen: control word 0x%04X of node %s (0x6040:0) not sent: its frame would have "
                                    "left after the next SYNC",
                                    word, CanId(node).to_string());
    } else {
        Log::instance().addInternal(Logging::WARN,
                                    "CANopen: control word 0x%04X of node %s (0x6040:0) not sent: its frame would have "
                                    "left after the next SYNC, %d more since the last report",
                                    word, CanId(node).to_string(), m_DroppedControlWordsUnlogged);
    }
    m_DroppedControlWordLogged = now;
    m_DroppedControlWordsUnlogged = 0;
}

void HardwareProtocolCANopen::EndDroppedSdoTransfers()
{
    for (int node = 1; node < ID_MAP_SIZE; ++node) {
        bool& dropped = m_DroppedSdo[static_cast<std::size_t>(node)];
        if (dropped) {
            dropped = false;
            m_SDO.m_Transfers.End(node);
        }
    }
}

void HardwareProtocolCANopen::Emit(CanId id, int length, std::uint8_t const* data)
{
    if (m_CollectingThread.load() != std::this_thread::get_id()) {
        m_Can->WriteMessage(id, length, data);
        return;
    }
    if (m_BatchCount >= m_Batch.size()) {
        ++m_BatchDropped;
        m_DroppedNode[static_cast<std::size_t>(id.Id() & 0x7F)] = true;
        return;
    }
    FramePacer::Frame& frame = m_Batch[m_BatchCount++];
    frame.id = id;
    frame.length = std::clamp(length, 0, 8);
    std::copy(data, data + frame.length, frame.data.begin());
    // The gap comes after a node's frames (WaitCycleGap), not between them.
    frame.gapAfter = false;
}

void HardwareProtocolCANopen::WaitCycleGap()
{
    if (m_CollectingThread.load() == std::this_thread::get_id()) {
        // The cycle's frames: the pacer keeps the gap after the last one.
        if (m_BatchCount > 0) {
            m_Batch[m_BatchCount - 1].gapAfter = true;
        }
        return;
    }
    if (m_GapMS > 0.0f) {
        Pause(static_cast<int>(std::ceil(m_GapMS)));
    }
}

void HardwareProtocolCANopen::MissExchange(CanOpenModule& module)
{
    module.m_MissedExchanges.fetch_add(1);
    if (module.m_MissedInRow.fetch_add(1) + 1 == MISSED_IN_ROW_LIMIT) {
        Log::instance().addInternal(Logging::ERROR,
                                    "CANopen: I/O error of node %s: %d cyclic exchanges in a row did not reach the bus "
                                    "(%d frames per cycle at most, GapMS %.2f)",
                                    module.m_CanId.to_string(), MISSED_IN_ROW_LIMIT,
                                    static_cast<int>(FramePacer::MAX_FRAMES), static_cast<double>(m_GapMS));
    }
}

void HardwareProtocolCANopen::AccountExchanges(bool skipped)
{
    bool missed = false;
    auto account = [&](CanOpenModule& module) {
        int const node = module.m_CanId.Id();
        if (node <= 0 || node >= ID_MAP_SIZE) {
            return;
        }
        bool& dropped = m_DroppedNode[static_cast<std::size_t>(node)];
        if (skipped || dropped) {
            missed = true;
            MissExchange(module);
        } else {
            module.m_MissedInRow = 0;
        }
        dropped = false;
    };
    for (std::size_t k = 0; k < AxisCount(); ++k) {
        account(*AxisAt(k));
    }
    for (auto const& module : m_DIOModules) {
        account(*module);
    }
    if (missed) {
        m_SkippedExchanges.fetch_add(1);
    }
}

void HardwareProtocolCANopen::MissExchangeOfAll()
{
    m_SkippedExchanges.fetch_add(1);
    // A connect or a command sequence holds the bus through its set-up while
    // the drives are not under the cycle's control; only the count tells of
    // those cycles.
    if (SequenceRunning()) {
        return;
    }
    // The lists are the bus mutex's: the published ones stand in for them.
    auto const modules = Published();
    auto miss = [&](CanOpenModule& module) {
        int const node = module.m_CanId.Id();
        if (node > 0 && node < ID_MAP_SIZE) {
            MissExchange(module);
        }
    };
    for (auto const& axis : modules->m_RobotAxes) {
        miss(*axis);
    }
    for (auto const& axis : modules->m_ExternalAxes) {
        miss(*axis);
    }
    for (auto const& module : modules->m_DIOModules) {
        miss(*module);
    }
}

std::string HardwareProtocolCANopen::ExchangeStatisticsText() const
{
    char text[96];
    std::snprintf(text, sizeof(text), ", late frames dropped %llu, error-passive reports %llu",
                  static_cast<unsigned long long>(m_Pacer.DroppedFrames()),
                  static_cast<unsigned long long>(m_Can ? m_Can->ErrorPassiveCount() : 0));
    return text;
}

bool HardwareProtocolCANopen::WaitFramesSent(std::chrono::milliseconds timeout) const
{
    return m_Pacer.WaitIdle(timeout);
}

bool HardwareProtocolCANopen::CycleControlWord(AxisModuleCanOpen& axis, unsigned word)
{
    int const node = axis.m_CanId.Id();
    if (node <= 0 || node >= ID_MAP_SIZE ||
        !m_SDO.m_Transfers.BeginUnattended(node, CONTROL_WORD_INDEX, 0, m_Can->Now())) {
        // The node's last transfer has not ended: a later cycle sends it.
        return false;
    }
    m_CycleTransfer[static_cast<std::size_t>(node)] = true;
    m_SDO.SendClaimed(axis.m_CanId, CONTROL_WORD_INDEX, 0, m_SDO.ByteCount(CONTROL_WORD_INDEX, 0), word);
    axis.m_ControlWord = static_cast<std::uint16_t>(word);
    axis.m_StateUnconfirmed = true;
    return true;
}

void HardwareProtocolCANopen::QueueControlWord(AxisModuleCanOpen& axis, unsigned word)
{
    m_SDO.SendSDO(axis.m_CanId, CONTROL_WORD_INDEX, 0, word);
    axis.m_ControlWord = static_cast<std::uint16_t>(word);
    axis.m_StateUnconfirmed = true;
}

void HardwareProtocolCANopen::PollCycleTransfers()
{
    using Outcome = SdoTransferSlots::Outcome;
    auto const now = m_Can->Now();
    for (int node = 1; node < ID_MAP_SIZE; ++node) {
        bool& mine = m_CycleTransfer[static_cast<std::size_t>(node)];
        if (!mine) {
            continue;
        }
        SdoTransferSlots::Result const result = m_SDO.m_Transfers.TakeUnattended(node, now);
        if (result.outcome == Outcome::Pending) {
            continue;
        }
        mine = false;
        if (result.outcome != Outcome::Aborted && result.outcome != Outcome::TimedOut) {
            continue;
        }
        std::uint32_t const code = result.outcome == Outcome::Aborted ? result.abortCode : CYCLE_SDO_TIMEOUT_ABORT;
        Log::instance().addInternal(Logging::ERROR, "CANopen: Control word of node %s (0x6040:0) refused: %s",
                                    CanId(node).to_string(), HardwareProtocolCANopenSDO::AbortCodeText(code));
    }
}

void HardwareProtocolCANopen::HaltVelocityAxesInCycle()
{
    for (std::size_t k = 0; k < AxisCount(); ++k) {
        auto const& axis = AxisAt(k);
        auto const profile = axis->m_Profile.load();
        if (axis->m_CanId.Id() <= 0 || (profile != AxisModuleCanOpen::Velocity && profile != AxisModuleCanOpen::CSV)) {
            continue;
        }
        CycleControlWord(*axis, axis->m_ControlWord.load() | 0x100u);
        m_SDO.SendSDO(axis->m_CanId, 0x60FF, 0, 0);
    }
}

} // namespace Corvane::Hardware
