/*
 * Runs the same list of percentages through a console command, a Modbus register and a CRI text
 * command, and checks the override and the log lines after each send. The fixture puts a command
 * table, a Modbus client and a CRI connection on the one m_Master, so the override left by one
 * send is the starting point of the next. A second test turns a key line into a command and passes
 * it to the same command table.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell/KeyboardInput.h"
#include "shell/MainCommandDispatcher.h"
#include "shell/RobotMasterCommands.h"
#include "cri/CriClientFixture.h"
#include "modbus/ModbusFixture.h"

// Every way an override reaches the robot (the console and the pendant
// through the main command table, the keyboard's steps, a PLC over Modbus,
// a CRI client) ends in the one rule of the robot master: clamped to
// 0..100 %, one log line per change naming the source, nothing for the
// value it already has.

namespace Corvane::Test {
namespace {

using testing::Contains;

class OverrideSourcesTest : public ModbusServerTest {
protected:
    void SetUp() override
    {
        ModbusServerTest::SetUp();
        m_Commands = std::make_unique<Shell::RobotMasterCommands>(*m_Master, Shell::RobotMasterCommands::Shell{});
        m_Modbus = std::make_unique<Client>(StartServer());
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // The deleter does nothing because the fixture keeps ownership of m_Master; the CRI side
        // must therefore be gone before the base class tears down.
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

    struct Source {
        char const* name; // as the log line names it
        std::function<void(float)> send;
    };

    std::vector<Source> Sources()
    {
        return {
            {"Operator",
             [this](float percent) {
                 DataTypes::RobotState state;
                 Shell::MainCommandDispatcher::Execute({Shell::MainCommandCode::OVERRIDE, 0, percent}, state,
                                                     *m_Commands);
             }},
            {"Modbus",
             [this](float percent) {
                 // A register holds no value below 0: the PLC's lowest is 0.
                 long const value = std::lround(std::max(percent, 0.0F) * 100.0F);
                 // The register counts hundredths of a percent: 42 is written as 4200 and 150 as
                 // 15000, which still fits 16 bits, so the upper limit is left to the robot
                 // master.
                 ASSERT_EQ(m_Modbus->WriteHolding(187, {static_cast<std::uint16_t>(value)}), 1);
                 Sync(*m_Modbus);
             }},
            {"CRI-Server",
             [this](float percent) {
                 // A failed ASSERT leaves just this lambda, so the caller's checks still run. The
                 // id raised here is the one the acknowledgement must carry.
                 ASSERT_TRUE(m_CriClient->Request(++m_CriId, "CMD Override " + std::to_string(percent)));
                 auto const reply = m_CriClient->NextReply();
                 ASSERT_TRUE(reply.has_value());
                 EXPECT_EQ(reply->text, "CMDACK " + std::to_string(m_CriId));
             }},
        };
    }

    std::unique_ptr<Shell::RobotMasterCommands> m_Commands;
    std::unique_ptr<Client> m_Modbus;
    std::shared_ptr<Cri::CriClient> m_Cri;
    std::unique_ptr<CriTestClient> m_CriClient;
    int m_CriId = 0;
};

namespace {

TEST_F(OverrideSourcesTest, EverySourceKeepsTheOneRule)
{
    struct Case {
        float sent;
        float expected;
        char const* line; // empty: no change, no line
    };
    // The order matters, since each case starts from the value before it: 70 goes to 100, then 42,
    // 42 again without a line, 0 (clamped from -5), 0 without a line, and 100.
    Case const cases[] = {
        {150.0F, 100.0F, "Changing override to 100%"},
        {42.0F, 42.0F, "Changing override to 42%"},
        {42.0F, 42.0F, ""},
        {-5.0F, 0.0F, "Changing override to 0%"},
        {0.0F, 0.0F, ""},
        {100.0F, 100.0F, "Changing override to 100%"},
    };
    for (Source const& source : Sources()) {
        SCOPED_TRACE(source.name);
        // Without this start value the second source would begin at the 100 the first one ended
        // with, and 150, clamped to 100, would log no change.
        m_Master->SetOverride(70.0F, "Test");
        for (Case const& c : cases) {
            SCOPED_TRACE(c.sent);
            LogCapture info(Logging::INFO);
            source.send(c.sent);
            EXPECT_FLOAT_EQ(m_Master->Override(), c.expected);
            std::vector<std::string> changes;
            for (std::string const& line : info.Lines()) {
                if (line.find("Changing override") != std::string::npos) {
                    changes.push_back(line);
                }
            }
            if (*c.line == '\0') {
                EXPECT_THAT(changes, testing::IsEmpty());
            } else {
                EXPECT_THAT(changes, testing::ElementsAre(std::string(source.name) + ": " + c.line));
            }
        }
    }
}

TEST_F(OverrideSourcesTest, KeyboardStepsGoTheOperatorsWay)
{
    std::istringstream in;
    std::ostringstream out;
    Shell::KeyboardInput keys(in, out, {});
    // 70 differs from the 40 the keyboard counts from, so the result 50 shows that the step is
    // added to the keyboard's own value; from the master's it would be 80.
    m_Master->SetOverride(70.0F, "Test");
    LogCapture info(Logging::INFO);
    keys.HandleLine("o"); // 40 + 10
    Shell::MainCommandCode const command = keys.TakeCommand();
    DataTypes::RobotState state;
    Shell::MainCommandDispatcher::Execute(command, state, *m_Commands);
    EXPECT_FLOAT_EQ(m_Master->Override(), 50.0F);
    EXPECT_THAT(info.Lines(), Contains("Operator: Changing override to 50%"));
}

} // namespace
} // namespace Corvane::Test

} // namespace
