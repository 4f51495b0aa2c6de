// The configuration view's source on its own, over small real parts: each
// field of the snapshot comes from the part that keeps it, the model and
// the protocol are read through their owners each time, and the model only
// on the cycle.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "FakeHardwareProtocol.h"
#include "hardware/CanModule.h"
#include "kinematics/RobotKinematicCartesian1Axis.h"
#include "robotmaster/ConfigTakingMailbox.h"
#include "robotmaster/CycleAccessDouble.h"
#include "robotmaster/CycleMailbox.h"
#include "robotmaster/CycleOperationsRecord.h"
#include "robotmaster/LiveSourceRig.h"
#include "robotmaster/PlcIORig.h"
#include "robotmaster/ViewSource.h"

namespace Corvane::Test {
namespace {

using ::testing::ElementsAre;

// A digital I/O module on the bus.
class BusIOModule : public Hardware::DigitalIOModule, public Hardware::CanModule {
public:
    // Having both bases, one object fits into m_DIOModules and still carries a CAN id. The first
    // test expects 0x31 for it, and 0 for a plain DigitalIOModule in the same list.
    explicit BusIOModule(int node) : CanModule(Hardware::CanId(node)) {}
};

// Sets only the number and the type; every other setting of the axis keeps its default.
Hardware::ExternalAxis TypedAxis(int number, std::string const& type)
{
    Hardware::ExternalAxis axis;
    axis.Number = number;
    axis.Type = type;
    return axis;
}

// The parts the source reads, as the robot master keeps them; no cycle
// runs on the configuration's mailbox (a change is applied by the caller).
struct ViewRig {
    // The cast holds only while protocol owns the FakeHardwareProtocol it was built with. After
    // protocol.reset() there is nothing to dereference, so tests set the modules before they drop
    // it.
    FakeHardwareProtocol& Fake() { return static_cast<FakeHardwareProtocol&>(*protocol); }
    // Each call starts from a fresh snapshot, so a field the source leaves alone shows its default
    // and not a value from an earlier fill.
    ConfigurationSnapshot Fill()
    {
        ConfigurationSnapshot snapshot;
        source.FillView(snapshot);
        return snapshot;
    }

    // The members are constructed in the order they are declared, and later ones are handed the
    // earlier ones, so the order is part of the set-up: source comes last because it is given
    // parts from all over the rig.
    bool simulation = true;
    std::atomic<int> velocitySetting{2};
    bool operationModesActive = true;
    ProjectSettings projectSettings;
    std::mutex projectSettingsLock;
    std::unique_ptr<Kinematic::RobotKinematic> kinematic = std::make_unique<Kinematic::RobotKinematicCartesian1Axis>();
    std::unique_ptr<Hardware::HardwareProtocol> protocol = std::make_unique<FakeHardwareProtocol>();

    // Used for the mailbox only. The robot file has a cycle time of its own, and that is the one
    // the snapshot reports: the first test sets it to 8 and reads 8, not this 4.
    int cycleTimeMS = 4;
    // config is declared further down because it needs the mailbox in turn. It is not constructed
    // yet at this point, so it may be bound here but not read.
    CycleMailbox mailbox{ConfigTaker(config), cycleTimeMS};
    Programs::IPO main{Programs::IPO::IPO_MAIN};
    Programs::IPO moveTo{Programs::IPO::IPO_MOVETO};
    PlcIORig plc{main, protocol, false};
    // The simulation flag is the opposite of the rig's own, which is true; the first test expects
    // true, the value handed to the source directly.
    CycleConfig config{{.plcIO = plc.plcIO, .simulation = false, .mailbox = mailbox}};
    ExternalAxes externalAxes;
    RobotFileStore robotFile;
    SetupCommands::DOutTargets dOutReset{};
    SetupCommands::DOutTargets dOutError{};

    HardwareCommandQueue commands{[](std::string const&, std::string const&) {}};
    // Belongs to referencing alone. The configuration in the snapshot comes from config above, so
    // a change made here would not be expected in view.config.
    RobotConfig cycleConfig;
    DataTypes::RobotState state;
    PublishedRobotState published;
    RobotMasterServices services;
    CycleOperationsRecord operations;
    Referencing referencing{{protocol, main, moveTo, commands, cycleConfig, state, published, services}, operations};

    // Read only by RefreshLive, which these tests leave to the live
    // source's own.
    LiveSourceRig live;

