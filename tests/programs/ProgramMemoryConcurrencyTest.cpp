#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RobotState.h"
#include "programs/GantryTestKinematic.h"
#include "programs/MatrixDefinition.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoreContentType.h"
#include "programs/VariableHandle.h"
#include "support/Concat.h"

namespace Corvane::Programs {
namespace {

// Writers on several threads, readers, a clearing thread, the cycle
// publishing the robot's position and a counting callback. Every writer call passes createIfMissing, so each one is reported
// exactly once; readers must never see a torn "#position" (its x always
// equals its first joint) and concurrent creation must not duplicate names.
// The writers also define grids whose every value is the round's, which
// the clears remove: a reader sees a grid whole or not at all.
TEST(ProgramMemoryConcurrencyTest, WritersReadersAndClearAgree)
{
    constexpr int WRITERS = 4;
    constexpr int ROUNDS = 300;
    constexpr int CALLS_PER_ROUND = 4;

    ProgramMemory memory;
    Fakes::GantryTestKinematic kinematic;
    DataTypes::RobotState robot;
    memory.Initialize(&kinematic, &robot);
    std::atomic<int> reported{0};
    std::atomic<bool> tornInCallback{false};
    memory.m_VariableChangedCallback = [&](std::shared_ptr<MemoryPosition const> entry) {
        if (entry->name == "#position" && entry->state.tcp(0, 3) != entry->state.jointSetPoints[0]) {
            tornInCallback = true;
        }
        reported.fetch_add(1);
    };

    std::atomic<bool> writing{true};
    std::atomic<bool> tornInReader{false};
    std::atomic<int> duplicates{0};
    std::atomic<bool> tornGrid{false};

    std::vector<std::thread> writers;
    for (int t = 0; t < WRITERS; ++t) {
        writers.emplace_back([&memory, t]() {
            std::string const own = "worker" + std::to_string(t);
            std::string const pos = "pos" + std::to_string(t);
            for (int i = 0; i < ROUNDS; ++i) {
                float const v = static_cast<float>(t * 1000 + i);
                memory.SetVariableSingle(own, v, true);
                memory.SetVariableSingle("Shared", v, true);
                DataTypes::RobotState state;
                state.tcp.SetTranslation(v, 0, 0);
                state.jointSetPoints[0] = v;
                memory.SetVariablePos("#position", state, true, STORE_ALL);
                memory.SetVariablePosCart(pos, v, 1, 2, 0, 0, 0, 0, 0, 0, true);
                MatrixDefinition grid;
                grid.origin.tcp.SetTranslation(v, 0, 0);
                grid.origin.jointSetPoints[8] = v;
                grid.vectorB[0] = grid.vectorC[2] = grid.abcC[2] = v;
                grid.cntX = grid.cntY = t * 1000 + i;
                grid.factorY = v;
                memory.SetMatrixDefinition(t % 2 == 0 ? "Grid" : "grid", grid, false);
            }
        });
    }
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&]() {
            while (writing) {
                MemoryPosition const p = memory.GetVariable("#position");
                if (p.state.tcp(0, 3) != p.state.jointSetPoints[0]) {
                    tornInReader = true;
                }
                std::vector<std::string> const names = memory.GetVariableNames();
                if (std::count(names.begin(), names.end(), "shared") > 1) {
                    duplicates.fetch_add(1);
                }
                memory.GetVariableType("shared");
                MatrixDefinition grid;
                if (memory.ReadMatrixDefinition("GRID", grid)) {
                    auto const v = static_cast<float>(grid.cntX);
                    float const values[] = {grid.origin.tcp(0, 3), grid.origin.jointSetPoints[8], grid.vectorB[0],
                                            grid.vectorC[2], grid.abcC[2], static_cast<float>(grid.cntY),
                                            static_cast<float>(grid.factorY)};
                    if (std::any_of(std::begin(values), std::end(values), [v](float x) { return x != v; })) {
                        tornGrid = true;
                    }
                }
            }
        });
    }
    // The control cycle publishing the robot's position meanwhile, without
    // the memory's lock.
    std::thread cycle([&]() {
        for (int i = 0; writing; ++i) {
            DataTypes::RobotState state;
            float const v = static_cast<float>(-i);
            state.tcp.SetTranslation(v, 0, 0);
            state.jointSetPoints[0] = v;
            memory.PublishPosition(state);
        }
    });
    std::thread clearer([&]() {
        for (int k = 0; k < 20 && writing; ++k) {
            memory.Clear();
            std::this_thread::yield();
        }
    });

    for (std::thread& w : writers) {
        w.join();
    }
    writing = false;
    for (std::thread& r : readers) {
        r.join();
    }
    clearer.join();
    cycle.join();

    EXPECT_EQ(reported.load(), WRITERS * ROUNDS * CALLS_PER_ROUND);
    EXPECT_FALSE(tornInCallback.load());
    EXPECT_FALSE(tornInReader.load());
    EXPECT_EQ(duplicates.load(), 0);
    EXPECT_FALSE(tornGrid.load());
    // Each position variable a writer saw last holds consistent joints.
    for (int t = 0; t < WRITERS; ++t) {
        std::string const pos = "pos" + std::to_string(t);
        if (memory.HasVariable(pos)) {
            MemoryPosition const p = memory.GetVariable(pos);
            EXPECT_EQ(p.state.tcp(0, 3), p.state.jointSetPoints[0]) << pos;
        }
    }
}

