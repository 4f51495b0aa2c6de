#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cri/CriClientFixture.h"

// The motion, program and user-frame sub-commands of "CMD" over a socket
// pair (no control cycle): the bounds of their name fields and the gate for
// passive connections.

namespace Corvane::Test {
namespace {

class CmdMotionTest : public CriClientTest {
protected:
    void SetUp() override
    {
        CriClientTest::SetUp();
        Start();
    }

    std::string Reply(int id, std::string const& body)
    {
        auto const reply = Ask(id, body);
        return reply ? reply->text : "<nothing>";
    }
};

namespace {

TEST_F(CmdMotionTest, NamesUpToTheirLimitAreTakenLongerOnesRefused)
{
    std::string const numbers = " 500 0 380 180 30 180 0 0 0 50 ";
    struct Case {
        std::string request;
        std::string reply;
    };
    Case const cases[] = {
        {"CMD Move Cart" + numbers + std::string(511, 'f'), "CMDACK 1"},
        {"CMD Move Cart" + numbers + std::string(512, 'f'), "CMDERROR 1 incomplete move command"},
        {"CMD Move RelativeBase" + numbers + std::string(511, 'f'), "CMDACK 1"},
        {"CMD Move RelativeBase" + numbers + std::string(512, 'f'), "CMDERROR 1 incomplete move command"},
        // Taken, and answered after the load with the loader's reason.
        {"CMD LoadProgram " + std::string(511, 'p'),
         "CMDERROR 1 Could not parse program " + std::string(511, 'p') + ": Program file " + std::string(511, 'p') +
             " is outside the program directory!"},
        {"CMD LoadProgram " + std::string(512, 'p'), "CMDERROR 1 invalid program name"},
        {"CMD SelectUserFrame " + std::string(512, 'f'), "CMDERROR 1 invalid frame name"},
        {"CMD TriggerCamera " + std::string(255, 'c'), "CMDERROR 1 could not find camera"},
        {"CMD TriggerCamera " + std::string(256, 'c'), "CMDERROR 1 invalid TriggerCamera command"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Reply(1, c.request), c.reply) << c.request.substr(0, 40) << " (" << c.request.size() << ")";
    }
    // A frame name left out, or only "CRIEND" in its place, moves in the base.
    EXPECT_EQ(Reply(2, "CMD Move Cart" + numbers), "CMDACK 2");
    // Requests without their name field are refused as with a name too long.
    Case const unnamed[] = {
        {"CMD LoadProgram", "CMDERROR 3 invalid program name"},
        {"CMD LoadLogicProgram", "CMDERROR 3 could not load logic program"},
        {"CMD DeleteProgramFromFileSystem", "CMDERROR 3 Could not delete program"},
        {"CMD DefineUserFrame", "CMDERROR 3 invalid frame name"},
        {"CMD SelectUserFrame", "CMDERROR 3 invalid frame name"},
        {"CMD DeleteUserFrame", "CMDERROR 3 invalid frame name"},
    };
    for (Case const& c : unnamed) {
        EXPECT_EQ(Reply(3, c.request), c.reply) << c.request;
    }
}

// A move the robot master refuses is answered with the reason; a move taken
// is acknowledged.
TEST_F(CmdMotionTest, ARefusedMoveIsAnsweredWithItsReason)
{
    struct Case {
        std::string request;
        std::string reply;
    };
    Case const cases[] = {
        {"CMD Move Joint 0 20 70 0 60 0 0 0 0 0", "CMDERROR 8 invalid move velocity"},
        {"CMD Move Cart 500 0 380 180 30 180 0 0 0 -5", "CMDERROR 8 invalid move velocity"},
        {"CMD Move RelativeTool 0 0 10 0 0 0 0 0 0 0.001", "CMDERROR 8 invalid move velocity"},
    };
    ASSERT_EQ(Reply(7, "CMD Move Joint 0 20 70 0 60 0 0 0 0 2"), "CMDACK 7");
    for (Case const& c : cases) {
        EXPECT_EQ(Reply(8, c.request), c.reply) << c.request;
    }
}

TEST_F(CmdMotionTest, APassiveConnectionQueriesButChangesNothing)
{
    std::ofstream(m_Dir / "Data/Programs/a.xml") << "<Program/>";
    m_Server->SetPassive(true);
    for (char const* request :
         {"CMD Move Joint 0 0 90 0 90 0 0 0 0 50", "CMD Move Stop", "CMD StartProgram", "CMD StopProgram",
          "CMD PauseProgram", "CMD DeleteProgram", "CMD LoadProgram a.xml", "CMD StartAt a.xml 1",
          "CMD StartProgramWithOffset 1", "CMD DeleteProgramFromFileSystem a.xml", "CMD DefineUserFrame f",
          "CMD SelectUserFrame #tool", "CMD DeleteUserFrame f", "CMD TriggerCamera c"}) {
        EXPECT_TRUE(Unanswered(4, request)) << request;
    }
    EXPECT_EQ(m_Shell->queuedSaves.load(), 0);
    EXPECT_TRUE(std::filesystem::exists(m_Dir / "Data/Programs/a.xml"));
    EXPECT_EQ(Reply(5, "CMD GetProgramInfo"), "INFO ProgramInfo none none 0 -1");
    EXPECT_EQ(Reply(6, "CMD GetLogicProgramInfo"), "INFO LogicProgramInfo none none 0 -1");
    EXPECT_EQ(Reply(7, "CMD RequestUserFrames").rfind("USERFRAMES #base", 0), 0U);
}

} // namespace
} // namespace Corvane::Test

} // namespace
