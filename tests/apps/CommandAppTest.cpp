/*
 * Drives an app command through reading, starting a call, waiting, finishing and failing. The app
 * has no process behind it: a started call lands in the app's event queue, where the fixture looks
 * at it, and the tests report it done by calling FunctionIsDone themselves. Reading the XML
 * element comes first, since it fills in the function that a step then calls. The command, the app
 * and the manager share the state of a call, so a report or a stop can change the command's run
 * state between two steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/AppDeclarations.h"
#include "apps/AppElements.h"
#include "apps/AppManager.h"
#include "apps/CommandApp.h"
#include "motion/IpoTestHarness.h"
#include "motion/ProgramLoader.h"
#include "motion/StandardElements.h"
#include "programs/CommandTestSupport.h"
#include "programs/ProgramMemory.h"

using namespace Corvane;
using namespace Corvane::Test;
using Programs::CommandApp;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using Parameter = corvaneapp::AppFunction_Parameter;

// An app "Gripper" with a function "Grip" of four typed parameters, one
// without parameters and one with a vector3 parameter; the calls it is handed
// wait in its event queue.
class CommandAppTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_App = MakeApp("Gripper",
                        {Declare("Grip",
                                 {{"Force", Parameter::kDoubleValue},
                                  {"Count", Parameter::kInt64Value},
                                  {"Mode", Parameter::kStringValue},
                                  {"Fast", Parameter::kBoolValue}}),
                         Declare("Open"), Declare("Aim", {{"Target", Parameter::kVector3Value}})});
        // A step throws "is not running" for a stopped app, so the app has to be started before a
        // test steps the command.
        m_App->Start();
        m_Apps.InstallApp(m_App);
        m_Command.m_Memory = &m_Memory;
        // Differs from the -1 of a waiting step, so a step that returns 7 shows that the program
        // goes on.
        m_Command.m_Successor[0] = 7;
        // Drops what the set-up logged; the tests count error lines exactly.
        TakeLogLines();
    }

    // The ids and names of the calls queued for the app, oldest first.
    std::vector<long> Calls() const
    {
        // Looking at the queue does not empty it, and a finished call stays listed: two calls in a
        // row under the id 0 give {0, 0}. An aborted call does leave it.
        std::vector<long> ids;
        for (auto const& event : m_App->QueuedEvents()) {
            ids.push_back(event.function().call_id());
        }
        return ids;
    }
    std::vector<std::string> CallNames() const
    {
        std::vector<std::string> names;
        for (auto const& event : m_App->QueuedEvents()) {
            names.push_back(event.function().name());
        }
        return names;
    }

    void Read(std::string const& xml) { ReadInto(m_Command, xml, true); }
    // One control cycle. The result is -1 while the app works and the successor, 7, once the
    // command lets the program go on.
    int Step() { return m_Command.Interpolate(10, 100.0f, &m_State); }
    // The error texts logged since the last call.
    static std::vector<std::string> Errors() { return TextsOf(TakeLogLines(), Logging::ERROR); }

    // One attribute for each parameter declared for "Grip", its name prefixed with Param_, so that
    // each of the four scalar types is converted once.
    static constexpr char const* GRIP =
        R"(<App Nr="3" App="Gripper" Name="Grip" Param_Force="12.5" Param_Count="4" Param_Mode="soft" Param_Fast="true"/>)";

    // Members are built in this order and destroyed in reverse. m_Command is made from m_Apps and
    // holds the address of m_Memory, so both must stay above it.
    Apps::AppManager m_Apps;
    std::shared_ptr<Apps::App> m_App;
    Programs::ProgramMemory m_Memory;
    DataTypes::RobotState m_State;
    CommandApp m_Command{m_Apps};
};

namespace {

TEST_F(CommandAppTest, ReadsTheCallWithTheDeclaredTypes)
{
    ReadInto(m_Command, GRIP);
    ASSERT_TRUE(m_Command.m_Valid);
    EXPECT_EQ(m_Command.m_AppName, "Gripper");
    ASSERT_TRUE(m_Command.m_Function);
    auto const& call = *m_Command.m_Function;
    EXPECT_EQ(call.name(), "Grip");
    // Reading starts no call, so the id still has its protobuf default of 0.
    EXPECT_EQ(call.call_id(), 0);
    ASSERT_EQ(call.parameters_size(), 4);
    std::vector<std::string> names;
    for (auto const& parameter : call.parameters()) {
        names.push_back(parameter.name());
    }
    EXPECT_THAT(names, ElementsAre("Force", "Count", "Mode", "Fast"));
    // The value case is checked apart from the value, because the getter of a oneof member that is
    // not set returns a default instead of failing: a count stored as a double would read as 0
    // through int64_value().
    EXPECT_EQ(call.parameters(0).value_case(), Parameter::kDoubleValue);
    EXPECT_DOUBLE_EQ(call.parameters(0).double_value(), 12.5);
    EXPECT_EQ(call.parameters(1).value_case(), Parameter::kInt64Value);
    EXPECT_EQ(call.parameters(1).int64_value(), 4);
    EXPECT_EQ(call.parameters(2).value_case(), Parameter::kStringValue);
    EXPECT_EQ(call.parameters(2).string_value(), "soft");
    EXPECT_EQ(call.parameters(3).value_case(), Parameter::kBoolValue);
    EXPECT_TRUE(call.parameters(3).bool_value());
    EXPECT_THAT(TextsOf(TakeLogLines(), Logging::INFO),
                testing::Contains("   Nr. 3: App-Programblock \"Grip\" is valid."));
    EXPECT_EQ(m_Command.ToString(), "CommandApp - App: \"Gripper\", Function \"Grip\" - Pre: -42 - Succ: 7");
}

// These elements are reported through the log only: reading returns normally, writes one error
// line and leaves the command invalid. Empty or unknown names, in the tests below, throw instead.
// A number that does not convert, like "x", counts as a missing one.
TEST_F(CommandAppTest, ElementWithoutNumberNameOrAppIsInvalid)
{
    for (char const* xml : {R"(<App App="Gripper" Name="Open"/>)", R"(<App Nr="x" App="Gripper" Name="Open"/>)",
                            R"(<App Nr="1" Name="Open"/>)", R"(<App Nr="1" App="Gripper"/>)"}) {
        SCOPED_TRACE(xml);
        // A new command for each element, so that m_Valid cannot carry over from the case before.
        CommandApp command(m_Apps);
        ReadInto(command, xml, true);
        EXPECT_FALSE(command.m_Valid);
        auto const errors = Errors();
        ASSERT_EQ(errors.size(), 1U);
        EXPECT_THAT(errors[0], testing::StartsWith("IPO: Could not read app command: "));
    }
}

struct RefusedElement {
    char const* name; // of the test case
    char const* xml;
    char const* error; // what() of the exception
};

class CommandAppRefusedTest : public CommandAppTest, public testing::WithParamInterface<RefusedElement> {};

// The attributes are all there, but what they name cannot be called. Reading throws, and it also
// logs one error and leaves the command invalid.
TEST_P(CommandAppRefusedTest, Throws)
{
    try {
        Read(GetParam().xml);
        // FAIL() returns from the test body, so the checks after the try block run only when an
        // exception was caught.
        FAIL() << "no exception";
    } catch (std::exception const& e) {
        EXPECT_STREQ(e.what(), GetParam().error);
    }
    EXPECT_FALSE(m_Command.m_Valid);
    EXPECT_EQ(Errors().size(), 1U);
}

// The last argument turns the name field into the end of the test's name, as in
// App/CommandAppRefusedTest.Throws/NoApp. GoogleTest needs these names to be unique and made of
// letters, digits and underscores. "gripper" against "Gripper" pins that app names are compared
// with their case.
INSTANTIATE_TEST_SUITE_P(
    App, CommandAppRefusedTest,
    testing::Values(
        RefusedElement{"NoApp", R"(<App Nr="1" App="" Name="Open"/>)", "Could not load app function: no app defined"},
        // With both empty only the app is reported.
        RefusedElement{"NoAppNoFunction", R"(<App Nr="1" App="" Name=""/>)",
                       "Could not load app function: no app defined"},
        RefusedElement{"NoFunction", R"(<App Nr="1" App="Gripper" Name=""/>)",
                       "Could not load app function: no function defined"},
        RefusedElement{"AppNameCaseDiffers", R"(<App Nr="1" App="gripper" Name="Open"/>)",
                       "App \"gripper\" is not installed"},
        RefusedElement{"UnknownFunction", R"(<App Nr="1" App="Gripper" Name="Close"/>)",
                       "App \"Gripper\" has no function named \"Close\""},
        RefusedElement{"MissingParameter",
                       R"(<App Nr="1" App="Gripper" Name="Grip" Param_Force="1" Param_Count="2" Param_Mode="a"/>)",
                       "Parameter \"Fast\" of app \"Gripper\" is missing in program command or has wrong type"}),
    [](testing::TestParamInfo<RefusedElement> const& info) { return std::string(info.param.name); });

// Values that do not convert reach the program with the conversion's own
// error; a number followed by more text is refused as the wrong type.
TEST_F(CommandAppTest, ValueOfTheWrongTypeIsRefused)
{
    struct Case {
        char const* xml;
        char const* error;
    };
    // "hard" has no number at its start, so the text is that of std::stod itself. "1x" and "2.5"
    // begin with a number that fits, 1 and 2, and are refused for the rest. A vector3 parameter is
    // refused even when given three numbers.
    for (
        Case const& c :
        {Case{
             R"(<App Nr="1" App="Gripper" Name="Grip" Param_Force="hard" Param_Count="2" Param_Mode="a" Param_Fast="1"/>)",
             "stod"},
         Case{
             R"(<App Nr="1" App="Gripper" Name="Grip" Param_Force="1" Param_Count="2.5" Param_Mode="a" Param_Fast="1"/>)",
             "Parameter 'Count' has wrong type (expected type : 'int64')."},
         Case{
             R"(<App Nr="1" App="Gripper" Name="Grip" Param_Force="1x" Param_Count="2" Param_Mode="a" Param_Fast="1"/>)",
             "Parameter 'Force' has wrong type (expected type : 'double')."},
         Case{
             R"(<App Nr="1" App="Gripper" Name="Grip" Param_Force="1" Param_Count="2" Param_Mode="a" Param_Fast="yes"/>)",
             "\"yes\" is not convertable to boolean"},
         Case{R"(<App Nr="1" App="Gripper" Name="Aim" Param_Target="1 2 3"/>)",
              "Parameter 'Target' has wrong type (expected type : 'Vector3')."}}) {
        SCOPED_TRACE(c.xml);
        CommandApp command(m_Apps);
        // Both the exception type and the whole text have to match; a text that only contains the
        // expected one would fail.
        EXPECT_THAT([&] { ReadInto(command, c.xml, true); }, testing::ThrowsMessage<std::invalid_argument>(c.error));
        EXPECT_FALSE(command.m_Valid);
    }
}

// READY -> RUNNING -> DONE -> READY, the program variables of the app applied
// when it continues, and the function called again when the program comes
// back to the command, under the id the finished call freed.
TEST_F(CommandAppTest, WaitsForTheAppThenAppliesItsVariablesAndContinues)
{
    Read(GRIP);
    EXPECT_EQ(m_Command.CurrentRunState(), CommandApp::READY);
    // The first step queues the call and already returns -1: starting a call and going on never
    // fall into the same cycle here.
    EXPECT_EQ(Step(), -1);
    EXPECT_EQ(m_Command.CurrentRunState(), CommandApp::RUNNING);
    ASSERT_THAT(CallNames(), ElementsAre("Grip"));
    EXPECT_THAT(Calls(), ElementsAre(0));
    EXPECT_EQ(m_Command.LastCallId(), 0);
    EXPECT_EQ(m_Command.m_Function->call_id(), 0); // the id travels in the event only
    EXPECT_EQ(Step(), -1);                         // waiting, not started again
    EXPECT_EQ(Calls().size(), 1U);

    corvaneapp::ProgramVariable force;
    force.set_name("grippedforce");
    force.set_number(11.0);
    // The variable is handed over before the call is reported done, because the step that sees
    // DONE is the one that moves it from the manager into the program memory.
    m_Apps.SetVariable(force);
    // The report alone moves the command to DONE, without a step in between; what follows from it
    // waits for the next step.
    m_App->FunctionIsDone(0);
    EXPECT_EQ(m_Command.CurrentRunState(), CommandApp::DONE);
    EXPECT_FALSE(m_Memory.HasVariable("grippedforce")); // applied only when the command goes on
    // One step does three things: it applies the variable, returns the successor and goes back to
    // READY, which makes the command ready to be called again.
    EXPECT_EQ(Step(), 7);
    EXPECT_EQ(m_Command.CurrentRunState(), CommandApp::READY);
    EXPECT_DOUBLE_EQ(m_Memory.GetVariable("grippedforce").value, 11.0);

    EXPECT_EQ(Step(), -1);
    EXPECT_THAT(Calls(), ElementsAre(0, 0));
}

// More variables than one cycle applies: the program waits on the command
// until the last of them is in the memory.
TEST_F(CommandAppTest, EveryVariableOfTheAppIsAppliedBeforeTheProgramGoesOn)
{
    Read(GRIP);
    EXPECT_EQ(Step(), -1);
    // Ten more than one update applies, so the first step after the report leaves ten over and the
    // second one finishes them.
    std::size_t const count = Apps::AppManager::MAX_APPLIED_PER_UPDATE + 10;
    for (std::size_t i = 0; i < count; ++i) {
        corvaneapp::ProgramVariable variable;
        // Counting from 1000 keeps the names equally long for up to 9000 variables, so sorting by
        // name and by arrival gives the same order, and the variable checked below is the last one
        // either way.
        variable.set_name("part" + std::to_string(1000 + i));
        variable.set_number(static_cast<double>(i));
        m_Apps.SetVariable(variable);
    }
    m_App->FunctionIsDone(0);
    // The run state stays DONE while variables are left, so the next step carries on applying them
    // instead of calling the function a second time.
    EXPECT_EQ(Step(), Command::RESULT_BUSY);
    EXPECT_EQ(m_Command.CurrentRunState(), CommandApp::DONE);
    EXPECT_FALSE(m_Memory.HasVariable("part" + std::to_string(1000 + count - 1)));
    EXPECT_EQ(Step(), 7);
    EXPECT_EQ(m_Command.CurrentRunState(), CommandApp::READY);
    EXPECT_DOUBLE_EQ(m_Memory.GetVariable("part" + std::to_string(1000 + count - 1)).value,
                     static_cast<double>(count - 1));
}

TEST_F(CommandAppTest, AbortedFunctionStopsTheProgramUntilItIsStartedAgain)
{
    Read(GRIP);
    Step();
    m_App->AbortRunningFunctions();
    EXPECT_THAT(Calls(), testing::IsEmpty()); // the aborted call is not delivered any more
    // Two cycles, because throwing does not clear the abort: each further step throws again until
    // Init() resets the command.
    for (int cycle = 0; cycle < 2; ++cycle) {
        EXPECT_THAT([this] { Step(); },
                    testing::ThrowsMessage<std::runtime_error>(
                        "app \"Gripper\" function \"Grip\" got aborted, check the log for more information"));
    }
    m_Command.Init();
    EXPECT_EQ(Step(), -1);
    // One call and not two, since the abort took the first one out of the queue.
    EXPECT_EQ(Calls().size(), 1U);
}

// The app is looked at in every cycle, before the start and while waiting.
TEST_F(CommandAppTest, AppThatIsGoneOrStoppedEndsTheProgram)
{
    Read(GRIP);
    m_App->Stop();
    // The check comes before the start: the step throws, nothing is queued and the command stays
    // READY, so it can start normally once the app runs again.
    EXPECT_THAT([this] { Step(); }, testing::ThrowsMessage<std::runtime_error>("app \"Gripper\" is not running"));
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(m_Command.CurrentRunState(), CommandApp::READY);

    m_App->Start();
    EXPECT_EQ(Step(), -1);
    // The call is already waiting here, and the missing app is noticed by the next step all the
    // same.
    m_Apps.UninstallApp("Gripper");
    EXPECT_THAT([this] { Step(); }, testing::ThrowsMessage<std::runtime_error>("app \"Gripper\" is not installed"));

    // Stopping the app during a call aborts it.
    m_Apps.InstallApp(m_App);
    // The call started before the uninstall is still open, and stopping the app aborts it
    // directly, with no step needed.
    m_App->Stop();
    EXPECT_EQ(m_Command.CurrentRunState(), CommandApp::ABORTED);
    // Only the type is checked, since a stopped app and an aborted call each end a step with a
    // runtime_error.
    EXPECT_THROW(Step(), std::runtime_error);
}

// A program stopped while the app worked and started again calls anew; the
// late report of the abandoned call must not end the new one, even when the
// new call took the id the abandoned one had.
TEST_F(CommandAppTest, LateReportOfAnAbandonedCallIsIgnored)
{
    Read(GRIP);
    Step();
    m_Command.Init();
    EXPECT_EQ(Step(), -1);
    ASSERT_THAT(Calls(), ElementsAre(0, 1)); // 0 is still in flight

    // Call 0 was given up by Init(), and the command now waits on call 1. The report frees the id
    // 0 but does not touch the run state.
    m_App->FunctionIsDone(0);
    EXPECT_EQ(m_Command.CurrentRunState(), CommandApp::RUNNING);
    EXPECT_EQ(Step(), -1);

    // Gives up call 1 as well. The third call takes the freed id 0, so the queue reads 0, 1, 0,
    // and from now on 1 is the stale id and 0 the live one.
    m_Command.Init();
    Step();
    ASSERT_THAT(Calls(), ElementsAre(0, 1, 0));
    m_App->FunctionIsDone(1); // the abandoned one
    EXPECT_EQ(m_Command.CurrentRunState(), CommandApp::RUNNING);
    m_App->FunctionIsDone(0);
    EXPECT_EQ(Step(), 7);
}

TEST_F(CommandAppTest, ProgramFileWithAppElementsLoadsThroughTheRegistry)
{
    ProgramFiles files;
    files.Write("app.xml", GRIP + std::string(R"(<App Nr="4" App="Gripper" Name="Open"/>)"));
    files.Write("missing.xml", R"(<App Nr="1" App="Welder" Name="Weld"/>)");
    auto registry = Motion::StandardElements();
    // Adds the App element, bound to the fixture's manager, to the standard ones. It has to be in
    // the registry before a program with such an element is loaded.
    Apps::RegisterAppElements(*registry, m_Apps);
    Motion::LoaderSettings settings;
    settings.services.directories.root = files.Root();
    settings.services.elements = registry;
    settings.memory = &m_Memory;

    Motion::LoadOutcome const loaded = Motion::ProgramLoader(settings).Load("app.xml", true);
    ASSERT_TRUE(loaded.Succeeded()) << loaded.failure;
    auto const& commands = loaded.programs.at(0).m_Commands;
    ASSERT_EQ(commands.size(), 2U);
    // The program keeps its commands by base class; the cast gives null if the App element had
    // produced another type.
    auto* first = dynamic_cast<CommandApp*>(commands[0].get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_Function->name(), "Grip");
    // Matches the place of the second command in m_Commands, not its Nr, which is 4.
    EXPECT_EQ(first->m_Successor[0], 1);
    EXPECT_EQ(first->Interpolate(10, 100.0f, &m_State), -1);
    // The call shows up in the fixture's own app, so the loaded command works with the manager
    // that was given at registration.
    EXPECT_THAT(CallNames(), ElementsAre("Grip"));

    Motion::LoadOutcome const refused = Motion::ProgramLoader(settings).Load("missing.xml", true);
    EXPECT_FALSE(refused.Succeeded());
    // The exception of the command's reading does not leave Load(); its text arrives as part of
    // the failure in the outcome.
    EXPECT_THAT(refused.failure, HasSubstr("App \"Welder\" is not installed"));
}

} // namespace

} // namespace
