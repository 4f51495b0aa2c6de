// The published state and the operations of client threads while the
// control cycle runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "robotmaster/PublishedRobotState.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/Concat.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

class RobotMasterConcurrencyTest : public RobotMasterTest {};

// The interpreter's step lock, which its run control takes while it changes
// the programs; reached through the accessor it gives derived interpreters.
struct StepLockAccess : Programs::IPO {
    static std::recursive_mutex& Of(Programs::IPO& ipo)
    {
        std::recursive_mutex& (Programs::IPO::*stepMutex)() = &StepLockAccess::StepMutex;
        return (ipo.*stepMutex)();
    }
};

std::recursive_mutex& StepLockOf(Programs::IPO& ipo) { return StepLockAccess::Of(ipo); }

namespace {

TEST_F(RobotMasterConcurrencyTest, WaitersWakeOnPublishAndReadersSeeWholeStates)
{
    RobotMaster& master = StartArm();
    std::atomic<int> wakeUps{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> waiterDone{false};
    std::thread waiter([&] {
        while (!stop) {
            master.WaitForNewRobotState();
            ++wakeUps;
        }
        waiterDone = true;
    });
    std::atomic<bool> torn{false};
    std::thread reader([&] {
        DataTypes::RobotState state;
        while (!stop) {
            master.UpdateRobotState(state);
            // The cycle writes signal 7 and output 7 together.
            if (state.globalSignals[7] != state.digitalOutputs[7]) {
                torn = true;
            }
        }
    });
    std::thread client([&] {
        for (int i = 0; !stop; ++i) {
            bool const on = (i % 2) == 0;
            master.Submit(Commands::SetJogValues{{0, 0, 0, 0, 0, 0, 0, 0, 0}});
            master.Submit(Commands::SetGlobalSignal{3, on});
            master.Submit(Commands::SetManualDOut{20, on});
            float e1 = 0.0F;
            float e2 = 0.0F;
            float e3 = 0.0F;
            master.GetVelocities(e1, e2, e3);
            std::this_thread::yield();
        }
    });

    for (int i = 0; i < 300; ++i) {
        bool const on = (i % 2) == 0;
        master.Submit(Commands::SetGlobalSignal{7, on});
        master.Submit(Commands::SetManualDOut{7, on});
        Tick();
    }
    // Every publish wakes the waiter; keep publishing until it has noticed.
    for (int i = 0; i < 2000 && wakeUps.load() < 10; ++i) {
        Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    stop = true;
    while (!waiterDone) {
        Tick(); // wakes the waiter for its last round
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    reader.join();
    client.join();
    EXPECT_GE(wakeUps.load(), 10);
    EXPECT_FALSE(torn.load());
}

// The texts are published apart from the numbers, only when they change:
// a reader racing the publisher still gets the texts of the very state its
// numbers come from, for the latest state and for an earlier one.
TEST(PublishedRobotStateConcurrencyTest, ReadersGetTheTextsOfTheStateTheyRead)
{
    PublishedRobotState published;
    constexpr int STATES = 5000;
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<long> reads{0};
    // State n: cart speed n, error text "n"; every third state a new
    // program file, named after joint position 0.
    auto const check = [&](DataTypes::RobotState const& state) {
        if (state.cartSpeed == 0.0F) {
            return; // the constructor's state
        }
        bool const same = state.errorText == std::to_string(static_cast<int>(state.cartSpeed)) &&
            state.programFile == Concat("p", static_cast<int>(state.jointPositions[0]));
        if (!same) {
            ++mismatches;
        }
        ++reads;
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&, r] {
            DataTypes::RobotState state;
            while (!stop.load()) {
                if (r == 0) {
                    published.Read(state);
                    check(state);
                } else if (std::uint64_t const latest = published.Sequence(); latest > 3 &&
                                                                                published.ReadAt(latest - 3, state)) {
                    check(state);
                }
            }
        });
    }
    DataTypes::RobotState state;
    for (int n = 1; n <= STATES; ++n) {
        state.cartSpeed = static_cast<float>(n);
        state.errorText = std::to_string(n);
        state.jointPositions[0] = static_cast<float>(n / 3);
        state.programFile = Concat("p", n / 3);
        published.Publish(state);
        if (n % 64 == 0) {
            std::this_thread::yield();
        }
    }
    // Let the readers see the last states too.
    for (long const seen = reads.load(); reads.load() < seen + 100;) {
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(mismatches.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(published.ErrorText(), std::to_string(STATES));
}

TEST_F(RobotMasterConcurrencyTest, StepsSkippedWhileAnotherThreadHoldsTheInterpreterAreCounted)
{
    RobotMaster& master = StartArm();
    Tick();
    WriteProgram("main.xml", JointMove(1, {30, 10, 10, 0, 10, 0, 0, 0, 0}, 20.0F));
    ASSERT_EQ(RobotMasterProbe(master).MainIPO().LoadProgramSynchronous("main.xml", true), Motion::IpoResult::Ok);
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(StepLockOf(RobotMasterProbe(master).MainIPO()));
        held = true;
        while (!release) {
            std::this_thread::yield();
        }
    });
    while (!held) {
        std::this_thread::yield();
    }
    Tick(5);
    release = true;
    holder.join();
    // The count reaches the clients with the next live view.
    master.PublishLive();
    EXPECT_EQ(master.Live()->skippedInterpreterSteps, 5U);
    EXPECT_NE(master.CycleStatisticsText().find("skipped interpreter steps 5"), std::string::npos);
}

// A program a client starts from rest waits with its first step until the
// client was answered, so that what the client is sent then goes out ahead
// of the program's later events; a client whose answer never returns holds
// it for a bounded time only. The first move goes where the arm stands: an
// unheld program is on its second within a few cycles.
TEST_F(RobotMasterConcurrencyTest, AProgramStartedForAClientStepsOnceTheClientWasAnswered)
{
    RobotMaster& master = StartArm();
    ASSERT_TRUE(TickUntilCommandsDone());
    Tick(5);
    DataTypes::RobotState const standing = Published();
    std::array<float, 9> here{};
    std::copy_n(standing.jointSetPoints, 9, here.begin());
    std::array<float, 9> there = here;
    there[0] += 20.0F;
    LoadMain(JointMove(1, here, 50.0F) + "\n" + JointMove(2, there, 20.0F));
    Programs::IPO& ipo = RobotMasterProbe(master).MainIPO();
    std::atomic<int> cycles{0};
    // Starts for a client whose answer returns once `answered` holds (or
    // after 2000 cycles); the command the program is on by then. Cycles are
    // counted from before the start was handed in, so the hold has run no
    // more of them than the client waited, and the cycle stops after
    // `cyclesAtMost` of them until the client was answered: a client thread
    // the machine holds back sees the program as the answer found it.
    auto const startAnswering = [&](auto answered, int cyclesAtMost) {
        int command = -2;
        std::atomic<bool> done{false};
        std::atomic<int> from{-1};
        std::thread client([&] {
            from = cycles.load();
            master.Submit(Commands::StartProgram{}, [&](CommandResult const&) {
                while (!answered(cycles.load() - from.load()) && cycles.load() - from.load() < 2000) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                command = ipo.getCurrentCommand();
            });
            done = true;
        });
        while (!done.load()) {
            int const start = from.load();
            if (start >= 0 && cycles.load() - start >= cyclesAtMost) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            Tick();
            if (++cycles % 4 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        client.join();
        return command;
    };
    EXPECT_EQ(startAnswering([](int waited) { return waited >= 150; }, 150), 0);
    EXPECT_TRUE(ipo.IsRunning());
    EXPECT_TRUE(TickUntil([&] { return ipo.getCurrentCommand() >= 1; }));
    master.Submit(Commands::StopProgram{Programs::IPO::USER});
    ASSERT_TRUE(TickUntil([&] { return !ipo.IsRunning(); }));
    EXPECT_EQ(startAnswering([&](int) { return ipo.getCurrentCommand() >= 1; }, 2000), 1)
        << "a client that never answers held the program";
    EXPECT_EQ(SkippedInterpreterSteps(master), 0U);
}

// External axes changed a thousand times from a client thread (as CRI
// CONFIG does) while the cycle runs: the cycle's records and the kinematic
// change between two cycles, never under one.
TEST_F(RobotMasterConcurrencyTest, ExternalAxesChangeWhileTheCycleRuns)
{
    RobotMaster& master = StartArm();
    std::atomic<bool> done{false};
    std::thread client([&] {
        for (int round = 0; round < 500; ++round) {
            Hardware::ExternalAxis axis;
            axis.Number = round % 3;
            axis.Id = Hardware::CanId(7 + round % 3);
            axis.GearScale = 1000.0f;
            axis.Min = -100.0 - round % 7;
            axis.Max = 100.0;
            axis.VelMax = 50.0 + round % 5;
            master.Submit(Commands::SetExternalAxis{axis});
            master.Submit(Commands::RemoveExternalAxis{round % 3});
        }
        done = true;
    });
    int ticks = 0;
    while (!done.load() || ticks < 10) {
        Tick();
        ++ticks;
    }
    client.join();
    Tick();
    EXPECT_GE(ticks, 10);
    // Each round removed what it added.
    EXPECT_EQ(RobotMasterProbe(master).KinematicModel()->externalAxisCount, 0);
    EXPECT_EQ(RobotMasterProbe(master).Protocol()->GetExternalAxisCount(), 0);
}

// The motion mode changed from a client thread while the cycle jogs: the
// ramp a change resets is the cycle's, reset between two cycles, and the
// jog goes on in the mode set last.
TEST_F(RobotMasterConcurrencyTest, MotionModeChangesWhileTheCycleJogs)
{
    RobotMaster& master = StartArm();
    double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
    master.SetHomePos(home);
    Tick();
    std::atomic<bool> done{false};
    std::thread client([&] {
        for (int round = 0; round < 200; ++round) {
            master.Submit(Commands::SetMotionMode{round % 2 == 0 ? RobotOperations::ROBOT_CART_BASE : RobotOperations::ROBOT_JOINT});
        }
        done = true;
    });
    // A slow jog: a client held up on a loaded machine leaves the cycle
    // jogging for many cycles, which must not take the arm to a limit.
    int ticks = 0;
    while (!done.load() || ticks < 10) {
        master.Submit(Commands::SetJogValues{{5, 0, 0, 0, 0, 0, 0, 0, 0}});
        Tick();
        ++ticks;
    }
    client.join();
    EXPECT_EQ(RobotMasterProbe::MotionMode(master), RobotOperations::ROBOT_JOINT);
    // The joint jog goes on, away from the nearer limit.
    float const before = Published().jointSetPoints[0];
    float const jog = before > 0.0F ? -50.0F : 50.0F;
    for (int i = 0; i < 20; ++i) {
        master.Submit(Commands::SetJogValues{{jog, 0, 0, 0, 0, 0, 0, 0, 0}});
        Tick();
    }
    EXPECT_GT(std::fabs(Published().jointSetPoints[0] - before), 0.1F) << "the joint jog after the last change";
}

// A toggled motion mode changes as a set one does: on the cycle, with the
// ramp of the new mode reset, so that a Cartesian jog at speed in the base
// frame goes on in the tool frame from rest, not at the base jog's speed in
// another direction.
TEST_F(RobotMasterConcurrencyTest, AToggledMotionModeStartsItsJogFromRest)
{
    RobotMaster& master = StartArm(
        R"(  <AccelerationJog Active="true" AccelJogJointDegPerSec2="90" FastDecelJogJointDegPerSec2="300" )"
        R"(AccelJogCartMMPerSec2="500" FastDecelJogCartMMPerSec2="5000" AccelJogCartDegPerSec2="45" )"
        R"(FastDecelJogCartDegPerSec2="180"/>
)");
    double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
    master.SetHomePos(home);
    Tick();
    // The joints' step of one cycle's jog (the published set-points are
    // the ones the cycle's jog made).
    auto const stepLength = [&] {
        DataTypes::RobotState const before = Published();
        master.Submit(Commands::SetJogValues{{30, 0, 0, 0, 0, 0, 0, 0, 0}});
        Tick();
        DataTypes::RobotState const after = Published();
        float sum = 0.0F;
        for (int j = 0; j < 6; ++j) {
            float const d = after.jointSetPoints[j] - before.jointSetPoints[j];
            sum += d * d;
        }
        return std::sqrt(sum);
    };
    struct Case {
        char const* name;
        RobotCommand change;
    };
    Case const cases[] = {
        {"set", Commands::SetMotionMode{RobotOperations::ROBOT_CART_TOOL}},
        {"toggled", Commands::ToggleMotionMode{}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(master.Submit(Commands::SetMotionMode{RobotOperations::ROBOT_CART_BASE}), CommandResult::Done());
        float atSpeed = 0.0F;
        for (int cycle = 0; cycle < 200; ++cycle) {
            atSpeed = stepLength();
        }
        ASSERT_GT(atSpeed, 0.0F);
        ASSERT_EQ(master.Submit(c.change), CommandResult::Done());
        ASSERT_EQ(RobotMasterProbe::MotionMode(master), RobotOperations::ROBOT_CART_TOOL);
        EXPECT_LT(stepLength(), 0.5F * atSpeed) << "the tool jog's first step, at speed " << atSpeed;
        // The jog stops.
        master.Submit(Commands::SetJogValues{{0, 0, 0, 0, 0, 0, 0, 0, 0}});
        Tick(200);
    }
}

// Two clients change the same external axis at once, each its own drive:
// each check ("unchanged?") and change is one step, so the protocol, the
// robot master's record and the kinematic end on the same client's axis.
TEST_F(RobotMasterConcurrencyTest, TwoClientsChangingOneExternalAxisEndOnTheSameRecord)
{
    RobotMaster& master = StartArm();
    auto* fake = dynamic_cast<FakeHardwareProtocol*>(RobotMasterProbe(master).Protocol().get());
    ASSERT_NE(fake, nullptr);
    std::atomic<int> running{2};
    auto const client = [&](int id) {
        for (int round = 0; round < 300; ++round) {
            Hardware::ExternalAxis axis;
            axis.Number = 0;
            axis.Id = Hardware::CanId(static_cast<std::uint32_t>(id));
            axis.GearScale = 1000.0f;
            axis.Min = -100.0;
            axis.Max = 100.0;
            axis.VelMax = 10.0 * id + round % 2;
            EXPECT_TRUE(master.Submit(Commands::SetExternalAxis{axis}).Succeeded());
            EXPECT_EQ(static_cast<int>(master.View()->externalAxes.size()), 1);
            Hardware::ExternalAxis const seen = master.View()->externalAxes.at(0);
            EXPECT_TRUE(seen.Id.Id() == 7 || seen.Id.Id() == 8);
        }
        --running;
    };
    std::thread first(client, 7);
    std::thread second(client, 8);
    while (running.load() > 0) {
        Tick();
    }
    first.join();
    second.join();
    Tick();
    Hardware::ExternalAxis const axis = master.View()->externalAxes.at(0);
    EXPECT_EQ(static_cast<int>(axis.Id.Id()), fake->m_LastExternalAxisId.load())
        << "the protocol took another client's axis than the record holds";
    EXPECT_FLOAT_EQ(RobotMasterProbe(master).KinematicModel()->maxJointVelocities[6], static_cast<float>(axis.VelMax));
}

} // namespace

} // namespace
