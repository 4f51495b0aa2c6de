#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "hardware/CANInterfaceSimulation.h"
#include "hardware/HardwareServices.h"
#include "hardware/support/BusPeer.h"

namespace Corvane::Test {

// One frame as the tests compare it: identifier and the eight data bytes.
struct Frame {
    int id = 0;
    std::array<std::uint8_t, 8> data{};

    bool operator==(Frame const&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, Frame const& frame)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%03X:", frame.id);
    out << buffer;
    for (std::uint8_t b : frame.data) {
        std::snprintf(buffer, sizeof buffer, " %02X", b);
        out << buffer;
    }
    return out;
}

inline Frame MakeFrame(int id, std::array<std::uint8_t, 8> data) { return Frame{id, data}; }

// A connected simulated bus with a device that records every frame the
// controller sends.
class RecordingBus {
public:
    RecordingBus() : m_Bus(std::make_shared<Hardware::CANInterfaceSimulation>()), m_Peer(*m_Bus) { m_Bus->Connect(); }

    std::shared_ptr<Hardware::CANInterfaceSimulation> const& Bus() const { return m_Bus; }

    // The frames sent since the last call.
    std::vector<Frame> Sent()
    {
        std::vector<Frame> frames;
        for (auto const& message : m_Peer.Take()) {
            Frame frame{message.m_Id.Id(), {}};
            for (unsigned i = 0; i < 8; ++i) {
                frame.data[i] = message.m_Data[i];
            }
            frames.push_back(frame);
        }
        return frames;
    }

private:
    std::shared_ptr<Hardware::CANInterfaceSimulation> m_Bus;
    BusPeer m_Peer;
};

// An SDO server frame of a node (identifier 0x580 + node).
inline Hardware::CanMessage Answer(int node, std::array<std::uint8_t, 8> data)
{
    return Hardware::CanMessage(Hardware::CanId(0x580 + node), 8, data, std::chrono::steady_clock::now());
}

// An upload answer carrying a 32-bit value.
inline Hardware::CanMessage UploadAnswer(int node, int index, int subIndex, std::uint32_t value)
{
    return Answer(node, {0x43, static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>(index >> 8),
                         static_cast<std::uint8_t>(subIndex), static_cast<std::uint8_t>(value & 0xFF),
                         static_cast<std::uint8_t>((value >> 8) & 0xFF), static_cast<std::uint8_t>((value >> 16) & 0xFF),
                         static_cast<std::uint8_t>(value >> 24)});
}

// Hardware services that record serious failures and pauses instead of
// acting on them.
class RecordingServices {
public:
    Hardware::HardwareServices Services()
    {
        Hardware::HardwareServices services;
        services.seriousFailure = [this](std::string const& reason) {
            std::lock_guard<std::mutex> const lock(m_Lock);
            m_Failures.push_back(reason);
        };
        services.sleep = [this](std::chrono::milliseconds pause) {
            {
                std::lock_guard<std::mutex> const lock(m_Lock);
                m_Pauses.push_back(pause);
            }
            if (m_OnSleep) {
                m_OnSleep();
            }
        };
        return services;
    }

    // Runs after every recorded pause (a test's devices answering); set
    // before the protocol pauses.
    std::function<void()> m_OnSleep;

    std::vector<std::string> Failures()
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        return m_Failures;
    }
    std::vector<std::chrono::milliseconds> Pauses()
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        return m_Pauses;
    }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Failures;
    std::vector<std::chrono::milliseconds> m_Pauses;
};

} // namespace Corvane::Test
