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
#include "cri/CriSession.h"
#include "cri/Request.h"
#include "cri/RequestContext.h"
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

TEST_F(VarGroupTest, APassiveClientReadsButItsWritesAreIgnoredSilently)
{
    m_Server->SetPassive(true);
    TakeLogLines();
    for (std::string const request :
         {"VAR SetVariableSingle #parts-good 3", "VAR SetVariablePosJoint #userframe-a 1 2 3 4 5 6 0 0 0",
          "VAR SetVariablePosCart #userframe-a 1 2 3 4 5 6 0 0 0", "VAR Foo"}) {
        EXPECT_TRUE(Unanswered(4, request)) << request;
    }
    EXPECT_EQ(Memory().GetVariable("#parts-good").value, 0.0);
    EXPECT_EQ(Memory().GetVariable("#userframe-a").state.jointSetPoints[0], 0.0F);
    EXPECT_EQ(Reply(5, "VAR GetNrVariable #parts-good"), "VARINFO ValueNrVariable #parts-good 0");
    EXPECT_TRUE(TakeLogTexts(Logging::ERROR).empty());

    m_Server->SetPassive(false);
    EXPECT_EQ(Reply(6, "VAR Foo"), "CMDERROR 6 unknown_command");
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), "CRI-Server: Could not parse VAR command!"));
}

// The group alone: a request context over a test double of the robot and a
// list for the replies, without a socket or a robot master. Each row is one
// request on an active or passive client; the replies, and what reached the
// robot as a variable write.
TEST(VarGroupContextTest, RequestsAgainstARobotDouble)
{
    using Write = RobotOperations::VariableWrite;
    struct Case {
        bool active;
        std::string request;
        RobotOperations::VariableWriteResult robotAnswer;
        std::vector<std::string> replies;
        // The write the robot was asked for: name, kind, first and last value.
        std::optional<std::tuple<std::string, Write::Kind, double, double>> write;
        // The control cycle's verdict on a queued write.
        CommandResult outcome = CommandResult::Done();
    };
    using Result = RobotOperations::VariableWriteResult;
    Case const cases[] = {
        {true, "VAR GetNrVariable Speed", Result::Queued, {"VARINFO ValueNrVariable speed 12.5"}, {}},
        {false, "VAR GetNrVariable nosuch", Result::Queued, {"VARERROR ValueNrVariable nosuch variable_not_known"}, {}},
        {true, "VAR GetNrVariableList", Result::Queued, {"VARLIST NR #programrunning #logicprogramrunning #parts-good #parts-bad speed"}, {}},
        {true, "VAR SetVariableSingle Speed 3", Result::Queued, {"CMDACK 5"}, {{"speed", Write::Kind::Number, 3, 0}}},
        // A write the robot refuses (bad name, too many variables, full queue).
        {true, "VAR SetVariableSingle New 1", Result::TooMany, {"CMDERROR 5 variable_not_known"},
         {{"new", Write::Kind::Number, 1, 0}}},
        {true, "VAR SetVariableSingle Gone 1", Result::Unknown, {"CMDERROR 5 variable_not_known"},
         {{"gone", Write::Kind::Number, 1, 0}}},
        // The cycle found the variable gone when it came to apply the write.
        {true, "VAR SetVariableSingle Speed 4", Result::Queued, {"CMDERROR 5 variable_not_known"},
         {{"speed", Write::Kind::Number, 4, 0}}, CommandResult::Refused("variable_not_known")},
        // The cycle applies nothing now (a hold): the write stays queued.
        {true, "VAR SetVariableSingle Speed 6", Result::Queued, {"CMDACK 5"}, {{"speed", Write::Kind::Number, 6, 0}},
         CommandResult::Accepted()},
        {true, "VAR SetVariableSingle Speed", Result::Queued, {"CMDERROR 5 wrong_nr_of_arguments_in_cmd"}, {}},
        {true, "VAR SetVariablePosJoint P 1 2 3 4 5 6 7 8 9", Result::Queued, {"CMDACK 5"},
         {{"p", Write::Kind::Joints, 1, 9}}},
        {true, "VAR SetVariablePosCart P 1 2 3 4 5 6 7 8", Result::Queued,
         {"CMDERROR 5 wrong_nr_of_arguments_in_cmd"}, {}},
        // A passive client writes nothing and hears nothing.
        {false, "VAR SetVariableSingle Speed 3", Result::Queued, {}, {}},
        {true, "VAR NoSuchCommand", Result::Queued, {"CMDERROR 5 unknown_command"}, {}},
        {false, "VAR NoSuchCommand", Result::Queued, {}, {}},
    };
    class Replies : public Cri::ReplySink {
    public:
        void Reply(int, std::string text) override { texts.push_back(std::move(text)); }
        std::vector<std::string> texts;
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request);
        RobotOperationsDouble robot;
        robot.variables.SetVariableSingle("speed", 12.5, true);
        robot.writeResult = c.robotAnswer;
        robot.writeOutcome = c.outcome;
        Cri::CriSession session(std::chrono::seconds(3), {});
        session.SetActive(c.active);
        Replies replies;
        int flushes = 0;
        Cri::RequestContext context(session, robot, {}, replies);
        context.flushEvents = [&flushes] { ++flushes; };
        std::string const message = "CRISTART 5 " + c.request + " CRIEND";
        Cri::Request request;
        request.Split(message);
        request.id = request.Id().value_or(-1);
        Cri::VarGroup::Handle(context, request);

        EXPECT_EQ(replies.texts, c.replies);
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
        // A queued write waits for the cycle's verdict; one that stands lets
        // its event out before the acknowledgement.
        bool const queued = c.robotAnswer == Result::Queued;
        EXPECT_EQ(robot.waitedFor, queued ? std::vector<std::uint64_t>{1} : std::vector<std::uint64_t>{});
        EXPECT_EQ(flushes, queued && c.outcome.Succeeded() ? 1 : 0);
    }
}

} // namespace
} // namespace Corvane::Test

} // namespace
