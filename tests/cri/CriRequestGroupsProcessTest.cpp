/*
 * Runs the controller as a process of its own and talks to it as a single CRI client, checking
 * replies, console output and the saved project file. SetUp prepares the working directory,
 * StartAndConnect brings up the process and then the client, and Ask and Unanswered each send a
 * request and take the next reply as its result. Replies are matched by order, so an answer left
 * unread would be taken for that of a later request. Effects without a reply are looked for in the
 * controller's output, in RUNSTATE lines or in the project file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/ControllerProcess.h"
#include "cri/CriTestClient.h"
#include "support/TempDir.h"

// The PROG, KINEMATIC, INFO, SYSTEM and CANBridge requests against the real
// controller in simulation on a copy of the sample working directory, over
// 127.0.0.1; each controller ends through a client's shutdown request.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

std::string CriRequestGroupsProcessText(std::optional<CriTestClient::Frame> const& frame)
{
    // A missing reply becomes a readable text, so a comparison fails with a clear message and no
    // empty optional is dereferenced.
    return frame ? frame->text : "<nothing>";
}

// The numbers after the prefix of a reply.
std::vector<double> Numbers(std::string const& text, std::string const& prefix)
{
    std::vector<double> values;
    // A reply with another prefix, such as an error, gives an empty list; callers assert the size
    // before they index.
    if (text.rfind(prefix, 0) != 0) {
        return values;
    }
    std::istringstream in(text.substr(prefix.size()));
    // Extraction stops at the first word that is not a number, so "1 2 x 3" gives 1 and 2.
    for (double value = 0.0; in >> value;) {
        values.push_back(value);
    }
    return values;
}

// SetUp does not start the controller. A test calls StartAndConnect before Ask, Unanswered or
// MainCommandCount, because these dereference m_Client.
class CriRequestGroupsProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing binary is
        // reported once, with its cause.
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(),
                              std::filesystem::copy_options::recursive);
    }

    // Starts the controller and connects the active client.
    void StartAndConnect()
    {
        m_Controller = std::make_unique<ControllerProcess>(m_Dir.path(), std::vector<std::string>{"--simulate"});
        ASSERT_TRUE(m_Controller->Started());
        // Clients are served once start-up is over, so connecting waits for this line.
        ASSERT_TRUE(m_Controller->WaitFor("Simulation: connected")) << m_Controller->Output();
        m_Client = CriTestClient::Connect(m_Controller->CriPort());
        ASSERT_TRUE(m_Client);
        // The greeting is waited for before any request goes out, so that it is not mixed up with
        // the first answer.
        ASSERT_TRUE(m_Client->AwaitGreeting());
    }

    // Returns the text alone and drops the frame's number; a test that checks the number reads the
    // frame itself.
    std::string Ask(int id, std::string const& body)
    {
        m_Client->Request(id, body);
        return CriRequestGroupsProcessText(m_Client->NextReply());
    }

    // The request is answered with nothing: the next reply is the version.
    bool Unanswered(int id, std::string const& body)
    {
        m_Client->Request(id, body);
        // Any answer to the first request would be read ahead of the version and make the result
        // false. When the result is true, the version reply has been consumed and the next request
        // starts with nothing left over.
        m_Client->Request(9999, "CMD GetVersion");
        return CriRequestGroupsProcessText(m_Client->NextReply()) == "INFO Version Corvane 17";
    }

    // The command count of the main program from the next RUNSTATE line.
    int MainCommandCount()
    {
        auto const line = m_Client->NextStartingWith("RUNSTATE MAIN ", 10s);
        if (!line) {
            // No line within 10 s gives -1, which the caller's check for a count above 0 catches.
            return -1;
        }
        std::istringstream words(line->text);
        std::string word;
        // RUNSTATE and MAIN are the first two words, so five reads leave the third value after
        // them in word.
        for (int i = 0; i < 5; ++i) {
            words >> word;
        }
        return std::stoi(word);
    }

    std::string ProjectFile() const
    {
        // Read from disk on each call, so a call after the controller's exit sees its last save. A
        // file that cannot be opened gives an empty text, in which no search succeeds.
        std::ifstream in(m_Dir / "Data/Projects/EmbeddedCtrl.prj");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Members are destroyed in reverse order: client, controller, directory. The directory thus
    // outlives the process that works in it.
    TempDir m_Dir;
    std::unique_ptr<ControllerProcess> m_Controller;
    std::unique_ptr<CriTestClient> m_Client;
};

namespace {

TEST_F(CriRequestGroupsProcessTest, ClientBuildsAProgramTranslatesAndQueriesThenShutsTheProgramDown)
{
    StartAndConnect();
    {
        SCOPED_TRACE("PROG appends to the loaded program");
        // The sample program already has commands, so the check below is made against this count
        // and not against a fixed number.
        int const before = MainCommandCount();
        ASSERT_GT(before, 0) << m_Controller->Output();
        EXPECT_EQ(Ask(1, "PROG 501 JOINT 0 10 60 0 60 0 EXT 0 0 0 VEL 30"), "PROGACK 1 501");
        EXPECT_EQ(Ask(2, "PROG 502 WAIT 10"), "PROGACK 2 502");
        EXPECT_EQ(Ask(3, "PROG 503 DOUT 2 true"), "PROGACK 3 503");
        EXPECT_EQ(Ask(4, "PROG 504 DOUT 64 true"), "PROGERROR 4 504 invalid_argument");
        EXPECT_EQ(Ask(5, "PROG 505 WAIT 1x"), "PROGERROR 5 505 incomplete_argument");
        // Five joint values instead of six: EXT stands where the sixth is expected.
        EXPECT_EQ(Ask(6, "PROG 506 JOINT 0 10 60 0 60 EXT 0 0 0 VEL 30"), "PROGERROR 6 506 incomplete_argument");
        // Requests 501 to 503 were accepted and 504 to 506 refused, so a refused command must not
        // be appended.
        EXPECT_EQ(MainCommandCount(), before + 3);
    }
    {
        SCOPED_TRACE("KINEMATIC round trip");
        std::string const cart = Ask(7, "KINEMATIC TranslateToCart 0 20 70 0 60 0");
        std::vector<double> const pose = Numbers(cart, "KINEMATIC Translate Result ");
        // Fifteen numbers are six for the pose followed by nine joint values.
        ASSERT_EQ(pose.size(), 15U) << cart;
        // The search begins at the second joint value: 20, 70, 0, 60, 0 for joints 2 to 6, then
        // zeros for the three remaining places.
        EXPECT_NE(cart.find(" 20.000000 70.000000 0.000000 60.000000 0.000000 0.000000 0.000000 0.000000"),
                  std::string::npos)
            << cart;
        std::ostringstream request;
        request << "KINEMATIC TranslateToJoint";
        // The six pose values from the reply become the request for the way back.
        for (int i = 0; i < 6; ++i) {
            request << ' ' << pose[i];
        }
        // Sent without Ask because the reply's number is checked too.
        m_Client->Request(8, request.str());
        auto const reply = m_Client->NextReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->number, 8);
        std::vector<double> const back = Numbers(reply->text, "KINEMATIC Translate Result ");
        ASSERT_EQ(back.size(), 15U) << reply->text;
        double const expected[6] = {0, 20, 70, 0, 60, 0};
        for (int j = 0; j < 6; ++j) {
            // Joint values start at index 6, behind the pose, so back[7] is compared with 20. The
            // tolerance absorbs the rounding of the pose as it was printed and sent back.
            EXPECT_NEAR(back[6 + j], expected[j], 0.05) << reply->text;
        }
        EXPECT_EQ(Ask(9, "KINEMATIC TranslateToJoint 1 2 3"), "KINEMATIC Translate Error could not parse request");
    }
    {
        SCOPED_TRACE("INFO and SYSTEM queries");
        EXPECT_EQ(Ask(10, "INFO GetProjectInfo"), "INFO ProjectInfo \"Simulated six-axis arm\" \"Corvane\"");
        // With the C++ escapes removed, the name travels as "Test \"arm\"": the inner quotes stay
        // escaped on the wire and come back the same way.
        EXPECT_TRUE(Unanswered(11, "INFO SetProjectInfo \"Test \\\"arm\\\"\" \"Tester\""));
        EXPECT_EQ(Ask(12, "INFO GetProjectInfo"), "INFO ProjectInfo \"Test \\\"arm\\\"\" \"Tester\"");
        EXPECT_EQ(Ask(13, "SYSTEM GetProjectFile"), "INFO ProjectFile Data/Projects/EmbeddedCtrl.prj");
        std::string const data = Ask(14, "SYSTEM GetDataDirectory");
        // canonical resolves symbolic links in the temporary path, so the comparison is with the
        // real absolute directory.
        EXPECT_EQ(std::filesystem::path(data.substr(std::string("INFO DataDirectory ").size())),
                  std::filesystem::canonical(m_Dir.path()) / "Data");
        // What follows the prefix depends on the machine and is left open.
        EXPECT_EQ(Ask(15, "SYSTEM GetPlatform").rfind("INFO Platform Linux ", 0), 0U);
    }
    {
        SCOPED_TRACE("CAN bridge");
        // Bridge requests get no reply, so their outcome is read from the controller's output.
        // This one comes before SwitchOn and must be turned down because of the mode.
        EXPECT_TRUE(Unanswered(16, "CANBridge Msg ID 5 Len 0 Data 0 0 0 0 0 0 0 0"));
        EXPECT_TRUE(m_Controller->WaitFor("Request to send CAN message: switch to CANBridge mode first!"));
        EXPECT_TRUE(Unanswered(17, "CANBridge SwitchOn"));
        EXPECT_TRUE(m_Controller->WaitFor("CAN Bridge Mode")) << m_Controller->Output();
        // Standard CAN identifiers have 11 bits and end at 2047, and a classic frame carries at
        // most 8 data bytes, so 2048 and 9 are each one too high. The third message is valid; the
        // count of 2 further down shows that it was not refused.
        EXPECT_TRUE(Unanswered(18, "CANBridge Msg ID 2048 Len 1 Data 1 0 0 0 0 0 0 0"));
        EXPECT_TRUE(Unanswered(19, "CANBridge Msg ID 5 Len 9 Data 1 0 0 0 0 0 0 0"));
        EXPECT_TRUE(Unanswered(20, "CANBridge Msg ID 5 Len 2 Data 1 2 0 0 0 0 0 0"));
        EXPECT_TRUE(m_Controller->WaitFor("CRI-Server: CANBridge message refused: invalid identifier 2048"));
        EXPECT_TRUE(m_Controller->WaitFor("CRI-Server: CANBridge message refused: invalid length 9"));
        EXPECT_TRUE(Unanswered(21, "CANBridge SwitchOff"));
        // Back in the normal state the main loop carries out the client's
        // pending request again (it sets the replay mode to repeat).
        EXPECT_EQ(Ask(22, "CMD ProgramReplayMode 1"), "CMDACK 22");
        // CMDACK shows only that the request was accepted. A RUNSTATE line ending in 1 shows that
        // the main loop applied it.
        auto const repeat = m_Client->NextWhere(
            [](auto const& f) { return f.text.rfind("RUNSTATE MAIN ", 0) == 0 && f.text.ends_with(" 1"); }, 10s);
        EXPECT_TRUE(repeat) << m_Controller->Output();
        EXPECT_EQ(m_Controller->Count("CANBridge message refused"), 2U) << m_Controller->Output();
    }
    EXPECT_EQ(Ask(24, "CMD GetVersion"), "INFO Version Corvane 17");

    // No reply is awaited: the exit code and the output show the result.
    m_Client->Request(23, "SYSTEM Shutdown 99");
    EXPECT_EQ(m_Controller->WaitForExit(30s), 0) << m_Controller->Output();
    EXPECT_TRUE(m_Controller->WaitFor("CRI-Server: Received software shutdown request", 1s));
    EXPECT_TRUE(m_Controller->WaitFor("Shutdown complete", 1s));
    // Read after the exit, when both changes must be on disk: the author from request 11 and the
    // replay mode from request 22.
    EXPECT_NE(ProjectFile().find("Author=\"Tester\""), std::string::npos) << ProjectFile();
    EXPECT_NE(ProjectFile().find("Repeat=\"True\""), std::string::npos) << ProjectFile();
}

TEST_F(CriRequestGroupsProcessTest, RefusedAndUnknownRequestsAreAnsweredAndTheClientKeepsItsRole)
{
    StartAndConnect();
    struct Case {
        char const* request;
        char const* reply; // a trailing '*' makes it a prefix
    };
    // The request number is the row's position, counted from 1, and CMDERROR replies repeat it:
    // the third row expects "CMDERROR 3". A row inserted in the middle shifts the number expected
    // in the later CMDERROR rows.
    Case const cases[] = {
        {"KINEMATIC TranslateToJoint 5000 0 0 0 0 0", "KINEMATIC Translate Error *"},
        {"KINEMATIC TranslateToPlatform 1 2 3", "KINEMATIC Translate Error unknown request"},
        {"CMD SelectUserFrame nosuch", "CMDERROR 3 user frame not found"},
        {"CMD DeleteUserFrame nosuch", "CMDERROR 4 user frame not found"},
        {"CMD DefineUserFrame bench", "CMDERROR 5 frame points unset or on one line"},
        {"VAR GetPersistentNrVariable Counter", "VARERROR ValuePersistentNrVariable counter not_available"},
        {"VAR GetVariableTree", "CMDERROR 7 unknown_command"},
        {"CONFIG GetEverything", "CONFIGERROR unknown_command"},
        {"TELEPORT now", "CMDERROR 9 unknown_command"},
        {"SYSTEM GetEverything", "CMDERROR 10 unknown_command"},
        {"INFO GetEverything", "CMDERROR 11 unknown_command"},
        {"CANBridge Frobnicate", "CMDERROR 12 unknown_command"},
        // A write of a variable that does not exist creates nothing.
        {"VAR SetVariableSingle nosuch 1", "CMDERROR 13 variable_not_known"},
        {"VAR SetVariablePosCart NoSuch 500 0 380 180 30 180 0 0 0", "CMDERROR 14 variable_not_known"},
        {"VAR SetVariablePosJoint nosuch 0 20 70 0 60 0 0 0 0", "CMDERROR 15 variable_not_known"},
        {"VAR GetNrVariable nosuch", "VARERROR ValueNrVariable nosuch variable_not_known"},
        {"VAR GetPosVariable nosuch", "VARERROR ValuePosVariable nosuch variable_not_known"},
    };
    int id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request);
        m_Client->Request(id, c.request);
        auto const reply = m_Client->NextReply();
        // Fatal, because without this reply the following rows could no longer be paired with
        // theirs.
        ASSERT_TRUE(reply) << m_Controller->Output();
        std::string const expected = c.reply;
        if (expected.back() == '*') {
            // The star is cut off and the rest compared from the start of the reply, so the reason
            // after "Error " is left open.
            EXPECT_EQ(reply->text.rfind(expected.substr(0, expected.size() - 1), 0), 0U) << reply->text;
        } else {
            EXPECT_EQ(reply->text, expected);
        }
        ++id;
    }
    for (char const* list : {"VAR GetNrVariableList", "VAR GetPosVariableList"}) {
        std::string const names = Ask(18, list);
        EXPECT_EQ(names.rfind("VARLIST ", 0), 0U) << names;
        // The added blank closes the last name in the list, so nosuch is found as a whole word at
        // any place after the prefix.
        EXPECT_EQ((names + " ").find(" nosuch "), std::string::npos) << names;
    }
    EXPECT_EQ(Ask(20, "CMD GetActive"), "CMD Active true");
    // Refusals must not cost the client its connection, and they must come from regular handling,
    // not from an exception while parsing.
    EXPECT_FALSE(m_Client->WaitClosed(100ms));
    EXPECT_EQ(m_Controller->Count("Exception while parsing message"), 0U) << m_Controller->Output();
}

// The parameter pairs a shutdown code with the line the controller prints for it; start-up and
// helpers come from the base fixture.
class CriSystemShutdownProcessTest : public CriRequestGroupsProcessTest,
                                     public testing::WithParamInterface<std::pair<int, char const*>> {};

TEST_P(CriSystemShutdownProcessTest, EndsTheProgramWithTheProjectSavedAndTheMachineLeftOn)
{
    auto const [code, line] = GetParam();
    StartAndConnect();
    // The code becomes part of the author, "Shutdown 100" for instance, so finding it in the file
    // later proves that this run's change was saved.
    EXPECT_TRUE(Unanswered(1, "INFO SetProjectInfo \"Arm\" \"Shutdown " + std::to_string(code) + "\""));
    m_Client->Request(2, "SYSTEM Shutdown " + std::to_string(code));
    EXPECT_EQ(m_Controller->WaitForExit(30s), 0) << m_Controller->Output();
    EXPECT_TRUE(m_Controller->WaitFor(line, 1s)) << m_Controller->Output();
    // The machine stays on because StartAndConnect passes --simulate; these cases depend on that
    // option.
    EXPECT_TRUE(m_Controller->WaitFor("System shutdown prevented due to simulation mode!", 1s))
        << m_Controller->Output();
    EXPECT_NE(ProjectFile().find("Author=\"Shutdown " + std::to_string(code) + "\""), std::string::npos)
        << ProjectFile();
}

// The suffix is built from the code, giving Code100 and Code101. GoogleTest needs these names to
// be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(Codes, CriSystemShutdownProcessTest,
                         testing::Values(std::make_pair(100, "CRI-Server: Received system shutdown request"),
                                         std::make_pair(101, "CRI-Server: Received system restart request")),
                         [](auto const& info) { return "Code" + std::to_string(info.param.first); });

} // namespace
} // namespace Corvane::Test

} // namespace
