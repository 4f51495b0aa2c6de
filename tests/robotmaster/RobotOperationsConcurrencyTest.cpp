#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hardware/CANInterfaceSimulation.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/LogCapture.h"
#include "support/RobotMasterProbe.h"
#include "support/WaitUntil.h"

// Client threads change what the control cycle reads, or take the bus for
// the CAN bridge, while the cycle runs: the cycle only ever sees a whole
// configuration, an operation returns once the cycle applied it, a PLC
// trigger sees every pulse while the list changes, and no bridge frame goes
// out while a cycle exchanges.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

// A configuration whose every field tells which of the writer's values it is.
RobotConfig Numbered(int n)
{
    RobotConfig config;
    config.brakeDOut = n;
    config.brakeDelayMS = n;
    config.eStopDIn = n;
    PLCInterface::Channels& plc = config.plc;
    plc.active = n % 2 == 1;
    for (int* channel : {&plc.enable, &plc.play, &plc.pause, &plc.reference, &plc.shutdown, &plc.altStart,
                         &plc.altStop, &plc.noFault, &plc.fault, &plc.programRunning, &plc.programNotRunning,
                         &plc.robotIsReferenced}) {
        *channel = n;
    }
    return config;
}

class RobotOperationsConcurrencyTest : public RobotMasterTest {};

namespace {

TEST_F(RobotOperationsConcurrencyTest, TheCycleSeesOnlyWholeConfigurations)
{
    RobotMaster& master = StartArm();
    constexpr int VALUES = 64;
    // Every change waits for the cycle, and every read below for a cycle
    // that this thread runs itself (the read applies itself once the cycles
    // stalled): a round takes a few seconds. Rounds repeat the same values,
    // so a few show what many would.
    constexpr int ROUNDS = 4;
    master.Submit(Commands::SetBrakeConfig{0, 0, 0});
    master.Submit(Commands::SetPLCChannels{Numbered(0).plc});
    std::atomic<bool> done{false};
    // Two clients: one sets the brake and emergency-stop channels, the
    // other the PLC channels, each value all fields at once.
    std::thread brake([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            for (int n = 0; n < VALUES; ++n) {
                master.Submit(Commands::SetBrakeConfig{n, n, n});
            }
        }
    });
    std::thread plc([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            for (int n = 0; n < VALUES; ++n) {
                master.Submit(Commands::SetPLCChannels{Numbered(n).plc});
            }
        }
        done.store(true);
    });
    int cycles = 0;
    int torn = 0;
    while (!done.load() || cycles < 100) {
        Tick();
        ++cycles;
        RobotConfig const seen = RobotMasterProbe::CycleConfig(master);
        RobotConfig expected = Numbered(seen.plc.enable);
        expected.brakeDOut = seen.brakeDOut;
        expected.brakeDelayMS = seen.brakeDOut;
        expected.eStopDIn = seen.brakeDOut;
        if (!seen.SameAs(expected)) {
            ADD_FAILURE() << "cycle " << cycles << ": brake " << seen.brakeDOut << " " << seen.brakeDelayMS << " "
                          << seen.eStopDIn << ", PLC enable " << seen.plc.enable << " play " << seen.plc.play;
            if (++torn == 5) {
                break;
            }
        }
    }
    brake.join();
    plc.join();
    Tick();
    EXPECT_TRUE(RobotMasterProbe::CycleConfig(master).SameAs(master.View()->config));
    EXPECT_TRUE(master.View()->config.SameAs(Numbered(VALUES - 1)));
}

