#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cri/CriServerFixture.h"
#include "foundation/CycleThread.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

// Program variables written by the control cycle and by the active client
// while passive clients come, read and go: the staying client receives
// every change of every writer, each writer's in order, and no writer
// waits for a connection.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

class CriVariablesConcurrencyTest : public CriServerTest {
protected:
    void TearDown() override
    {
        // The manager goes before the memory's callback that reaches it.
        CriServerTest::TearDown();
        RobotMasterProbe(*m_Robot).ProgramMemory().m_VariableChangedCallback = nullptr;
    }
};

namespace {

TEST_F(CriVariablesConcurrencyTest, ChangesReachTheStayingClientInOrderWhileOthersComeAndGo)
{
    constexpr int CYCLE_WRITES = 200;
    constexpr int CLIENT_WRITES = 40;
    constexpr int CHURN = 10;
    // The control cycle runs: it applies the client's writes.
    std::filesystem::create_directories(m_Dir / "Data/Robots/Arm6");
    std::ofstream(m_Dir / "Data/Robots/Arm6/Arm6.xml")
        << "<?xml version=\"1.0\"?>\n<Robot>\n" << Arm6RobotLines() << "</Robot>\n";
    m_Robot->Init("Arm", "Arm6", "Arm6/Arm6.xml");
    m_Robot->FinishInit();
    Programs::ProgramMemory& memory = RobotMasterProbe(*m_Robot).ProgramMemory();
    memory.SetVariableSingle("cycle", 0.0, true);
    memory.SetVariableSingle("client", 0.0, true);
    Listen();
    memory.m_VariableChangedCallback = [this](std::shared_ptr<Programs::MemoryPosition const> variable) {
        m_Manager->OnVariableChanged(variable);
    };
    // The callback is in place before the cycle runs, as at start-up.
    std::jthread ticks([this](std::stop_token const& stop) {
        while (!stop.stop_requested()) {
            m_Robot->tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto staying = Client();

    std::thread cycle([&memory] {
        // As the control cycle: its changes go through the feed's ring.
        Foundation::CycleThread::Enter();
        for (int i = 1; i <= CYCLE_WRITES; ++i) {
            memory.SetVariableSingle("cycle", i, false);
        }
    });
    std::thread churn([this] {
        for (int i = 0; i < CHURN; ++i) {
            auto client = CriTestClient::Connect(m_Manager->Port());
            ASSERT_TRUE(client);
            client->Request(i, "VAR GetNrVariable client");
            EXPECT_TRUE(client->NextStartingWith("VARINFO ValueNrVariable client ", 10s));
        }
    });
    for (int k = 1; k <= CLIENT_WRITES; ++k) {
        staying->Request(k, "VAR SetVariableSingle client " + std::to_string(k));
    }

    // Per variable the values in the order they were written; every write
    // acknowledged.
    std::vector<std::string> cycleValues;
    std::vector<std::string> clientValues;
    int acks = 0;
    while (static_cast<int>(cycleValues.size()) < CYCLE_WRITES ||
           static_cast<int>(clientValues.size()) < CLIENT_WRITES || acks < CLIENT_WRITES) {
        auto const frame = staying->NextWhere(
            [](auto const& f) {
                // The cycle's own "#position" goes by as well.
                return f.text.rfind("VARINFO ValueNrVariable ", 0) == 0 || f.text.rfind("CMD", 0) == 0;
            },
            10s);
        if (!frame) {
            ADD_FAILURE() << cycleValues.size() << " " << clientValues.size() << " " << acks;
            break;
        }
        std::string const& text = frame->text;
        if (text.rfind("VARINFO ValueNrVariable cycle ", 0) == 0) {
            cycleValues.push_back(text.substr(30));
        } else if (text.rfind("VARINFO ValueNrVariable client ", 0) == 0) {
            clientValues.push_back(text.substr(31));
        } else if (text == "CMDACK " + std::to_string(acks + 1)) {
            ++acks;
        } else {
            ADD_FAILURE() << text;
        }
    }
    cycle.join();
    churn.join();
    ticks.request_stop();
    ticks.join();
    std::vector<std::string> expected;
    for (int i = 1; i <= CYCLE_WRITES; ++i) {
        expected.push_back(std::to_string(i));
    }
    EXPECT_EQ(cycleValues, expected);
    expected.resize(CLIENT_WRITES);
    EXPECT_EQ(clientValues, expected);
}

} // namespace
} // namespace Corvane::Test

} // namespace
