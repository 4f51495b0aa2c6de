#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "hardware/CANInterfaceSimulation.h"

namespace Corvane::Test {

// A device on the simulated bus: records every frame the controller sends
// and sends frames of its own with the time stamp it chooses.
class BusPeer {
public:
    explicit BusPeer(Hardware::CANInterfaceSimulation& bus) : m_Bus(bus)
    {
        m_Id = m_Bus.AttachPeer([this](Hardware::CanMessage const& frame) {
            std::lock_guard<std::mutex> const lock(m_Lock);
            m_Received.push_back(frame);
        });
    }
    ~BusPeer() { m_Bus.DetachPeer(m_Id); }
    BusPeer(BusPeer const&) = delete;
    BusPeer& operator=(BusPeer const&) = delete;

    // Sends a frame to the controller; true when it arrived.
    bool Send(Hardware::CanId id, std::initializer_list<std::uint8_t> bytes, Hardware::CanMessage::TimePoint time)
    {
        std::vector<std::uint8_t> data(bytes);
        return m_Bus.Deliver(
            Hardware::CanMessage(id, static_cast<unsigned>(data.size()), data.data(), time));
    }

    // The frames the controller sent so far; forgets them.
    std::vector<Hardware::CanMessage> Take()
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        return std::exchange(m_Received, {});
    }

private:
    Hardware::CANInterfaceSimulation& m_Bus;
    Hardware::CANInterfaceSimulation::PeerId m_Id = 0;
    std::mutex m_Lock;
    std::vector<Hardware::CanMessage> m_Received;
};

} // namespace Corvane::Test
