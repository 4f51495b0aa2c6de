#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kinematics/RobotKinematicCartesian1Axis.h"
#include "robotmaster/KinematicCopy.h"
#include "robotmaster/CycleAccessDouble.h"

using namespace Corvane;
using Corvane::Test::CycleAccessDouble;

namespace {

// A change of the configuration in many fields: all joint limits and the
// workspace box carry the one stamp k.
void Stamp(Kinematic::RobotKinematic& model, float k)
{
    Kinematic::LimitArray limits{};
    limits.fill({-k, k});
    model.SetMinMaxValues(limits);
    model.virtualBoxMin = {k, k, k};
}

// The stamp of a whole configuration; -1 for one mixed of two changes.
float StampOf(Kinematic::RobotKinematic const& model)
{
    float const k = model.softwareMinMax[0][1];
    for (auto const& limit : model.softwareMinMax) {
        if (limit[0] != -k || limit[1] != k) {
            return -1.0F;
        }
    }
    bool const box = model.virtualBoxMin.x == k && model.virtualBoxMin.y == k && model.virtualBoxMin.z == k;
    return box ? k : -1.0F;
}

struct KinematicCopyParts {
    KinematicCopyParts()
    {
        Stamp(*model, 0.0F);
        copy.Take();
    }
    // A client's change, or the cycle's own.
    bool ClientEdit(float k)
    {
        auto const edit = [k](Kinematic::RobotKinematic& m) { Stamp(m, k); };
        return copy.Edit("test", edit, edit);
    }
    void CycleEdit(float k)
    {
        cycle.AsCycle([&] {
            auto const edit = [k](Kinematic::RobotKinematic& m) { Stamp(m, k); };
            EXPECT_TRUE(copy.Edit("test", edit, edit));
        });
    }

    std::unique_ptr<Kinematic::RobotKinematic> model = std::make_unique<Kinematic::RobotKinematicCartesian1Axis>();
    CycleAccessDouble cycle;
    KinematicCopy copy{model, cycle};
};

using Source = KinematicCopy::Source;

// One sequence, step by step: each step's change, whether the cycle takes
// what is handed to it, then a clone: where it came from, its stamp, the
// model's stamp and the calls the cycle ran (the change's and the clone's).
TEST(KinematicCopyTest, ClonesFollowTheClientsAndTheCyclesChangesStepByStep)
{
    enum class Change { None, Client, Cycle };
    struct Step {
        char const* name;
        Change change;
        float k;
        bool cycleTakes;
        bool applied;
        Source source;
        float cloneStamp;
        float modelStamp;
        int runs;
    };
    Step const steps[] = {
        {"taken", Change::None, 0, true, true, Source::Copy, 0, 0, 0},
        {"client's change", Change::Client, 1, true, true, Source::Copy, 1, 1, 1},
        {"client's change refused: model and copy kept", Change::Client, 2, false, false, Source::Copy, 1, 1, 1},
        {"cycle's own change: cloned on the cycle", Change::Cycle, 3, true, true, Source::Cycle, 3, 3, 1},
        {"then from the copy again", Change::None, 0, true, true, Source::Copy, 3, 3, 0},
        {"client's change after it", Change::Client, 4, true, true, Source::Copy, 4, 4, 1},
        {"cycle's change, clone refused", Change::Cycle, 5, false, true, Source::None, -2, 5, 1},
        {"still stale: cloned on the cycle", Change::None, 0, true, true, Source::Cycle, 5, 5, 1},
    };
    KinematicCopyParts parts;
    for (Step const& step : steps) {
        SCOPED_TRACE(step.name);
        parts.cycle.takes = step.cycleTakes;
        parts.cycle.runs = 0;
        bool applied = true;
        if (step.change == Change::Client) {
            applied = parts.ClientEdit(step.k);
        } else if (step.change == Change::Cycle) {
            parts.CycleEdit(step.k);
        }
        EXPECT_EQ(applied, step.applied);
        KinematicCopy::Cloned const cloned = parts.copy.Clone();
        EXPECT_EQ(cloned.source, step.source);
        EXPECT_EQ(cloned.model ? StampOf(*cloned.model) : -2.0F, step.cloneStamp);
        EXPECT_EQ(StampOf(*parts.model), step.modelStamp);
        EXPECT_EQ(parts.cycle.runs.load(), step.runs);
    }
    std::unique_ptr<Kinematic::RobotKinematic> none;
    KinematicCopy const empty{none, parts.cycle};
    EXPECT_EQ(empty.Clone().source, Source::None);
}

// Clients clone while two others change the model and the cycle changes it
// itself: every clone is one whole configuration, never one mixed of two
// changes, and once the threads rest the copy is the model (no client's
// change lost under a clone made on the cycle, none made out of the
// cycle's order).
TEST(KinematicCopyConcurrencyTest, ClonesAreWholeAndTheCopyEndsAsTheModel)
{
    constexpr int ROUNDS = 1500;
    constexpr int EDITORS = 2;
    constexpr int CLONERS = 2;
    KinematicCopyParts parts;
    std::barrier<> start(EDITORS + CLONERS + 1);
    std::barrier<> end(EDITORS + CLONERS + 1);
    std::atomic<int> mixed{0};
    std::atomic<int> clones{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int e = 0; e < EDITORS; ++e) {
        threads.emplace_back([&, e] {
            for (int round = 1; round <= ROUNDS; ++round) {
                start.arrive_and_wait();
                if (!parts.ClientEdit(static_cast<float>(round * 10 + e + 1))) {
                    ++refused;
                }
                end.arrive_and_wait();
            }
        });
    }
    for (int c = 0; c < CLONERS; ++c) {
        threads.emplace_back([&] {
            for (int round = 1; round <= ROUNDS; ++round) {
                start.arrive_and_wait();
                for (int i = 0; i < 3; ++i) {
                    KinematicCopy::Cloned const cloned = parts.copy.Clone();
                    if (cloned.model) {
                        ++clones;
                        if (StampOf(*cloned.model) < 0.0F) {
                            ++mixed;
                        }
                    }
                }
                end.arrive_and_wait();
            }
        });
    }
    int differing = 0;
    for (int round = 1; round <= ROUNDS; ++round) {
        // Every other round starts with a stale copy.
        if (round % 2 == 0) {
            parts.CycleEdit(static_cast<float>(round * 10));
        }
        start.arrive_and_wait();
        end.arrive_and_wait();
        KinematicCopy::Cloned const cloned = parts.copy.Clone();
        if (!cloned.model || StampOf(*cloned.model) != StampOf(*parts.model)) {
            ++differing;
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(clones.load(), ROUNDS * CLONERS * 3);
    EXPECT_EQ(mixed.load(), 0) << "clones mixed of two changes";
    EXPECT_EQ(differing, 0) << "rounds whose copy was not the model";
    EXPECT_GE(StampOf(*parts.model), 10.0F * ROUNDS);
}

} // namespace
