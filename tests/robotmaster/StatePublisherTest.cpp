#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "robotmaster/StatePublisher.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace std::chrono_literals;

namespace {

constexpr int CYCLE_MS = 4;

struct PublisherRig {
    PublisherRig() { state.errorText = "NoError"; }
    // One cycle that worked busyMicros, its clock then at `now`.
    StatePublisher::Statistics Cycle(float busyMicros)
    {
        now += std::chrono::milliseconds(CYCLE_MS);
        publisher.AddBusyTime(busyMicros);
        return publisher.StepStatistics({.clock = clock, .cycleTimeMS = CYCLE_MS}, state, writer, counters);
    }
    std::vector<std::string> LogTimes()
    {
        writer.Flush();
        std::ifstream file(dir / "positionLog.csv");
        std::vector<std::string> times;
        std::string line;
        std::getline(file, line); // the header
        while (std::getline(file, line)) {
            times.push_back(line.substr(0, line.find(';')));
        }
        return times;
    }
    Test::TempDir dir;
    StatePublisher publisher;
    DataTypes::RobotState state;
    CycleWriter writer{(dir / "positionLog.csv").string(), [] { return 42.0; }};
    SystemCounters counters{dir.path()};
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    int clockReads = 0;
    RobotMasterServices::Clock clock = [this] {
        ++clockReads;
        return now;
    };
};

// Every 50th cycle closes a window: its load (busy time over cycle time),
// the CPU temperature asked for in the window before, and the joint
// direction changes, counted only while the drives may be enabled. The
// clock is read once per window, not every cycle.
TEST(StatePublisherTest, StatisticsCloseAWindowEvery50Cycles)
{
    struct Case {
        char const* name;
        char const* errorText;
        int expectedReversals;
    };
    Case const cases[] = {
        {"enabled", "NoError", 1},
        {"motors off", "MotorsOff", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PublisherRig rig;
        rig.state.errorText = c.errorText;
        // The first window opens at the first close.
        for (int i = 0; i < 50; ++i) {
            rig.Cycle(0.0F);
        }
        EXPECT_EQ(rig.clockReads, 1);
        // Joint 1 down in one window (the way the count starts from), back
        // up in the next.
        for (float const setPoint : {-10.0F, 0.0F}) {
            rig.state.jointSetPoints[0] = setPoint;
            for (int i = 0; i < 49; ++i) {
                EXPECT_FALSE(rig.Cycle(1000.0F).windowClosed);
            }
            StatePublisher::Statistics const closed = rig.Cycle(1000.0F);
            EXPECT_TRUE(closed.windowClosed);
            EXPECT_FLOAT_EQ(closed.load, 0.25F);
            rig.writer.Flush();
        }
        EXPECT_EQ(rig.clockReads, 3);
        EXPECT_FLOAT_EQ(rig.state.cpuTemperature, 42.0F);
        EXPECT_EQ(rig.counters.GetSystemVar(SystemCounters::JointDirChangesJ1), c.expectedReversals);
        EXPECT_EQ(rig.counters.GetSystemVar(static_cast<SystemCounters::SystemVar>(SystemCounters::JointDirChangesJ1 + 1)), 0);
    }
}

// A session's times (decimal comma) start at 0 from the cycle that opened
// it; a new request starts a new file, stopping closes it.
TEST(StatePublisherTest, PositionLogSessionsStartAtTimeZero)
{
    PublisherRig rig;
    auto const t0 = rig.now;
    auto cycle = [&](bool logging, std::uint64_t request, std::chrono::milliseconds at) {
        rig.publisher.StepPositionLog({.logging = logging, .request = request, .t0 = t0 + at}, rig.state, rig.writer);
    };
    cycle(false, 0, 0ms);
    cycle(true, 1, 4ms);
    cycle(true, 1, 8ms);
    cycle(true, 1, 500ms);
    EXPECT_EQ(rig.LogTimes(), (std::vector<std::string>{"0,000000", "0,004000", "0,496000"}));
    cycle(true, 2, 1000ms);
    cycle(true, 2, 1004ms);
    EXPECT_EQ(rig.LogTimes(), (std::vector<std::string>{"0,000000", "0,004000"}));
    cycle(false, 2, 1008ms);
    cycle(false, 2, 1012ms);
    EXPECT_EQ(rig.LogTimes(), (std::vector<std::string>{"0,000000", "0,004000"}));
}

} // namespace
