/*
 * Runs the set-up commands against real axes, triggers, kinematic copy and view publisher, with a
 * fake protocol and a counting cycle around them. The first test is one long script on a single
 * set of parts: each step checks the answer, the views made, the runs on the cycle and the state
 * left for the next step. The other two start afresh, one for digital I/O modules with a working,
 * a refusing and a missing protocol, one for joint limits set from the cycle itself. Counters in
 * the view source and in the cycle double tell a change that was published from one that was
 * refused or changed nothing.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeHardwareProtocol.h"
#include "kinematics/RobotKinematicCartesian1Axis.h"
#include "robotmaster/CycleAccessDouble.h"
#include "robotmaster/ExternalAxes.h"
#include "robotmaster/KinematicCopy.h"
#include "robotmaster/PLCTriggerMailbox.h"
#include "robotmaster/RobotConfig.h"
#include "robotmaster/RobotFileSettings.h"
#include "robotmaster/SetupCommands.h"
#include "robotmaster/ViewPublisher.h"
#include "support/LogCapture.h"

// The set-up commands over parts of their own: a host that keeps the
// configuration and the robot file, a cycle that counts what it ran, and a
// view source that counts the views and notes what each was made from.

namespace Corvane::Test {
namespace {

// Applies each edit before the call returns, so a view made afterwards already contains it. The
// configuration and the robot file are edited by separate calls, which is why a view could in
// principle fall between the two.
class Host final : public SetupCommands::Host {
public:
    void ChangeConfig(void (*edit)(void*, RobotConfig&), void* argument) override { edit(argument, config); }
    void ChangeRobotFile(void (*edit)(void*, RobotFileSettings&), void* argument) override
    {
        edit(argument, robotFile);
    }

    RobotConfig config;
    RobotFileSettings robotFile;
};

// Each view notes the configuration and the robot file's brake as the host
// kept them when it was made.
class Source final : public ViewPublisher::Source {
public:
    explicit Source(Host const& host) : m_Host(host) {}
    void FillView(ConfigurationSnapshot& snapshot) override
    {
        // The snapshot takes a copy of the configuration, so a view keeps its values when the host
        // changes later. The robot file's brake is noted beside it at the same moment, so the two
        // can be compared.
        ++views;
        snapshot.config = m_Host.config;
        robotFileBrakeDOut = m_Host.robotFile.brakeDOut;
    }
    // Counts the call and leaves the records, figures and texts as they came.
    void RefreshLive(LiveView::Records&, LiveView::Figures&, ViewPublisher::ErrorTexts&) override { ++lives; }

    int views = 0;
    int lives = 0;
    // Starts at -1, a value none of the brake steps expects here, so a view that was never made
    // cannot pass for one showing output 3 or 5.
    int robotFileBrakeDOut = -1;

private:
    Host const& m_Host;
};

// The members build on each other in the order they are declared: the model and the cycle come
// before the copy, the host before the source, the source before the publisher, and the commands
// come last because they use nearly all of them. Moving a member up can hand an unbuilt object to
// another.
struct SetupParts {
    // Takes the clients' copy of the model up front, so a later clone that comes from the cycle
    // shows that a command made this copy stale.
    SetupParts() { copy.Take(); }

    // The same object the unique_ptr below owns, kept as a raw pointer so a test can set refusals
    // on the fake. It must come first, since the unique_ptr is initialised from it, and it dangles
    // once the protocol is reset.
    FakeHardwareProtocol* fake = new FakeHardwareProtocol;
    std::unique_ptr<Hardware::HardwareProtocol> protocol{fake};
    std::unique_ptr<Kinematic::RobotKinematic> model = std::make_unique<Kinematic::RobotKinematicCartesian1Axis>();
    ExternalAxes axes;
    CycleAccessDouble cycle;
    KinematicCopy copy{model, cycle};
    // The same 2 goes to the commands as maxTriggers below; the table's third trigger relies on it
    // to be refused.
    PLCTriggerMailbox triggers{2};
    SetupCommands::DOutTargets reset{};
    SetupCommands::DOutTargets error{};
    Host host;
    Source source{host};
    ViewPublisher views{source};
    // The commands work with the owning pointer itself and not with the protocol behind it, so a
    // test that resets the pointer later is seen by them as a robot without a protocol.
    SetupCommands setup{{.protocol = protocol,
                         .model = model,
                         .externalAxes = axes,
                         .kinematicCopy = copy,
                         .triggers = triggers,
                         .dOutReset = reset,
                         .dOutError = error,
                         .views = views,
                         .cycle = cycle,
                         .maxTriggers = 2},
                        host};
};

// Numbers count from 0: 0 is E1, 1 is E2, and 3 is the E4 that the commands refuse as out of
// range. Fields not set here keep their defaults, so two calls with the same arguments describe
// the same axis.
Hardware::ExternalAxis Axis(int number, float velMax)
{
    Hardware::ExternalAxis axis;
    axis.Number = number;
    axis.VelMax = velMax;
    return axis;
}

// Each command after the one before it: its answer, the views it published
// (one for a change made, none for a refusal or a change that changes
// nothing), what it ran on the cycle and what it left behind. A view is made
// once the whole change is in: the brake shows in the configuration and the
// robot file alike.
TEST(SetupCommandsTest, EachCommandPublishesOneViewOfTheWholeChangeOrNone)
{
    using Trigger = PLCTrigger::PLCInterfaceTrigger;
    // One set of parts serves the whole table, so the order of the cases matters: a refused case
    // checks for values an earlier one left. Inserting, moving or removing a case can change what
    // the later ones should find.
    SetupParts parts;
    SetupCommands& setup = parts.setup;
    PLCInterface::Channels plc;
    plc.active = true;
    plc.play = 5;
    // The same trigger is added twice and counts as two, so the limit of 2 is reached without a
    // second definition.
    Trigger const trigger(true, Trigger::DIn, 3, Trigger::Program, "pick.xml");
    Kinematic::LimitArray limits{};
    limits.fill({-10.0F, 10.0F});
    VirtualBox const box{true, {-10.0F, -20.0F, 0.0F}, {10.0F, 20.0F, 30.0F}};
    struct Case {
        char const* name;
        // Both functions capture the parts by reference and read them when called, not when the
        // table is built. The two counts between them are what this one case adds, not running
        // totals.
        std::function<CommandResult()> run;
        CommandResult result;
        int views;
        int cycleRuns;
        std::function<bool()> leaves;
    };
    std::vector<Case> const cases = {
        {"brake", [&] { return setup.SetBrakeConfig(3, 300, 4); }, CommandResult::Done(), 1, 0,
         [&] {
             // Output 3 in the view's configuration and in the robot file's brake noted with it
             // shows that both edits came before the view. Made between them, the view would have
             // noted one of the two with its old value, such as the robot file's -1.
             return parts.views.View()->config.brakeDOut == 3 && parts.source.robotFileBrakeDOut == 3 &&
                 parts.host.robotFile.brakeDelayMS == 300 && parts.host.robotFile.eStopDIn == 4;
         }},
        {"brake without a delay keeps the delay", [&] { return setup.SetBrakeConfig(5, std::nullopt, -1); },
         CommandResult::Done(), 1, 0,
         [&] {
             // The 300 ms come from the case before: an absent delay leaves them in both places,
             // while the output changes to 5. An emergency stop input of -1 is accepted and
             // stored, as -1 lies inside the allowed channel range.
             return parts.host.config.brakeDelayMS == 300 && parts.host.robotFile.brakeDelayMS == 300 &&
                 parts.source.robotFileBrakeDOut == 5 && parts.host.config.eStopDIn == -1;
         }},
        {"brake channel 64", [&] { return setup.SetBrakeConfig(64, 100, -1); },
         CommandResult::InvalidParams("channel outside -1 to 63"), 0, 0,
         [&] { return parts.host.config.brakeDOut == 5 && parts.host.robotFile.brakeDelayMS == 300; }},
        {"negative brake delay", [&] { return setup.SetBrakeConfig(1, -1, -1); },
         CommandResult::InvalidParams("negative brake delay"), 0, 0,
         [&] { return parts.host.robotFile.brakeDOut == 5; }},
        {"PLC channels", [&] { return setup.SetPLCChannels(plc); }, CommandResult::Done(), 1, 0,
         [&] { return parts.views.View()->config.plc.play == 5 && parts.host.config.brakeDOut == 5; }},
        {"gantry", [&] { return setup.SetVariableJoints(1000, 800, 300); }, CommandResult::Done(), 1, 0,
         [&] {
             return parts.host.robotFile.variableJointLengths == (std::array<double, 3>{1000, 800, 300});
         }},
        {"gantry length no number", [&] { return setup.SetVariableJoints(1, NAN, 1); },
         CommandResult::InvalidParams("a length is negative or not a number"), 0, 0,
         [&] { return parts.host.robotFile.variableJointLengths[0] == 1000; }},
        {"trigger", [&] { return setup.AddPLCTrigger(trigger); }, CommandResult::Done(), 1, 0,
         [&] { return parts.triggers.Triggers().size() == 1; }},
        {"last trigger", [&] { return setup.AddPLCTrigger(trigger); }, CommandResult::Done(), 1, 0,
         [&] { return parts.triggers.Triggers().size() == 2; }},
        {"trigger beyond the last", [&] { return setup.AddPLCTrigger(trigger); },
         CommandResult::Refused("no more than 2 PLC triggers"), 0, 0,
         [&] { return parts.triggers.Triggers().size() == 2; }},
        {"clear triggers", [&] { return setup.ClearPLCTriggers(); }, CommandResult::Done(), 1, 0,
         [&] { return parts.triggers.Triggers().empty(); }},
        {"output 5 on a reset",
         [&] {
             return setup.SetDOutTargets(Commands::SetDOutTargets::Channel(5, DOutTargetState::True, std::nullopt));
         },
         CommandResult::Done(), 1, 0,
         [&] {
             // Only the reset target of output 5 may become True: the error target of the same
             // output, for which no state was given, and the neighbouring output 4 are checked
             // against a write to the wrong table or index.
             return parts.reset[5].load() == DOutTargetState::True && parts.error[5].load() != DOutTargetState::True &&
                 parts.reset[4].load() != DOutTargetState::True;
         }},
        {"E1", [&] { return setup.SetExternalAxis(Axis(0, 50)); }, CommandResult::Done(), 1, 1,
         [&] { return parts.axes.Defined(0) && parts.model->externalAxisCount == 1; }},
        {"E1 as it is", [&] { return setup.SetExternalAxis(Axis(0, 50)); }, CommandResult::Done(), 0, 0,
         [&] { return parts.model->externalAxisCount == 1; }},
        {"E2 the protocol refuses",
         [&] {
             // The refusal is set for this one call and cleared before the answer is handed back,
             // or the later case that adds E2 would fail too. A refused axis must leave neither a
             // definition nor a higher axis count in the model.
             parts.fake->m_ExternalAxisRefusal = "bus full";
             CommandResult const result = setup.SetExternalAxis(Axis(1, 50));
             parts.fake->m_ExternalAxisRefusal.clear();
             return result;
         },
         CommandResult::Refused("bus full"), 0, 0,
         [&] { return !parts.axes.Defined(1) && parts.model->externalAxisCount == 1; }},
        {"E4", [&] { return setup.SetExternalAxis(Axis(3, 50)); },
         CommandResult::InvalidParams("external axis number out of range"), 0, 0, [&] { return true; }},
        {"remove E2, not defined", [&] { return setup.RemoveExternalAxis(1); }, CommandResult::Done(), 0, 0,
         [&] { return parts.axes.Defined(0); }},
        {"remove E4", [&] { return setup.RemoveExternalAxis(3); },
         CommandResult::InvalidParams("external axis number out of range"), 0, 0,
         [&] { return parts.axes.Defined(0); }},
        {"E2", [&] { return setup.SetExternalAxis(Axis(1, 60)); }, CommandResult::Done(), 1, 1,
         [&] { return parts.axes.Defined(1) && parts.model->externalAxisCount == 2; }},
        {"remove E2", [&] { return setup.RemoveExternalAxis(1); }, CommandResult::Done(), 1, 2,
         [&] { return !parts.axes.Defined(1) && parts.axes.Defined(0) && parts.model->externalAxisCount == 1; }},
        {"joint limits", [&] { return setup.SetJointLimits(limits); }, CommandResult::Done(), 1, 1,
         [&] {
             // Reads the limits back through the model's own getter into a fresh array, so the
             // comparison does not look at the array the command was given.
             Kinematic::LimitArray shown{};
             parts.model->GetMinMaxValues(shown);
             return shown[0] == limits[0];
         }},
        {"virtual box", [&] { return setup.SetVirtualBox(box); }, CommandResult::Done(), 1, 1,
         [&] { return parts.model->virtualBoxActive && parts.model->virtualBoxMax.z == 30.0F; }},
        {"virtual box corner no number",
         [&] {
             // The box given here is switched off and has a bad corner. The box of the case before
             // must stay active, which shows that the corner check comes before any part of the
             // change, the active flag included.
             return setup.SetVirtualBox(VirtualBox{false, {NAN, 0, 0}, {}});
         },
         CommandResult::InvalidParams("a corner of the virtual box is no number"), 0, 0,
         [&] { return parts.model->virtualBoxActive; }},
        {"clear axes", [&] { return setup.ClearExternalAxes(); }, CommandResult::Done(), 1, 1,
         [&] { return !parts.axes.Defined(0) && !parts.axes.Defined(1); }},
    };
    // Collects the error lines of the whole run, which are compared once at the end.
    LogCapture errors(Logging::ERROR);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The counters are read before the command and compared as differences, so a case does not
        // depend on how many views or runs came before it.
        int const views = parts.source.views;
        int const runs = parts.cycle.runs;
        EXPECT_EQ(c.run(), c.result);
        EXPECT_EQ(parts.source.views - views, c.views);
        // The publisher's own count must equal the source's total, so a view that was filled but
        // not published, or published without being filled, shows up at the case that caused it.
        EXPECT_EQ(parts.views.ViewCount(), static_cast<std::uint64_t>(parts.source.views));
        EXPECT_EQ(parts.cycle.runs - runs, c.cycleRuns);
        EXPECT_TRUE(c.leaves());
    }
    // Few refusals leave an error line. The axis handed over with number 1 is logged as axis 2,
    // and the wrong axis number appears once, although both adding and removing E4 answer with it.
    EXPECT_EQ(errors.Lines(),
              (std::vector<std::string>{"RobotMaster: External axis 2 refused: bus full",
                                        "RobotMaster: External axis number out of range"}));
}

// A change of the digital I/O modules publishes the view with the modules
// kept and then the live view, also when the protocol refuses a module,
// whose reason it answers; without a protocol it changes nothing.
TEST(SetupCommandsTest, ModulesPublishTheViewAndTheLiveViewAlsoWhenOneIsRefused)
{
    SetupParts parts;
    parts.fake->m_DIOModuleRefusal = "no room";
    LogCapture errors(Logging::ERROR);
    // A refused module still costs one view and two live refreshes, the same as an accepted one;
    // only the answer and the logged line differ.
    EXPECT_EQ(parts.setup.SetDigitalIOModules({32}), CommandResult::Refused("no room"));
    EXPECT_EQ(parts.source.views, 1);
    EXPECT_EQ(parts.source.lives, 2);
    EXPECT_EQ(errors.Lines(), std::vector<std::string>{"RobotMaster: DIO module refused: no room"});

    parts.fake->m_DIOModuleRefusal.clear();
    // The counters run on from the refused call: one more view makes 2, two more live refreshes
    // make 4.
    EXPECT_EQ(parts.setup.SetDigitalIOModules({32}), CommandResult::Done());
    EXPECT_EQ(parts.source.views, 2);
    EXPECT_EQ(parts.source.lives, 4);

    // Destroys the fake as well, so its raw pointer must not be used from here on. The counts
    // staying at 2 and 4 show that the command gives up before it publishes.
    parts.protocol.reset();
    EXPECT_EQ(parts.setup.SetDigitalIOModules({32}), CommandResult::Refused("the robot has no hardware protocol"));
    EXPECT_EQ(parts.source.views, 2);
    EXPECT_EQ(parts.source.lives, 4);
}

// On the cycle the joint limits change at once, with no view and no run
// handed to the cycle; the clients' copy is stale then, so the next clone
// is made from the cycle's model.
TEST(SetupCommandsTest, JointLimitsSetOnTheCycleChangeTheModelOnly)
{
    SetupParts parts;
    Kinematic::LimitArray limits{};
    limits.fill({-7.0F, 7.0F});
    int const views = parts.source.views;
    // Runs the command as if the calling thread were the cycle. The same command from a client
    // adds one view and one run in the table above; here both must stay away.
    parts.cycle.AsCycle([&] { EXPECT_EQ(parts.setup.SetJointLimits(limits), CommandResult::Done()); });
    EXPECT_EQ(parts.model->softwareMinMax[0][1], 7.0F);
    EXPECT_EQ(parts.source.views, views);
    EXPECT_EQ(parts.cycle.runs.load(), 0);
    // The copy taken when the parts were built still has the old limits. A clone made from it
    // would miss the upper limit of 7, so both the source of the clone and the value are checked.
    KinematicCopy::Cloned const cloned = parts.copy.Clone();
    EXPECT_EQ(cloned.source, KinematicCopy::Source::Cycle);
    ASSERT_TRUE(cloned.model);
    EXPECT_EQ(cloned.model->softwareMinMax[0][1], 7.0F);
}

} // namespace
} // namespace Corvane::Test
