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
    // The position log's lines after its header, each split at ';'.
    std::vector<std::vector<std::string>> LogLines()
    {
        writer.Flush();
        std::ifstream file(dir / "positionLog.csv");
        std::vector<std::vector<std::string>> lines;
        std::string line;
        std::getline(file, line); // the header
        while (std::getline(file, line)) {
            std::vector<std::string> columns;
            std::istringstream in(line);
            for (std::string column; std::getline(in, column, ';');) {
                columns.push_back(column);
            }
            lines.push_back(columns);
        }
        return lines;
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

// A line per cycle: time, the tool's position and angles, then target and
// actual of each of the six joints; a new request starts a new file,
// stopping closes it.
TEST(StatePublisherTest, PositionLogWritesTheCycleLinesOfASession)
{
    PublisherRig rig;
    auto const t0 = rig.now;
    auto cycle = [&](bool logging, std::uint64_t request, std::chrono::milliseconds at, float joint1) {
        rig.state.jointSetPoints[0] = joint1;
        rig.state.jointPositions[0] = joint1 - 1.0F;
        rig.publisher.StepPositionLog({.logging = logging, .request = request, .t0 = t0 + at}, rig.state, rig.writer);
    };
    rig.state.tcp(0, 3) = 400.0F;
    rig.state.tcp(2, 3) = 250.0F;
    rig.state.A = 180.0F;
    cycle(false, 0, 0ms, 1.0F);
    cycle(true, 1, 4ms, 2.0F);
    cycle(true, 1, 8ms, 3.0F);
    auto lines = rig.LogLines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], (std::vector<std::string>{"0,000000", "400,000000", "0,000000", "250,000000", "180,000000",
                                                  "0,000000", "0,000000", "2,000000", "1,000000", "0,000000",
                                                  "0,000000", "0,000000", "0,000000", "0,000000", "0,000000",
                                                  "0,000000", "0,000000", "0,000000", "0,000000"}));
    EXPECT_EQ(lines[1][0], "0,004000");
    EXPECT_EQ(lines[1][7], "3,000000");
    cycle(true, 2, 1000ms, 5.0F);
    cycle(false, 2, 1004ms, 6.0F);
    cycle(false, 2, 1008ms, 7.0F);
    lines = rig.LogLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0][0], "0,000000");
    EXPECT_EQ(lines[0][7], "5,000000");
}

} // namespace
