/*
 * Exercises the memory that holds a robot program's variables and grids, by comparing what each
 * call returns, what the change callback is told and what a later read gives back. Most tests
 * share a fixture whose callback logs names and keeps the last entry; tests that need an untouched
 * memory build their own. Writes, publications and run-state reports come first in a test, then
 * reads by name or through a handle show which of them won. Later tests put in a write hand-over
 * that runs the call at once on the calling thread, so its effects can be checked straight after
 * the write.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Log.h"
#include "support/LogCapture.h"
#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "programs/GantryTestKinematic.h"
#include "programs/MatrixDefinition.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoreContentType.h"
#include "support/AllocationCounter.h"
#include "support/Concat.h"
#include "support/SyncCallCounter.h"

namespace Corvane::Programs {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Test::TakeLogLines;
using Test::TakeLogTexts;

// The order counts, since tests compare this list position by position and append their own
// variables to it. Its nine names are also behind the figures further down: 9 as the first index
// after them, and 10 variables once one kept variable has been added.
std::vector<std::string> const SYSTEM_NAMES = {
    "#position",    "#programrunning", "#logicprogramrunning", "#parts-good",         "#parts-bad",
    "#userframe-a", "#userframe-b",    "#userframe-c",         "#position-userframe",
};

// Only A, the pose matrix and its translation are set; B, C, the joints and everything else keep
// their defaults, so a test can tell a field it wrote from one it left alone.
DataTypes::RobotState PoseState(float x, float y, float z, float a)
{
    DataTypes::RobotState state;
    state.A = a;
    state.UpdateMatrixFromABC();
    // The translation is written after the matrix has been built from the angles, so x, y and z
    // stand whatever that update puts into the matrix.
    state.tcp.SetTranslation(x, y, z);
    return state;
}

// A memory whose change callback records the names it is told about.
class ProgramMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The callback is set after the memory has been constructed, so the system variables it
        // starts with do not appear in the list of names.
        memory.m_VariableChangedCallback = [this](std::shared_ptr<MemoryPosition const> entry) {
            notified.push_back(entry->name);
            // Keeping the shared pointer, not just the name, lets a test look at an entry again
            // after a later write.
            lastEntry = entry;
        };
    }

    std::size_t Notifications() const { return notified.size(); }

    ProgramMemory memory;
    std::vector<std::string> notified;
    std::shared_ptr<MemoryPosition const> lastEntry;
    // The kinematic and the robot state play no part until a test passes them to Initialize.
    // Before that, poses and joints are stored as given, without converting one into the other.
    Fakes::GantryTestKinematic kinematic;
    DataTypes::RobotState robot;
};

namespace {

// The type call gives 1 for a position and 2 for a number. For an unknown name it gives 0 and does
// not throw, unlike GetVariable.
TEST_F(ProgramMemoryTest, StartsWithTheKeptSystemVariablesInOrder)
{
    EXPECT_THAT(memory.GetVariableNames(), ElementsAreArray(SYSTEM_NAMES));
    EXPECT_EQ(memory.GetVariableType("#position"), 1);
    EXPECT_EQ(memory.GetVariableType("#programrunning"), 2);
    EXPECT_EQ(memory.GetVariableType("#userframe-b"), 1);
    for (std::string const& name : SYSTEM_NAMES) {
        EXPECT_TRUE(memory.GetVariable(name).keep) << name;
    }
    // With a tolerance of 0 the pose must equal the default matrix exactly.
    EXPECT_TRUE(memory.GetVariable("#position").state.tcp.Equals(DataTypes::Matrix44(), 0.0f));
    EXPECT_EQ(memory.GetVariableType("nothing"), 0);
}

TEST_F(ProgramMemoryTest, NamesAreCaseInsensitiveAndStoredInLowerCase)
{
    memory.SetVariableSingle("Counter", 1.0, true);
    memory.SetVariableSingle("COUNTER", 2.0, true);
    EXPECT_EQ(memory.GetVariable("counter").value, 2.0);
    EXPECT_TRUE(memory.HasVariable("cOuNtEr"));
    std::vector<std::string> const names = memory.GetVariableNames();
    // The second write, in another spelling, must land in the same entry: one name in the list,
    // with the value gone from 1.0 to 2.0. As the newest variable it stands last.
    EXPECT_EQ(std::count(names.begin(), names.end(), "counter"), 1);
    EXPECT_EQ(names.back(), "counter");
}

TEST_F(ProgramMemoryTest, UnknownNameThrowsVariableNotDefinedWithTheCallersSpelling)
{
    try {
        memory.GetVariable("MyVar");
        FAIL() << "no exception";
    } catch (ProgramMemory::VariableNotDefined const& e) {
        // The lookup ignores case, but the message and the name field carry "MyVar" as the caller
        // wrote it, not the lower-case form in which names are stored.
        EXPECT_STREQ(e.what(), "Variable name \"MyVar\" not defined!");
        EXPECT_EQ(e.name, "MyVar");
    }
    // The lock is released on the way out.
    EXPECT_TRUE(memory.SetVariableSingle("#programrunning", 0.0, false));
}

// One row of the table. Where exists is set, the variable holds 5.0 before the write. The result
// tells whether the variable was there before the call, not whether its value changed, so a
// creation gives false.
struct SingleCase {
    char const* label;
    bool exists;
    double value;
    bool create;
    bool result;
    std::size_t notifications;
    double stored; // NaN: no variable afterwards
};

TEST_F(ProgramMemoryTest, SetVariableSingleReturnsAndNotifiesAsTabled)
{
    // NaN marks the rows that must leave no variable behind. It equals nothing, itself included,
    // so the check below has to use isnan rather than a comparison.
    double const none = std::nan("");
    SingleCase const cases[] = {
        {"missing, not created", false, 3.0, false, false, 0, none},
        {"missing, created", false, 3.0, true, false, 1, 3.0},
        {"within tolerance", true, 5.005, false, true, 0, 5.005},
        {"moved", true, 5.02, false, true, 1, 5.02},
        {"unchanged but createIfMissing", true, 5.0, true, true, 1, 5.0},
    };
    // From 5.0, a write of 5.005 is stored but not reported, while 5.02 is both stored and
    // reported. With createIfMissing even the unchanged 5.0 is reported. A small step therefore
    // shows in a read although the callback hears nothing of it.
    for (SingleCase const& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramMemory local;
        std::size_t count = 0;
        if (c.exists) {
            local.SetVariableSingle("n", 5.0, true);
        }
        // The callback goes in after the preparing write, so that creation is not counted.
        // Lower-case "n" was prepared and upper-case "N" is written, which makes each row check
        // the name matching as well.
        local.m_VariableChangedCallback = [&](std::shared_ptr<MemoryPosition const>) { ++count; };
        EXPECT_EQ(local.SetVariableSingle("N", c.value, c.create), c.result);
        EXPECT_EQ(count, c.notifications);
        if (std::isnan(c.stored)) {
            EXPECT_FALSE(local.HasVariable("n"));
        } else {
            MemoryPosition const v = local.GetVariable("n");
            EXPECT_DOUBLE_EQ(v.value, c.stored);
            EXPECT_EQ(v.kind, 2);
            EXPECT_FALSE(v.keep);
        }
    }
}

// Writing a number into a position, or joints into a number, changes only that part of the value.
// The kind stays what it was at creation: "p" remains 1 and "n" remains 2 although it now carries
// nine joints.
TEST_F(ProgramMemoryTest, InPlaceWritersKeepTheKind)
{
    memory.SetVariablePos("p", PoseState(1, 2, 3, 0), true, STORE_ALL);
    EXPECT_TRUE(memory.SetVariableSingle("p", 7.0, false));
    EXPECT_EQ(memory.GetVariableType("p"), 1);
    EXPECT_EQ(memory.GetVariable("p").value, 7.0);

    memory.SetVariableSingle("n", 1.0, true);
    EXPECT_TRUE(memory.SetVariablePosJoint("n", 1, 2, 3, 4, 5, 6, 7, 8, 9, false));
    EXPECT_EQ(memory.GetVariableType("n"), 2);
    EXPECT_EQ(memory.GetVariable("n").state.jointSetPoints[8], 9.0f);
}

TEST_F(ProgramMemoryTest, SetVariablePosComparesPoseWithinTenThousandthsAndJoints)
{
    DataTypes::RobotState state = PoseState(100, 0, 0, 0);
    memory.SetVariablePos("p", state, true, STORE_ALL);
    notified.clear();

    // Floats near 100 lie about 0.0000076 apart, so an offset of 0.00005 survives rounding and
    // really tests the tolerance instead of collapsing to 100.
    state.tcp(0, 3) = 100.00005f; // within 1e-4
    EXPECT_TRUE(memory.SetVariablePos("p", state, false, STORE_ALL));
    EXPECT_EQ(Notifications(), 0u);

    state.tcp(0, 3) = 100.001f; // beyond 1e-4, although far below 0.01
    memory.SetVariablePos("p", state, false, STORE_ALL);
    EXPECT_EQ(Notifications(), 1u);

    // The pose is the same as in the write before, so this second notification can only come from
    // the joint.
    state.jointSetPoints[2] = 1.0f;
    memory.SetVariablePos("p", state, false, STORE_ALL);
    EXPECT_EQ(Notifications(), 2u);

    // The record comparison of SetVariable ignores the joints.
    MemoryPosition record = memory.GetVariable("p");
    record.state.jointSetPoints[2] = 2.0f;
    // The joint moves from 1 to 2 and is stored, yet the count stays at 2. Code that waits for the
    // callback learns nothing of a joint change made through SetVariable while the rest of the
    // record is equal.
    EXPECT_TRUE(memory.SetVariable(record, STORE_ALL));
    EXPECT_EQ(Notifications(), 2u);
    EXPECT_EQ(memory.GetVariable("p").state.jointSetPoints[2], 2.0f);
}

TEST_F(ProgramMemoryTest, ReadersOfPositionSeeTheLatestPublishedOneAndThePublisherNeverWaits)
{
    auto const x = [this] { return memory.GetVariable("#position").state.tcp(0, 3); };
    EXPECT_FLOAT_EQ(x(), 0.0F) << "nothing published yet";

    DataTypes::RobotState first = PoseState(100, 0, 0, 30);
    first.jointSetPoints[4] = 45.0F;
    // A speed other than zero is published on purpose: the read below must still show 0, which
    // proves that the field is left out and not merely equal.
    first.cartSpeed = 9.0F;
    memory.PublishPosition(first);
    MemoryPosition const p = memory.GetVariable("#position");
    EXPECT_FLOAT_EQ(p.state.tcp(0, 3), 100.0F);
    EXPECT_FLOAT_EQ(p.state.A, 30.0F);
    EXPECT_FLOAT_EQ(p.state.jointSetPoints[4], 45.0F);
    EXPECT_FLOAT_EQ(p.state.cartSpeed, 0.0F) << "only the pose and the joints";
    VariableHandle handle("#POSITION");
    float seen = 0.0F;
    memory.ReadVariable(handle, [&](MemoryPosition const& v) { seen = v.state.tcp(0, 3); });
    EXPECT_FLOAT_EQ(seen, 100.0F);

    // While a reader holds the memory a publication (from another thread,
    // as the cycle's) goes through at once; the next read sees it.
    memory.ReadVariable(handle, [&](MemoryPosition const&) {
        // Joining inside the read callback is the point of the test. If a publication waited for
        // the reader to finish, the reader would wait for the join in turn, and the test would
        // hang here instead of passing.
        std::thread cycle([&] { memory.PublishPosition(PoseState(200, 0, 0, 0)); });
        cycle.join();
    });
    EXPECT_FLOAT_EQ(x(), 200.0F);
    memory.ReadVariable(handle, [&](MemoryPosition const& v) { seen = v.state.tcp(0, 3); });
    EXPECT_FLOAT_EQ(seen, 200.0F) << "the handle reads the same";

    // A write of "#position" stands until the next publication.
    memory.SetVariablePos("#position", PoseState(300, 0, 0, 0), true, STORE_ALL);
    EXPECT_FLOAT_EQ(x(), 300.0F);
    // The program's own store call is a second way to write the position. It too must win over the
    // publication of 200 made earlier, and lose to the one of 400 that follows.
    memory.SetProgramVariable(MemoryPosition("#position", PoseState(350, 0, 0, 0), false), STORE_ALL);
    EXPECT_FLOAT_EQ(x(), 350.0F);
    memory.PublishPosition(PoseState(400, 0, 0, 0));
    EXPECT_FLOAT_EQ(x(), 400.0F);
    memory.Clear();
    EXPECT_FLOAT_EQ(x(), 400.0F) << "kept through Clear";
}

TEST_F(ProgramMemoryTest, PositionWriteLeavesTheRestOfTheStoredStateAlone)
{
    // The creating write takes the whole state, so the speed of 42 is stored. The second write
    // finds the variable and replaces the pose: z goes from 3 to 6 and A from 0 to 10, while its
    // speed of 7 is dropped.
    DataTypes::RobotState first = PoseState(1, 2, 3, 0);
    first.cartSpeed = 42.0f;
    memory.SetVariablePos("p", first, true, STORE_ALL);
    DataTypes::RobotState second = PoseState(4, 5, 6, 10);
    second.cartSpeed = 7.0f;
    memory.SetVariablePos("p", second, false, STORE_ALL);
    MemoryPosition const p = memory.GetVariable("p");
    EXPECT_EQ(p.state.cartSpeed, 42.0f);
    EXPECT_EQ(p.state.tcp(2, 3), 6.0f);
    EXPECT_EQ(p.state.A, 10.0f);
}

TEST_F(ProgramMemoryTest, SetVariableReplacesTheEntryAndKeepsItsKeepFlag)
{
    memory.SetVariable(MemoryPosition("Kept", 1.0, true), STORE_NUMBER);
    ASSERT_TRUE(lastEntry);
    // The pointer is copied because the next notification overwrites lastEntry. Had the write
    // altered the entry in place, the copy would show 2.0 instead of 1.0 below.
    std::shared_ptr<MemoryPosition const> const snapshot = lastEntry;

    // A record without keep for a kept variable leaves it kept, and the
    // entry handed out before stays the old snapshot.
    EXPECT_TRUE(memory.SetVariable(MemoryPosition("kept", 2.0, false), STORE_NUMBER));
    EXPECT_TRUE(memory.GetVariable("kept").keep);
    EXPECT_EQ(snapshot->value, 1.0);
    EXPECT_EQ(lastEntry->value, 2.0);

    EXPECT_TRUE(memory.SetVariable(MemoryPosition("#position", 0.0, false), STORE_NUMBER));
    EXPECT_TRUE(memory.GetVariable("#position").keep);
    EXPECT_EQ(memory.GetVariableType("#position"), 2); // only SetVariable changes the kind

    // An equal record is not reported; a new one always is.
    notified.clear();
    // 2.005 is within tolerance of the stored 2.0, so nothing is told. The new variable is told
    // even though its value is 0.0, and its creation returns false.
    EXPECT_TRUE(memory.SetVariable(MemoryPosition("kept", 2.005, false), STORE_NUMBER));
    EXPECT_FALSE(memory.SetVariable(MemoryPosition("fresh", 0.0, false), STORE_NUMBER));
    EXPECT_THAT(notified, ElementsAre("fresh"));
}

TEST_F(ProgramMemoryTest, PartsCountersFollowSetVariableOnly)
{
    // The robot master's counters: shared by every memory it hands them to.
    int counters[2] = {0, 0}; // bad, good
    // The two functions are the memory's whole access to the counters, with the flag choosing
    // index 1 for good and 0 for bad. The setter takes an int, so the fraction of a written value
    // is lost on the way.
    PartsCounters const shared{[&](bool good) { return counters[good ? 1 : 0]; },
                               [&](bool good, int value) { counters[good ? 1 : 0] = value; }};
    memory.SetPartsCounters(shared);
    struct Case {
        double written;
        double counter;
    };
    // Fractions are cut towards zero, not rounded or floored: 3.7 gives 3 and -2.9 gives -2. The
    // bad counter gets the negated value, so each pass checks both signs.
    for (Case const c : {Case{3.7, 3.0}, Case{-2.9, -2.0}}) {
        SCOPED_TRACE(c.written);
        memory.SetVariable(MemoryPosition("#parts-good", c.written, true), STORE_NUMBER);
        memory.SetVariable(MemoryPosition("#parts-bad", -c.written, true), STORE_NUMBER);
        EXPECT_EQ(counters[1], c.counter);
        EXPECT_EQ(counters[0], -c.counter);
        // Initialize reloads both variables from the counters.
        memory.Initialize(nullptr, nullptr);
        EXPECT_EQ(memory.GetVariable("#parts-good").value, c.counter);
        EXPECT_EQ(memory.GetVariable("#parts-bad").value, -c.counter);
    }
    // This write changes the variable but not the counter. Initialize then loads the counter
    // again, and the 99 gives way to the -2 left by the second pass of the loop.
    memory.SetVariableSingle("#parts-good", 99.0, false);
    memory.Initialize(nullptr, nullptr);
    EXPECT_EQ(memory.GetVariable("#parts-good").value, -2.0);

    // A fresh memory starts from the counters too.
    ProgramMemory other;
    // The counters are handed in before Initialize, because Initialize is the step that loads the
    // variables from them. The 2.0 comes from the 2.9 written as bad parts in the second pass.
    other.SetPartsCounters(shared);
    other.Initialize(nullptr, nullptr);
    EXPECT_EQ(other.GetVariable("#parts-bad").value, 2.0);

    // Without counters handed in, a memory keeps its own.
    ProgramMemory alone;
    alone.SetVariable(MemoryPosition("#parts-good", 5.0, true), STORE_NUMBER);
    alone.Initialize(nullptr, nullptr);
    EXPECT_EQ(alone.GetVariable("#parts-good").value, 5.0);
    // The 5 written to the separate memory must not reach the shared counters, which still hold -2
    // from the loop.
    EXPECT_EQ(counters[1], -2);
}

// For variables the keep flag is fixed at creation: "keeppos" was created without it, and the
// later record with keep set does not add it, so Clear removes it. For grids the last definition
// decides, so "waskept" is lost although it was first stored as kept.
TEST_F(ProgramMemoryTest, ClearKeepsKeptVariablesAndGridsInOrder)
{
    memory.SetVariableSingle("temp1", 1.0, true);
    memory.SetVariable(MemoryPosition("keepme", 5.0, true), STORE_NUMBER);
    memory.SetVariableSingle("temp2", 1.0, true);
    memory.SetVariablePos("keeppos", PoseState(1, 2, 3, 4), true, STORE_ALL);
    memory.SetVariable(MemoryPosition("keeppos", PoseState(1, 2, 3, 4), true), STORE_ALL); // keep stays false
    MatrixDefinition grid;
    grid.cntX = 3;
    memory.SetMatrixDefinition("KeptGrid", grid, true);
    memory.SetMatrixDefinition("LostGrid", grid, false);
    memory.SetMatrixDefinition("WasKept", grid, true);
    memory.SetMatrixDefinition("waskept", grid, false);
    // Emptying the log here, and the name list on the next line, leaves only what Clear itself
    // produces for the checks below.
    TakeLogLines();
    notified.clear();

    memory.Clear();

    // The kept variables close up without changing their order: the nine system names, then
    // "keepme", which had stood between the two temporary ones. That makes the 10 in the log text.
    // The removals themselves are not reported to the callback.
    std::vector<std::string> expected = SYSTEM_NAMES;
    expected.push_back("keepme");
    EXPECT_THAT(memory.GetVariableNames(), ElementsAreArray(expected));
    EXPECT_EQ(memory.GetVariable("keepme").value, 5.0);
    EXPECT_TRUE(memory.HasMatrixDefinition("keptgrid"));
    EXPECT_EQ(memory.GetMatrixDefinition("KEPTGRID").cntX, 3);
    EXPECT_FALSE(memory.HasMatrixDefinition("LostGrid"));
    EXPECT_FALSE(memory.HasMatrixDefinition("WasKept"));
    EXPECT_TRUE(notified.empty());
    EXPECT_THAT(TakeLogTexts(),
                ::testing::IsSupersetOf({"Clearing variables...", "ProgramMemory: 10 static variables remained"}));
}

// With a hand-over (the control cycle) the writer only takes the unkept
// variables out: the grids a Clear drops go on the caller's thread, under
// their lock and freed there, so the writer takes no lock and allocates
// nothing.
TEST_F(ProgramMemoryTest, ClearHandsTheWriterNoLockAndNoAllocation)
{
    memory.SetVariableSingle("temp", 1.0, true);
    memory.SetVariable(MemoryPosition("keepme", 5.0, true), STORE_NUMBER);
    MatrixDefinition grid;
    grid.cntX = 2;
    memory.SetMatrixDefinition("KeptGrid", grid, true);
    memory.SetMatrixDefinition("LostGrid", grid, false);
    // Both counts start at -1, so the checks for 0 also fail if the hand-over is never called.
    long locks = -1;
    long allocations = -1;
    memory.SetWriteHandOver([&](void (*call)(void*), void* argument) {
        // The counters are read directly around the call, so locks and allocations the caller's
        // side makes before or after it do not count. Only the part the writer runs has to be free
        // of them.
        long const lockStart = Corvane::Test::LockCalls();
        long const allocationStart = Corvane::Test::Allocations();
        call(argument);
        locks = Corvane::Test::LockCalls() - lockStart;
        allocations = Corvane::Test::Allocations() - allocationStart;
        return true;
    });

    memory.Clear();

    EXPECT_EQ(locks, 0) << "locks taken by the writer";
    EXPECT_EQ(allocations, 0) << "allocations of the writer";
    EXPECT_FALSE(memory.HasVariable("temp"));
    EXPECT_EQ(memory.GetVariable("keepme").value, 5.0);
    EXPECT_EQ(memory.GetVariableNames().size(), SYSTEM_NAMES.size() + 1);
    EXPECT_EQ(memory.GetMatrixDefinition("keptgrid").cntX, 2);
    EXPECT_FALSE(memory.HasMatrixDefinition("lostgrid"));
    // The hand-over refers to local variables of this test, while the memory belongs to the
    // fixture and lives longer, so it is taken out before they go.
    memory.SetWriteHandOver(nullptr);
}

// Grids and variables share one exception type. The word "Matrix" in front of the name tells them
// apart in the message, and HasMatrixDefinition allows asking without an exception.
TEST_F(ProgramMemoryTest, UnknownGridThrowsWithTheGridName)
{
    EXPECT_FALSE(memory.HasMatrixDefinition("MyMatrix"));
    try {
        memory.GetMatrixDefinition("MyMatrix");
        FAIL() << "no exception";
    } catch (ProgramMemory::VariableNotDefined const& e) {
        EXPECT_STREQ(e.what(), "Variable name \"Matrix MyMatrix\" not defined!");
    }
}

TEST_F(ProgramMemoryTest, ModbusVariablesComeAndGoWithTheFlag)
{
    memory.SetModbusVariablesEnabled(true);
    std::vector<std::string> const names = memory.GetVariableNames();
    // Sixteen numbers with four variables each, a number and a position for both w and r, give 64,
    // and with the nine system variables 73. They are grouped by number, so indexes 9 to 12 hold
    // the four ending in 1.
    ASSERT_EQ(names.size(), 9u + 64u);
    EXPECT_THAT(std::vector<std::string>(names.begin() + 9, names.begin() + 13),
                ElementsAre("mb_num_w1", "mb_pos_w1", "mb_num_r1", "mb_pos_r1"));
    EXPECT_EQ(names.back(), "mb_pos_r16");
    EXPECT_EQ(memory.GetVariableType("mb_pos_w16"), 1);
    EXPECT_EQ(memory.GetVariableType("mb_num_r10"), 2);
    EXPECT_TRUE(memory.GetVariable("mb_num_w3").keep);

    memory.SetVariableSingle("mb_num_w3", 7.0, false);
    memory.SetVariablePos("mb_pos_r2", PoseState(1, 2, 3, 0), false, STORE_ALL);

    // Off and on again without a Clear: the values stay.
    memory.SetModbusVariablesEnabled(false);
    // Switching off only takes the keep flag away; the variable and its value of 7 stay until a
    // Clear. Switching on again sets the flag on the same entries, which is why the total stays at
    // 73 and does not grow.
    EXPECT_FALSE(memory.GetVariable("mb_num_w3").keep);
    memory.SetModbusVariablesEnabled(true);
    EXPECT_EQ(memory.GetVariable("mb_num_w3").value, 7.0);
    EXPECT_EQ(memory.GetVariableNames().size(), 73u);

    // The next Clear drops them and, the flag being on, recreates them fresh.
    memory.Clear();
    EXPECT_EQ(memory.GetVariableNames().size(), 73u);
    EXPECT_EQ(memory.GetVariable("mb_num_w3").value, 0.0);
    EXPECT_TRUE(memory.GetVariable("mb_num_w3").keep);
    EXPECT_EQ(memory.GetVariable("mb_pos_r2").state.tcp(0, 3), 0.0f);

    memory.SetModbusVariablesEnabled(false);
    // The count is still 73 with the flag off, because removal is left to the Clear that follows.
    EXPECT_EQ(memory.GetVariableNames().size(), 73u);
    memory.Clear();
    EXPECT_THAT(memory.GetVariableNames(), ElementsAreArray(SYSTEM_NAMES));
}

TEST_F(ProgramMemoryTest, WithoutKinematicPositionsAreStoredUnconverted)
{
    memory.SetVariablePos("p", PoseState(10, 20, 30, 0), true, STORE_ALL);
    notified.clear();
    // The joints are stored, but x stays at 10 from the earlier pose: with no kinematic there is
    // nothing to compute a new pose from the joints.
    EXPECT_TRUE(memory.SetVariablePosJoint("p", 1, 2, 3, 4, 5, 6, 0, 0, 0, false));
    MemoryPosition const p = memory.GetVariable("p");
    EXPECT_EQ(p.state.jointSetPoints[5], 6.0f);
    EXPECT_EQ(p.state.tcp(0, 3), 10.0f);
    EXPECT_EQ(Notifications(), 1u);
}

TEST_F(ProgramMemoryTest, JointsGiveThePoseAndThePoseGivesTheJoints)
{
    memory.Initialize(&kinematic, &robot);

    // In this model the first three joints are x, y and z, and the fourth turns A, so joints 100,
    // 200, 300, 30 must give that translation with a rotation of 30 degrees. The last three
    // arguments fill joints 7 to 9 and do not move the pose.
    memory.SetVariablePosJoint("j", 100, 200, 300, 30, 0, 0, 1, 2, 3, true);
    MemoryPosition const j = memory.GetVariable("j");
    DataTypes::Matrix44 expected;
    expected.SetRotationABCDeg(30, 0, 0);
    expected.SetTranslation(100, 200, 300);
    EXPECT_TRUE(j.state.tcp.Equals(expected, 1e-4f));
    EXPECT_NEAR(j.state.A, 30.0f, 1e-3f);

    // The robot's set-points, as the control cycle stores them in
    // "#position", seed the inverse solution (joints 5 and 6 of this model).
    DataTypes::RobotState current;
    current.jointSetPoints[4] = 33.0f;
    current.jointSetPoints[5] = -12.0f;
    memory.SetVariablePos("#position", current, true, STORE_ALL);
    // The call returns false because "c" is new. The joints checked below come from three sources:
    // 10, 20, 30 and 90 from the pose, 33 and -12 from the seed in "#position", and 7, 8, 9 from
    // the arguments.
    EXPECT_FALSE(memory.SetVariablePosCart("c", 10, 20, 30, 90, 0, 0, 7, 8, 9, true));
    MemoryPosition const c = memory.GetVariable("c");
    DataTypes::Matrix44 rz90;
    rz90.SetRotationABCDeg(90, 0, 0);
    rz90.SetTranslation(10, 20, 30);
    EXPECT_TRUE(c.state.tcp.Equals(rz90, 1e-4f));
    EXPECT_THAT(c.state.jointSetPoints, ElementsAre(10, 20, 30, ::testing::FloatNear(90, 1e-3), 33, -12, 7, 8, 9));
    EXPECT_EQ(kinematic.seedSeen[4], 33.0f);

    // Writing the same Cartesian values again converts to the same joints:
    // nothing to report.
    notified.clear();
    // createIfMissing has to be false here, as a write with it set is reported even when nothing
    // changed.
    EXPECT_TRUE(memory.SetVariablePosCart("c", 10, 20, 30, 90, 0, 0, 7, 8, 9, false));
    EXPECT_TRUE(notified.empty());

    // SetVariable converts the stored copy by its content type.
    MemoryPosition record("r", PoseState(5, 6, 7, 45), false);
    memory.SetVariable(record, STORE_CARTESIAN);
    EXPECT_EQ(memory.GetVariable("r").state.jointSetPoints[1], 6.0f);
    // The local record still has its other joints at 0, because the conversion above worked on the
    // stored copy. Storing it by joints therefore gives x = 50 and turns A from 45 back to 0.
    record.state.jointSetPoints[0] = 50.0f;
    memory.SetVariable(record, STORE_JOINTS);
    EXPECT_EQ(memory.GetVariable("r").state.tcp(0, 3), 50.0f);
    EXPECT_EQ(memory.GetVariable("r").state.A, 0.0f);
}

TEST_F(ProgramMemoryTest, AFailingKinematicStillReportsTheWrite)
{
    memory.Initialize(&kinematic, &robot);
    memory.SetVariablePosCart("c", 1, 2, 3, 0, 0, 0, 0, 0, 0, true);
    memory.SetVariablePosJoint("j", 1, 2, 3, 0, 0, 0, 0, 0, 0, true);

    // B = 45 cannot be reached: the exception ends the conversion quietly.
    notified.clear();
    // The pose is stored although its conversion fails: B reads 45 while the first joint keeps the
    // 1 from the write before. After such a failure the pose and the joints of a variable no
    // longer belong together.
    EXPECT_TRUE(memory.SetVariablePosCart("c", 1, 2, 3, 0, 45, 0, 0, 0, 0, false));
    EXPECT_THAT(notified, ElementsAre("c"));
    EXPECT_EQ(memory.GetVariable("c").state.B, 45.0f);
    EXPECT_EQ(memory.GetVariable("c").state.jointSetPoints[0], 1.0f);

    // A thrown C string counts as a changed variable, even with equal values.
    kinematic.throwCString = true;
    notified.clear();
    EXPECT_TRUE(memory.SetVariablePosJoint("j", 1, 2, 3, 0, 0, 0, 0, 0, 0, false));
    EXPECT_THAT(notified, ElementsAre("j"));
}

// The variables start at 0, so the first true is a change, the repeated true is not, and neither
// is a first false for the logic program. That leaves three notifications for five reports.
TEST_F(ProgramMemoryTest, RunStateHooksReportOnlyRealChanges)
{
    memory.OnProgramRunStateChanged(true);
    memory.OnProgramRunStateChanged(true);
    EXPECT_THAT(notified, ElementsAre("#programrunning"));
    EXPECT_EQ(memory.GetVariable("#programrunning").value, 1.0);
    memory.OnLogicProgramRunStateChanged(false);
    EXPECT_EQ(Notifications(), 1u);
    memory.OnLogicProgramRunStateChanged(true);
    memory.OnProgramRunStateChanged(false);
    EXPECT_THAT(notified, ElementsAre("#programrunning", "#logicprogramrunning", "#programrunning"));
    EXPECT_EQ(memory.GetVariable("#programrunning").value, 0.0);
}

// The same pose is written three times and told three times, since createIfMissing overrides the
// comparison. Each call returns true because "#position" exists from the start.
TEST_F(ProgramMemoryTest, PositionIsReportedEveryCycleWithCreateIfMissing)
{
    DataTypes::RobotState const state = PoseState(1, 2, 3, 4);
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_TRUE(memory.SetVariablePos("#position", state, true, STORE_ALL));
    }
    EXPECT_THAT(notified, ElementsAre("#position", "#position", "#position"));
}

// The change count, which tells a path planned ahead of its start whether
// its targets still hold, moves with every change the callback is told of
// and with Clear, but not with the robot's position the cycle stores.
TEST_F(ProgramMemoryTest, ChangesCountEveryChangeButTheRobotsPosition)
{
    struct Write {
        char const* label;
        std::function<void()> write;
        bool counted;
    };
    // The rows run on one memory and build on each other, so their order matters: "written again"
    // relies on the 2.0 left by "moved". That row also shows where the count is stricter than the
    // callback, as a repeated write with createIfMissing does not move it.
    Write const writes[] = {
        {"number created", [&] { memory.SetVariableSingle("n", 1.0, true); }, true},
        {"number within tolerance", [&] { memory.SetVariableSingle("n", 1.005, false); }, false},
        {"number moved", [&] { memory.SetVariableSingle("n", 2.0, false); }, true},
        // A client writing what is there already (a PLC each poll).
        {"number written again", [&] { memory.SetVariableSingle("n", 2.0, true); }, false},
        {"pose", [&] { memory.SetVariablePosCart("p", 1, 2, 3, 0, 0, 0, 0, 0, 0, true); }, true},
        {"joints", [&] { memory.SetVariablePosJoint("p", 1, 2, 3, 4, 5, 6, 0, 0, 0, false); }, true},
        {"joints written again", [&] { memory.SetVariablePosJoint("p", 1, 2, 3, 4, 5, 6, 0, 0, 0, true); }, false},
        {"program store", [&] { memory.SetProgramVariable(MemoryPosition("p", PoseState(7, 8, 9, 0), false), STORE_ALL); },
         true},
        {"robot position published and read",
         [&] {
             memory.PublishPosition(PoseState(5, 5, 5, 0));
             EXPECT_FLOAT_EQ(memory.GetVariable("#position").state.tcp(0, 3), 5.0F);
         },
         false},
        {"robot position written", [&] { memory.SetVariablePos("#position", PoseState(6, 5, 5, 0), true, STORE_ALL); },
         false},
        {"clear", [&] { memory.Clear(); }, true},
    };
    for (Write const& w : writes) {
        SCOPED_TRACE(w.label);
        std::uint64_t const before = memory.Changes();
        w.write();
        // Only whether the count moved is checked, not by how much. Users of the count should
        // compare it for equality and not rely on steps of one.
        EXPECT_EQ(memory.Changes() != before, w.counted);
    }
}

TEST_F(ProgramMemoryTest, HandlesFindTheirVariableAgainAfterRemovals)
{
    // "temp" is created first so that it stands before "counter". After the Clear the new
    // "counter" takes a place one earlier than the old one, and a handle that trusted its old
    // index would miss it.
    memory.SetVariableSingle("Temp", 1.0, true);
    memory.SetVariableSingle("Counter", 7.0, true);
    VariableHandle handle("COUNTER");
    double seen = 0.0;
    memory.ReadVariable(handle, [&](MemoryPosition const& v) { seen = v.value; });
    EXPECT_DOUBLE_EQ(seen, 7.0);
    memory.SetVariableSingle("counter", 8.0, false);
    memory.ReadVariable(handle, [&](MemoryPosition const& v) { seen = v.value; });
    EXPECT_DOUBLE_EQ(seen, 8.0) << "a write replaces nothing the handle points at";

    // Clear removes both (not kept): the handle's index is stale.
    memory.Clear();
    EXPECT_THROW(memory.ReadVariable(handle, [](MemoryPosition const&) {}), ProgramMemory::VariableNotDefined);
    // The handle that has just thrown is used again without being rebuilt: it finds the new
    // variable by name. It holds that name in lower case, whatever spelling it was made with.
    memory.SetVariableSingle("counter", 9.0, true);
    memory.ReadVariable(handle, [&](MemoryPosition const& v) { seen = v.value; });
    EXPECT_DOUBLE_EQ(seen, 9.0);
    EXPECT_EQ(handle.Name(), "counter");
}

// A value keeps only the part of the state it uses (none for a number with
// the default state, the pose and joints, or the whole state), and a read
// gives back exactly what was stored: reads by name and through handles (on
// one thread, whose copy is reused) in every order of a whole state, a pose,
// a number and a number an in-place writer gave joints.
TEST_F(ProgramMemoryTest, ReadsGiveBackExactlyThePartOfTheStateEachValueUses)
{
    DataTypes::RobotState whole = PoseState(10, 20, 30, 40);
    whole.jointSetPoints[2] = 3.0F;
    whole.cartSpeed = 42.0F;
    whole.digitalInputs[5] = true;
    whole.programRunState = 2;
    memory.SetVariablePos("whole", whole, true, STORE_ALL);
    memory.SetVariablePos("pose", PoseState(1, 2, 3, 0), true, STORE_ALL);
    memory.SetVariableSingle("number", 7.0, true);
    memory.SetVariableSingle("jointed", 8.0, true);
    // Joints are added to a number, so this value stays a number and yet needs more than the
    // default state. The third joint gets 3, which the last row of the table expects.
    memory.SetVariablePosJoint("jointed", 1, 2, 3, 4, 5, 6, 7, 8, 9, false);

    struct Expected {
        char const* name;
        float x;
        float joint2;
        float cartSpeed;
        bool input5;
        int runState;
    };
    Expected const expected[] = {
        {"whole", 10.0F, 3.0F, 42.0F, true, 2},
        {"pose", 1.0F, 0.0F, 0.0F, false, 0},
        {"number", 0.0F, 0.0F, 0.0F, false, 0},
        {"jointed", 0.0F, 3.0F, 0.0F, false, 0},
    };
    auto const check = [](Expected const& e, MemoryPosition const& v) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(v.name, e.name);
        EXPECT_EQ(v.state.tcp(0, 3), e.x);
        EXPECT_EQ(v.state.jointSetPoints[2], e.joint2);
        EXPECT_EQ(v.state.cartSpeed, e.cartSpeed);
        EXPECT_EQ(v.state.digitalInputs[5], e.input5);
        EXPECT_EQ(v.state.programRunState, e.runState);
        EXPECT_EQ(v.state.errorText, DataTypes::RobotState().errorText);
    };
    std::vector<VariableHandle> handles;
    for (Expected const& e : expected) {
        handles.emplace_back(e.name);
    }
    // The thirteen steps contain each of the twelve ordered pairs of different values exactly
    // once, such as 0 to 1 and later 1 to 0. A field left in the reused copy by the value before
    // would therefore show up in the next check.
    for (int order : {0, 1, 2, 3, 0, 3, 1, 3, 2, 0, 2, 1, 0}) {
        check(expected[order], memory.GetVariable(expected[order].name));
        memory.ReadVariable(handles[static_cast<std::size_t>(order)],
                            [&](MemoryPosition const& v) { check(expected[order], v); });
    }
}

// The memory holds CAPACITY variables: a creation beyond them fails with a
// runtime error naming the variable, for clients and programs alike, and
// changes nothing; existing variables are still written, and a Clear makes
// room again. A name longer than MAX_NAME is refused the same way.
TEST_F(ProgramMemoryTest, CreationsBeyondTheCapacityOrTooLongAreRefused)
{
    // The count starts at the variables already there, so the loop fills the memory to exactly
    // CAPACITY and the first new name is "v9".
    for (std::size_t k = memory.GetVariableNames().size(); k < ProgramMemory::CAPACITY; ++k) {
        memory.SetVariableSingle(Corvane::Test::Concat("v", k), 1.0, true);
    }
    // ADD_FAILURE records a missing error without ending the test, so the remaining attempts still
    // run. An exception that is not a runtime_error would pass through and fail the test.
    auto const refused = [](std::function<void()> const& create, std::string const& text) {
        try {
            create();
            ADD_FAILURE() << "no error for " << text;
        } catch (std::runtime_error const& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(text));
        }
    };
    std::size_t const full = memory.GetVariableNames().size();
    refused([&] { memory.SetVariableSingle("Extra", 1.0, true); }, "\"extra\" not created");
    refused([&] { memory.SetProgramVariable(MemoryPosition("extra", PoseState(1, 2, 3, 0), false), STORE_ALL); },
            "Too many program variables");
    refused([&] { memory.SetVariablePosCart("extra", 1, 2, 3, 0, 0, 0, 0, 0, 0, true); }, "not created");
    EXPECT_EQ(memory.GetVariableNames().size(), full);
    EXPECT_FALSE(memory.HasVariable("extra"));
    // createIfMissing on a name that exists needs no free place, so this write succeeds in a full
    // memory and returns true.
    EXPECT_TRUE(memory.SetVariableSingle("v100", 5.0, true));
    EXPECT_EQ(memory.GetVariable("v100").value, 5.0);

    memory.Clear();
    EXPECT_FALSE(memory.SetVariableSingle("extra", 1.0, true));
    EXPECT_EQ(memory.GetVariable("extra").value, 1.0);

    std::string const longName(ProgramMemory::MAX_NAME + 1, 'x');
    refused([&] { memory.SetVariableSingle(longName, 1.0, true); }, "longer than 255 characters");
    EXPECT_FALSE(memory.HasVariable(longName));
    // The limit is checked on both sides: one character over MAX_NAME is refused, and exactly
    // MAX_NAME is stored and read back.
    std::string const longest(ProgramMemory::MAX_NAME, 'y');
    memory.SetVariableSingle(longest, 2.0, true);
    EXPECT_EQ(memory.GetVariable(longest).value, 2.0);
}

// Every change goes through the write hand-over (the control cycle), and a
// hand-over that could not run it changes nothing and says so.
TEST_F(ProgramMemoryTest, EveryChangeRunsThroughTheWriteHandOver)
{
    int handed = 0;
    bool accept = true;
    // Returning false without running the call stands for a writer that could not take the change.
    // The memory learns of it only through this return value.
    memory.SetWriteHandOver([&](void (*call)(void*), void* argument) {
        ++handed;
        if (accept) {
            call(argument);
        }
        return accept;
    });
    struct Case {
        char const* name;
        std::function<void()> change;
    };
    Case const cases[] = {
        {"single", [&] { memory.SetVariableSingle("n", 1.0, true); }},
        {"cartesian", [&] { memory.SetVariablePosCart("p", 1, 2, 3, 0, 0, 0, 0, 0, 0, true); }},
        {"joints", [&] { memory.SetVariablePosJoint("p", 1, 2, 3, 0, 0, 0, 0, 0, 0, true); }},
        {"position", [&] { memory.SetVariablePos("p", PoseState(1, 2, 3, 0), true, STORE_ALL); }},
        {"variable", [&] { memory.SetVariable(MemoryPosition("n", 2.0, false), STORE_NUMBER); }},
        {"program variable", [&] { memory.SetProgramVariable(MemoryPosition("n", 3.0, false), STORE_NUMBER); }},
        {"modbus", [&] { memory.SetModbusVariablesEnabled(true); }},
        {"clear", [&] { memory.Clear(); }},
        {"initialize", [&] { memory.Initialize(&kinematic, &robot); }},
        {"parts counters", [&] { memory.SetPartsCounters({}); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        handed = 0;
        c.change();
        // Exactly one hand-over is expected for each change, also for Clear and Initialize, which
        // touch many variables. Several would let other changes of the writer come in between.
        EXPECT_EQ(handed, 1);
    }
    accept = false;
    // A refused change reaches the caller as an exception, so it cannot be mistaken for the false
    // that a creation returns.
    EXPECT_THROW(memory.SetVariableSingle("refused", 1.0, true), std::runtime_error);
    EXPECT_FALSE(memory.HasVariable("refused"));
}

// With a hand-over, a run-state report does not go through it (the
// interpreters report with their step lock held, which the writer may wait
// for): readers see it at once, by name and by handle, and the writer
// stores it and tells the callback at its next change or publication. A
// write after a report stands, the next report goes over it; a report of
// the value stored tells nothing.
TEST_F(ProgramMemoryTest, RunStateReportsReachReadersAtOnceAndTheWriterAfter)
{
    int handed = 0;
    memory.SetWriteHandOver([&](void (*call)(void*), void* argument) {
        ++handed;
        call(argument);
        return true;
    });
    std::vector<std::pair<std::string, double>> told;
    memory.m_VariableChangedCallback = [&told](std::shared_ptr<MemoryPosition const> entry) {
        told.emplace_back(entry->name, entry->value);
    };
    VariableHandle logic("#LogicProgramRunning");
    auto const logicRunning = [&] {
        double value = -1.0;
        memory.ReadVariable(logic, [&](MemoryPosition const& v) { value = v.value; });
        return value;
    };
    EXPECT_EQ(logicRunning(), 0.0);
    std::uint64_t const changes = memory.Changes();

    memory.OnProgramRunStateChanged(true);
    memory.OnLogicProgramRunStateChanged(true);
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(memory.GetVariable("#programrunning").value, 1.0);
    EXPECT_EQ(logicRunning(), 1.0);
    // The change count moves with the report itself, before the writer has stored anything, while
    // the callback is still untold.
    EXPECT_GT(memory.Changes(), changes);
    EXPECT_TRUE(told.empty());
    // Publishing a position is enough to make the writer store the waiting reports. The order in
    // which it tells the two is left open, hence the unordered comparison.
    memory.PublishPosition(PoseState(1, 2, 3, 0));
    EXPECT_THAT(told,
                ::testing::UnorderedElementsAre(::testing::Pair("#programrunning", 1.0),
                                                ::testing::Pair("#logicprogramrunning", 1.0)));
    told.clear();

    memory.SetVariableSingle("#programrunning", 5.0, false);
    EXPECT_EQ(memory.GetVariable("#programrunning").value, 5.0);
    memory.OnProgramRunStateChanged(false);
    EXPECT_EQ(memory.GetVariable("#programrunning").value, 0.0);
    // This drops the notification of the 5.0, so the next check sees only what the write of "x"
    // sets off.
    told.clear();
    memory.SetVariableSingle("x", 1.0, true);
    // The waiting report is stored and told before the change that brought the writer in, so 0.0
    // comes first and "x" after it.
    EXPECT_THAT(told, ::testing::ElementsAre(::testing::Pair("#programrunning", 0.0), ::testing::Pair("x", 1.0)));

    told.clear();
    // The stored value is already 0.0, so this report has nothing to tell at the next publication.
    memory.OnProgramRunStateChanged(false);
    memory.PublishPosition(PoseState(1, 2, 3, 0));
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(memory.GetVariable("#programrunning").value, 0.0);
    memory.Clear();
    EXPECT_EQ(logicRunning(), 1.0) << "kept through Clear";
}

} // namespace
} // namespace Corvane::Programs

} // namespace
