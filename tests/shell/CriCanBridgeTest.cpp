#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "shell/CriCanBridge.h"
#include "cri/CriServerFixture.h"
#include "hardware/CANInterfaceSimulation.h"
#include "robotmaster/RobotMasterServices.h"

// Frames a bus of the robot master reads reach the CRI clients in the CAN
// bridge mode: a simulated bus made through the robot master's bus factory,
// a peer on it sending, two clients on a connection manager over TCP.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

class CriCanBridgeTest : public CriServerTest {};

namespace {

TEST_F(CriCanBridgeTest, EveryBusMadeSendsItsFramesToTheFirstClientOnlyInBridgeMode)
{
    Listen();
    auto first = Client();
    auto second = Client();
    ASSERT_TRUE(first && second);

    RobotMasterServices services;
    services.createBus = [] { return std::make_shared<Hardware::CANInterfaceSimulation>(); };
    Shell::RouteCanBridgeFrames(services, *m_Manager);
    auto const bus = std::dynamic_pointer_cast<Hardware::CANInterfaceSimulation>(services.createBus());
    ASSERT_TRUE(bus);
    // The bus sees the robot master's operation state, as its protocol hands it in.
    bus->SetOperationModeSource([this] { return static_cast<int>(m_Process->Mode()); });
    ASSERT_TRUE(bus->Connect());

    Hardware::CanMessage const frame(Hardware::CanId(0x80), 1, Hardware::CanMessage::Data{42}, bus->Now());
    ASSERT_TRUE(bus->Deliver(frame));
    SetProcessMode(OperationMode::CanBridge);
    ASSERT_TRUE(bus->Deliver(frame));

    auto const line = first->NextStartingWith("CANBridge ");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text.rfind("CANBridge Msg ID 128 Len 1 Data 42 0 0 0 0 0 0 0 Time 0 SystemTime ", 0), 0U)
        << line->text;
    // Only one frame was sent in bridge mode, and only to the first client.
    EXPECT_FALSE(first->NextStartingWith("CANBridge ", 300ms));
    EXPECT_FALSE(second->NextStartingWith("CANBridge ", 300ms));
}

} // namespace
} // namespace Corvane::Test

} // namespace
