// Direct moves a client thread hands to the control cycle while it runs (4 ms
// cycles of the six-axis arm): each answered with what became of it, the
// cycle never skipping an interpreter step for the client, and a move over a
// moving one bringing the first to rest along its path within the joint
// limits before it starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "robotmaster/CommandResult.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

class RobotMasterDirectMoveConcurrencyTest : public RobotMasterTest {
protected:
    static RobotOperations::DirectMove Joint(float a1, float percent)
    {
        RobotOperations::DirectMove move;
        move.kind = RobotOperations::DirectMove::Kind::Joint;
        move.joints = {a1, 10, 10, 0, 10, 0, 0, 0, 0};
        move.velocity = percent;
        return move;
    }

    // Ticks while `client` runs on a thread of its own (and `after` cycles
    // more), logging the joint set-points of every cycle.
    template <typename Client> void TickWhile(Client client, int after)
    {
        std::atomic<bool> done{false};
        std::thread thread([&] {
            client();
            done = true;
        });
        int cycles = 0;
        while (!done.load()) {
            Step(cycles++);
        }
        thread.join();
        for (int i = 0; i < after; ++i) {
            Step(cycles++);
        }
    }

    void Step(int cycle)
    {
        Tick();
        DataTypes::RobotState const state = Published();
        std::array<double, 6> joints{};
        std::copy_n(state.jointSetPoints, 6, joints.begin());
        m_Joints.push_back(joints);
        if (cycle % 4 == 3) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    // The largest speed and acceleration of each joint over the cycles
    // logged, as multiples of the arm's limits.
    std::array<double, 2> WorstRatios() const
    {
        constexpr double CYCLE = 0.004;
        constexpr std::array<double, 6> VEL{45, 40, 50, 60, 70, 80};
        constexpr std::array<double, 6> ACC{300, 300, 300, 400, 400, 400};
        std::array<double, 2> worst{};
        for (std::size_t i = 2; i < m_Joints.size(); ++i) {
            for (std::size_t j = 0; j < 6; ++j) {
                double const v0 = (m_Joints[i - 1][j] - m_Joints[i - 2][j]) / CYCLE;
                double const v1 = (m_Joints[i][j] - m_Joints[i - 1][j]) / CYCLE;
                worst[0] = std::max(worst[0], std::fabs(v1) / VEL[j]);
                // The set-points are floats near 10 to 40 degrees.
                worst[1] = std::max(worst[1], (std::fabs(v1 - v0) / CYCLE - 2.0) / ACC[j]);
            }
        }
        return worst;
    }

    // Steps (logging) until the condition holds; false when it never did.
    template <typename Condition> bool StepUntil(Condition condition, int maxCycles = 20000)
    {
        for (int i = 0; i < maxCycles; ++i) {
            if (condition()) {
                return true;
            }
            Step(i);
        }
        return condition();
    }

    // The move interpreter has stopped with A1 on `a1` (a move kept for the
    // end of a halt starts a cycle after the halt's end).
    bool EndedAt(RobotMaster& master, double a1)
    {
        return !RobotMasterProbe(master).MoveToIPO().IsRunning() && !m_Joints.empty() &&
            std::fabs(m_Joints.back()[0] - a1) < 1e-3;
    }

    std::vector<std::array<double, 6>> m_Joints;
};

namespace {

// A client hammering moves from its thread while the cycle runs: every move
// is answered Accepted, no interpreter step is skipped, and the arm, each
// move brought to rest along its path before the next starts, keeps the
// joint limits; the last move ends on its target.
TEST_F(RobotMasterDirectMoveConcurrencyTest, MovesOverMovesNeverSkipAStepAndKeepTheLimits)
{
    RobotMaster& master = StartArm();
    ASSERT_TRUE(TickUntilCommandsDone());
    Tick(5);
    std::vector<CommandResult> results;
    TickWhile(
        [&] {
            for (int i = 0; i < 60; ++i) {
                results.push_back(master.Submit(Joint(i % 2 == 0 ? 30.0F : -30.0F, 100.0F)));
                std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
            }
        },
        0);
    ASSERT_TRUE(StepUntil([&] { return EndedAt(master, -30.0); }));
    for (CommandResult const& result : results) {
        EXPECT_EQ(result, CommandResult::Accepted()) << KindName(result.kind()) << " " << result.reason();
    }
    EXPECT_EQ(SkippedInterpreterSteps(master), 0U);
    std::array<double, 2> const worst = WorstRatios();
    EXPECT_LE(worst[0], 1.01) << "speed";
    EXPECT_LE(worst[1], 1.1) << "acceleration";
}

// A move over one at full speed: the first comes to rest along its path,
// then the second starts and ends on its target, within the limits; the
// moving interpreter's programs are never deleted under it.
TEST_F(RobotMasterDirectMoveConcurrencyTest, AMoveOverOneAtSpeedHaltsItFirst)
{
    RobotMaster& master = StartArm();
    ASSERT_TRUE(TickUntilCommandsDone());
    Tick(5);
    TickWhile([&] { EXPECT_EQ(master.Submit(Joint(150.0F, 100.0F)), CommandResult::Accepted()); }, 0);
    ASSERT_TRUE(StepUntil([&] {
        std::size_t const n = m_Joints.size();
        return n >= 2 && m_Joints[n - 1][0] > 40.0 && m_Joints[n - 1][0] - m_Joints[n - 2][0] > 45.0 * 0.004 * 0.95;
    }));
    // Deleting the programs of the moving interpreter is refused: the path
    // would end in one cycle.
    EXPECT_EQ(RobotMasterProbe(master).MoveToIPO().DeleteAll(), Motion::IpoResult::RobotMoving);
    EXPECT_TRUE(RobotMasterProbe(master).MoveToIPO().HasProgramsLoaded());
    TickWhile([&] { EXPECT_EQ(master.Submit(Joint(0.0F, 100.0F)), CommandResult::Accepted()); }, 0);
    ASSERT_TRUE(StepUntil([&] { return EndedAt(master, 0.0); }));
    EXPECT_EQ(SkippedInterpreterSteps(master), 0U);
    std::array<double, 2> const worst = WorstRatios();
    EXPECT_LE(worst[0], 1.01) << "speed";
    EXPECT_LE(worst[1], 1.1) << "acceleration";
}

// A client pausing and starting the program over and over, and trying
// moves meanwhile, while the cycle runs: every start is answered as started,
// the moves are refused, and the cycle never skips an interpreter step
// because the client held the interpreter.
TEST_F(RobotMasterDirectMoveConcurrencyTest, ClientsStartingPausingAndMovingNeverMakeTheCycleSkipAStep)
{
    RobotMaster& master = StartArm();
    ASSERT_TRUE(TickUntilCommandsDone());
    Tick(5);
    LoadMain(JointMove(1, {60, 10, 10, 0, 10, 0, 0, 0, 0}, 20.0F) + "\n" +
             JointMove(2, {-60, 10, 10, 0, 10, 0, 0, 0, 0}, 20.0F));
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    Tick(20);
    std::vector<int> starts;
    std::vector<CommandResult> moves;
    TickWhile(
        [&] {
            Programs::IPO& ipo = RobotMasterProbe(master).MainIPO();
            for (int i = 0; i < 150; ++i) {
                master.Submit(Commands::PauseProgram{Programs::IPO::USER});
                // The start comes once the cycle took the pause: it takes
                // back a pause under way, or resumes a paused program.
                auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!ipo.IsPausing() && ipo.GetRunState() != Programs::IPO::PAUSED &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                starts.push_back(master.Submit(Commands::StartProgram{}).Succeeded() ? 1 : 0);
                moves.push_back(master.Submit(Joint(0.0F, 50.0F)));
                std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
            }
        },
        20);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), 1), static_cast<long>(starts.size()));
    for (CommandResult const& move : moves) {
        EXPECT_FALSE(move.Succeeded()) << KindName(move.kind()) << " " << move.reason();
    }
    EXPECT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());
    EXPECT_EQ(SkippedInterpreterSteps(master), 0U);
    std::array<double, 2> const worst = WorstRatios();
    EXPECT_LE(worst[0], 1.01) << "speed";
    EXPECT_LE(worst[1], 1.1) << "acceleration";
}

