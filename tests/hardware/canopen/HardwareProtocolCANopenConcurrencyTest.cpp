#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hardware/canopen/support/CanOpenProtocolFixture.h"

using namespace Corvane;
using namespace Corvane::Hardware;
namespace CT = Corvane::Test;

namespace {

class CANopenConcurrencyTest : public CT::CanOpenProtocolFixture {};

namespace {

// The CAN reader thread routes answers through the node map and writes
// them into the records while another thread adds and removes modules,
// which rebuilds the map, and reads the status texts.
TEST_F(CANopenConcurrencyTest, AnswersWhileModulesComeAndGo)
{
    ReadRobot(RobotXml(GOOD_BUS, Joints(2)));
    ASSERT_TRUE(m_Services.Failures().empty());

    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::atomic<int> passes{0};
    std::thread reader([&] {
        int const nodes[] = {1, 2, 20, 0x21, 0x22};
        while (!stop.load()) {
            for (int node : nodes) {
                auto module = m_Protocol->GetModuleById(node);
                if (!module) {
                    continue;
                }
                int const index = std::dynamic_pointer_cast<AxisModuleCanOpen>(module) ? 0x6041 : 0x6000;
                m_Protocol->m_SDO.ParseSDOAnswer(module, CT::UploadAnswer(node, index, index == 0x6041 ? 0 : 1, 0x37));
                delivered.fetch_add(1);
            }
            passes.fetch_add(1);
        }
    });
    // The modules come and go only once the reader has answered every
    // present node, so the result does not hang on who ran first.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (passes.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    if (passes.load() == 0) {
        stop = true;
        reader.join();
        FAIL() << "the reader never got through the nodes";
    }

    ExternalAxis external;
    external.Id = CanId(20);
    std::array<std::string, HardwareProtocol::STATUS_COUNT> texts;
    for (int round = 0; round < 300; ++round) {
        m_Protocol->AddDIOModule(CanId(0x21), -1);
        m_Protocol->AddExternalJoint(external, -1);
        m_Protocol->AddDIOModule(CanId(0x22), -1);
        m_Protocol->GetErrors(texts);
        m_Protocol->RemoveDIOModule(-1);
        m_Protocol->RemoveExternalJoint(-1);
        m_Protocol->RemoveDIOModule(-1);
    }
    stop = true;
    reader.join();

    EXPECT_GT(delivered.load(), 0);
    EXPECT_EQ(m_Protocol->GetDigitalIOModuleCount(), 0);
    EXPECT_EQ(m_Protocol->GetExternalAxisCount(), 0);
    EXPECT_EQ(m_Protocol->m_RobotAxes[0]->StatusText(), "operation_enabled");
    EXPECT_EQ(m_Protocol->GetModuleById(0x21), nullptr);
}

} // namespace

} // namespace
