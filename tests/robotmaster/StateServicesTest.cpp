/*
 * Checks how the lower layers reach one controller's state through the services handed to them:
 * tools and kinematics, the program interpreter, the program memory and the hardware. Failures go
 * into the process state, which stores the reason and passes it to the message route; the route
 * hands texts to sinks that the tests replace by lists. The fixture wires these owners together
 * over a temporary directory. Further tests take the message route and the project settings alone,
 * including texts sent from the control cycle, which wait in a ring until another thread delivers
 * them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CycleThread.h"
#include "foundation/UserFrame.h"
#include "kinematics/KinematicFactory.h"
#include "kinematics/Tool.h"
#include "motion/IPO.h"
#include "motion/StandardElements.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/UserFrameNotFoundException.h"
#include "robotmaster/HardwareStateServices.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/PendantMessageQueue.h"
#include "robotmaster/ProcessState.h"
#include "robotmaster/ProjectSettings.h"
#include "robotmaster/StateServices.h"
#include "robotmaster/SystemCounters.h"
#include "robotmaster/UserFrameStore.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using ::testing::Contains;

namespace {

// The services made by StateServices, used by the lower layers' own classes,
// reach the owners handed in: the process state, the message route and the
// counters of one controller.
class StateServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_Root / "Data" / "Programs");
        std::filesystem::create_directories(m_Root / "Data" / "Tools");
        // The sinks stand in for the connected clients and the display: they append to the two
        // lists, so a test can compare texts and their order.
        m_Messages.SetClientSink([this](std::string const& text) { m_Sent.push_back(text); });
        m_Messages.SetDisplaySink([this](std::string const& text) { m_Shown.push_back(text); });
        // Throws away log lines left by earlier tests, since some tests here expect an exact
        // number of lines or none.
        Corvane::Test::TakeLogLines();
    }

    // Wraps the body in the XML declaration and the Program element, so a test writes only the
    // header and the commands. The stream is a temporary that closes at the end of the statement,
    // so the file is complete before a load reads it.
    void WriteProgram(std::string const& name, std::string const& body) const
    {
        std::ofstream(m_Root / "Data" / "Programs" / name) << "<?xml version=\"1.0\"?>\n<Program>\n"
                                                           << body << "\n</Program>\n";
    }

    // Declaration order matters: the directory exists before the counters and the services take
    // its path, and the process state and the services are built from owners above them.
    // Destruction runs the other way, so the services go before the owners they use and the
    // directory goes last.
    Corvane::Test::TempDir m_Root;
    std::vector<std::string> m_Sent;
    std::vector<std::string> m_Shown;
    OperatorMessageRoute m_Messages;
    ProcessState m_Process{m_Messages};
    SystemCounters m_Counters{m_Root.path()};
    UserFrameStore m_Frames;
    StateServices m_Services{m_Root.path(), m_Process, m_Messages, m_Counters, m_Frames};
};

namespace {

// Uses a real tool and the real factory, so the whole way is covered: a failure inside the
// kinematics sets the reason and the mode and sends one text to the clients.
TEST_F(StateServicesTest, KinematicFailuresBecomeTheSeriousFailure)
{
    Tool tool;
    // Given before Init, which finds the tool directory and reports its failure through these
    // services.
    tool.services = m_Services.Kinematic();
    EXPECT_EQ(tool.services.directories.Tools(), m_Root / "Data" / "Tools");
    tool.Init("NoSuchTool");
    EXPECT_EQ(m_Process.SeriousFailReason(), "41 Tool Ini file not found");
    EXPECT_EQ(m_Process.Mode(), OperationMode::SeriousFailure);
    EXPECT_EQ(m_Sent, std::vector<std::string>{"Serious Failure 41 Tool Ini file not found"});

    // An unknown type yields a null pointer instead of an exception, and its reason replaces the
    // tool's. The mode is not checked again, as the first failure has already set it.
    EXPECT_EQ(Kinematic::KinematicFactory::Create("NoSuchType", m_Services.Kinematic()), nullptr);
    EXPECT_EQ(m_Process.SeriousFailReason(), "10 robot type unknown");
}

// Follows one interpreter through its services: who the robot is, which programs it accepts, where
// its messages go and which counter a start raises.
TEST_F(StateServicesTest, InterpreterReadsTheRootAndTalksToTheState)
{
    ProjectSettings settings;
    settings.robotName = "R1";
    // Stored with its two leading folders on purpose: the programs below name the type as plain
    // "Arm", so the header check works only if the interpreter gets the shown name.
    settings.robotType = "MyRobots/User/Arm";
    settings.robotGripper = "Grip";

    std::shared_ptr<Programs::ElementRegistry const> const elements = Motion::StandardElements();
    Programs::IPO ipo(Programs::IPO::IPO_MAIN);
    ipo.SetServices(m_Services.Ipo(
        elements,
        [&settings] {
            // Built from the settings at each call, not once when the services are made. The
            // lambda holds a reference, so the settings have to outlive the interpreter; declared
            // before it, they are destroyed after it.
            return Motion::RobotIdentity{settings.robotName, settings.ShownType(), settings.ShownGripper()};
        },
        [] { return Motion::PathSettings{true, 8}; }));
    Motion::IpoServices const& services = ipo.Services();
    Motion::RobotIdentity const identity = services.Identity();
    EXPECT_EQ(identity.name, "R1");
    EXPECT_EQ(identity.type, "Arm"); // without the "MyRobots/<user>" folders
    EXPECT_EQ(identity.gripper, "Grip");
    EXPECT_TRUE(services.Path().optimize);
    EXPECT_EQ(services.Path().slicingMs, 8);

    // A program below the state's root, its header checked against the
    // state's robot; the messages go to the clients and the display.
    WriteProgram("main.xml", R"(<Header RobotName="R1" RobotType="Arm" GripperType="Grip"/>
        <Comment Nr="0" Descr="c"/>)");
    // Names another robot and leaves out type and gripper, so the robot name alone is enough to
    // have it refused.
    WriteProgram("other.xml", R"(<Header RobotName="R2"/><Comment Nr="0" Descr="c"/>)");
    // A header for another robot refuses the program: the synchronous load
    // answers with that failure.
    EXPECT_EQ(ipo.LoadProgramSynchronous("other.xml", true), Motion::IpoResult::LoadFailed);
    EXPECT_THAT(m_Sent, Contains("Error: prog for different robot"));
    // Robot, type and gripper of this header all match the identity, and the refused load before
    // it does not stand in the way of this one.
    EXPECT_EQ(ipo.LoadProgramSynchronous("main.xml", true), Motion::IpoResult::Ok);
    EXPECT_THAT(m_Sent, Contains("Program loaded: main.xml"));
    EXPECT_THAT(m_Shown, Contains("Program loaded: main.xml"));

    // Read before the start and compared as a difference, so the test does not depend on the
    // counter's first value.
    int const starts = m_Counters.GetSystemVar(SystemCounters::ProgramStarts);
    ipo.Start();
    EXPECT_EQ(m_Counters.GetSystemVar(SystemCounters::ProgramStarts), starts + 1);
    ipo.Stop(Programs::IPO::USER, "");

    // The interpreter loads with the registry handed in; without one, with
    // the standard elements.
    EXPECT_EQ(services.Elements(), elements);
    // Without a registry and with an empty identity callback only the elements may be asked for
    // here. The shared pointer keeps the registry alive after the temporary services are gone.
    std::shared_ptr<Programs::ElementRegistry const> const standard = m_Services.Ipo(nullptr, {}).Elements();
    ASSERT_NE(standard, nullptr);
    EXPECT_NE(standard->Find("Linear"), nullptr);
    // The standard set knows "Linear" but not "App", so a program that uses "App" needs a registry
    // handed in.
    EXPECT_EQ(standard->Find("App"), nullptr);
}

// Looks frames up by name through two ways, the frame service itself and the one inside the
// interpreter's services; both must see what the store holds.
TEST_F(StateServicesTest, UserFramesComeFromTheFrameStore)
{
    // The store gets its directory before a frame is defined, and reads from the same place again
    // at the end of the test.
    m_Frames.Open(m_Root / "Data");
    DataTypes::UserFrame const table({100, 0, 0}, {100, 1, 0}, {99, 0, 0});
    m_Frames.DefineUserFrame("Table", table);

    auto const frames = m_Services.UserFrames();
    // Defined as "Table", found as "TABLE" and as "table": upper and lower case make no
    // difference. The matrices are compared with a small tolerance, as they hold floating-point
    // values.
    EXPECT_TRUE(frames->Find("TABLE").GetMatrixUserToBase().Equals(table.GetMatrixUserToBase(), 1e-6f));
    // An unknown name throws instead of answering with some default frame, so a motion cannot
    // quietly run in the wrong one.
    EXPECT_THROW(frames->Find("Shelf"), UserFrameNotFoundException);
    EXPECT_TRUE(m_Services.Ipo(nullptr, {}).userFrames->Find("table").GetMatrixUserToBase().Equals(table.GetMatrixUserToBase(),
                                                                                            1e-6f));

    // Their changes are counted: a frame taught again, deleted or read from
    // the file; choosing the active frame changes none.
    auto const changes = [&] { return frames->Changes(); };
    // The tests only ask that the count grows, not by how much. Code that keeps a frame it has
    // looked up can compare counts to learn whether it has to look again.
    std::uint64_t count = changes();
    m_Frames.DefineUserFrame("table", DataTypes::UserFrame({0, 0, 0}, {0, 1, 0}, {-1, 0, 0}));
    EXPECT_GT(changes(), count);
    count = changes();
    // Choosing a frame alters which one is active but no frame's contents, so a count that grew
    // here would make users look frames up again for nothing.
    m_Frames.SetActiveFrame("table");
    EXPECT_EQ(changes(), count);
    m_Frames.DeleteUserFrame("table");
    EXPECT_GT(changes(), count);
    count = changes();
    m_Frames.ReadFromStorage();
    EXPECT_GT(changes(), count);
}

// Covers both directions: a count set in the counters is read as a program variable, and a
// variable written by a program arrives in the counters.
TEST_F(StateServicesTest, PartsCountersAreTheStatesCounters)
{
    // The flag picks the counter: false is the bad parts, read below as "#parts-bad", and true the
    // good ones.
    m_Counters.SetPartsCount(false, 3);
    Programs::ProgramMemory memory;
    memory.SetPartsCounters(m_Services.PartsCounters());
    memory.Initialize(nullptr, nullptr);
    EXPECT_EQ(memory.GetVariable("#parts-bad").value, 3.0);

    // Variables hold floating-point numbers while the counters hold whole ones: the 7.0 stored
    // here is read back as 7.
    memory.SetVariable(Programs::MemoryPosition("#parts-good", 7.0, true), Programs::STORE_NUMBER);
    EXPECT_EQ(m_Counters.PartsCount(true), 7);
}

// Setting a reason alone replaces the one before, sends each to the clients and neither logs nor
// touches the mode. Entering the failure mode takes one of the other calls, tested below.
TEST_F(StateServicesTest, ReasonIsStoredAndSentWithoutChangingTheMode)
{
    m_Process.SetSeriousFailReason("41 Tool Ini file not found");
    m_Process.SetSeriousFailReason("52 Robot Ini file not valid");

    EXPECT_EQ(m_Process.SeriousFailReason(), "52 Robot Ini file not valid");
    EXPECT_EQ(m_Sent, (std::vector<std::string>{"Serious Failure 41 Tool Ini file not found",
                                                 "Serious Failure 52 Robot Ini file not valid"}));
    EXPECT_EQ(m_Process.Mode(), OperationMode::Normal);
    EXPECT_TRUE(Corvane::Test::TakeLogLines().empty());

    // An empty reason clears it and sends nothing.
    m_Sent.clear();
    // The list was emptied just before, so any text found in it would come from this call.
    m_Process.SetSeriousFailReason("");
    EXPECT_EQ(m_Process.SeriousFailReason(), "");
    EXPECT_TRUE(m_Sent.empty());
}

// A failure can occur before a client sink exists, so this route gets none: the text has nowhere
// to go, but the reason and the mode must still be set.
TEST_F(StateServicesTest, WithoutAClientSinkTheReasonIsStillStored)
{
    OperatorMessageRoute silent;
    ProcessState process(silent);
    process.EnterSeriousFailure("4 project file not found");
    EXPECT_EQ(process.SeriousFailReason(), "4 project file not found");
    EXPECT_EQ(process.Mode(), OperationMode::SeriousFailure);
}

// This call does three things at once: it sets the mode, stores and sends the reason, and writes
// one line at the FATAL level. The logged text is compared letter by letter, so its spelling in
// the code and here must stay the same.
TEST_F(StateServicesTest, OpModeSeriousFailLogsSetsModeAndSends)
{
    m_Process.SetOpModeSeriousFail("51 Robot Ini not found");

    EXPECT_EQ(m_Process.Mode(), OperationMode::SeriousFailure);
    EXPECT_EQ(m_Process.SeriousFailReason(), "51 Robot Ini not found");
    EXPECT_EQ(m_Sent, std::vector<std::string>{"Serious Failure 51 Robot Ini not found"});
    auto const lines = Corvane::Test::TakeLogLines();
    // Stops the test when the number of lines is wrong, since the checks below read the first
    // element.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].first, Logging::FATAL);
    EXPECT_EQ(lines[0].second, "Serious failure occured: 51 Robot Ini not found");
}

// The mode changes only from the mode the caller expects; a failed switch
// tells what the mode was.
TEST_F(StateServicesTest, ModeSwitchesOnlyFromTheExpectedMode)
{
    OperationMode found = OperationMode::Normal;
    EXPECT_TRUE(m_Process.SwitchMode(OperationMode::Normal, OperationMode::CanBridge, &found));
    EXPECT_EQ(m_Process.Mode(), OperationMode::CanBridge);
    // Plays the part of a failure that comes in after the caller last looked at the mode. The
    // switch below still expects CanBridge, so it must be refused; a plain assignment back to
    // Normal would wipe out the failure.
    m_Process.SetMode(OperationMode::SeriousFailure);
    EXPECT_FALSE(m_Process.SwitchMode(OperationMode::CanBridge, OperationMode::Normal, &found));
    EXPECT_EQ(found, OperationMode::SeriousFailure);
    EXPECT_EQ(m_Process.Mode(), OperationMode::SeriousFailure);
}

// Operator messages take their routes: the clients get both kinds, the
// pendant's queue only the display ones and the program file names; without
// a sink installed a message is dropped, not a fault.
TEST(OperatorMessageRouteTest, MessagesTakeTheirRoutes)
{
    OperatorMessageRoute route;
    std::vector<std::string> sent;
    // Sent before the sinks are installed and missing from the list below: a dropped text is not
    // kept for a sink that comes later.
    route.ToClients("nobody yet");
    route.DisplayFilename("Lost.xml");
    route.SetClientSink([&sent](std::string const& text) { sent.push_back(text); });
    route.ToClients("clients only");
    // With only the client sink installed the text still reaches the clients, and its display half
    // is lost: the pendant's first text below is the later one.
    route.ToDisplayAndClients("no pendant yet");
    PendantMessageQueue pendant;
    route.SetDisplaySink([&pendant](std::string const& text) { pendant.Push(text); });
    route.SetFilenameSink([&pendant](std::string const& name) { pendant.SetFilename(name); });
    route.ToDisplayAndClients("clients and display");
    route.DisplayFilename("Pick.xml");

    EXPECT_EQ(sent, (std::vector<std::string>{"clients only", "no pendant yet", "clients and display"}));
    std::string out;
    // The time is handed to the queue as a value, so the test moves it on by seconds without
    // waiting.
    auto later = std::chrono::steady_clock::time_point{} + std::chrono::hours(2);
    ASSERT_TRUE(pendant.Take(&out, later));
    EXPECT_EQ(out, "clients and display");
    ASSERT_TRUE(pendant.Take(&out, later + std::chrono::seconds(1))); // handed out a last time
    EXPECT_FALSE(pendant.Take(&out, later + std::chrono::seconds(2)));
    // The file name is fetched by a call of its own and is still there after the texts have run
    // out.
    ASSERT_TRUE(pendant.TakeFilename(&out));
    EXPECT_EQ(out, "Pick.xml");
}

// Texts the control cycle sends reach the sinks only when the main loop's
// pass hands them on, in the order sent, each with its own route, exactly as
// sent (one longer than a slot keeps in place too). When every slot waits, a
// further text is dropped, counted and logged; texts of other threads go to
// the sinks at once meanwhile.
TEST(OperatorMessageRouteTest, TheCyclesTextsWaitForThePassAndAFullRingDropsAndReports)
{
    OperatorMessageRoute route;
    std::vector<std::string> sent;
    std::vector<std::string> shown;
    route.SetClientSink([&sent](std::string const& text) { sent.push_back(text); });
    route.SetDisplaySink([&shown](std::string const& text) { shown.push_back(text); });
    // Longer than a slot's room by 40 characters, to show that such a text is neither cut off nor
    // moved out of its place between two short ones.
    std::string const longText(OperatorMessageRoute::CYCLE_TEXT_ROOM + 40, 'x');
    Corvane::Test::TakeLogLines();

    // Runs the sends on a thread of its own that is marked as the control cycle between Enter and
    // Leave; this mark, not the call, makes the route hold a text back. The join guarantees that
    // all texts are in the ring before the test looks at the lists.
    auto const onCycle = [&route](std::function<void()> const& send) {
        std::thread cycle([&send] {
            Foundation::CycleThread::Enter();
            send();
            Foundation::CycleThread::Leave();
        });
        cycle.join();
    };
    onCycle([&] {
        route.ToDisplayAndClients("Program done, restarting");
        route.ToClients(longText);
        route.ToDisplayAndClients("Stopping Program");
    });
    // Sent from the test's own thread while three texts of the cycle wait, so it overtakes them
    // and is the first in the list.
    route.ToClients("from a client");
    EXPECT_EQ(sent, std::vector<std::string>{"from a client"});
    EXPECT_TRUE(shown.empty());
    // One pass empties the ring. The long text went to the clients only, so the clients get three
    // more texts and the display two.
    route.DeliverCycleMessages();
    EXPECT_EQ(sent,
              (std::vector<std::string>{"from a client", "Program done, restarting", longText, "Stopping Program"}));
    EXPECT_EQ(shown, (std::vector<std::string>{"Program done, restarting", "Stopping Program"}));

    sent.clear();
    std::size_t const extra = 3;
    onCycle([&] {
        // The ring is empty at this point, so exactly CYCLE_SLOTS texts fit and the last 3 find no
        // slot. The newest are the ones lost: what waits is not overwritten, so delivery begins
        // with "text 0" and ends with the number CYCLE_SLOTS - 1.
        for (std::size_t i = 0; i < OperatorMessageRoute::CYCLE_SLOTS + extra; ++i) {
            route.ToClients("text " + std::to_string(i));
        }
    });
    EXPECT_EQ(route.DroppedCycleMessages(), extra);
    route.DeliverCycleMessages();
    ASSERT_EQ(sent.size(), OperatorMessageRoute::CYCLE_SLOTS);
    EXPECT_EQ(sent.front(), "text 0");
    EXPECT_EQ(sent.back(), "text " + std::to_string(OperatorMessageRoute::CYCLE_SLOTS - 1));
    // Taking the warnings also removes them from the log, so the check at the end sees only what
    // was logged after this point.
    std::vector<std::string> const warnings = Corvane::Test::TakeLogTexts(Logging::WARN);
    EXPECT_THAT(warnings, Contains(testing::HasSubstr("3 of the control cycle dropped")));
    // Reported once; the slots are free again.
    route.DeliverCycleMessages();
    // One more text after the overflow shows that the delivered slots can be used again and that
    // the old drops are not reported a second time.
    onCycle([&] { route.ToClients("after the drops"); });
    route.DeliverCycleMessages();
    EXPECT_EQ(sent.back(), "after the drops");
    EXPECT_FALSE(Corvane::Test::AnyLineContains(Corvane::Test::TakeLogTexts(Logging::WARN), "dropped"));
}

// "MyRobots/Custom/Gripper1" becomes "Gripper1", while "Arm/Six" stays whole: folders are removed
// only below MyRobots, not from every name with a slash.
TEST(ProjectSettingsTest, NamesUnderMyRobotsLoseTheirFirstTwoFolders)
{
    ProjectSettings settings;
    settings.robotGripper = "MyRobots/Custom/Gripper1";
    settings.robotType = "Arm/Six";
    EXPECT_EQ(settings.ShownGripper(), "Gripper1");
    EXPECT_EQ(settings.ShownType(), "Arm/Six");
}

// Checks the services for the hardware layer in both directions: it reads the mode as a plain
// number and the reference sequence, and it reports a failure back into the state.
TEST_F(StateServicesTest, HardwareServicesUseTheProcessState)
{
    std::array<int, 9> sequence = {1, 2, 3, -1, -1, -1, -1, -1, 0};
    // The services want a shared pointer, but the fixture owns the process state as a member. The
    // empty deleter keeps the last pointer from deleting an object that was not made with new.
    auto const process = std::shared_ptr<ProcessState>(&m_Process, [](ProcessState*) {});
    Hardware::HardwareServices const services = HardwareStateServices(process, [&sequence] { return sequence; });
    m_Process.SetMode(OperationMode::CanBridge);
    EXPECT_EQ(services.OperationModeNow(), 2);
    EXPECT_EQ(services.ReferenceSequence(), sequence);
    // Changed after the services were made: the next read has to show the 4, so the sequence is
    // asked for at each call and not stored once.
    sequence[0] = 4;
    EXPECT_EQ(services.ReferenceSequence()[0], 4);

    // Takes the same way as a failure from the kinematics: mode, reason and one text to the
    // clients, with the number and wording passed on unchanged.
    services.ReportSeriousFailure("61 DEDEVAD2 module id out of range");
    EXPECT_EQ(m_Process.Mode(), OperationMode::SeriousFailure);
    EXPECT_EQ(m_Process.SeriousFailReason(), "61 DEDEVAD2 module id out of range");
    EXPECT_EQ(m_Sent, std::vector<std::string>{"Serious Failure 61 DEDEVAD2 module id out of range"});
}

} // namespace

} // namespace