    // Stands in for the control cycle: it keeps the names of the runs it took, and with takes set
    // to false it takes none.
    CycleAccessDouble cycle;
    // The owning pointers are passed, not the objects they point to; this is what lets a test
    // reset kinematic or protocol and see the effect on the next Fill.
    ViewSource source{{.simulation = simulation,
                       .velocitySetting = velocitySetting,
                       .operationModesActive = operationModesActive,
                       .projectSettings = projectSettings,
                       .projectSettingsLock = projectSettingsLock,
                       .services = services,
                       .kinematic = kinematic,
                       .protocol = protocol,
                       .config = config,
                       .externalAxes = externalAxes,
                       .robotFile = robotFile,
                       .dOutReset = dOutReset,
                       .dOutError = dOutError,
                       .triggers = plc.plcIO.Triggers(),
                       .referencing = referencing,
                       .live = live.source,
                       .cycle = cycle}};
};

// Every part's own value shows in its field of one snapshot.
TEST(ViewSourceTest, TheSnapshotTakesEachFieldFromThePartThatKeepsIt)
{
    // Values are chosen to differ from one another and from the defaults where possible, and the
    // indexed ones sit at different places (3 and 5 for the outputs), so a field filled from the
    // wrong part shows up as a mismatch.
    ViewRig rig;
    rig.services.rootPath = "/base";
    rig.projectSettings.robotName = "cell 4";
    // Only the last part of this path is expected as the type in the identity:
    // "MyRobots/arms/Gantry" gives "Gantry". The snapshot's robotType is another value, taken from
    // the kinematic model.
    rig.projectSettings.robotType = "MyRobots/arms/Gantry";
    rig.projectSettings.plc.EnableNumber = 7;
    rig.robotFile.Change([](RobotFileSettings& s) {
        s.cycleTimeMS = 8;
        s.jogBias = 12;
        s.displayPort = "/dev/ttyS3";
        s.functionButtonRefAll = "alignmotors";
        s.variableJointLengths = {100.0, 200.0, 300.0};
    });
    // The change must report success, otherwise the brakeDOut check below would fail for a reason
    // that has nothing to do with the source.
    ASSERT_TRUE(rig.config.Change([](RobotConfig& c) { c.brakeDOut = 9; }));
    Hardware::ExternalAxis e1 = TypedAxis(0, "Linear");
    Hardware::ExternalAxis e2 = TypedAxis(1, "Rotation");
    rig.externalAxes.Take(0, e1);
    rig.externalAxes.Take(1, e2);
    rig.dOutReset[3] = DOutTargetState::True;
    rig.dOutError[5] = DOutTargetState::False;
    ASSERT_TRUE(rig.plc.plcIO.Triggers().Add(
        {true, PLCTrigger::PLCInterfaceTrigger::DIn, 4, PLCTrigger::PLCInterfaceTrigger::Program, "start.xml"}));
    rig.referencing.SetProgram("ref.xml", true);
    rig.referencing.SetResetBeforeRefAll(false);
    Kinematic::LimitArray limits{};
    limits[0] = {-50.0F, 450.0F};
    rig.kinematic->SetMinMaxValues(limits);
    rig.kinematic->virtualBoxActive = true;
    // The order matters: the ids are expected in the order of this list, and a module without a
    // CAN id keeps its place as 0 instead of being left out.
    rig.Fake().m_DIOModules = {std::make_shared<BusIOModule>(0x31), std::make_shared<Hardware::DigitalIOModule>()};

    ConfigurationSnapshot const view = rig.Fill();

    EXPECT_TRUE(view.simulation);
    EXPECT_EQ(view.velocitySetting, 2);
    EXPECT_TRUE(view.operationModesActive);
    EXPECT_EQ(view.identity.name, "cell 4");
    EXPECT_EQ(view.identity.type, "Gantry");
    EXPECT_EQ(view.plc.EnableNumber, 7);
    // Derived from the root path: "/base" with "Data" appended.
    EXPECT_EQ(view.dataDirectory, std::filesystem::path("/base/Data"));
    EXPECT_EQ(view.cycleTimeMS, 8);
    EXPECT_EQ(view.jogBias, 12);
    EXPECT_EQ(view.displayPort, "/dev/ttyS3");
    EXPECT_EQ(view.functionButtonRefAll, "alignmotors");
    EXPECT_THAT(view.variableJoints, ElementsAre(100.0, 200.0, 300.0));
    EXPECT_EQ(view.config.brakeDOut, 9);
    ASSERT_EQ(view.externalAxes.size(), 2U);
    EXPECT_EQ(view.externalAxes[0].Type, "Linear");
    EXPECT_EQ(view.externalAxes[1].Type, "Rotation");
    EXPECT_EQ(view.DOutReset(3), DOutTargetState::True);
    EXPECT_EQ(view.DOutError(5), DOutTargetState::False);
    ASSERT_EQ(view.plcTriggers.size(), 1U);
    EXPECT_EQ(view.plcTriggers[0].m_Channel, 4);
    EXPECT_EQ(view.referencingProgram, "ref.xml");
    EXPECT_TRUE(view.runProgramAfterRefAll);
    EXPECT_FALSE(view.resetBeforeRefAll);
    EXPECT_TRUE(view.kinematicModel);
    EXPECT_TRUE(view.robotConfigured);
    EXPECT_TRUE(view.hardwareProtocol);
    // Stops the test here when there are no limits, because the next checks dereference them.
    ASSERT_TRUE(view.jointLimits);
    EXPECT_EQ(view.jointLimits->jointCount, rig.kinematic->jointCount);
    EXPECT_EQ(view.jointLimits->limits[0], (std::array<float, 2>{-50.0F, 450.0F}));
    EXPECT_TRUE(view.virtualBox.active);
    EXPECT_EQ(view.robotType, rig.kinematic->robotType);
    EXPECT_THAT(view.digitalIOModuleIds, ElementsAre(0x31, 0));
}

// The model and the protocol are read through their owners as the snapshot
// is filled: the set-up replaces or drops them.
TEST(ViewSourceTest, TheModelAndTheProtocolAreReadAsTheyAreNow)
{
    ViewRig rig;
    rig.Fake().m_DIOModules = {std::make_shared<Hardware::DigitalIOModule>()};
    // Shows that the limits are there while the model exists, so their absence further down is due
    // to the reset.
    ASSERT_TRUE(rig.Fill().jointLimits);

    rig.kinematic.reset();
    ConfigurationSnapshot const withoutModel = rig.Fill();
    EXPECT_FALSE(withoutModel.kinematicModel);
    EXPECT_FALSE(withoutModel.robotConfigured);
    // Without a model there are no limits at all. This differs from a model the cycle did not
    // read, where limits are present with a joint count of 0.
    EXPECT_FALSE(withoutModel.jointLimits);
    EXPECT_EQ(withoutModel.robotType, "");
    EXPECT_TRUE(withoutModel.hardwareProtocol);
    // Dropping the model leaves the protocol's part of the snapshot as it was: the one plain
    // module is still listed, as 0.
    EXPECT_THAT(withoutModel.digitalIOModuleIds, ElementsAre(0));

    rig.protocol.reset();
    ConfigurationSnapshot const withoutEither = rig.Fill();
    EXPECT_FALSE(withoutEither.hardwareProtocol);
    EXPECT_TRUE(withoutEither.digitalIOModuleIds.empty());
}

// The model's limits and box are read on the cycle, once per snapshot;
// a run the cycle does not take leaves them unread.
TEST(ViewSourceTest, TheModelIsReadOnTheCycleOnly)
{
    ViewRig rig;
    rig.kinematic->virtualBoxActive = true;
    ConfigurationSnapshot const taken = rig.Fill();
    EXPECT_TRUE(taken.virtualBox.active);
    ASSERT_TRUE(taken.jointLimits);
    EXPECT_GT(taken.jointLimits->jointCount, 0);
    // Exactly one run is expected although both the box and the limits were read, so the two come
    // from the same moment of the cycle. A second run for the box would fail here.
    EXPECT_THAT(rig.cycle.TakeNames(), ElementsAre("JointLimits"));

    // The model stays in place with its box active; only the cycle stops taking runs, so what
    // changes below is due to that alone.
    rig.cycle.takes = false;
    ConfigurationSnapshot const view = rig.Fill();
    EXPECT_FALSE(view.virtualBox.active);
    // The limits are still present because the model exists, but they keep their initial joint
    // count of 0. A reader must therefore check the count as well as the presence.
    ASSERT_TRUE(view.jointLimits);
    EXPECT_EQ(view.jointLimits->jointCount, 0);
}

} // namespace
} // namespace Corvane::Test
