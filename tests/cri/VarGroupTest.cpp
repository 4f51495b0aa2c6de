#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <tuple>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cri/CriClientFixture.h"
#include "cri/RequestRows.h"
#include "cri/VarGroup.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"
#include "support/RobotOperationsDouble.h"

// The "VAR" requests over a socket pair, checked against the robot master's
// program memory. A control cycle runs, as writes wait for it to apply them.

namespace Corvane::Test {
namespace {

class VarGroupTest : public CriClientTest {
protected:
    void SetUp() override
    {
        CriClientTest::SetUp();
        std::filesystem::create_directories(m_Dir / "Data/Robots/Arm6");
        std::ofstream(m_Dir / "Data/Robots/Arm6/Arm6.xml")
            << "<?xml version=\"1.0\"?>\n<Robot>\n" << Arm6RobotLines() << "</Robot>\n";
        m_Robot->Init("Arm", "Arm6", "Arm6/Arm6.xml");
        m_Robot->FinishInit();
        m_Cycle = std::thread([this] {
            while (!m_Stop.load()) {
                m_Robot->tick();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        Start();
        TakeLogLines();
    }

    void TearDown() override
    {
        m_Stop.store(true);
        m_Cycle.join();
        CriClientTest::TearDown();
    }

    std::string Reply(int id, std::string const& body)
    {
        auto const reply = Ask(id, body);
        return reply ? reply->text : "<nothing>";
    }

    Programs::ProgramMemory const& Memory() { return RobotMasterProbe(*m_Robot).ProgramMemory(); }

    std::atomic<bool> m_Stop{false};
    std::thread m_Cycle;
};

namespace {

TEST_F(VarGroupTest, ReadsAndWritesAnswerAsTheClientsExpect)
{
    struct Case {
        std::string request;
        std::string reply;
    };
    Case const cases[] = {
        {"VAR GetNrVariable #Parts-Good", "VARINFO ValueNrVariable #parts-good 0"},
        {"VAR GetNrVariable NoSuch", "VARERROR ValueNrVariable nosuch variable_not_known"},
        {"VAR GetPosVariable NoSuch", "VARERROR ValuePosVariable nosuch variable_not_known"},
        {"VAR GetNrVariableList", "VARLIST NR #programrunning #logicprogramrunning #parts-good #parts-bad"},
        {"VAR GetSystemVariable", "VARERROR ValueSystemVariable -1 variable_not_known"},
        {"VAR GetSystemVariable x", "VARERROR ValueSystemVariable -1 variable_not_known"},
        {"VAR GetSystemVariable 7", "VARINFO ValueSystemVariable 7 Value -1"},
        {"VAR GetSystemVariable 4", "VARINFO ValueSystemVariable 4 Value 0"},
        {"VAR SetVariableSingle #parts-good", "CMDERROR 1 wrong_nr_of_arguments_in_cmd"},
        {"VAR SetVariableSingle #parts-good inf", "CMDERROR 1 wrong_nr_of_arguments_in_cmd"},
        // A client never creates a variable: a write of an unknown one is
        // refused, whatever its form, and nothing is created.
        {"VAR SetVariableSingle NoSuch 1", "CMDERROR 1 variable_not_known"},
        {"VAR SetVariablePosCart NoSuch 1 2 3 4 5 6 0 0 0", "CMDERROR 1 variable_not_known"},
        {"VAR SetVariablePosJoint NoSuch 1 2 3 4 5 6 0 0 0", "CMDERROR 1 variable_not_known"},
        {"VAR GetNrVariable nosuch", "VARERROR ValueNrVariable nosuch variable_not_known"},
        {"VAR GetPosVariable nosuch", "VARERROR ValuePosVariable nosuch variable_not_known"},
        {"VAR GetNrVariableList", "VARLIST NR #programrunning #logicprogramrunning #parts-good #parts-bad"},
        // No name the programs could refer to: refused.
        {"VAR SetVariableSingle " + std::string(3000, 'n') + " 1", "CMDERROR 1 variable_not_known"},
        {"VAR SetVariableSingle 1+1 1", "CMDERROR 1 variable_not_known"},
        {"VAR SetVariablePosJoint #userframe-a 1 2 3 4 5 6 7 8", "CMDERROR 1 wrong_nr_of_arguments_in_cmd"},
        {"VAR SetVariablePosCart #userframe-a 1 2 3 4 5 6 7 8", "CMDERROR 1 wrong_nr_of_arguments_in_cmd"},
        {"VAR SetVariablePosJoint #UserFrame-A 1 2 3 4 5 6 0 0 0", "CMDACK 1"},
        {"VAR SetVariableSingle #Parts-Good 12.5", "CMDACK 1"},
        {"VAR GetNrVariable #parts-good", "VARINFO ValueNrVariable #parts-good 12.5"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Reply(1, c.request), c.reply) << c.request.substr(0, 60);
    }
    EXPECT_FALSE(Memory().HasVariable(std::string(3000, 'n')));
    EXPECT_FALSE(Memory().HasVariable("nosuch"));
    auto const& joints = Memory().GetVariable("#userframe-a").state.jointSetPoints;
    EXPECT_EQ(std::vector<float>(joints, joints + 9), (std::vector<float>{1, 2, 3, 4, 5, 6, 0, 0, 0}));
    // The reply carries the joints written.
    std::string const position = Reply(2, "VAR GetPosVariable #userframe-a");
    EXPECT_EQ(position.rfind("VARINFO ValuePosVariable #userframe-a ", 0), 0U) << position;
    EXPECT_TRUE(position.ends_with(" 1 2 3 4 5 6 0 0 0")) << position;
    // Answered like a read that finds nothing, so no client waits for it.
    EXPECT_EQ(Reply(3, "VAR GetPersistentNrVariable X"), "VARERROR ValuePersistentNrVariable x not_available");
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), "CRI-Server: GetPersistentNrVariable - not implemented yet!"));
}

// The group alone: the interpreter on a test double of the robot, without
// a socket or a robot master. Each row is one request line on an active or
// passive client: the replies in order (the cycle's events let out among
// them), what reached the robot as a variable write and the error logged
// (none: no error at all).
TEST(VarGroupContextTest, RequestsAgainstARobotDouble)
{
    using Write = RobotOperations::VariableWrite;
    using Result = RobotOperations::VariableWriteResult;
    using RequestRows::EVENTS;
    struct Case {
        bool active;
        std::string request;
        Result robotAnswer;
        std::vector<std::string> replies;
        // The write the robot was asked for: name, kind, first and last value.
        std::optional<std::tuple<std::string, Write::Kind, double, double>> write;
        // The control cycle's verdict on a queued write.
        CommandResult outcome = CommandResult::Done();
        std::string log = {};
    };
    std::string const malformed = "CMDERROR 5 wrong_nr_of_arguments_in_cmd";
    Case const cases[] = {
        // Reads answer any client.
        {true, "VAR GetNrVariable Speed", Result::Queued, {"VARINFO ValueNrVariable speed 12.5"}, {}},
        {false, "VAR GetNrVariable Speed", Result::Queued, {"VARINFO ValueNrVariable speed 12.5"}, {}},
        {false, "VAR GetNrVariable nosuch", Result::Queued, {"VARERROR ValueNrVariable nosuch variable_not_known"}, {}},
        {true, "VAR GetPosVariable NoSuch", Result::Queued, {"VARERROR ValuePosVariable nosuch variable_not_known"}, {}},
        {true, "VAR GetNrVariableList", Result::Queued, {"VARLIST NR #programrunning #logicprogramrunning #parts-good #parts-bad speed"}, {}},
        // A system variable is one of the robot's counters; no number, none.
        {true, "VAR GetSystemVariable 7", Result::Queued, {"VARINFO ValueSystemVariable 7 Value 42"}, {}},
        {true, "VAR GetSystemVariable 4", Result::Queued, {"VARINFO ValueSystemVariable 4 Value 0"}, {}},
        {true, "VAR GetSystemVariable", Result::Queued, {"VARERROR ValueSystemVariable -1 variable_not_known"}, {}},
        {true, "VAR GetSystemVariable x", Result::Queued, {"VARERROR ValueSystemVariable -1 variable_not_known"}, {}},
        // Answered like a read that finds nothing, so no client waits for it.
        {true, "VAR GetPersistentNrVariable X", Result::Queued, {"VARERROR ValuePersistentNrVariable x not_available"},
         {}, CommandResult::Done(), "CRI-Server: GetPersistentNrVariable - not implemented yet!"},
        // A queued write that the cycle applies lets its event out before
        // the acknowledgement.
        {true, "VAR SetVariableSingle Speed 3", Result::Queued, {EVENTS, "CMDACK 5"}, {{"speed", Write::Kind::Number, 3, 0}}},
        // A write the robot refuses (bad name, too many variables, full queue).
        {true, "VAR SetVariableSingle New 1", Result::TooMany, {"CMDERROR 5 variable_not_known"},
         {{"new", Write::Kind::Number, 1, 0}}},
        {true, "VAR SetVariableSingle Gone 1", Result::Unknown, {"CMDERROR 5 variable_not_known"},
         {{"gone", Write::Kind::Number, 1, 0}}},
        // The cycle found the variable gone when it came to apply the write.
        {true, "VAR SetVariableSingle Speed 4", Result::Queued, {"CMDERROR 5 variable_not_known"},
         {{"speed", Write::Kind::Number, 4, 0}}, CommandResult::Refused("variable_not_known")},
        // The cycle applies nothing now (a hold): the write stays queued.
        {true, "VAR SetVariableSingle Speed 6", Result::Queued, {EVENTS, "CMDACK 5"}, {{"speed", Write::Kind::Number, 6, 0}},
         CommandResult::Accepted()},
        // A value missing or not a finite number: nothing is written.
        {true, "VAR SetVariableSingle Speed", Result::Queued, {malformed}, {}},
        {true, "VAR SetVariableSingle Speed inf", Result::Queued, {malformed}, {}},
        {true, "VAR SetVariablePosJoint P 1 2 3 4 5 6 7 8 9", Result::Queued, {EVENTS, "CMDACK 5"},
         {{"p", Write::Kind::Joints, 1, 9}}},
        {true, "VAR SetVariablePosCart P 1 2 3 4 5 6 7 8 9", Result::Queued, {EVENTS, "CMDACK 5"},
         {{"p", Write::Kind::Cartesian, 1, 9}}},
        {true, "VAR SetVariablePosJoint P 1 2 3 4 5 6 7 8", Result::Queued, {malformed}, {}},
        {true, "VAR SetVariablePosCart P 1 2 3 4 5 6 7 8", Result::Queued, {malformed}, {}},
        // A passive client writes nothing and hears nothing.
        {false, "VAR SetVariableSingle Speed 3", Result::Queued, {}, {}},
        {false, "VAR SetVariablePosJoint P 1 2 3 4 5 6 0 0 0", Result::Queued, {}, {}},
        {false, "VAR SetVariablePosCart P 1 2 3 4 5 6 0 0 0", Result::Queued, {}, {}},
        {true, "VAR NoSuchCommand", Result::Queued, {"CMDERROR 5 unknown_command"}, {}, CommandResult::Done(),
         "CRI-Server: Could not parse VAR command!"},
        {false, "VAR NoSuchCommand", Result::Queued, {}, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request + (c.active ? "" : " (passive)"));
        RobotOperationsDouble robot;
        robot.variables.SetVariableSingle("speed", 12.5, true);
        robot.counters[7] = 42;
        robot.writeResult = c.robotAnswer;
        robot.writeOutcome = c.outcome;
        RequestRows::Outcome const outcome = RequestRows::Carry(c.request, c.active, robot, {});

        EXPECT_EQ(outcome.replies, c.replies);
        EXPECT_TRUE(RequestRows::Logged(outcome, Logging::ERROR, c.log)) << c.log;
        if (!c.write) {
            EXPECT_TRUE(robot.writes.empty());
            continue;
        }
        ASSERT_EQ(robot.writes.size(), 1U);
        auto const& [name, kind, first, last] = *c.write;
        EXPECT_EQ(robot.writes[0].name, name);
        EXPECT_EQ(robot.writes[0].kind, kind);
        EXPECT_EQ(robot.writes[0].values[0], first);
        EXPECT_EQ(robot.writes[0].values[8], last);
        EXPECT_FALSE(robot.writes[0].createIfMissing);
        // A queued write waits for the cycle's verdict.
        bool const queued = c.robotAnswer == Result::Queued;
        EXPECT_EQ(robot.waitedFor, queued ? std::vector<std::uint64_t>{1} : std::vector<std::uint64_t>{});
    }
}

} // namespace
} // namespace Corvane::Test

} // namespace
