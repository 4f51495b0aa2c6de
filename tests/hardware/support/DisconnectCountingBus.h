#pragma once

#include <atomic>

#include "hardware/CANInterfaceSimulation.h"

namespace Corvane::Test {

// The simulated bus counting how it was closed: a Disconnect stands for one
// that waits for the bus reader, a RequestDisconnect for one that does not.
class DisconnectCountingBus : public Hardware::CANInterfaceSimulation {
public:
    using CANInterfaceSimulation::CANInterfaceSimulation;

    void Disconnect() override
    {
        ++m_Waiting;
        CANInterfaceSimulation::Disconnect();
    }
    void RequestDisconnect() override
    {
        ++m_Requested;
        CANInterfaceSimulation::Disconnect();
    }

    std::atomic<int> m_Waiting{0};
    std::atomic<int> m_Requested{0};
};

} // namespace Corvane::Test
