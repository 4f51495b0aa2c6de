/*
 * Starts the corvane program as a separate process in a temporary copy of the simulation example
 * and talks to it over CRI connections, comparing whole reply lines and the files it writes. The
 * fixture starts the process, collects the greeting and turns each request into one answer string;
 * requests that should stay silent are checked by sending a version query behind them. One test
 * applies a table of changes, keeps the lines read back and uses them as the expected values after
 * bad input and after a restart. The other two cover a project that could not be read and values
 * or clients that must leave the files as they were. A run has to exit before the next one starts
 * on the same directory.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/ControllerProcess.h"
#include "cri/CriTestClient.h"
#include "support/TempDir.h"

// The configuration requests against the real controller in simulation:
// every change is answered, read back, saved into the project (or robot)
// file and read back again after a restart.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

// Turns a missing frame into a visible text, so a comparison with an expected line fails with
// "<nothing>" in the report instead of reading an empty optional.
std::string ConfigProcessText(std::optional<CriTestClient::Frame> const& frame)
{
    return frame ? frame->text : "<nothing>";
}

// Reads the whole file through its stream buffer. A file that cannot be opened yields an empty
// string and no error, so a test that depends on the content has to check for that itself.
std::string ReadFile(std::filesystem::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// GoogleTest builds a new fixture for each test, so each one works on its own copy of the example
// and a file changed by one test is not seen by another.
class ConfigProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing program is
        // reported once here and not as a row of failed connections.
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        // The tests save and even truncate project files, so they run on a copy and leave the
        // example in the source tree as it is.
        std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(),
                              std::filesystem::copy_options::recursive);
    }

    // Starts the controller and connects the first (active) client; the
    // greeting lines it received, up to its role line.
    std::vector<std::string> Start(std::unique_ptr<ControllerProcess>& controller,
                                   std::unique_ptr<CriTestClient>& client, std::string const& outputName)
    {
        // The new process is constructed before the assignment releases the old one. On a restart
        // the caller must therefore have waited for the old process to exit, or two controllers
        // would run in the same directory.
        controller =
            std::make_unique<ControllerProcess>(m_Dir.path(), std::vector<std::string>{"--simulate"}, outputName);
        // Failures here are not fatal because the function returns a value. Callers check the
        // client themselves before they use it.
        EXPECT_TRUE(controller->WaitFor("Simulation: connected")) << controller->Output();
        client = CriTestClient::Connect(controller->CriPort());
        EXPECT_TRUE(client);
        std::vector<std::string> greeting;
        // The role line "CMD Active ..." closes the greeting, so it is the last element on
        // success. Without a client the loop is skipped and the result is empty; a missing frame
        // ends the loop with a recorded failure and the lines so far.
        while (client && (greeting.empty() || greeting.back().rfind("CMD Active ", 0) != 0)) {
            auto const frame =
                client->NextWhere([](CriTestClient::Frame const& f) { return CriTestClient::IsGreeting(f.text); });
            if (!frame) {
                ADD_FAILURE() << "greeting incomplete";
                break;
            }
            greeting.push_back(frame->text);
        }
        return greeting;
    }

    // The answer; camera lines the camera manager pushes on its own (after
    // it applied a camera) are passed over unless the cameras are asked for,
    // and so are the variable changes (the Modbus server's variables appear
    // when it starts).
    static std::string Ask(CriTestClient& client, std::string const& body)
    {
        // The number 7 comes back in acknowledgements and errors, which is why tests expect
        // "CMDACK 7" or "CMDERROR 7 ..." from requests sent through here.
        client.Request(7, body);
        // The decision rests on the request text: "CONFIG GetCameras" contains "Camera" and gets
        // the camera line, while "CMD GetVersion" does not and passes over it.
        bool const cameras = body.find("Camera") != std::string::npos;
        // The first frame that passes the filter counts as the answer; its request number is not
        // compared. A late reply to an earlier request would be taken for this one, so each
        // expected reply has to be read before the next request.
        return ConfigProcessText(client.NextWhere([cameras](CriTestClient::Frame const& f) {
            return f.text.rfind("LOGMSG ", 0) != 0 && f.text.rfind("MESSAGE ", 0) != 0 &&
                f.text.rfind("VARINFO ", 0) != 0 && !CriTestClient::IsPublished(f.text) &&
                (cameras || f.text.rfind("CONFIG Camera ", 0) != 0);
        }));
    }

    // Unanswered: the next reply is the answer to a version query sent after it.
    static bool Unanswered(CriTestClient& client, std::string const& body)
    {
        // If this request did produce a reply, that reply would arrive ahead of the version line
        // and the comparison would fail. Camera lines are the exception: the version query skips
        // them, so a camera request also needs its cameras read back.
        client.Request(8, body);
        return Ask(client, "CMD GetVersion") == "INFO Version Corvane 17";
    }

    std::string ProjectFile() const { return ReadFile(m_Dir / "Data/Projects/EmbeddedCtrl.prj"); }

    // The directory outlives the controllers and clients, because those are locals of the test
    // bodies and are destroyed before the fixture.
    TempDir m_Dir;
};

namespace {

TEST_F(ConfigProcessTest, ChangesAreAnsweredSavedAndReadBackAfterARestart)
{
    // Declared before the client, so that on an early return from a failed assertion the client is
    // destroyed first and the process after it.
    std::unique_ptr<ControllerProcess> controller;
    std::unique_ptr<CriTestClient> client;
    std::vector<std::string> const greeting = Start(controller, client, "first-run.txt");
    ASSERT_TRUE(client);
    // Fatal, because the lines below index the greeting up to element 3.
    ASSERT_EQ(greeting.size(), 4U) << testing::PrintToString(greeting);
    EXPECT_EQ(greeting[0].rfind("MESSAGE Corvane Version V", 0), 0U) << greeting[0];
    EXPECT_EQ(greeting[1], "MESSAGE Configuration: \"SimArm\" Type: \"SimArm6\" Gripper: \"SimGripper.xml\"");
    EXPECT_EQ(greeting[2], "MESSAGE VelocitySetting: \"0\"");
    EXPECT_EQ(greeting[3], "CMD Active true");

    // Set request, its answer (nullptr: none), the Get request and its
    // answer; a text ending in '*' is a prefix of the line.
    struct Change {
        char const* set;
        char const* answer;
        char const* get;
        char const* value;
    };
    // Later checks address these rows by position (0, 5, 6, 8, 9, 11, 12 and 13), so a row
    // inserted in between shifts them all. The order matters too: the cloud names in row 13 are
    // read before row 14 sets the credentials. Some values come back changed: the external axis is
    // sent with -90 and read back with 270, which is -90 + 360, and the PLC interface list stops
    // at "x" and reads -1 from there on.
    Change const changes[] = {
        // Output 0 resets to True, output 33 keeps its state on an error.
        {"CONFIG SetDOutDefaults 1 0 0 8", "CONFIG DOutDefaults 1 0 0 8", "CONFIG GetDOutDefaults",
         "CONFIG DOutDefaults 1 0 0 8"},
        {"CONFIG SetPLCInterface 1 2 x", nullptr, "CONFIG GetPLCInterface",
         "CONFIG PLCInterface 1 2 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1"},
        {"CONFIG SetPLCInterfaceEnabled true True", nullptr, "CONFIG GetPLCInterfaceEnabled",
         "CONFIG PLCInterfaceEnabled False True"},
        {"CONFIG AddPLCTrigger true DIn 3 Program pick.xml", nullptr, "CONFIG GetPLCTriggers",
         "CONFIG PLCTrigger 0 1 True DIn 3 Program pick.xml"},
        {"CONFIG SetInputNames \"Part \\\"A\\\"\" \"Door\"", "CONFIG InputNames \"Part \\\"A\\\"\" \"Door\" \"\" \"\"*",
         "CONFIG GetInputNames", "CONFIG InputNames \"Part \\\"A\\\"\" \"Door\" \"\" \"\"*"},
        {"CONFIG SetGantryLength 1200 800 300", "CONFIG GantryLength 1200.000000 800.000000 300.000000",
         "CONFIG GetGantryLength", "CONFIG GantryLength 1200.000000 800.000000 300.000000"},
        {"CONFIG SetVBox true -800 800 -700 700 -100 1200", "CONFIG VBox True -800 800 -700 700 -100 1200",
         "CONFIG GetVBox", "CONFIG VBox True -800 800 -700 700 -100 1200"},
        {"CONFIG SetReferencingProgram ref.xml true", "CONFIG ReferencingProgram ref.xml true",
         "CONFIG GetReferencingProgram", "CONFIG ReferencingProgram ref.xml true"},
        {"CONFIG SetBrake 5 200 7", "CONFIG Brake 5 200 7", "CONFIG GetBrake", "CONFIG Brake 5 200 7"},
        {"CONFIG SetKinematicLimits -160 160 -80 110 -110 130 -160 160 -110 110 -170 170",
         "CONFIG KinematicLimits -160 160 -80 110 -110 130 -160 160 -110 110 -170 170", "CONFIG GetKinematicLimits",
         "CONFIG KinematicLimits -160 160 -80 110 -110 130 -160 160 -110 110 -170 170"},
        {"CONFIG SetProgramDefaultState 1", "CONFIG ProgramDefaultState 1", "CONFIG GetProgramDefaultState",
         "CONFIG ProgramDefaultState 1"},
        {"CONFIG SetModbus true 0 3", nullptr, "CONFIG GetModbus", "CONFIG Modbus True 0 3"},
        {"CONFIG SetExternalAxis 1 0 na Independent Position 48 1.5 -100 900 200 500 2000 -90 12 1 5",
         "CONFIG Axes A1 16 -170 170 45 A2 32 *", "CONFIG GetExternalAxes2",
         "CONFIG ExternalAxis 1 0 na Independent Position 48 1.5 -100 900 200 500 2000 270 12 1 5"},
        {"CONFIG SetCloudInfo \"Arm 7\" \"ACME\"", nullptr, "CONFIG GetCloud", "CONFIG Cloud False False False *"},
        {"CONFIG SetCloudConnection false \"cell-7\" \"robot-user\" \"s3cr3t-pw\"", nullptr, "CONFIG GetCloud",
         "CONFIG Cloud False True False \"cell-7\" \"Arm 7\" \"ACME\" \"\" \"\""},
        {"CONFIG SetTool none true", "CONFIG Tool none true", "CONFIG GetTool", "CONFIG Tool none true"},
        // The list of module ids ends at the first 0.
        {"CONFIG SetDIOModules 32 0 48", "CONFIG DIOModules 1 MODULE 32 *", "CONFIG GetDIOModules",
         "CONFIG DIOModules 1 MODULE 32 *"},
    };
    // Takes the pattern by value because it cuts off the '*'. "CONFIG DIOModules 1 MODULE 32 *"
    // thus accepts any line that begins with the text before the star, including the space; a
    // pattern without a star must equal the line.
    auto const matches = [](std::string const& line, std::string pattern) {
        if (!pattern.empty() && pattern.back() == '*') {
            pattern.pop_back();
            return line.rfind(pattern, 0) == 0;
        }
        return line == pattern;
    };
    // Holds the complete line read back for each row, at the same index as in the table. Where the
    // table gives only a prefix, later comparisons are still made against the full line.
    std::vector<std::string> values;
    for (Change const& change : changes) {
        SCOPED_TRACE(change.set);
        if (change.answer != nullptr) {
            std::string const answer = Ask(*client, change.set);
            EXPECT_TRUE(matches(answer, change.answer)) << answer;
        } else {
            EXPECT_TRUE(Unanswered(*client, change.set));
        }
        // Reading back is what proves a silent change took effect, since the missing answer alone
        // would look the same as a refusal.
        values.push_back(Ask(*client, change.get));
        EXPECT_TRUE(matches(values.back(), change.value)) << values.back();
    }
    // The table pattern for this row ends in a star, so the names at the end of the line are
    // checked here, together with the credentials that are still unset at this point.
    EXPECT_NE(values[13].find(" \"Arm 7\" \"ACME\" \"\" \"\""), std::string::npos) << values[13];

    {
        SCOPED_TRACE("a tool without its file is refused");
        // A refused tool gives two replies, the error and then the tool still in use. The second
        // has to be read here, or the next request would take it for its answer.
        EXPECT_EQ(Ask(*client, "CONFIG SetTool Grippers\\Vacuum.xml true"), "CONFIGERROR Tool invalid_file");
        EXPECT_EQ(ConfigProcessText(client->NextReply()), "CONFIG Tool none true");
        EXPECT_TRUE(controller->WaitFor("CRI-Server: Tool configuration file 'Grippers/Vacuum.xml' does not exist"));
    }

    {
        SCOPED_TRACE("bad input changes nothing and keeps the connection");
        // The entries cover counts out of range (-1 and 4), requests cut short, too many numbers,
        // text inside or behind a number ("abc", "5x"), 1.5e999, which overflows a double, and
        // 70000, which is above the highest TCP port 65535.
        for (char const* bad : {
                 "CONFIG SetExternalAxis -1 0 na Independent Position 48 1.5 -100 900 200 500 2000 0 12 1 5",
                 "CONFIG SetExternalAxis 4 0 na Independent Position 48 1.5 -100 900 200 500 2000 0 12 1 5",
                 "CONFIG SetExternalAxis -1",
                 "CONFIG SetExternalAxis 1 0 na Independent Position 48 1.5e999 -100 900 200 500 2000 0 12 1 5",
                 "CONFIG SetKinematicLimits 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20",
                 "CONFIG SetKinematicLimits -10 10 abc 20",
                 "CONFIG SetBrake 5x 100 3",
                 "CONFIG SetDOutDefaults 1 2",
                 "CONFIG SetVBox true -1 1 -1 1 zz 1",
                 "CONFIG SetModbus true 70000 3",
                 "CONFIG SetCamera cam1 IFMO2D x 10.0.0.9 50010 1 1 0 0 0 0 0 1 0 1 0",
             }) {
            SCOPED_TRACE(bad);
            EXPECT_TRUE(Unanswered(*client, bad));
        }
        // Refused lengths are answered with the lengths kept.
        EXPECT_EQ(Ask(*client, "CONFIG SetGantryLength 10 nan 10"), values[5]);
        // Table rows in the order of the bad requests above: four for the external axis (12), two
        // for the limits (9), then brake (8), gantry lengths (5), output defaults (0), box (6) and
        // Modbus (11). The camera has no row and is read back separately.
        std::size_t const get[] = {12, 12, 12, 12, 9, 9, 8, 5, 0, 6, 11};
        for (std::size_t const i : get) {
            EXPECT_EQ(Ask(*client, changes[i].get), values[i]) << changes[i].get;
        }
        // A count of 0 shows that the malformed camera request added nothing, which the silence
        // check could not show because it passes over camera lines.
        EXPECT_EQ(Ask(*client, "CONFIG GetCameras"), "CONFIG Camera 0");
        EXPECT_EQ(Ask(*client, "CMD GetVersion"), "INFO Version Corvane 17");
    }

    // The camera manager applies a camera on its own thread and pushes the
    // new camera lines to every client.
    client->Request(7, "CONFIG SetCamera cam1 USB x 0 false");
    // Waits for the pushed line itself, with a longer limit, since it comes whenever the manager's
    // thread is done. The line is kept as the expected value for the query below and for the
    // restart.
    std::string const camera = ConfigProcessText(client->NextStartingWith("CONFIG Camera ", 10s));
    EXPECT_EQ(camera.rfind("CONFIG Camera 1 ", 0), 0U) << camera;
    EXPECT_NE(camera.find("cam1"), std::string::npos) << camera;
    EXPECT_EQ(Ask(*client, "CONFIG GetCameras"), camera);

    EXPECT_EQ(Ask(*client, "CMD SaveConfig"), "CMDACK 7");
    // Read only after the acknowledgement, so the check relies on the file being written before
    // "CMDACK" is sent.
    std::string const project = ProjectFile();
    // Some parts show a conversion on the way to the file: quotes inside a name become &quot;, the
    // angle sent as -90 is stored as 270, and of the module list 32 0 48 only 32 is kept.
    for (char const* part :
         {"Tool=\"\"", "DefaultState=\"1\"", "<DOut Number=\"0\" Name=\"Gripper\" ResetState=\"True\"",
          "EnableNumber=\"1\"", "RequestReferenceNumber=\"2\"", "PlayNumber=\"-1\"", "AutoConnect=\"true\"",
          "Name=\"Part &quot;A&quot;\"", "<ExternalAxis ", "DirectionAngleToY=\"270\"", "xMax=\"1550\"",
          "yMax=\"1150\"", "Program=\"ref.xml\"", "ProgramAfterRefAll=\"true\"", "ClientID=\"cell-7\"",
          "<DIOModule ID=\"32\"/>", "RobotName=\"Arm 7\"", "RobotOwner=\"ACME\"", "GripperButton=\"True\""}) {
        EXPECT_NE(project.find(part), std::string::npos) << part << "\n" << project;
    }
    EXPECT_NE(project.find("<ModbusServer Active=\"True\" Port=\"0\" MaxConnections=\"3\""), std::string::npos)
        << project;
    // The password must not appear in the project file, nor in the process output or the log file
    // checked below. The output may say only that one was given, which also shows that the request
    // carrying it was processed.
    EXPECT_EQ(project.find("s3cr3t-pw"), std::string::npos);

    client.reset();
    controller->Send("exit");
    // Waiting for the exit code has two uses: the output is complete before it is searched, and
    // the directory is free for the second run.
    ASSERT_EQ(controller->WaitForExit(30s), 0) << controller->Output();
    std::string const firstOutput = controller->Output();
    EXPECT_EQ(firstOutput.find("s3cr3t-pw"), std::string::npos);
    EXPECT_NE(firstOutput.find("has password=yes"), std::string::npos);
    EXPECT_EQ(ReadFile(m_Dir / "log01.txt").find("s3cr3t-pw"), std::string::npos);

    {
        SCOPED_TRACE("after the restart");
        std::vector<std::string> const again = Start(controller, client, "second-run.txt");
        ASSERT_TRUE(client);
        ASSERT_EQ(again.size(), 4U) << testing::PrintToString(again);
        // The gripper named in the first greeting is gone, because the tool was set to none and
        // saved before the restart.
        EXPECT_EQ(again[1], "MESSAGE Configuration: \"SimArm\" Type: \"SimArm6\" Gripper: \"\"");
        // Nothing is set again in this run, so equal lines can come only from what the first run
        // saved. The skipped cloud row 13 is covered by row 14, which was read after the
        // credentials were set.
        for (std::size_t i = 0; i < std::size(changes); ++i) {
            // The cloud line was read once before its credentials were set;
            // an arm's robot file keeps no gantry lengths (a gantry's does).
            if (i != 13 && i != 5) {
                EXPECT_EQ(Ask(*client, changes[i].get), values[i]) << changes[i].get;
            }
        }
        // The project's camera is applied by the camera manager's thread.
        auto const limit = std::chrono::steady_clock::now() + 10s;
        // Asks again until the line equals the one from before the restart or ten seconds have
        // passed. The comparison after the loop then reports the last line seen.
        std::string cameraNow;
        while (cameraNow != camera && std::chrono::steady_clock::now() < limit) {
            cameraNow = Ask(*client, "CONFIG GetCameras");
        }
        EXPECT_EQ(cameraNow, camera);
        // No external axis wanted: the axis goes.
        std::string const axes = Ask(*client, "CONFIG SetExternalAxis 0 0");
        // The answer to an axis change is the full list of axes, so the robot's own axes must
        // still be in it while E1 is not.
        EXPECT_EQ(axes.rfind("CONFIG Axes A1 16 ", 0), 0U) << axes;
        EXPECT_EQ(axes.find(" E1 "), std::string::npos) << axes;
        EXPECT_EQ(Ask(*client, "CONFIG GetExternalAxes2"), "CONFIG ExternalAxis 0 0");
    }
}

// Checks that a failed read at start-up blocks saving, so that a project the controller did not
// understand is not overwritten with its defaults.
TEST_F(ConfigProcessTest, SaveConfigWithoutAProjectReadAtStartUpIsRefused)
{
    // A project without its root element: the controller stays in the
    // serious-failure state and never writes the file.
    std::ofstream(m_Dir / "Data/Projects/EmbeddedCtrl.prj", std::ios::trunc) << "<Other/>\n";
    // Created directly and not through Start, because the line to wait for here is the failure
    // message and not the simulation's connection.
    ControllerProcess controller(m_Dir.path(), {"--simulate"}, "broken-project.txt");
    ASSERT_TRUE(controller.WaitFor("6 .prj file not complete")) << controller.Output();
    int port = -1;
    // The port stays negative until the controller has one to report, so it is polled for up to 30
    // seconds before the client connects.
    for (auto const end = std::chrono::steady_clock::now() + 30s; port < 0 && std::chrono::steady_clock::now() < end;) {
        port = controller.CriPort();
    }
    auto client = CriTestClient::Connect(port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->AwaitGreeting(30s));
    EXPECT_EQ(Ask(*client, "CMD SaveConfig"), "CMDERROR 7 project file not read completely at start-up, not saved");
    EXPECT_TRUE(controller.WaitFor("CRI-Server: Configuration not saved: project file not read completely"))
        << controller.Output();
    // The file must hold exactly the text written above, which shows that the refused save did not
    // touch it.
    EXPECT_EQ(ProjectFile(), "<Other/>\n");
}

// Uses two connections to one controller: the first holds the active role, the second is passive.
// Rejected requests are followed by a real save, so a value that was silently accepted would show
// up in the files.
TEST_F(ConfigProcessTest, HostileConfigurationValuesNeverReachTheFilesAndPassiveClientsChangeNothing)
{
    std::unique_ptr<ControllerProcess> controller;
    std::unique_ptr<CriTestClient> active;
    Start(controller, active, "hostile.txt");
    ASSERT_TRUE(active);
    auto passive = CriTestClient::Connect(controller->CriPort());
    ASSERT_TRUE(passive);
    ASSERT_TRUE(passive->AwaitGreeting());
    // Taken before any request as the reference for the comparison after saving. It must not be
    // empty, or two failed reads would compare as equal.
    std::string const robotFile = ReadFile(m_Dir / "Data/Robots/SimArm6/SimArm6.xml");
    ASSERT_FALSE(robotFile.empty());

    // The role a connection has decides first.
    for (char const* change : {"CONFIG SetBrake 5 200 -1", "CONFIG SetGantryLength 10 10 10",
                               "CONFIG SetExternalAxis 0 0", "CONFIG SetCloudInfo \"x\" \"y\""}) {
        SCOPED_TRACE(change);
        EXPECT_TRUE(Unanswered(*passive, change));
    }
    // Values the fields cannot hold, or that would keep the robot from
    // running, from the active client.
    for (char const* hostile : {
             "CONFIG SetKinematicLimits -1e300 1e300 -80 110 -110 130 -160 160 -110 110 -170 170",
             "CONFIG SetKinematicLimits 160 -160",
             "CONFIG SetVBox true -1e300 1e300 -700 700 -100 1200",
             "CONFIG SetVBox true 800 -800 -700 700 -100 1200",
             "CONFIG SetBrake 5 2147483647 -1",
             "CONFIG SetExternalAxis 1 0 na Independent Position 48 0 -1e300 1e300 0 0 0 0 0 0 0",
         }) {
        SCOPED_TRACE(hostile);
        EXPECT_TRUE(Unanswered(*active, hostile));
    }
    // The controller's own CRI port is certain to be taken, which makes the conflict reproducible
    // without opening another socket.
    std::string const modbus = Ask(*active, "CONFIG SetModbus true " + std::to_string(controller->CriPort()) + " 3");
    EXPECT_EQ(modbus, "CONFIGERROR Modbus port_in_use");
    // The refusal drops the whole request: the server stays off, and the connection count of 3
    // sent along with the port is not kept either.
    EXPECT_EQ(Ask(*active, "CONFIG GetModbus"), "CONFIG Modbus False 502 5");
    EXPECT_EQ(Ask(*active, "CMD SaveConfig"), "CMDACK 7");
    // Saving succeeds, yet the robot file must be the same text as before, because no change to
    // limits, brake or box was accepted.
    EXPECT_EQ(ReadFile(m_Dir / "Data/Robots/SimArm6/SimArm6.xml"), robotFile);
    std::string const project = ProjectFile();
    // A number too large for its field would typically be written as "inf", so the text is
    // searched for it as well as for the refused axis and port.
    EXPECT_EQ(project.find("inf"), std::string::npos) << project;
    EXPECT_EQ(project.find("<ExternalAxis"), std::string::npos) << project;
    EXPECT_EQ(project.find("Port=\"" + std::to_string(controller->CriPort()) + "\""), std::string::npos) << project;

    // The controller still starts from its files.
    active.reset();
    // Both clients are closed before the exit command, and the process must end with code 0 before
    // Start runs a second one on the same files.
    passive.reset();
    controller->Send("exit");
    ASSERT_EQ(controller->WaitForExit(30s), 0) << controller->Output();
    Start(controller, active, "hostile-restart.txt");
    ASSERT_TRUE(active);
    // The restart reads the files just saved; a value that kept the robot from running would be
    // reported as a serious failure in this output.
    EXPECT_EQ(controller->Count("Serious Failure"), 0U) << controller->Output();
}

} // namespace
} // namespace Corvane::Test

} // namespace
