#include "hardware/canopen/SdoTransferSlots.h"

#include <utility>

namespace Corvane::Hardware {

namespace {

constexpr std::uint8_t DOWNLOAD_CONFIRMATION = 0x60;
constexpr std::uint8_t ABORT = 0x80;

std::uint32_t Bytes4To7(CanMessage const& frame)
{
    auto const& d = frame.m_Data;
    return d[4] | d[5] << 8 | d[6] << 16 | static_cast<std::uint32_t>(d[7]) << 24;
}

} // namespace

bool SdoTransferSlots::Begin(int node, int index, int subIndex, TimePoint now)
{
    return Claim(node, index, subIndex, now, false);
}

bool SdoTransferSlots::BeginUnattended(int node, int index, int subIndex, TimePoint now)
{
    return Claim(node, index, subIndex, now, true);
}

bool SdoTransferSlots::Claim(int node, int index, int subIndex, TimePoint now, bool unattended)
{
    if (!Valid(node)) {
        return false;
    }
    std::lock_guard<std::mutex> const lock(m_Lock);
    Slot& slot = m_Slots[static_cast<std::size_t>(node)];
    Expire(slot, now);
    if (slot.busy) {
        return false;
    }
    slot.busy = true;
    slot.unattended = unattended;
    slot.index = index;
    slot.subIndex = subIndex;
    slot.started = now;
    slot.result = {};
    return true;
}

void SdoTransferSlots::Expire(Slot& slot, TimePoint now)
{
    if (slot.busy && slot.unattended && now - slot.started >= TIMEOUT) {
        slot.busy = false;
        slot.unattendedEnd = {Outcome::TimedOut, 0, 0};
    }
}

SdoTransferSlots::Result SdoTransferSlots::TakeUnattended(int node, TimePoint now)
{
    if (!Valid(node)) {
        return {Outcome::NotSent, 0, 0};
    }
    std::lock_guard<std::mutex> const lock(m_Lock);
    Slot& slot = m_Slots[static_cast<std::size_t>(node)];
    Expire(slot, now);
    if (slot.busy && slot.unattended) {
        return {};
    }
    return std::exchange(slot.unattendedEnd, Result{Outcome::NotSent, 0, 0});
}

bool SdoTransferSlots::OnAnswer(int node, CanMessage const& frame)
{
    if (!Valid(node) || frame.m_Length < 8) {
        return false;
    }
    auto const& d = frame.m_Data;
    int const index = d[1] | d[2] << 8;
    int const subIndex = d[3];
    std::lock_guard<std::mutex> const lock(m_Lock);
    Slot& slot = m_Slots[static_cast<std::size_t>(node)];
    if (!slot.busy || slot.result.outcome != Outcome::Pending || slot.index != index || slot.subIndex != subIndex) {
        return false;
    }
    std::uint8_t const command = d[0];
    if (command == ABORT) {
        slot.result = {Outcome::Aborted, Bytes4To7(frame), 0};
    } else if (command == DOWNLOAD_CONFIRMATION || (command & 0xE2) == 0x42) {
        slot.result = {Outcome::Confirmed, 0, Bytes4To7(frame)};
    } else {
        return false;
    }
    if (slot.unattended) {
        slot.busy = false;
        slot.unattendedEnd = slot.result;
    }
    return true;
}

SdoTransferSlots::Result SdoTransferSlots::Poll(int node, TimePoint now)
{
    if (!Valid(node)) {
        return {Outcome::TimedOut, 0, 0};
    }
    std::lock_guard<std::mutex> const lock(m_Lock);
    Slot& slot = m_Slots[static_cast<std::size_t>(node)];
    if (!slot.busy) {
        return {Outcome::TimedOut, 0, 0};
    }
    if (slot.result.outcome == Outcome::Pending && now - slot.started >= TIMEOUT) {
        slot.result.outcome = Outcome::TimedOut;
    }
    if (slot.result.outcome != Outcome::Pending) {
        slot.busy = false;
    }
    return slot.result;
}

void SdoTransferSlots::End(int node)
{
    if (!Valid(node)) {
        return;
    }
    std::lock_guard<std::mutex> const lock(m_Lock);
    m_Slots[static_cast<std::size_t>(node)].busy = false;
}

bool SdoTransferSlots::Busy(int node) const
{
    if (!Valid(node)) {
        return false;
    }
    std::lock_guard<std::mutex> const lock(m_Lock);
    return m_Slots[static_cast<std::size_t>(node)].busy;
}

} // namespace Corvane::Hardware