// The cycle as the memory's only writer (through a hand-over, so it takes no
// lock): every step it writes positions whose fields all hold the step
// number, numbers holding it too, creates a variable and now and then
// clears the memory, while readers on other threads read by name, by handle
// and walk all variables. No reader may see a torn position, a value going
// back, or a variable under another's name (a created "c<k>" always holds k).
TEST(ProgramMemoryConcurrencyTest, ReadersSeeWholeValuesGoingForwardWhileTheCycleWrites)
{
    constexpr int STEPS = 1500;
    constexpr int POSITIONS = 4;
    constexpr int READERS = 3;
    ProgramMemory memory;
    memory.SetWriteHandOver([](void (*call)(void*), void* argument) {
        call(argument);
        return true;
    });
    std::atomic<long> told{0};
    memory.m_VariableChangedCallback = [&told](std::shared_ptr<MemoryPosition const> entry) {
        told.fetch_add(entry->kind);
    };
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::atomic<int> backwards{0};
    std::atomic<int> misnamed{0};
    std::atomic<long> reads{0};

    auto const wholeStep = [](MemoryPosition const& p, double& step) {
        DataTypes::RobotState const& s = p.state;
        float const fields[] = {s.tcp(1, 3), s.tcp(2, 3), s.A, s.B, s.C, s.jointSetPoints[0], s.jointSetPoints[5],
                                s.jointSetPoints[8]};
        step = s.tcp(0, 3);
        return std::all_of(std::begin(fields), std::end(fields), [&](float f) { return f == s.tcp(0, 3); });
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < READERS; ++r) {
        readers.emplace_back([&, r] {
            std::vector<double> last(POSITIONS * 2, -1.0);
            VariableHandle handle("P0");
            long count = 0;
            // The last one walks everything; the others read by name and handle.
            while (writing.load()) {
                for (int k = 0; k < POSITIONS; ++k) {
                    std::string const name = Corvane::Test::Concat("p", k);
                    double step = 0.0;
                    try {
                        if (!wholeStep(memory.GetVariable(name), step)) {
                            torn.fetch_add(1);
                        }
                        if (step < last[k]) {
                            backwards.fetch_add(1);
                        }
                        last[k] = step;
                        double const number = memory.GetVariable(Corvane::Test::Concat("n", k)).value;
                        if (number < last[POSITIONS + k]) {
                            backwards.fetch_add(1);
                        }
                        last[POSITIONS + k] = number;
                    } catch (ProgramMemory::VariableNotDefined const&) {
                        // Between a Clear and the next write.
                    }
                    ++count;
                }
                try {
                    memory.ReadVariable(handle, [&](MemoryPosition const& p) {
                        double step = 0.0;
                        if (!wholeStep(p, step) || p.name != "p0") {
                            torn.fetch_add(1);
                        }
                    });
                } catch (ProgramMemory::VariableNotDefined const&) {
                }
                if (r + 1 == READERS) {
                    for (std::string const& name : memory.GetVariableNames()) {
                        try {
                            MemoryPosition const v = memory.GetVariable(name);
                            if (v.name != name || (name[0] == 'c' && v.value != std::stod(name.substr(1)))) {
                                misnamed.fetch_add(1);
                            }
                        } catch (ProgramMemory::VariableNotDefined const&) {
                        }
                        ++count;
                    }
                }
            }
            reads.fetch_add(count);
        });
    }

    std::thread cycle([&] {
        DataTypes::RobotState state;
        for (int step = 1; step <= STEPS; ++step) {
            float const v = static_cast<float>(step);
            state.tcp.SetTranslation(v, v, v);
            state.A = state.B = state.C = v;
            std::fill(std::begin(state.jointSetPoints), std::end(state.jointSetPoints), v);
            state.cartSpeed = v;
            for (int k = 0; k < POSITIONS; ++k) {
                memory.SetVariablePos(Corvane::Test::Concat("p", k), state, true, STORE_ALL);
                memory.SetVariableSingle(Corvane::Test::Concat("n", k), step, true);
            }
            memory.SetVariableSingle(Corvane::Test::Concat("c", step), step, true);
            if (step % 300 == 150) {
                memory.Clear();
            }
        }
        writing = false;
    });
    cycle.join();
    for (std::thread& r : readers) {
        r.join();
    }

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(misnamed.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(told.load(), 0);
    // What the last step left, read back whole.
    double step = 0.0;
    EXPECT_TRUE(wholeStep(memory.GetVariable("p3"), step));
    EXPECT_EQ(step, STEPS);
    EXPECT_EQ(memory.GetVariable("c1500").value, STEPS);
}

} // namespace
} // namespace Corvane::Programs