// Clients write outputs, signals and output targets while the cycle runs:
// each operation returns once the cycle applied it, so the next state the
// cycle publishes after the cycle that applied it shows the value, and a
// read handed to the cycle sees the write before it.
TEST_F(RobotOperationsConcurrencyTest, OperationsReturnOnceTheCycleAppliedThem)
{
    RobotMaster& master = StartArm();
    Tick();
    constexpr int ROUNDS = 60;
    std::atomic<int> running{3};
    std::atomic<int> wrong{0};
    // After an operation returned: waits for the next state published. The
    // cycle that applied it has begun by then, so that state is its own or
    // a later one.
    auto const published = [&master] {
        std::uint64_t const seen = master.PublishedStateCount();
        return WaitUntil([&] { return master.PublishedStateCount() > seen; }, 10s);
    };
    std::thread outputs([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            bool const on = i % 2 == 0;
            master.Submit(Commands::SetManualDOut{20, on});
            if (!published() || master.Snapshot().digitalOutputs[20] != on) {
                ++wrong;
            }
        }
        --running;
    });
    std::thread signals([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            bool const on = i % 2 == 1;
            master.Submit(Commands::SetGlobalSignal{30, on});
            if (!published() || master.Snapshot().globalSignals[30] != on) {
                ++wrong;
            }
        }
        --running;
    });
    std::thread targets([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            DOutTargetState const reset = i % 2 == 0 ? DOutTargetState::True : DOutTargetState::False;
            DOutTargetState const error = i % 3 == 0 ? DOutTargetState::NoChange : DOutTargetState::True;
            master.Submit(Commands::SetDOutTargets::Channel(40, reset, error));
            RobotView::Snapshot const view = master.View();
            if (view->DOutReset(40) != reset || view->DOutError(40) != error) {
                ++wrong;
            }
        }
        --running;
    });
    while (running.load() > 0) {
        Tick();
        std::this_thread::sleep_for(100us);
    }
    outputs.join();
    signals.join();
    targets.join();
    EXPECT_EQ(wrong.load(), 0);
}

// CRI and Modbus clients write program variables on several threads while
// the cycle runs. Every write of a name written once is applied exactly
// once; a name each client rewrites is applied with rising values only
// (the latest waiting write wins) and ends with the last; a client that
// waits for its ticket then reads its own value.
TEST_F(RobotOperationsConcurrencyTest, ClientVariableWritesAreAppliedOnceEachTheLatestWinning)
{
    RobotMaster& master = StartArm();
    Tick();
    constexpr int WRITERS = 4;
    constexpr int ROUNDS = 150;
    // Told on the cycle's thread (this one) for each write applied.
    std::map<std::string, std::vector<double>> applied;
    master.SetVariableChangedCallback([&applied](std::shared_ptr<Programs::MemoryPosition const> variable) {
        applied[variable->name].push_back(variable->value);
    });
    std::atomic<int> running{WRITERS};
    std::atomic<int> wrong{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            auto const write = [&master](std::string const& name, double value, std::uint64_t& ticket) {
                RobotOperations::VariableWrite variable;
                variable.name = name;
                variable.values[0] = value;
                for (;;) {
                    RobotOperations::VariableWriteResult const result = master.WriteVariable(variable, &ticket);
                    if (result == RobotOperations::VariableWriteResult::Queued) {
                        return true;
                    }
                    if (result != RobotOperations::VariableWriteResult::QueueFull) {
                        return false;
                    }
                    std::this_thread::yield();
                }
            };
            std::string const hot = "Hot" + std::to_string(w);
            for (int r = 1; r <= ROUNDS; ++r) {
                std::uint64_t ticket = 0;
                if (!write("once" + std::to_string(w) + "_" + std::to_string(r), r, ticket) ||
                    !write(hot, r, ticket)) {
                    ++wrong;
                }
                if (r % 10 == 0 && (!master.WaitForVariableWrite(ticket, 10s) ||
                                    RobotMasterProbe(master).ProgramMemory().GetVariable(hot).value != r)) {
                    ++wrong;
                }
            }
            --running;
        });
    }
    while (running.load() > 0) {
        Tick();
        std::this_thread::sleep_for(50us);
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    Tick(10);
    master.SetVariableChangedCallback(nullptr);
    EXPECT_EQ(wrong.load(), 0);
    for (int w = 0; w < WRITERS; ++w) {
        for (int r = 1; r <= ROUNDS; ++r) {
            std::string const name = "once" + std::to_string(w) + "_" + std::to_string(r);
            EXPECT_EQ(applied[name], std::vector<double>{static_cast<double>(r)}) << name;
        }
        std::vector<double> const& hot = applied["hot" + std::to_string(w)];
        ASSERT_FALSE(hot.empty());
        EXPECT_TRUE(std::is_sorted(hot.begin(), hot.end()) &&
                    std::adjacent_find(hot.begin(), hot.end()) == hot.end())
            << "hot" << w << ": rising values only";
        EXPECT_EQ(hot.back(), ROUNDS);
        EXPECT_DOUBLE_EQ(RobotMasterProbe(master).ProgramMemory().GetVariable("hot" + std::to_string(w)).value, ROUNDS);
    }
}

