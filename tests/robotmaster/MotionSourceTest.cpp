// The motion source over a robot master's interpreters, stepped by hand:
// which source drives the set-points for the interpreters' states, the jog
// mode and the referencing, the jog refusal it tells once, and a client's
// direct move kept until the move under way has come to rest.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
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
        master.Submit(Commands::SetJogValues{{20, 0, 0, 0, 0, 0, 0, 0, 0}});
        CaptureMessages();
        return master;
    }

    void RunProgram(RobotMaster& master)
    {
        LoadMain(JointMove(1, {60, 20, 90, 0, 40, 0, 0, 0, 0}, 10.0F));
        ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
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
        return MotionSource(probe.MainIPO(), probe.MoveToIPO(), probe.LogicIPO());
    }

    // Steps the source (waking the planner as the main loop does) until the
    // direct-move interpreter has stood still for a few steps; the A1
    // set-point where it first came to rest, or NaN when it never did.
    float StepUntilTheMoveRests(RobotMaster& master, MotionSource& source, int maxSteps = 20000)
    {
        IPO& moveTo = RobotMasterProbe(master).MoveToIPO();
        float firstRest = std::numeric_limits<float>::quiet_NaN();
        int still = 0;
        for (int i = 0; i < maxSteps && still < 5; ++i) {
            Step(master, source, JogMode::Joints, true);
            moveTo.WakePlannerIfMarked();
            still = moveTo.IsRunning() ? 0 : still + 1;
            if (still == 1 && std::isnan(firstRest)) {
                firstRest = m_State.jointSetPoints[0];
            }
            // The planner computes on a thread of its own.
            std::this_thread::yield();
        }
        return still >= 5 ? firstRest : std::numeric_limits<float>::quiet_NaN();
    }

    DataTypes::RobotState m_State;
    std::unique_ptr<Kinematic::RobotKinematic> m_Kinematic;
    // The messages the motion source told.
    std::vector<std::string> m_Told;
};

TEST_F(MotionSourceTest, TheInterpretersStatesTheJogModeAndTheReferencingNameTheSource)
{
    auto const idle = [](RobotMaster&) {};
    auto const running = [this](RobotMaster& master) { RunProgram(master); };
    auto const paused = [this](RobotMaster& master) {
        RunProgram(master);
        master.Submit(Commands::PauseProgram{IPO::USER});
        IPO& ipo = RobotMasterProbe(master).MainIPO();
        ASSERT_TRUE(TickUntil([&] { return ipo.GetRunState() == IPO::PAUSED && !ipo.IsHalting(); }));
    };
    auto const directMove = [this](RobotMaster& master) {
        RobotOperations::DirectMove move;
        move.joints = {40, 20, 90, 0, 40, 0, 0, 0, 0};
        move.velocity = 20.0F;
        ASSERT_EQ(master.Submit(move), CommandResult::Accepted());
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
    master.Submit(Commands::StopProgram{IPO::USER});
    IPO& ipo = RobotMasterProbe(master).MainIPO();
    ASSERT_TRUE(TickUntil([&] { return ipo.GetRunState() == IPO::STOPPED; }));
    EXPECT_EQ(Step(master, source, JogMode::Joints, true).source, Source::JogJoints);
    RunProgram(master);
    EXPECT_EQ(Step(master, source, JogMode::Joints, true).source, Source::MainProgram);
    EXPECT_EQ(m_Told,
              (std::vector<std::string>{"Cannot jog while program is running", "Cannot jog while program is running"}));
}

// A client's move over a moving one is kept while that one comes to rest
// along its path and starts then (a later move takes its place); a stop of
// the direct moves or a program start drops it, and the arm stays where the
// halt left it.
TEST_F(MotionSourceTest, AKeptMoveStartsOnceTheMoveUnderWayRestsUnlessDropped)
{
    using Outcome = MotionSource::DirectMoveOutcome;
    enum class Then { Nothing, AnotherMove, Stop, ProgramStart };
    struct Case {
        char const* name;
        Then then;
        // A1 at the end: the kept move's target, or where the halt left it.
        float endsAt;
    };
    constexpr float HALT_POINT = -1.0F;
    std::vector<Case> const cases = {
        {"kept, then started", Then::Nothing, 30.0F},
        {"replaced by a later move", Then::AnotherMove, 20.0F},
        {"dropped by a stop", Then::Stop, HALT_POINT},
        {"dropped by a program start", Then::ProgramStart, HALT_POINT},
    };
    auto const moving = [this](RobotMaster& master) {
        RobotOperations::DirectMove move;
        move.joints = {60, 20, 90, 0, 40, 0, 0, 0, 0};
        move.velocity = 20.0F;
        ASSERT_EQ(master.Submit(move), CommandResult::Accepted());
        ASSERT_TRUE(TickUntil([&] { return Published().jointSetPoints[0] > 1.0F; }));
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotMaster& master = Arm(moving);
        if (HasFatalFailure()) {
            return;
        }
        MotionSource source = SourceOver(master);
        IPO& moveTo = RobotMasterProbe(master).MoveToIPO();
        auto const to = [&](float a1) {
            return moveTo.BuildMoveJoint({a1, 20, 90, 0, 40, 0, 0, 0, 0}, 50.0F).programs;
        };
        std::vector<Programs::RobotProgram> kept = to(30.0F);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(source.TakeDirectMove(kept), Outcome::AfterHalt);
        switch (c.then) {
        case Then::Nothing:
            break;
        case Then::AnotherMove: {
            std::vector<Programs::RobotProgram> later = to(20.0F);
            EXPECT_EQ(source.TakeDirectMove(later), Outcome::AfterHalt);
            // The client gets the move it replaced back, to free it.
            EXPECT_FALSE(later.empty());
            break;
        }
        case Then::Stop:
            source.StopDirectMove(IPO::USER);
            break;
        case Then::ProgramStart:
            // Still coming to rest: the start waits for it.
            EXPECT_FALSE(source.DirectMoveAtRest(false));
            break;
        }
        float const halted = StepUntilTheMoveRests(master, source);
        ASSERT_FALSE(std::isnan(halted)) << "the direct moves never came to rest";
        // Short of the first move's target.
        EXPECT_LT(halted, 59.0F);
        float const expected = c.endsAt == HALT_POINT ? halted : c.endsAt;
        EXPECT_NEAR(m_State.jointSetPoints[0], expected, 1e-3F);
        EXPECT_TRUE(source.DirectMoveAtRest(false));
    }
}

} // namespace
