/*
 * Checks how a configuration change reaches its readers: publishing a snapshot raises a count, and
 * a reader keeps the snapshot it took while newer ones replace it. The first test drives a
 * RobotView directly; the others start an arm through the fixture, hand commands to
 * RobotMaster::Submit and compare ViewCount and View before and after. A refused command has to
 * leave both alone, so the count is taken right before the command under test. Within a test the
 * commands share one robot, so later expectations build on what earlier commands left behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "robotmaster/RobotMasterFixture.h"
#include "robotmaster/RobotView.h"

// The robot's configuration view: one immutable snapshot per change,
// counted, and the set-up commands that publish it.

namespace Corvane::Test {
namespace {

TEST(RobotViewTest, ASnapshotKeptStaysAsItWasAndEachPublicationCountsOnce)
{
    RobotView view;
    // Read before anything is published, so it holds the defaults: count 0 and a brake output of
    // -1. The last checks come back to it after two publications.
    RobotView::Snapshot const first = view.Read();
    EXPECT_EQ(view.Count(), 0U);
    EXPECT_EQ(first->count, 0U);

    // The test leaves the count of this object alone; the 2 read back at the end is put there by
    // the view as it publishes.
    ConfigurationSnapshot next;
    next.config.brakeDOut = 3;
    next.config.brakeDelayMS = 300;
    view.Publish(next);
    // The same local object is edited and published again, so the latest snapshot has to show 4
    // while the count goes from 1 to 2.
    next.config.brakeDOut = 4;
    view.Publish(next);

    EXPECT_EQ(view.Count(), 2U);
    RobotView::Snapshot const latest = view.Read();
    EXPECT_EQ(latest->count, 2U);
    EXPECT_EQ(latest->config.brakeDOut, 4);
    // The reader's copy is the one it read, whatever came since.
    EXPECT_EQ(first->config.brakeDOut, -1);
    EXPECT_EQ(first->count, 0U);
}

class RobotViewCommandsTest : public RobotMasterTest {};

// The number is zero-based: 0 is the axis the cases call E1, 1 is E2, and 3 is E4, which is
// refused.
Hardware::ExternalAxis Axis(int number, std::string const& type)
{
    Hardware::ExternalAxis axis;
    axis.Number = number;
    axis.Type = type;
    return axis;
}

// Joins the axis types in the order the view lists them, so one string comparison covers number,
// order and type: a track followed by a lift gives "track lift", and no axes give an empty string.
std::string TypesOf(ConfigurationSnapshot const& view)
{
    std::string types;
    for (Hardware::ExternalAxis const& axis : view.externalAxes) {
        types += (types.empty() ? "" : " ") + axis.Type;
    }
    return types;
}

// Each set-up command, handed in after the one before it: what it answers,
// and what the view shows. A command carried out moves the count by one; a
// refused one leaves the count and the view as they were.
TEST_F(RobotViewCommandsTest, EachSetUpCommandPublishesTheViewOnceOrNotAtAll)
{
    using Kind = CommandResult::Kind;
    using Trigger = PLCTrigger::PLCInterfaceTrigger;
    RobotMaster& master = StartArm();
    struct Case {
        char const* name;
        RobotCommand command;
        Kind result;
        // Checked after refused commands as well, where it has to describe the state left by the
        // last command carried out.
        std::function<bool(ConfigurationSnapshot const&)> shows;
    };
    PLCInterface::Channels plc;
    plc.active = true;
    plc.play = 5;
    // The order of the cases matters, since all of them go to one robot. The delay of 300 set by
    // the first is what the second must keep, and the refused channel 64 must still find output 5
    // from the second. Moving or removing a case changes what the later ones have to show.
    std::vector<Case> const cases = {
        {"brake", Commands::SetBrakeConfig{3, 300, 4}, Kind::Done,
         [](auto const& v) { return v.config.brakeDOut == 3 && v.config.brakeDelayMS == 300 && v.config.eStopDIn == 4; }},
        {"brake without a delay keeps the delay", Commands::SetBrakeConfig{5, std::nullopt, -1}, Kind::Done,
         [](auto const& v) { return v.config.brakeDOut == 5 && v.config.brakeDelayMS == 300 && v.config.eStopDIn == -1; }},
        {"brake channel 64", Commands::SetBrakeConfig{64, 100, -1}, Kind::InvalidParams,
         [](auto const& v) { return v.config.brakeDOut == 5 && v.config.brakeDelayMS == 300; }},
        {"negative brake delay", Commands::SetBrakeConfig{1, -1, -1}, Kind::InvalidParams,
         [](auto const& v) { return v.config.brakeDOut == 5; }},
        {"PLC channels", Commands::SetPLCChannels{plc}, Kind::Done,
         [](auto const& v) { return v.config.plc.active && v.config.plc.play == 5 && v.config.brakeDOut == 5; }},
        {"E1", Commands::SetExternalAxis{Axis(0, "track")}, Kind::Done,
         [](auto const& v) { return TypesOf(v) == "track"; }},
        {"E2", Commands::SetExternalAxis{Axis(1, "lift")}, Kind::Done,
         [](auto const& v) { return TypesOf(v) == "track lift"; }},
        {"E4", Commands::SetExternalAxis{Axis(3, "none")}, Kind::InvalidParams,
         [](auto const& v) { return TypesOf(v) == "track lift"; }},
        {"remove E2", Commands::RemoveExternalAxis{1}, Kind::Done, [](auto const& v) { return TypesOf(v) == "track"; }},
        {"remove E4", Commands::RemoveExternalAxis{3}, Kind::InvalidParams,
         [](auto const& v) { return TypesOf(v) == "track"; }},
        {"clear axes", Commands::ClearExternalAxes{}, Kind::Done, [](auto const& v) { return v.externalAxes.empty(); }},
        {"gantry", Commands::SetVariableJoints{1000, 800, 300}, Kind::Done,
         [](auto const& v) { return v.variableJoints == std::array<double, 3>{1000, 800, 300}; }},
        {"negative gantry length", Commands::SetVariableJoints{-1, 800, 300}, Kind::InvalidParams,
         [](auto const& v) { return v.variableJoints[0] == 1000; }},
        {"output 5", Commands::SetDOutTargets::Channel(5, DOutTargetState::True, std::nullopt), Kind::Done,
         [](auto const& v) {
             // Only the reset target was given, so the error target of output 5 stays at NoChange,
             // and the neighbouring output 4 shows that no other channel was hit.
             return v.DOutReset(5) == DOutTargetState::True && v.DOutError(5) == DOutTargetState::NoChange &&
                 v.DOutReset(4) == DOutTargetState::NoChange;
         }},
        {"trigger", Commands::AddPLCTrigger{Trigger(true, Trigger::DIn, 3, Trigger::Program, "pick.xml")},
         Kind::Done, [](auto const& v) { return v.plcTriggers.size() == 1 && v.plcTriggers[0].m_Channel == 3; }},
        {"clear triggers", Commands::ClearPLCTriggers{}, Kind::Done,
         [](auto const& v) { return v.plcTriggers.empty(); }},
        {"referencing program", Commands::SetReferencingProgram{"Ref.xml", true}, Kind::Done,
         [](auto const& v) { return v.referencingProgram == "Ref.xml" && v.runProgramAfterRefAll; }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so a wrong step in one case does not carry over into the next
        // comparison.
        std::uint64_t const before = master.ViewCount();
        CommandResult const result = master.Submit(c.command);
        EXPECT_EQ(result.kind(), c.result) << result.reason();
        // Demands exactly one step for success, so a command that published an intermediate state
        // as well would fail here.
        EXPECT_EQ(master.ViewCount(), before + (result.Succeeded() ? 1U : 0U));
        RobotView::Snapshot const view = master.View();
        // The number inside the snapshot and the master's own counter have to agree, which lets a
        // reader tell from ViewCount whether its snapshot is still the latest.
        EXPECT_EQ(view->count, master.ViewCount());
        EXPECT_TRUE(c.shows(*view));
        EXPECT_TRUE(view->simulation);
    }
}

// The identity, the PLC interface settings and the data directory are read
// from the view: the robot file's set-up, the project's settings, the PLC
// settings and a tool change each publish them once, whole.
TEST_F(RobotViewCommandsTest, TheIdentityAndThePLCSettingsArePublishedWithEachChange)
{
    RobotMaster& master = StartArm();
    RobotView::Snapshot view = master.View();
    EXPECT_EQ(view->identity.name, "Arm");
    EXPECT_EQ(view->identity.type, "Arm6");
    EXPECT_EQ(view->dataDirectory, m_Dir / "Data");
    EXPECT_TRUE(view->kinematicModel);
    EXPECT_TRUE(view->robotConfigured);

    // Starts from the current settings, so that only the three fields edited below differ when the
    // whole set is handed back.
    ProjectSettings settings = master.GetProjectSettings();
    settings.robotName = "Cell 9";
    settings.robotType = "MyRobots/Lab/Arm6";
    settings.plc.FaultNumber = 7;
    std::uint64_t before = master.ViewCount();
    master.SetProjectSettings(settings);
    // Name, type and fault number change together but count as one publication; a reader cannot
    // meet the new name with the old fault number.
    EXPECT_EQ(master.ViewCount(), before + 1);
    view = master.View();
    EXPECT_EQ(view->identity.name, "Cell 9");
    // The type was handed over as MyRobots/Lab/Arm6, and the view shows only its last part.
    EXPECT_EQ(view->identity.type, "Arm6");
    EXPECT_EQ(view->plc.FaultNumber, 7);

    // A copy, because the snapshot itself is read-only and shared with other readers.
    ProjectSettings::PLCInterface plc = view->plc;
    plc.Active = true;
    plc.FaultNumber = 8;
    before = master.ViewCount();
    EXPECT_EQ(master.Submit(Commands::SetPLCSettings{plc}), CommandResult::Done());
    // Only growth is asked for here, not a single step as for the project settings above.
    EXPECT_GT(master.ViewCount(), before);
    view = master.View();
    EXPECT_TRUE(view->plc.Active);
    EXPECT_EQ(view->plc.FaultNumber, 8);
    // The fault number shows in two places, the PLC settings and the channels of the
    // configuration, and both have to follow the command.
    EXPECT_EQ(view->config.plc.fault, 8);
    EXPECT_EQ(view->identity.name, "Cell 9");

    EXPECT_EQ(master.Submit(Commands::InitGripper{""}), CommandResult::Done());
    EXPECT_EQ(master.Submit(Commands::InitGripper{"Gone.xml"}), CommandResult::Refused("tool file not found"));
    // The refused tool change must not leave Gone.xml in the identity.
    EXPECT_EQ(master.View()->identity.gripperFile, "");
}

// The model's joint limits are read from the view: new limits publish it
// once, and an external axis set up since shows with them.
TEST_F(RobotViewCommandsTest, NewJointLimitsArePublishedOnce)
{
    RobotMaster& master = StartArm();
    ASSERT_TRUE(master.View()->jointLimits.has_value());
    EXPECT_EQ(master.View()->jointLimits->jointCount, 6);

    // The command takes nine pairs whatever the robot has; this arm uses six joints.
    std::array<std::array<float, 2>, 9> limits{};
    for (std::size_t j = 0; j < limits.size(); ++j) {
        // Each joint gets its own lower limit, from -100 for index 0 to -105 for index 5, so
        // limits stored under the wrong joint would show.
        limits[j] = {-100.0F - static_cast<float>(j), 120.0F};
    }
    std::uint64_t const before = master.ViewCount();
    ASSERT_EQ(master.Submit(Commands::SetJointLimits{limits}), CommandResult::Done());
    EXPECT_EQ(master.ViewCount(), before + 1);
    // Copied out, because the snapshot returned by View is a temporary that may be gone after this
    // statement.
    std::optional<JointLimits> const shown = master.View()->jointLimits;
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->limits[0], (std::array<float, 2>{-100.0F, 120.0F}));
    EXPECT_EQ(shown->limits[5], (std::array<float, 2>{-105.0F, 120.0F}));
}

// Fills the trigger list to its limit with one and the same trigger, so duplicates count as
// entries of their own, and then checks that one more changes neither the list nor the count.
TEST_F(RobotViewCommandsTest, ATriggerBeyondTheLastIsRefusedWithTheReason)
{
    using Trigger = PLCTrigger::PLCInterfaceTrigger;
    RobotMaster& master = StartArm();
    Commands::AddPLCTrigger const add{Trigger(true, Trigger::GSig, 12, Trigger::Program, "pick.xml")};
    for (int n = 0; n < RobotMaster::MAX_PLC_TRIGGERS; ++n) {
        ASSERT_EQ(master.Submit(add).kind(), CommandResult::Kind::Done);
    }
    std::uint64_t const before = master.ViewCount();
    CommandResult const refused = master.Submit(add);
    // The loop follows MAX_PLC_TRIGGERS while this text spells out 10, so the two have to be kept
    // in step.
    EXPECT_EQ(refused, CommandResult::Refused("no more than 10 PLC triggers"));
    EXPECT_EQ(master.ViewCount(), before);
    EXPECT_EQ(master.View()->plcTriggers.size(), static_cast<std::size_t>(RobotMaster::MAX_PLC_TRIGGERS));
}

} // namespace
} // namespace Corvane::Test
