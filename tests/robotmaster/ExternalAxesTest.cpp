/*
 * Runs one ExternalAxes object through a table of takes, removals and a clear, and compares the
 * count, the velocity-mode bits and the joined type names with the row after each step. The object
 * lives across the whole table, so a row's expected values rest on the rows before it and the rows
 * can't be reordered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robotmaster/ExternalAxes.h"

using namespace Corvane;
using Mode = Hardware::ExternalAxis::JointMode;

namespace {

Hardware::ExternalAxis Axis(std::string const& type, Mode mode)
{
    Hardware::ExternalAxis axis;
    axis.Type = type;
    axis.MotionMode = mode;
    return axis;
}

std::string Types(std::vector<Hardware::ExternalAxis> const& records)
{
    std::string types;
    for (Hardware::ExternalAxis const& record : records) {
        // The separator keeps adjoining names apart; no records give an empty string.
        types += record.Type + ";";
    }
    return types;
}

} // namespace

// A sequence of changes as clients make them; after each, what takes part:
// the defined axes in a row from E1, the velocity-mode ones among them, and
// the record a Take handed back for release.
TEST(ExternalAxesTest, OnlyTheDefinedAxesInARowFromE1TakePart)
{
    enum class Op { Take, Remove, Clear };
    struct Step {
        char const* name;
        Op op;
        // Counted from zero: 0 is E1, 2 is E3. The same number is the axis's bit in velocityAxes,
        // so 0b101 means E1 and E3.
        int n;
        char const* type;
        Mode mode;
        int count;
        unsigned velocityAxes;
        char const* records;
        char const* handedBack;
    };
    Step const steps[] = {
        {"E1 in velocity mode", Op::Take, 0, "track", Mode::Velocity, 1, 0b001, "track;", ""},
        {"E3 after a gap takes no part", Op::Take, 2, "turn", Mode::Velocity, 1, 0b001, "track;", ""},
        {"E2 closes the gap", Op::Take, 1, "lift", Mode::Position, 3, 0b101, "track;lift;turn;", ""},
        {"E1 replaced", Op::Take, 0, "track2", Mode::Position, 3, 0b100, "track2;lift;turn;", "track"},
        {"E2 removed: E3 cut off", Op::Remove, 1, "", Mode::Position, 1, 0b000, "track2;", ""},
        {"E2 again, as it was", Op::Take, 1, "lift", Mode::Position, 3, 0b100, "track2;lift;turn;", "lift"},
        {"all cleared", Op::Clear, 0, "", Mode::Position, 0, 0b000, "", ""},
    };
    ExternalAxes axes;
    for (Step const& step : steps) {
        SCOPED_TRACE(step.name);
        Hardware::ExternalAxis incoming = Axis(step.type, step.mode);
        switch (step.op) {
        case Op::Take:
            EXPECT_EQ(axes.Take(step.n, incoming).Type, step.type);
            // Take exchanges the records: incoming now holds what the slot held before, with an
            // empty type if nothing was ever stored there.
            EXPECT_EQ(incoming.Type, step.handedBack);
            break;
        case Op::Remove:
            // The removed record stays in its slot: the next row takes E2 again and gets "lift"
            // handed back.
            axes.Remove(step.n);
            break;
        case Op::Clear:
            axes.Clear();
            break;
        }
        EXPECT_EQ(axes.DefinedCount(), step.count);
        EXPECT_EQ(axes.VelocityModeAxes(), step.velocityAxes);
        EXPECT_EQ(Types(axes.DefinedRecords()), step.records);
    }
}