// A client loading the logic program while it runs (and starting it again),
// loading the main program, setting and resetting the offsets and moving the
// arm, over and over while the cycle runs: every load, start and move is
// answered as done (none refused because the cycle found a lock taken), the
// logic program runs on with the main program loaded, and the cycle never
// skips an interpreter step because the client changed an interpreter.
TEST_F(RobotMasterDirectMoveConcurrencyTest, ClientsLoadingMovingAndSettingOffsetsNeverMakeTheCycleSkipAStep)
{
    RobotMaster& master = StartArm();
    ASSERT_TRUE(TickUntilCommandsDone());
    Tick(5);
    WriteProgram("logic.xml", R"(<Wait Nr="0" Type="Time" Seconds="100"/>)");
    WriteProgram("main.xml", JointMove(1, {60, 10, 10, 0, 10, 0, 0, 0, 0}, 20.0F));
    ASSERT_EQ(RobotMasterProbe(master).Programs().LoadLogicProgramAndStart("logic.xml"), 0);
    Tick(5);
    ASSERT_TRUE(RobotMasterProbe(master).LogicIPO().IsRunning());
    std::vector<int> logicLoads;
    std::vector<Motion::IpoResult> mainLoads;
    std::vector<CommandResult> moves;
    std::array<float, 9> const joint{1, 2, 3, 4, 5, 6, 0, 0, 0};
    std::array<float, 6> const cart{10, 20, 30, 0, 0, 0};
    TickWhile(
        [&] {
            Programs::IPO& main = RobotMasterProbe(master).MainIPO();
            for (int i = 0; i < 40; ++i) {
                logicLoads.push_back(RobotMasterProbe(master).Programs().LoadLogicProgramAndStart("logic.xml"));
                mainLoads.push_back(main.LoadProgramSynchronous("main.xml", true));
                master.Submit(Commands::SetMainProgramOffset{joint, cart});
                master.Submit(Commands::ResetProgramOffsets{});
                master.Submit(Commands::SetMainProgramOffset{joint, cart});
                moves.push_back(master.Submit(Joint(i % 2 == 0 ? 30.0F : -30.0F, 100.0F)));
            }
        },
        5);
    ASSERT_TRUE(StepUntil([&] { return EndedAt(master, -30.0); }));
    EXPECT_EQ(std::count(logicLoads.begin(), logicLoads.end(), 0), static_cast<long>(logicLoads.size()));
    EXPECT_EQ(std::count(mainLoads.begin(), mainLoads.end(), Motion::IpoResult::Ok),
              static_cast<long>(mainLoads.size()));
    for (CommandResult const& move : moves) {
        EXPECT_EQ(move, CommandResult::Accepted()) << KindName(move.kind()) << " " << move.reason();
    }
    EXPECT_TRUE(RobotMasterProbe(master).LogicIPO().IsRunning());
    EXPECT_EQ(RobotMasterProbe(master).MainIPO().getMainProgramFile(), "main.xml");
    EXPECT_EQ(SkippedInterpreterSteps(master), 0U);
    std::array<double, 2> const worst = WorstRatios();
    EXPECT_LE(worst[0], 1.01) << "speed";
    EXPECT_LE(worst[1], 1.1) << "acceleration";
}

// While the main program runs, or is paused, a move is refused with the
// reason and the program keeps the arm.
TEST_F(RobotMasterDirectMoveConcurrencyTest, AMoveWhileTheProgramRunsIsRefused)
{
    RobotMaster& master = StartArm();
    Tick();
    LoadMain(JointMove(1, {60, 10, 10, 0, 10, 0, 0, 0, 0}, 20.0F));
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    Tick(20);
    CommandResult running = CommandResult::Done();
    TickWhile([&] { running = master.Submit(Joint(0.0F, 50.0F)); }, 5);
    EXPECT_EQ(running, CommandResult::Refused("Cannot move while program is running"));
    EXPECT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());
    EXPECT_FALSE(RobotMasterProbe(master).MoveToIPO().IsRunning());
    CommandResult invalid = CommandResult::Done();
    TickWhile([&] { invalid = master.Submit(Joint(0.0F, 0.0F)); }, 0);
    EXPECT_EQ(invalid, CommandResult::InvalidParams("invalid move velocity"));
}

} // namespace
} // namespace
