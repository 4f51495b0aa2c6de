// The motion source over a robot master's interpreters, stepped by hand:
// which source drives the set-points for the interpreters' states, the jog
// mode and the referencing, and the jog refusal it tells once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "robotmaster/MotionSource.h"

#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

using Programs::IPO;
using Source = MotionSource::Source;
using JogMode = MotionSource::JogMode;

class MotionSourceTest : public RobotMasterTest {
protected:
    // The arm in the state a case names, its jog values set.
    RobotMaster& Arm(std::function<void(RobotMaster&)> const& into)
    {
        RobotMaster& master = StartArm();
        Tick(5);
        into(master);
        master.SetJogValues({20, 0, 0, 0, 0, 0, 0, 0, 0});
        CaptureMessages();
        return master;
    }

    void RunProgram(RobotMaster& master)
    {
        LoadMain(JointMove(1, {60, 20, 90, 0, 40, 0, 0, 0, 0}, 10.0F));
        ASSERT_TRUE(master.StartProgram().Succeeded());
        ASSERT_TRUE(TickUntil([&] { return Published().jointSetPoints[0] > 1.0F; }));
    }

    // One step of a motion source of its own over the master's interpreters.
    MotionSource::Result Step(RobotMaster& master, MotionSource& source, JogMode mode, bool referenced,
                              bool startHeld = false)
    {
        RobotMasterProbe probe(master);
        // What this step tells, apart from what the master's own cycles told.
        m_Messages.clear();
        struct Told {
            MotionSourceTest& test;
            ~Told() { test.m_Told.insert(test.m_Told.end(), test.m_Messages.begin(), test.m_Messages.end()); }
        } const told{*this};
        return source.Step({.referenced = referenced,
                            .jogMode = mode,
                            .jog = probe.Watchdog(),
                            .cycleMs = probe.CycleTimeMS(),
                            .overridePercent = 100.0F,
                            .startPending = startHeld,
                            .startHeld = startHeld,
                            .messages = *m_MessageRoute},
                           m_State, *m_Kinematic);
    }

    MotionSource SourceOver(RobotMaster& master)
    {
        RobotMasterProbe probe(master);
        m_State = Published();
        m_Kinematic = master.CloneKinematic();
        return MotionSource(probe.MainIPO(), probe.MoveToIPO(), probe.LogicIPO(), {m_Kept, m_KeptPending});
    }

    DataTypes::RobotState m_State;
    std::unique_ptr<Kinematic::RobotKinematic> m_Kinematic;
    std::vector<Programs::RobotProgram> m_Kept;
    std::atomic<bool> m_KeptPending{false};
    // The messages the motion source told.
    std::vector<std::string> m_Told;
};

TEST_F(MotionSourceTest, TheInterpretersStatesTheJogModeAndTheReferencingNameTheSource)
{
    auto const idle = [](RobotMaster&) {};
    auto const running = [this](RobotMaster& master) { RunProgram(master); };
    auto const paused = [this](RobotMaster& master) {
        RunProgram(master);
        master.PauseProgram(IPO::USER);
        IPO& ipo = RobotMasterProbe(master).MainIPO();
        ASSERT_TRUE(TickUntil([&] { return ipo.GetRunState() == IPO::PAUSED && !ipo.IsHalting(); }));
    };
    auto const directMove = [this](RobotMaster& master) {
        RobotOperations::DirectMove move;
        move.joints = {40, 20, 90, 0, 40, 0, 0, 0, 0};
        move.velocity = 20.0F;
        ASSERT_EQ(master.MoveTo(move), CommandResult::Accepted());
        ASSERT_TRUE(TickUntil([&] { return Published().jointSetPoints[0] > 1.0F; }));
    };
    struct Case {
        char const* name;
        std::function<void(RobotMaster&)> into;
        JogMode mode;
        bool referenced;
        bool startHeld;
        Source source;
        std::vector<std::string> told;
        bool moves;
    };
    std::vector<Case> const cases = {
        {"program running", running, JogMode::Joints, true, false, Source::MainProgram,
         {"Cannot jog while program is running"}, true},
        {"program started for a client, held", running, JogMode::Joints, true, true, Source::StartHeld,
         {"Cannot jog while program is running"}, false},
        {"program paused", paused, JogMode::CartesianBase, true, false, Source::ProgramPaused,
         {"Cannot jog while program is paused"}, false},
        {"direct move", directMove, JogMode::Joints, true, false, Source::DirectMove,
         {"Cannot jog while moving to position"}, true},
        {"joint jog", idle, JogMode::Joints, false, false, Source::JogJoints, {}, false},
        {"Cartesian jog, referenced", idle, JogMode::CartesianTool, true, false, Source::JogCartesianTool, {}, false},
        {"Cartesian jog, not referenced", idle, JogMode::CartesianBase, false, false, Source::None, {}, false},
        {"platform mode", idle, JogMode::Other, true, false, Source::None, {}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotMaster& master = Arm(c.into);
        if (HasFatalFailure()) {
            return;
        }
        MotionSource source = SourceOver(master);
        float const before = m_State.jointSetPoints[0];
        EXPECT_EQ(Step(master, source, c.mode, c.referenced, c.startHeld).source, c.source);
        // Told once, however long the refusal lasts.
        EXPECT_EQ(Step(master, source, c.mode, c.referenced, c.startHeld).source, c.source);
        EXPECT_EQ(m_Told, c.told);
        EXPECT_EQ(m_State.jointSetPoints[0] != before, c.moves) << "set-points " << before << " -> "
                                                                 << m_State.jointSetPoints[0];
        m_Told.clear();
    }
}

// The refusal is told again once jogging was free in between.
TEST_F(MotionSourceTest, ARefusalIsToldAgainAfterJoggingWasFree)
{
    RobotMaster& master = Arm([this](RobotMaster& m) { RunProgram(m); });
    if (HasFatalFailure()) {
        return;
    }
    MotionSource source = SourceOver(master);
    EXPECT_EQ(Step(master, source, JogMode::Joints, true).source, Source::MainProgram);
    master.StopProgram(IPO::USER);
    IPO& ipo = RobotMasterProbe(master).MainIPO();
    ASSERT_TRUE(TickUntil([&] { return ipo.GetRunState() == IPO::STOPPED; }));
    EXPECT_EQ(Step(master, source, JogMode::Joints, true).source, Source::JogJoints);
    RunProgram(master);
    EXPECT_EQ(Step(master, source, JogMode::Joints, true).source, Source::MainProgram);
    EXPECT_EQ(m_Told,
              (std::vector<std::string>{"Cannot jog while program is running", "Cannot jog while program is running"}));
}

} // namespace