// A client replaces the variable-change callback while the cycle applies
// client writes and tells each to the callback: the callback is replaced
// between two cycles, never while the cycle calls it, and every write the
// cycle applied is told once, to one of the callbacks.
TEST_F(RobotOperationsConcurrencyTest, TheVariableCallbackIsReplacedWhileTheCycleTellsWrites)
{
    RobotMaster& master = StartArm();
    Tick();
    std::array<std::atomic<int>, 2> told{};
    auto const callback = [&told](int k) {
        return [&told, k](std::shared_ptr<Programs::MemoryPosition const> const&) { told[k].fetch_add(1); };
    };
    master.SetVariableChangedCallback(callback(0));
    std::atomic<bool> done{false};
    std::thread client([&] {
        for (int round = 1; round <= 200; ++round) {
            master.SetVariableChangedCallback(callback(round % 2));
        }
        done = true;
    });
    int writes = 0;
    while (!done.load() || writes < 10) {
        RobotOperations::VariableWrite write;
        write.name = "replaced";
        write.values[0] = writes + 1;
        ASSERT_EQ(master.WriteVariable(write), RobotOperations::VariableWriteResult::Queued);
        ++writes;
        Tick();
    }
    client.join();
    master.SetVariableChangedCallback(nullptr);
    EXPECT_EQ(told[0].load() + told[1].load(), writes);
    EXPECT_DOUBLE_EQ(RobotMasterProbe(master).ProgramMemory().GetVariable("replaced").value, writes);
}

// A client whose command no cycle takes (the cycles stopped) applies it
// itself, and the cycles that follow go on from there.
TEST_F(RobotOperationsConcurrencyTest, WithoutCyclesAClientAppliesItsCommandItself)
{
    RobotMaster& master = StartArm();
    Tick();
    std::thread client([&master] {
        master.Submit(Commands::SetManualDOut{12, true});
        master.Submit(Commands::SetGlobalSignal{13, true});
    });
    client.join();
    EXPECT_TRUE(RobotMasterProbe(master).State().digitalOutputs[12]);
    EXPECT_TRUE(RobotMasterProbe(master).State().globalSignals[13]);
    Tick();
    EXPECT_TRUE(Published().digitalOutputs[12]);
    EXPECT_TRUE(Published().globalSignals[13]);
}

// A client reads the gripper's position while the cycle moves the tool
// towards a new target: what it reads rises step by step, never past the
// target, and ends there.
TEST_F(RobotOperationsConcurrencyTest, TheGripperPositionIsReadWhileTheCycleMovesIt)
{
    RobotMaster& master = StartArm();
    // A tool that moves 2 % a cycle.
    RobotMasterProbe(master).KinematicModel()->tool.motionVel = 2.0F;
    Tick();
    ASSERT_EQ(master.Submit(Commands::SetGripperPosition{80.0F}), CommandResult::Done());
    std::atomic<bool> moving{true};
    std::vector<float> seen;
    std::thread reader([&] {
        while (moving.load()) {
            seen.push_back(master.Snapshot().gripperValues[0]);
            std::this_thread::sleep_for(50us);
        }
        seen.push_back(master.Snapshot().gripperValues[0]);
    });
    for (int cycle = 0; cycle < 400 && Published().gripperValues[0] < 80.0F; ++cycle) {
        Tick();
        std::this_thread::sleep_for(100us);
    }
    moving.store(false);
    reader.join();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.front(), 0.0F);
    EXPECT_FLOAT_EQ(seen.back(), 80.0F);
}

