#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/AppManager.h"
#include "foundation/CycleThread.h"
#include "cri/CriClientFixture.h"
#include "modbus/ModbusFixture.h"
#include "programs/ProgramMemory.h"
#include "support/RobotMasterProbe.h"

// A PLC over Modbus, a CRI client and an app write program variables by one
// policy: the write waits for the control cycle, which applies it and
// creates a missing variable while the memory lets clients create more.
// The same write from each of them leaves the memory the same.

namespace Corvane::Test {
namespace {

constexpr char const* NAME = "mb_num_w1"; // the name register 440 writes

class VariableWritersTest : public ModbusServerTest {
protected:
    void AdjustServices(RobotMasterServices& services) override
    {
        services.updateProgramMemory = [this](Programs::ProgramMemory& memory) { m_Apps.UpdateProgramMemory(memory); };
    }

    void SetUp() override
    {
        ModbusServerTest::SetUp();
        m_Apps.SetVariableCreationCheck(
            [this](std::string_view name) { return m_Master->ClientMayWriteVariable(name); });
        m_Modbus = std::make_unique<Client>(StartServer());
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_Cri = std::make_shared<Cri::CriClient>(std::shared_ptr<RobotMaster>(m_Master.get(), [](RobotMaster*) {}),
                                            std::make_shared<RecordingShell>(), fds[0], Cri::CriClient::Settings{});
        m_CriClient = std::make_unique<CriTestClient>(fds[1]);
        m_Cri->StartServer();
    }

    void TearDown() override
    {
        m_Cri.reset();
        m_CriClient.reset();
        m_Modbus.reset();
        ModbusServerTest::TearDown();
    }

    struct Writer {
        char const* name;
        std::function<void(double)> write; // returns once the write is handed over
    };

    std::vector<Writer> Writers()
    {
        return {
            {"Modbus",
             [this](double value) {
                 // The reply waits until the cycle applied the write: this
                 // thread runs the cycles meanwhile, in place of the
                 // fixture's bare publications. One thread publishes, as in
                 // the controller: a second publisher beside the cycle could
                 // leave the published state unreadable until the next
                 // publication, and the server's reads waiting for it. 1
                 // register written, or -1 for the exception of a refused
                 // write.
                 std::function<void()> const publish = std::exchange(Client::whileWriting, [this] { Tick(); });
                 m_ModbusResults.push_back(
                     m_Modbus->WriteHolding(440, {static_cast<std::uint16_t>(static_cast<short>(value))}));
                 Client::whileWriting = publish;
                 Sync(*m_Modbus);
                 EXPECT_EQ(m_Modbus->m_Result, 1) << "the read after the write is answered";
             }},
            {"CRI",
             [this](double value) {
                 // The reply waits for a cycle: cycles run meanwhile.
                 std::atomic<bool> answered{false};
                 std::thread cycles([&] {
                     while (!answered.load()) {
                         Tick();
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     }
                 });
                 m_CriClient->Request(7, std::string("VAR SetVariableSingle ") + NAME + " " + std::to_string(value));
                 auto const reply = m_CriClient->NextReply();
                 answered.store(true);
                 cycles.join();
                 m_CriReplies.push_back(reply ? reply->text : "<none>");
             }},
            {"app",
             [this](double value) {
                 corvaneapp::ProgramVariable variable;
                 variable.set_name(NAME);
                 variable.set_number(value);
                 EXPECT_EQ(m_Apps.SetVariable(variable, "writer"), Apps::AppManager::VariableQueued::Queued);
             }},
        };
    }

    // The memory as the test sees it: what the name holds, or "absent".
    std::string Held()
    {
        Programs::ProgramMemory const& memory = RobotMasterProbe(*m_Master).ProgramMemory();
        if (!memory.HasVariable(NAME)) {
            return "absent";
        }
        return std::to_string(memory.GetVariableType(NAME)) + ":" + std::to_string(memory.GetVariable(NAME).value);
    }

    Programs::ProgramMemory& Memory() { return RobotMasterProbe(*m_Master).ProgramMemory(); }

    Apps::AppManager m_Apps;
    std::unique_ptr<Client> m_Modbus;
    std::shared_ptr<Cri::CriClient> m_Cri;
    std::unique_ptr<CriTestClient> m_CriClient;
    std::vector<std::string> m_CriReplies;
    std::vector<int> m_ModbusResults;
};

namespace {

TEST_F(VariableWritersTest, TheSameWriteFromEveryClientLeavesTheSameMemory)
{
    struct Case {
        char const* what;
        std::function<void()> prepare;
        std::string held;
        std::string criHeld; // a CRI client never creates a variable
    };
    // Fills the memory up to the bound for clients with other variables,
    // written as the cycle writes them: between two of the test's cycles no
    // cycle runs, and each of ten thousand writes from a client's thread
    // would wait for the cycle's hand-over to give up first.
    auto const full = [this] {
        Memory().SetModbusVariablesEnabled(false);
        Memory().Clear();
        Foundation::CycleThread::Enter();
        for (std::size_t i = Memory().GetVariableNames().size(); i < Programs::ProgramMemory::MAX_CLIENT_VARIABLES;
             ++i) {
            Memory().SetVariableSingle("filler" + std::to_string(i), 0.0, true);
        }
        Foundation::CycleThread::Leave();
    };
    Case const cases[] = {
        {"an existing variable takes the value", [] {}, "2:-7.000000", "2:-7.000000"},
        {"a missing one is created",
         [this] {
             Memory().SetModbusVariablesEnabled(false);
             Memory().Clear();
         },
         "2:-7.000000", "absent"},
        {"no new one past the bound", full, "absent", "absent"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> results;
        for (Writer const& writer : Writers()) {
            Memory().Clear();
            Memory().SetModbusVariablesEnabled(true);
            c.prepare();
            writer.write(-7.0);
            Tick(2);
            results.push_back(std::string(writer.name) + " " + Held());
        }
        EXPECT_THAT(results, testing::ElementsAre("Modbus " + c.held, "CRI " + c.criHeld, "app " + c.held));
    }
    EXPECT_THAT(m_CriReplies, testing::ElementsAre("CMDACK 7", "CMDERROR 7 variable_not_known",
                                                   "CMDERROR 7 variable_not_known"));
    // The PLC is answered once the write acted, and a write past the bound
    // with an exception.
    EXPECT_THAT(m_ModbusResults, testing::ElementsAre(1, 1, -1));
}

} // namespace
} // namespace Corvane::Test

} // namespace
