/*
 * Drives a CRI connection with requests written as a client would send them, then compares the
 * reply text, the log lines and the state the robot master ends up in. A request passes from the
 * test client through the server into the robot master, and the tests look at its effect directly
 * through a probe. Some effects show at once. Others are queued and need hardware cycles, a tick
 * or the main loop's hand-over first, so a check placed before that step would see the old state.
 * Requests within a test build on each other's effects, so their order matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cri/CriClientFixture.h"
#include "support/RobotMasterProbe.h"

// The interpreter's head and the robot-control sub-commands of "CMD",
// requested over a socket pair and checked against the robot master.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

// Every test starts with a running connection to a robot master on fake hardware. A test that
// needs another robot or protocol swaps it and calls Start() again.
class CmdRobotControlTest : public CriClientTest {
protected:
    void SetUp() override
    {
        CriClientTest::SetUp();
        Start();
    }
    // The probe is a temporary, so the reference has to point into the robot master itself. It
    // shows the present state each time and must not be kept after m_Robot is replaced.
    DataTypes::RobotState& State() { return RobotMasterProbe(*m_Robot).State(); }
    // Cycles until the hardware commands the requests queued are over.
    void RunCommands() { ASSERT_TRUE(RunHardwareCommands()); }
};

namespace {

// Numbers count from 0 in the request and from 1 in the log: "DOUT 0x3" sets digitalOutputs[3] and
// logs DOut4. The refused numbers are shifted too, so 64 is logged as 65 and -1 as 0. Outputs and
// inputs run from 0 to 63, global signals from 0 to 99.
TEST_F(CmdRobotControlTest, OutputsInputsAndSignalsCheckNumbersInOrder)
{
    // A row with a null effect checks only the reply and the log, as its request is refused before
    // there is anything to see in the state.
    struct Case {
        char const* request;
        char const* reply; // nullptr: no reply
        std::function<bool(RobotMaster&)> effect;
        char const* log;
    };
    // The order of the rows counts. "DOUT 3" without a value proves that the output is switched
    // off only because the row before it switched the same output on. In the DIN 63 row the word
    // "TRUE" switches off: the value is compared with lower-case "true".
    Case const cases[] = {
        {"CMD DOUT 0x3 true", "CMDACK 1", [](RobotMaster& r) { return RobotMasterProbe(r).State().digitalOutputs[3]; },
         "CRI-Server: Setting DOut4 to TRUE"},
        // The missing value word reads "CRIEND": off.
        {"CMD DOUT 3", "CMDACK 1", [](RobotMaster& r) { return !RobotMasterProbe(r).State().digitalOutputs[3]; },
         "CRI-Server: Setting DOut4 to FALSE"},
        {"CMD DOUT 64 true", "CMDERROR 1 invalid DOut number", nullptr, "CRI-Server: Invalid DOut number 65!"},
        {"CMD DOUT -1 true", "CMDERROR 1 invalid DOut number", nullptr, "CRI-Server: Invalid DOut number 0!"},
        {"CMD DOUT x true", "CMDERROR 1 could not parse command", nullptr,
         "CRI-Server: Could not parse CMD DOUT message: 'CRISTART 1 CMD DOUT x true CRIEND'"},
        {"CMD DIN 63 TRUE", "CMDACK 1", [](RobotMaster& r) { return !RobotMasterProbe(r).State().digitalInputs[63]; },
         "CRI-Server: Setting DIn64 to FALSE"},
        {"CMD DIN 0 true", "CMDACK 1", [](RobotMaster& r) { return RobotMasterProbe(r).State().digitalInputs[0]; },
         "CRI-Server: Setting DIn1 to TRUE"},
        {"CMD DIN 64 true", "CMDERROR 1 invalid DIn number", nullptr, "CRI-Server: Invalid DIn number 65!"},
        {"CMD GSIG 99 true", "CMDACK 1", [](RobotMaster& r) { return RobotMasterProbe(r).State().globalSignals[99]; },
         "CRI-Server: Setting GSig100 to TRUE"},
        {"CMD GSIG 100 true", "CMDERROR 1 invalid GSig number", nullptr, "CRI-Server: Invalid GSig number 101!"},
        {"CMD GSIG", "CMDERROR 1 could not parse command", nullptr, "CRI-Server: Could not parse CMD GSIG message"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request);
        auto const reply = Ask(1, c.request);
        // Stops the test when no reply came, because the next line dereferences it.
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->text, c.reply);
        if (c.effect) {
            EXPECT_TRUE(c.effect(*m_Robot));
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(AnyLineContains(TakeLogTexts(), c.log));
        }
    }
}

TEST_F(CmdRobotControlTest, AnOverlongValueWordIsRefused)
{
    // The reply is the telling check here. A long word that was accepted would differ from "true"
    // and so read as off, which leaves signal 2 false as well.
    auto const reply = Ask(4, "CMD GSIG 2 " + std::string(2000, 't'));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDERROR 4 could not parse command");
    EXPECT_FALSE(State().globalSignals[2]);
}

TEST_F(CmdRobotControlTest, DigitalInputsOnlyInSimulationBeforeTheNumberIsChecked)
{
    // The running connection is dropped before its robot is replaced, and Start() then opens one
    // on a robot that is not in simulation. Input 99 is out of range too, so the reply shows which
    // check comes first: with the number checked first it would be "invalid DIn number".
    m_Server.reset();
    m_Robot = FakeRobotMaster(false, Owners());
    Start();
    auto const reply = Ask(2, "CMD DIN 99 true");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDERROR 2 only allowed in simulation mode");
}

TEST_F(CmdRobotControlTest, OverrideIsClampedAndSavedOnlyWhenItChanges)
{
    // Starts away from both limits, so that 250 clamped to 100 is a real change and queues the
    // first save.
    m_Robot->SetOverride(40.0F, "Test");
    auto reply = Ask(3, "CMD Override 250");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDACK 3");
    EXPECT_EQ(m_Robot->Override(), 100.0F);
    EXPECT_EQ(m_Shell->queuedSaves.load(), 1);
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::INFO), "CRI-Server: Changing override to 100%"));

    reply = Ask(4, "CMD Override 100");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDACK 4");
    // The override was already 100, so the request is acknowledged but queues no second save.
    EXPECT_EQ(m_Shell->queuedSaves.load(), 1);

    reply = Ask(5, "CMD Override -3");
    EXPECT_EQ(m_Robot->Override(), 0.0F);
    EXPECT_EQ(m_Shell->queuedSaves.load(), 2);
    // Neither a missing nor an unreadable value is applied; both are refused.
    EXPECT_EQ(Ask(6, "CMD Override nan")->text, "CMDERROR 6 could not parse command");
    EXPECT_EQ(Ask(7, "CMD Override")->text, "CMDERROR 7 could not parse command");
    // Still the 0 left by the request for -3. Clamping alone would not keep "nan" out, since a NaN
    // compares false with both limits.
    EXPECT_EQ(m_Robot->Override(), 0.0F);
}

TEST_F(CmdRobotControlTest, PendingRequestsForTheMainLoop)
{
    // In the two cases checked the code is 7 plus the mode: mode 1 gives code 8, mode 0 gives code
    // 7. The mode itself comes along as the parameter.
    auto reply = Ask(1, "CMD ProgramReplayMode 1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDACK 1");
    Cri::CriClient::PendingRequest request = m_Server->TakeRequest();
    EXPECT_EQ(request.code, 8);
    EXPECT_EQ(request.parameter, 1);
    // Taking a request empties the slot, and code 0 means that nothing is pending.
    EXPECT_EQ(m_Server->TakeRequest().code, 0);

    for (char const* bad : {"CMD ProgramReplayMode 3", "CMD ProgramReplayMode"}) {
        reply = Ask(2, bad);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->text, "CMDERROR 2 invalid replay mode");
    }
    EXPECT_EQ(m_Server->TakeRequest().code, 0);

    // A newer request replaces an unread one.
    Ask(3, "CMD ProgramReplayMode 2");
    // Only one request is held: a queue would hand out mode 2 first, while here the next take
    // gives mode 0.
    Ask(4, "CMD ProgramReplayMode 0");
    request = m_Server->TakeRequest();
    EXPECT_EQ(request.code, 7);
    EXPECT_EQ(request.parameter, 0);
}

// Reference all is carried out at once, not left for the main loop (which
// would make of it what the pendant's function button is set to), and its
// answer says whether referencing started.
TEST_F(CmdRobotControlTest, ReferenceAllJointsReferencesAndSaysWhenItCannot)
{
    // The command is only queued by Submit. RunCommands() has to follow, or the motors would not
    // yet be off when the request is checked.
    m_Robot->Submit(Commands::EnableMotors{.on = false});
    RunCommands();
    auto reply = Ask(1, "CMD ReferenceAllJoints");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDERROR 1 the motors are not enabled");
    EXPECT_EQ(m_Server->TakeRequest().code, 0);

    m_Robot->Submit(Commands::Reset{});
    m_Robot->Submit(Commands::EnableMotors{});
    RunCommands();
    reply = Ask(2, "CMD ReferenceAllJoints");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDACK 2");
    EXPECT_EQ(m_Server->TakeRequest().code, 0);
    EXPECT_TRUE(RobotMasterProbe(*m_Robot).ReferenceAll().IsActive());
}

TEST_F(CmdRobotControlTest, ZeroTorqueAnswersEveryoneAndChangesOnlyForTheActiveClient)
{
    auto reply = Ask(1, "CMD ZeroTorque");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMD ZeroTorque False False");

    // Sets the flag of a single joint behind the protocol's back and publishes the view.
    RobotMasterProbe(*m_Robot).ZeroTorqueJoints()[0] = true;
    RobotMasterProbe(*m_Robot).PublishView();
    reply = Ask(2, "CMD ZeroTorque TRUE");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMD ZeroTorque True True");

    // A passive client hears the mode the cycle published.
    m_Robot->tick();
    m_Server->SetPassive(true);
    reply = Ask(3, "CMD ZeroTorque false");
    ASSERT_TRUE(reply);
    // The passive client asked for "false" but is told the mode as it stands, so the request was
    // answered without being carried out.
    EXPECT_EQ(reply->text, "CMD ZeroTorque True True");
}

TEST_F(CmdRobotControlTest, ReferencingRequestsAndReport)
{
    // The cast is unchecked and holds only while the fixture builds its robot on the fake
    // protocol.
    auto& protocol = static_cast<FakeHardwareProtocol&>(*RobotMasterProbe(*m_Robot).Protocol());
    protocol.m_Axes[0]->m_Referenced = false;
    protocol.m_Axes[2]->m_Referencing = true;
    // As the main loop's pass: the modules reach the live view.
    m_Robot->ServeCycleHandOvers();
    // Of the twelve joint values the first six are the robot's axes: 0 for axis 0, which is not
    // referenced, 3 for axis 2, which is referencing, and 1 for the referenced ones. The leading
    // number is 2 here and falls to 1 once every axis is referenced and none is busy.
    auto reply = Ask(1, "CMD GetReferencingInfo");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "INFO ReferencingInfo 2 Joints 0 1 3 1 1 1 0 0 0 0 0 0Mandatory 0 RefWithProg 0 0");

    protocol.m_Axes[0]->m_Referenced = true;
    protocol.m_Axes[2]->m_Referencing = false;
    m_Robot->ServeCycleHandOvers();
    reply = Ask(2, "CMD GetReferencingInfo");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "INFO ReferencingInfo 1 Joints 1 1 1 1 1 1 0 0 0 0 0 0Mandatory 0 RefWithProg 0 0");

    // The joint number counts from 0, while the log counts from 1: "e1" is logged as e2 and "A1"
    // as A2. The line for "e1" is logged even though the request is then refused.
    reply = Ask(3, "CMD ReferenceSingleJoint e1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDERROR 3 invalid axis type");
    reply = Ask(4, "CMD ReferenceSingleJoint A1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDACK 4");
    reply = Ask(5, "CMD ReferenceSingleJoint A");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDERROR 5 could not parse command");
    // No referencing program set: the client is told why none runs.
    reply = Ask(6, "CMD ReferenceWithProg");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDERROR 6 no referencing program set");
    auto const logs = TakeLogTexts();
    for (char const* line : {"CRI-Server: Reference Joint e2", "CRI-Server: Reference Joint A2",
                             "CRI-Server: Could not parse ReferenceSingleJoint command: 'CRISTART 5 CMD "
                             "ReferenceSingleJoint A CRIEND'",
                             "CRI-Server: Reference all joints with program"}) {
        EXPECT_TRUE(AnyLineContains(logs, line)) << line;
    }
}

TEST_F(CmdRobotControlTest, MotorsMotionTypeGripperAndVersion)
{
    auto& protocol = static_cast<FakeHardwareProtocol&>(*RobotMasterProbe(*m_Robot).Protocol());
    auto reply = Ask(1, "CMD Enable");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDACK 1");
    // The acknowledgement only says that the command was taken. The protocol is switched when the
    // queued hardware commands run.
    RunCommands();
    EXPECT_TRUE(protocol.m_Enabled);
    Ask(2, "CMD Disable");
    RunCommands();
    EXPECT_FALSE(protocol.m_Enabled);

    reply = Ask(3, "CMD MotionTypeCartTool");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDACK 3");
    EXPECT_EQ(Corvane::Test::RobotMasterProbe::MotionMode(*m_Robot), RobotMaster::ROBOT_CART_TOOL);

    reply = Ask(4, "CMD Gripper 30");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDACK 4");
    // "inf" is a valid spelling of a float, so a plain conversion would let it through.
    reply = Ask(5, "CMD Gripper inf");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDERROR 5 could not parse command");

    for (char const* request : {"CMD Connect", "CMD Disconnect"}) {
        reply = Ask(6, request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->text, "CMDERROR 6 not available");
    }
}

TEST_F(CmdRobotControlTest, PassiveConnectionsAreGatedSilently)
{
    m_Server->SetPassive(true);
    // Drops the lines logged so far, since the checks below are for lines that must be absent.
    TakeLogLines();
    EXPECT_TRUE(Unanswered(3, "CMD Reset"));
    EXPECT_TRUE(Unanswered(3, "CMD Foo"));
    EXPECT_TRUE(Unanswered(3, "CMD DOUT 1 true"));
    EXPECT_FALSE(State().digitalOutputs[1]);
    auto const logs = TakeLogTexts();
    EXPECT_FALSE(AnyLineContains(logs, "CRI-Server: Reset joints"));
    EXPECT_FALSE(AnyLineContains(logs, "Foo"));
    // Open requests are served.
    auto reply = Ask(4, "CMD GSIG 7 true");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDACK 4");
    EXPECT_TRUE(State().globalSignals[7]);

    // The same unknown word is now answered and logged, which shows that the silence before came
    // from the passive role.
    m_Server->SetPassive(false);
    reply = Ask(3, "CMD Foo");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDERROR 3 could not parse command");
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), "CRI-Server: Could not parse robot command 'Foo'!"));
}

TEST_F(CmdRobotControlTest, MessageTypesAndIds)
{
    // A type word that begins with "CMD" is "CMD".
    auto const reply = Ask(1, "CMDX GSIG 8 true");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDACK 1");
    EXPECT_TRUE(State().globalSignals[8]);
    // Sent without waiting for a reply. The request after it on the same connection is answered
    // later, so by the check of signal 9 this one has been read and, its id being no number, not
    // carried out.
    ASSERT_TRUE(m_Client->Send("CRISTART abc CMD GSIG 9 true CRIEND"));
    // An unknown type is answered with the request id.
    auto const unknown = Ask(2, "CONFIGX");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->text, "CMDERROR 2 unknown_command");
    EXPECT_FALSE(State().globalSignals[9]);
    EXPECT_TRUE(
        AnyLineContains(TakeLogTexts(Logging::WARN), "CRI message read but not parsed: CONFIGX: CRISTART 2 CONFIGX CRIEND"));
    // No sub-command: an unknown one.
    auto const empty = Ask(3, "CMD");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "CMDERROR 3 could not parse command");
}

TEST_F(CmdRobotControlTest, SaveConfigNeedsTheProject)
{
    auto reply = Ask(1, "CMD SaveConfig");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDACK 1");
    EXPECT_EQ(m_Shell->saves.load(), 1);
    // A save that wrote nothing is not acknowledged.
    m_Shell->saveFailure = "project file not saved: Could not write temporary file: No space left on device";
    reply = Ask(3, "CMD SaveConfig");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text,
              "CMDERROR 3 project file not saved: Could not write temporary file: No space left on device");
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), "CRI-Server: Configuration not saved: project file not "
                                                       "saved: Could not write temporary file: No space left on "
                                                       "device"));
    // Releases the shell while the connection stays open. The connection must not keep it alive,
    // or the request would still reach it.
    m_Shell.reset();
    reply = Ask(2, "CMD SaveConfig");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDERROR 2 project manager not available");
}

TEST_F(CmdRobotControlTest, ListFilesStaysInsideTheDataDirectory)
{
    std::filesystem::path const data = m_Dir / "Data";
    std::filesystem::create_directories(data / "Programs/sub");
    {
        std::ofstream(data / "Programs/a.xml") << "<Program/>";
    }
    TempDir outside;
    // A link that lies inside the data directory but leads out of it, so comparing the path's text
    // alone would not refuse "out".
    std::filesystem::create_directory_symlink(outside.path(), data / "out");

    auto reply = Ask(12, "CMD ListFiles Programs");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->number, 12);
    // Compared as a set, because the order in which a directory is listed is not fixed.
    std::istringstream words(reply->text);
    std::set<std::string> listed;
    for (std::string word; words >> word;) {
        listed.insert(word);
    }
    EXPECT_EQ(listed, (std::set<std::string>{"INFO", "FileList", "Programs", "Programs/a.xml", "Programs/sub"}));

    // Covers climbing out, an absolute path, the link, a missing directory and a plain file. All
    // get the same reply, so it does not tell a client whether a path outside exists.
    for (std::string const name : {"..", "../..", "/etc", "out", "Programs/../..", "missing", "Programs/a.xml"}) {
        reply = Ask(13, "CMD ListFiles " + name);
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(reply->text, "CMDERROR 13 path does not exist") << name;
    }
    reply = Ask(14, "CMD ListFiles " + std::string(2000, 'p'));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDERROR 14 invalid format");
}

TEST_F(CmdRobotControlTest, AFailingRequestEndsOnlyItsOwnConnectionWithoutReply)
{
    // A protocol whose axis list fails.
    struct FailingProtocol : FakeHardwareProtocol {
        std::shared_ptr<Hardware::AxisModule> GetRobotAxis(unsigned) override
        {
            throw std::out_of_range("axis index out of range");
        }
    };
    RobotMasterProbe(*m_Robot).Protocol() = std::make_unique<FailingProtocol>();
    // Holds on to the first connection and its client, because Start() puts new ones in m_Server
    // and m_Client. Both connections share the robot with the failing protocol.
    auto other = m_Server;
    auto otherClient = std::move(m_Client);
    Start();

    // The change of the modules reads them back for its reply.
    ASSERT_TRUE(m_Client->Request(1, "CONFIG SetDIOModules 32"));
    EXPECT_TRUE(m_Client->WaitClosed());
    EXPECT_FALSE(m_Client->NextReply(100ms));
    m_Server->StopServer();
    auto const errors = TakeLogTexts(Logging::ERROR);
    // The exception is logged twice, first with the type of the message being parsed and then by
    // the connection's reader, which ends the connection.
    EXPECT_TRUE(AnyLineContains(errors,
                         "CRI-Server: Exception while parsing message of type 'SetDIOModules': axis "
                         "index out of range"));
    EXPECT_TRUE(AnyLineContains(errors, "CRIServer read error axis index out of range"));

    // The other connection still serves.
    ASSERT_TRUE(otherClient->Request(2, "CMD GetVersion"));
    auto const reply = otherClient->NextReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "INFO Version Corvane 17");
    // m_Server now refers to the failed connection, so the test stops this one itself.
    other->StopServer();
}

} // namespace
} // namespace Corvane::Test

} // namespace