// One-cycle pulses on a trigger's input while a client adds triggers to the
// list: the trigger keeps its last level across the changes and fires once
// per pulse, never for a level it saw already.
TEST_F(RobotOperationsConcurrencyTest, APLCTriggerSeesEveryPulseWhileTheListChanges)
{
    using Trigger = PLCTrigger::PLCInterfaceTrigger;
    RobotMaster& master = StartArm();
    Tick();
    constexpr int ROUNDS = 8;
    constexpr int PULSES = 12;
    for (int round = 0; round < ROUNDS; ++round) {
        master.Submit(Commands::ClearPLCTriggers{});
        master.Submit(Commands::AddPLCTrigger{Trigger(true, Trigger::DIn, 5, Trigger::Mission, "pulse.xml")});
        Tick(); // the input is low: the trigger is armed
        TakeLogLines();
        std::atomic<bool> adding{true};
        std::thread client([&] {
            for (int n = 1; n < RobotMaster::MAX_PLC_TRIGGERS; ++n) {
                master.Submit(Commands::AddPLCTrigger{Trigger(true, Trigger::GSig, 50 + n, Trigger::Mission, "other.xml")});
                std::this_thread::sleep_for(200us);
            }
            adding = false;
        });
        for (int pulse = 0; pulse < PULSES || adding.load(); ++pulse) {
            master.Submit(Commands::SetSimulatedDIn{5, pulse < PULSES});
            Tick();
            master.Submit(Commands::SetSimulatedDIn{5, false});
            Tick();
        }
        client.join();
        Tick();
        std::vector<std::string> const lines = TakeLogTexts();
        long const fired = std::count_if(lines.begin(), lines.end(), [](std::string const& line) {
            return line.find("PLC-Interface - Trigger 0 detected!") != std::string::npos;
        });
        EXPECT_EQ(fired, PULSES) << "round " << round;
        EXPECT_EQ(master.View()->plcTriggers.size(), static_cast<std::size_t>(RobotMaster::MAX_PLC_TRIGGERS));
    }
}

TEST_F(RobotOperationsConcurrencyTest, NoBridgeFrameGoesOutWhileACycleExchanges)
{
    RobotMaster& master = StartArm();
    auto bus = std::make_shared<Hardware::CANInterfaceSimulation>();
    bus->Connect();
    std::atomic<bool> exchanging{false};
    std::atomic<int> frames{0};
    std::atomic<int> framesDuringExchange{0};
    bus->AttachPeer([&](Hardware::CanMessage const&) {
        ++frames;
        framesDuringExchange += exchanging.load() ? 1 : 0;
    });
    m_Protocol->m_Can = bus;
    // Widens the cycle's exchange so that a frame written behind its back
    // would land in it.
    std::atomic<int> exchanges{0};
    m_Protocol->m_HoldDuringSetJoints = [&exchanging, &exchanges] {
        exchanging.store(true);
        std::this_thread::sleep_for(50us);
        exchanging.store(false);
        ++exchanges;
    };

    constexpr int ROUNDS = 200;
    constexpr int FRAMES_PER_ROUND = 3;
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::atomic<int> liveBehind{0};
    std::thread client([&] {
        std::array<std::uint8_t, 8> const data{1, 2, 3, 4, 5, 6, 7, 8};
        for (int round = 0; round < ROUNDS; ++round) {
            if (master.EnterCanBridge() != RobotOperations::CanBridgeSwitch::On) {
                ++refused;
            }
            // What the client tells next reads the bridge from the live view.
            if (master.Live()->operationMode != OperationMode::CanBridge) {
                ++liveBehind;
            }
            for (int i = 0; i < FRAMES_PER_ROUND; ++i) {
                if (master.WriteCanBridgeFrame(0x123, 8, data) != RobotOperations::CanBridgeWrite::Written) {
                    ++refused;
                }
            }
            master.LeaveCanBridge();
            if (master.Live()->operationMode != OperationMode::Normal) {
                ++liveBehind;
            }
            // Switching the bridge on waits for a cycle; every tenth round
            // also lets a cycle exchange before the next one, so that rounds
            // and exchanges interleave.
            if (round % 10 == 9) {
                int const seen = exchanges.load();
                WaitUntil([&] { return exchanges.load() > seen; }, 10s);
            }
            std::this_thread::yield();
        }
        done.store(true);
    });
    int const exchangesBefore = m_Protocol->m_SetJointsCount;
    while (!done.load()) {
        Tick();
    }
    client.join();
    // The cycle ran its exchanges between the rounds, not only before or after.
    EXPECT_GT(m_Protocol->m_SetJointsCount - exchangesBefore, 10);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(liveBehind.load(), 0) << "the live view behind the bridge's switch";
    EXPECT_EQ(frames.load(), ROUNDS * FRAMES_PER_ROUND);
    EXPECT_EQ(framesDuringExchange.load(), 0);
    EXPECT_EQ(master.Live()->operationMode, OperationMode::Normal);
    // Outside the bridge a frame is refused and the bus left alone.
    EXPECT_EQ(master.WriteCanBridgeFrame(0x123, 0, {}), RobotOperations::CanBridgeWrite::NotInBridgeMode);
    EXPECT_EQ(frames.load(), ROUNDS * FRAMES_PER_ROUND);
}

} // namespace
} // namespace Corvane::Test

} // namespace
