#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/ControllerProcess.h"
#include "cri/CriTestClient.h"
#include "support/TempDir.h"

// Direct moves, program control, user frames and variables requested by
// CRI clients of the real controller in simulation over 127.0.0.1, with the
// events and messages the clients receive for them.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

// The ceiling of a wait for a status or a log line: generous, since a
// controller on a busy machine publishes late; a wait that is met ends at
// once.
constexpr auto PATIENCE = 30s;

std::string CriMotionProcessText(std::optional<CriTestClient::Frame> const& frame)
{
    return frame ? frame->text : "<nothing>";
}

bool StartsWith(std::string const& text, std::string const& prefix) { return text.rfind(prefix, 0) == 0; }

// Answers to requests and the events of the interpreters; no status, log
// lines, operator messages or variable changes.
bool IsAnswerOrEvent(CriTestClient::Frame const& frame)
{
    for (char const* word : {"CMD", "INFO ", "VARINFO ", "VARERROR ", "VARLIST ", "EXEC", "USERFRAMES"}) {
        if (StartsWith(frame.text, word)) {
            return !StartsWith(frame.text, "VARINFO ValuePosVariable #position");
        }
    }
    return false;
}

// A request's answer: the next frame that answers a request (an "INFO",
// "CMD...", "VAR..." or "USERFRAMES" line), skipping events and status.
std::optional<CriTestClient::Frame> NextAnswer(CriTestClient& client, std::chrono::milliseconds timeout = 5s)
{
    return client.NextWhere(
        [](auto const& f) {
            return IsAnswerOrEvent(f) && !StartsWith(f.text, "EXEC") && !StartsWith(f.text, "VARINFO Value");
        },
        timeout);
}

std::string Ask(CriTestClient& client, int id, std::string const& body)
{
    client.Request(id, body);
    return CriMotionProcessText(NextAnswer(client));
}

// Not answered: the next answer is the one to a version query sent after it.
bool Unanswered(CriTestClient& client, int id, std::string const& body)
{
    client.Request(id, body);
    client.Request(9999, "CMD GetVersion");
    return CriMotionProcessText(NextAnswer(client)) == "INFO Version Corvane 17";
}

// Answers and events up to and including the first one that begins with
// `last`.
std::vector<std::string> EventsUntil(CriTestClient& client, std::string const& last, std::chrono::milliseconds timeout)
{
    std::vector<std::string> seen;
    auto const end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        auto const frame = client.NextWhere([](auto const& f) { return IsAnswerOrEvent(f); }, left);
        if (!frame) {
            break;
        }
        seen.push_back(frame->text);
        if (StartsWith(frame->text, last)) {
            break;
        }
    }
    return seen;
}

bool HasStatusWith(CriTestClient& client, std::string const& part, std::chrono::milliseconds timeout)
{
    return client
        .NextWhere(
            [&part](auto const& f) { return StartsWith(f.text, "STATUS ") && f.text.find(part) != std::string::npos; },
            timeout)
        .has_value();
}

std::string CriMotionProcessReadFile(std::filesystem::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls `ask` until its answer equals `expected` (bounded); the last answer.
std::string AskUntil(std::function<std::string()> const& ask, std::string const& expected,
                     std::chrono::milliseconds timeout = 20s)
{
    auto const end = std::chrono::steady_clock::now() + timeout;
    std::string answer = ask();
    while (answer != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        answer = ask();
    }
    return answer;
}

class CriMotionProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(),
                              std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(Programs() / "SamplePickPlace.xml", Programs() / "Copy.xml");
    }

    std::filesystem::path Programs() const { return m_Dir / "Data/Programs"; }

    // Starts the controller and connects the active client.
    void Start()
    {
        m_Controller = std::make_unique<ControllerProcess>(m_Dir.path(), std::vector<std::string>{"--simulate"});
        ASSERT_TRUE(m_Controller->Started());
        ASSERT_TRUE(m_Controller->WaitFor("Simulation: connected")) << m_Controller->Output();
        // Ready once the project's program has loaded: a load asked for
        // before would find the start-up load under way.
        ASSERT_TRUE(m_Controller->WaitFor("Corvane: ready")) << m_Controller->Output();
        m_Port = m_Controller->CriPort();
        m_Active = CriTestClient::Connect(m_Port);
        ASSERT_TRUE(m_Active);
        ASSERT_TRUE(m_Active->AwaitGreeting());
        ASSERT_EQ(Ask(*m_Active, 1, "CMD GetActive"), "CMD Active true");
    }

    std::unique_ptr<CriTestClient> ConnectPassive()
    {
        auto client = CriTestClient::Connect(m_Port);
        EXPECT_TRUE(client);
        EXPECT_EQ(CriMotionProcessText(NextAnswer(*client)), "CMD Active false");
        EXPECT_TRUE(client->AwaitGreeting());
        return client;
    }

    std::string ProgramInfo() { return Ask(*m_Active, 500, "CMD GetProgramInfo"); }

    TempDir m_Dir;
    std::unique_ptr<ControllerProcess> m_Controller;
    int m_Port = 0;
    std::unique_ptr<CriTestClient> m_Active;
};

