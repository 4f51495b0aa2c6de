#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RobotState.h"
#include "programs/GantryTestKinematic.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoreContentType.h"

namespace Corvane::Programs {
namespace {

// Writers on several threads, readers, a clearing thread, the cycle
// publishing the robot's position and a counting callback. Every writer call passes createIfMissing, so each one is reported
// exactly once; readers must never see a torn "#position" (its x always
// equals its first joint) and concurrent creation must not duplicate names.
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
    // Each position variable a writer saw last holds consistent joints.
    for (int t = 0; t < WRITERS; ++t) {
        std::string const pos = "pos" + std::to_string(t);
        if (memory.HasVariable(pos)) {
            MemoryPosition const p = memory.GetVariable(pos);
            EXPECT_EQ(p.state.tcp(0, 3), p.state.jointSetPoints[0]) << pos;
        }
    }
}

} // namespace
} // namespace Corvane::Programs