namespace {

TEST_F(CriMotionProcessTest, MovesAndProgramsAreAcknowledgedAndReportTheirEventsInOrder)
{
    // A simulated camera to trigger.
    auto const project = m_Dir / "Data/Projects/EmbeddedCtrl.prj";
    std::string text = CriMotionProcessReadFile(project);
    text.replace(text.find("<Cameras/>"), 10,
                 R"(<Cameras><HwCamera Type="Sim" Name="Cam1" ImageEnabled="false"/></Cameras>)");
    std::ofstream(project) << text;
    Start();
    auto passive = ConnectPassive();

    {
        SCOPED_TRACE("a camera triggered by its name in any letter case");
        ASSERT_TRUE(m_Controller->WaitFor("Adding camera Cam1", 5s)) << m_Controller->Output();
        EXPECT_EQ(Ask(*m_Active, 2, "CMD TriggerCamera CAM1"), "CMDACK 2");
        EXPECT_EQ(Ask(*m_Active, 3, "CMD TriggerCamera cam2"), "CMDERROR 3 could not find camera");
        EXPECT_EQ(Ask(*m_Active, 4, "CMD TriggerCamera"), "CMDERROR 4 invalid TriggerCamera command");
    }

    {
        SCOPED_TRACE("a joint move");
        m_Active->Request(12, "CMD Move Joint 0 0 90 0 90 0 0 0 0 50");
        // The start reports command 0 before the acknowledgement is queued;
        // the end comes once the robot is there.
        EXPECT_EQ(EventsUntil(*m_Active, "EXECEND", 30s),
                  (std::vector<std::string>{"EXECACK 0 0 n/a", "CMDACK 12", "EXECEND -1 0 n/a PLAN"}))
            << m_Controller->Output();
        EXPECT_TRUE(HasStatusWith(*m_Active, "POSJOINTSETPOINT 0.00 0.00 90.00 0.00 90.00 0.00 ", PATIENCE));
        // Every client hears the events; a passive one may not move.
        EXPECT_TRUE(passive->NextStartingWith("EXECEND -1 0 n/a PLAN"));
        EXPECT_TRUE(Unanswered(*passive, 13, "CMD Move Joint 0 20 70 0 60 0 0 0 0 50"));
        EXPECT_TRUE(HasStatusWith(*m_Active, "POSJOINTSETPOINT 0.00 0.00 90.00 0.00 90.00 0.00 ", PATIENCE));
    }

    {
        SCOPED_TRACE("a slow move stopped");
        m_Active->Request(14, "CMD Move Joint 0 20 70 0 60 0 0 0 0 2");
        EXPECT_EQ(EventsUntil(*m_Active, "CMDACK", 5s), (std::vector<std::string>{"EXECACK 0 0 n/a", "CMDACK 14"}));
        m_Active->Request(15, "CMD Move Stop");
        // The move comes to rest along its path: its end may follow the
        // acknowledgement.
        auto stopped = EventsUntil(*m_Active, "CMDACK", 5s);
        if (stopped.size() == 1) {
            auto const end = EventsUntil(*m_Active, "EXECEND", 10s);
            stopped.insert(stopped.end(), end.begin(), end.end());
        }
        ASSERT_EQ(stopped.size(), 2U);
        std::string const& end = stopped[0] == "CMDACK 15" ? stopped[1] : stopped[0];
        EXPECT_TRUE(std::regex_match(end, std::regex("EXECEND -?\\d+ 0 n/a USER"))) << end;
        EXPECT_TRUE(stopped[0] == "CMDACK 15" || stopped[1] == "CMDACK 15");
    }

    {
        SCOPED_TRACE("a program loaded, started and stopped");
        EXPECT_EQ(ProgramInfo(), "INFO ProgramInfo SamplePickPlace.xml SamplePickPlace.xml 7 -1");
        EXPECT_EQ(Ask(*m_Active, 21, "CMD LoadProgram Copy.xml"), "CMDACK 21");
        EXPECT_EQ(AskUntil([this] { return ProgramInfo(); }, "INFO ProgramInfo Copy.xml Copy.xml 7 -1"),
                  "INFO ProgramInfo Copy.xml Copy.xml 7 -1");
        m_Active->Request(22, "CMD StartProgram");
        EXPECT_EQ(EventsUntil(*m_Active, "EXECACK 1 ", 20s),
                  (std::vector<std::string>{"EXECACK 0 0 Copy.xml", "CMDACK 22", "EXECACK 1 0 Copy.xml"}));
        EXPECT_EQ(Ask(*m_Active, 23, "CMD StartAt Copy.xml 2"), "CMDERROR 23 program is running");
        // The gripper follows no request while the program moves the arm.
        EXPECT_EQ(Ask(*m_Active, 32, "CMD Gripper 50"),
                  "CMDERROR 32 can not move the gripper while a program or move runs");
        m_Active->Request(24, "CMD StopProgram");
        // A moving arm comes to rest along its path before the program ends,
        // so its EXECEND may follow the acknowledgement.
        auto stopped = EventsUntil(*m_Active, "CMDACK", 5s);
        if (stopped.size() == 1) {
            auto const end = EventsUntil(*m_Active, "EXECEND", 10s);
            stopped.insert(stopped.end(), end.begin(), end.end());
        }
        ASSERT_EQ(stopped.size(), 2U);
        std::sort(stopped.begin(), stopped.end());
        EXPECT_EQ(stopped[0], "CMDACK 24");
        EXPECT_TRUE(std::regex_match(stopped[1], std::regex("EXECEND \\d+ 0 Copy\\.xml USER"))) << stopped[1];
        // The project names the loaded program from the next deferred save on.
        auto const end = std::chrono::steady_clock::now() + 30s;
        while (CriMotionProcessReadFile(project).find("File=\"Copy.xml\"") == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_NE(CriMotionProcessReadFile(project).find("File=\"Copy.xml\""), std::string::npos)
            << CriMotionProcessReadFile(project);
    }

    {
        SCOPED_TRACE("a start with user offsets, the missing ones 0");
        m_Active->Request(30, "CMD StartProgramWithOffset 1 2 3 0 0 0 0 0 0 10 11 12 0 0");
        EXPECT_EQ(EventsUntil(*m_Active, "CMDACK", 5s),
                  (std::vector<std::string>{"EXECACK 0 0 Copy.xml", "CMDACK 30"}));
        EXPECT_TRUE(m_Controller->WaitFor("IPO: Offset defined: joint 1.0 2.0 3.0   0.0 0.0 0.0   0.0 0.0 0.0   "
                                          "cart 10.0 11.0 12.0   0.0 0.0 0.0",
                                          5s))
            << m_Controller->Output();
        m_Active->Request(31, "CMD StopProgram");
        auto const stopped = EventsUntil(*m_Active, "CMDACK", 5s);
        ASSERT_FALSE(stopped.empty());
        EXPECT_EQ(stopped.back(), "CMDACK 31");
        // The arm comes to rest along its path before the program ends.
        if (std::none_of(stopped.begin(), stopped.end(),
                         [](std::string const& e) { return e.rfind("EXECEND", 0) == 0; })) {
            EXPECT_FALSE(EventsUntil(*m_Active, "EXECEND", 10s).empty());
        }
    }

    {
        SCOPED_TRACE("start-at and deleting the program");
        EXPECT_EQ(Ask(*m_Active, 25, "CMD StartAt Copy.xml 3"), "CMDACK 25");
        m_Active->Request(26, "CMD StartProgram");
        EXPECT_EQ(EventsUntil(*m_Active, "CMDACK", 5s),
                  (std::vector<std::string>{"EXECACK 3 0 Copy.xml", "CMDACK 26"}));
        EXPECT_EQ(Ask(*m_Active, 27, "CMD PauseProgram"), "CMDACK 27");
        // A pause brings the arm to rest along its path; until then the
        // program may not change, and the client is told so.
        std::string deleted;
        auto const restBy = std::chrono::steady_clock::now() + 10s;
        do {
            deleted = Ask(*m_Active, 28, "CMD DeleteProgram");
        } while (deleted == "CMDERROR 28 Cannot change the program while the robot moves, stop it first" &&
                 std::chrono::steady_clock::now() < restBy);
        EXPECT_EQ(deleted, "CMDACK 28");
        EXPECT_EQ(ProgramInfo(), "INFO ProgramInfo none none 0 -1");
        EXPECT_EQ(Ask(*passive, 29, "CMD GetLogicProgramInfo"), "INFO LogicProgramInfo none none 0 -1");
    }
}

TEST_F(CriMotionProcessTest, VariablesAndUserFramesReachTheClients)
{
    Start();
    auto passive = ConnectPassive();

    {
        SCOPED_TRACE("a variable written by the active client");
        m_Active->Request(2, "VAR SetVariableSingle #Parts-Good 5");
        EXPECT_EQ(CriMotionProcessText(m_Active->NextStartingWith("VARINFO ValueNrVariable #parts-good")),
                  "VARINFO ValueNrVariable #parts-good 5");
        EXPECT_EQ(CriMotionProcessText(NextAnswer(*m_Active)), "CMDACK 2");
        EXPECT_EQ(CriMotionProcessText(passive->NextStartingWith("VARINFO ValueNrVariable #parts-good")),
                  "VARINFO ValueNrVariable #parts-good 5");
        // The passive client reads but may not write.
        EXPECT_TRUE(Unanswered(*passive, 3, "VAR SetVariableSingle #parts-good 7"));
        passive->Request(4, "VAR GetNrVariable #PARTS-GOOD");
        EXPECT_EQ(CriMotionProcessText(passive->NextStartingWith("VARINFO ")), "VARINFO ValueNrVariable #parts-good 5");
        // A client never creates a variable.
        EXPECT_EQ(Ask(*m_Active, 5, "VAR SetVariableSingle nosuch 1"), "CMDERROR 5 variable_not_known");
        // A position written as joints carries the pose the kinematic gives.
        EXPECT_EQ(Ask(*m_Active, 6, "VAR SetVariablePosJoint #userframe-c 0 20 70 0 60 0 0 0 0"), "CMDACK 6");
        EXPECT_EQ(CriMotionProcessText(passive->NextStartingWith("VARINFO ValuePosVariable #userframe-c")),
                  "VARINFO ValuePosVariable #userframe-c 572.606 0 367.004 180 30 180 0 20 70 0 60 0 0 0 0");
    }

    {
        SCOPED_TRACE("a user frame defined from the three point variables");
        char const* const points[] = {"#userframe-a 500 0 380", "#userframe-b 600 0 380", "#userframe-c 500 100 380"};
        for (char const* point : points) {
            EXPECT_EQ(Ask(*m_Active, 6, std::string("VAR SetVariablePosCart ") + point + " 180 30 180 0 0 0"),
                      "CMDACK 6");
        }
        std::string const bench = "bench 500 0 380 600 0 380 500 100 380 1 -0 -0 -500 0 1 0 0 0 0 1 -380 0 0 0 1";
        std::string const table = "table 400 -200 0 600 -200 0 400 0 0 1 -0 -0 -400 0 1 0 200 0 0 1 0 0 0 0 1";
        // The active client is sent the new list, then the acknowledgement.
        m_Active->Request(7, "CMD DefineUserFrame Bench");
        EXPECT_EQ(CriMotionProcessText(NextAnswer(*m_Active)), "USERFRAMES #base " + bench + " " + table);
        EXPECT_EQ(CriMotionProcessText(NextAnswer(*m_Active)), "CMDACK 7");
        EXPECT_NE(CriMotionProcessReadFile(m_Dir / "Data/userFrames.xml").find("\"bench\""), std::string::npos);
        EXPECT_EQ(Ask(*m_Active, 8, "CMD SelectUserFrame BENCH"), "CMDACK 8");
        EXPECT_EQ(Ask(*passive, 9, "CMD RequestUserFrames"), "USERFRAMES bench " + bench + " " + table);
        EXPECT_TRUE(HasStatusWith(*m_Active, " FRAMEROBOT bench ", PATIENCE));
        // Deleting the active frame makes the base active.
        m_Active->Request(10, "CMD DeleteUserFrame bench");
        EXPECT_EQ(CriMotionProcessText(NextAnswer(*m_Active)), "USERFRAMES #base " + table);
        EXPECT_EQ(CriMotionProcessText(NextAnswer(*m_Active)), "CMDACK 10");
        EXPECT_EQ(CriMotionProcessReadFile(m_Dir / "Data/userFrames.xml").find("\"bench\""), std::string::npos);
    }

    {
        SCOPED_TRACE("an unknown frame is refused and the connection stays active");
        EXPECT_EQ(Ask(*m_Active, 11, "CMD SelectUserFrame nosuch"), "CMDERROR 11 user frame not found");
        EXPECT_EQ(Ask(*m_Active, 12, "CMD GetActive"), "CMD Active true");
        EXPECT_EQ(Ask(*passive, 13, "CMD GetVersion"), "INFO Version Corvane 17");
    }
}

TEST_F(CriMotionProcessTest, NamesAndNumbersFromClientsAreCheckedBeforeUse)
{
    // Programs outside the program directory: beside it in Data, in another
    // directory, and behind a link inside it.
    TempDir outside;
    std::filesystem::copy_file(Programs() / "SamplePickPlace.xml", outside / "victim.xml");
    std::filesystem::copy_file(Programs() / "SamplePickPlace.xml", m_Dir / "Data/victim.xml");
    std::filesystem::create_symlink(outside / "victim.xml", Programs() / "link.xml");
    std::string const original = CriMotionProcessReadFile(outside / "victim.xml");
    Start();

    {
        SCOPED_TRACE("program files outside the program directory");
        std::string const absolute = (outside / "victim.xml").string();
        for (std::string const& name : {std::string("../victim.xml"), absolute, "../../.." + absolute,
                                        std::string("link.xml"), std::string("sub/../../victim.xml")}) {
            EXPECT_EQ(Ask(*m_Active, 2, "CMD DeleteProgramFromFileSystem " + name),
                      "CMDERROR 2 Could not delete program")
                << name;
        }
        // A name with ".." is refused before the loaded program is touched.
        EXPECT_EQ(Ask(*m_Active, 3, "CMD LoadProgram ../victim.xml"), "CMDERROR 3 outside the program directory");
        EXPECT_EQ(ProgramInfo(), "INFO ProgramInfo SamplePickPlace.xml SamplePickPlace.xml 7 -1");
        // Others empty the interpreter, and the loader refuses them: each
        // load is asked once and answered once, after its parse, with the
        // loader's reason.
        for (std::string const& name : {absolute, std::string("link.xml")}) {
            EXPECT_EQ(Ask(*m_Active, 4, "CMD LoadProgram " + name),
                      "CMDERROR 4 Could not parse program " + name + ": Program file " + name +
                          " is outside the program directory!");
            EXPECT_TRUE(m_Controller->WaitFor("Program outside the program directory: " + name, PATIENCE))
                << m_Controller->Output();
            EXPECT_EQ(ProgramInfo(), "INFO ProgramInfo none none 0 -1") << name;
        }
        // A program inside loads and is acknowledged once loaded.
        EXPECT_EQ(Ask(*m_Active, 7, "CMD LoadProgram SamplePickPlace.xml"), "CMDACK 7");
        EXPECT_EQ(ProgramInfo(), "INFO ProgramInfo SamplePickPlace.xml SamplePickPlace.xml 7 -1");
        EXPECT_TRUE(std::filesystem::is_symlink(Programs() / "link.xml"));
        EXPECT_TRUE(std::filesystem::exists(m_Dir / "Data/victim.xml"));
        EXPECT_EQ(CriMotionProcessReadFile(outside / "victim.xml"), original);
        // A program inside is deleted.
        EXPECT_EQ(Ask(*m_Active, 5, "CMD DeleteProgramFromFileSystem Copy.xml"), "CMDACK 5");
        EXPECT_FALSE(std::filesystem::exists(Programs() / "Copy.xml"));
    }

    {
        SCOPED_TRACE("over-long names and malformed numbers");
        std::string const longName(600, 'f');
        struct Case {
            std::string request;
            std::string reply;
        };
        Case const cases[] = {
            {"CMD Move Cart 500 0 380 180 30 180 0 0 0 50 " + longName, "CMDERROR 6 incomplete move command"},
            {"CMD Move RelativeBase 0 0 10 0 0 0 0 0 0 50 " + longName, "CMDERROR 6 incomplete move command"},
            {"CMD DefineUserFrame " + longName, "CMDERROR 6 invalid frame name"},
            {"CMD SelectUserFrame " + longName, "CMDERROR 6 invalid frame name"},
            {"CMD DeleteUserFrame " + longName, "CMDERROR 6 invalid frame name"},
            {"CMD LoadProgram " + longName, "CMDERROR 6 invalid program name"},
            {"CMD DeleteProgramFromFileSystem " + longName, "CMDERROR 6 Could not delete program"},
            {"CMD StartAt " + longName + " 1", "CMDERROR 6 invalid command"},
            {"CMD TriggerCamera " + std::string(300, 'c'), "CMDERROR 6 invalid TriggerCamera command"},
            {"CMD Move Joint 0 0 abc 0 90 0 0 0 0 50", "CMDERROR 6 incomplete move command"},
            {"CMD Move Joint 0 0 90 0 90 0 0 0 0 nan", "CMDERROR 6 incomplete move command"},
            {"CMD Move Joint 0 0 1e99 0 90 0 0 0 0 50", "CMDERROR 6 incomplete move command"},
            {"CMD Move Joint 0 0 90 0 90 0 0 0 50", "CMDERROR 6 incomplete move command"},
            {"CMD Move RelativeTool 0 0 10x 0 0 0 0 0 0 50", "CMDERROR 6 incomplete move command"},
            {"CMD Move Home 0 0 90 0 90 0 0 0 0 50", "CMDERROR 6 invalid move command"},
            {"CMD StartAt SamplePickPlace.xml two", "CMDERROR 6 invalid command"},
            {"VAR SetVariablePosJoint #userframe-a 1 2 3 4 5 6 7 8", "CMDERROR 6 wrong_nr_of_arguments_in_cmd"},
            {"VAR SetVariableSingle #parts-good 1,5", "CMDERROR 6 wrong_nr_of_arguments_in_cmd"},
        };
        for (Case const& c : cases) {
            EXPECT_EQ(Ask(*m_Active, 6, c.request), c.reply) << c.request.substr(0, 60);
        }
        // Still served, and nothing moved.
        EXPECT_EQ(Ask(*m_Active, 7, "CMD GetVersion"), "INFO Version Corvane 17");
        EXPECT_TRUE(HasStatusWith(*m_Active, "POSJOINTSETPOINT 0.00 20.00 70.00 0.00 60.00 0.00 ", PATIENCE));
        EXPECT_EQ(m_Controller->Count("MoveToIPO: Starting program"), 0U) << m_Controller->Output();
    }
}

} // namespace
} // namespace Corvane::Test

} // namespace
