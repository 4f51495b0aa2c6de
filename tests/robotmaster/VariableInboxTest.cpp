#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "robotmaster/RobotMasterFixture.h"
#include "robotmaster/VariableInbox.h"
#include "support/Concat.h"
#include "support/RobotMasterProbe.h"

// The clients' variable writes on their way to the control cycle: bounded,
// a name waits once (its latest write), taken in the order the names came,
// and the applied mark covers a ticket only once its write was taken.

namespace Corvane::Test {
namespace {

using Write = VariableInbox::Write;
constexpr VariableInbox::PushResult Queued = VariableInbox::PushResult::Queued;

Write Number(std::string name, double value)
{
    Write write;
    write.name = std::move(name);
    write.values[0] = value;
    return write;
}

std::vector<std::string> TakeAll(VariableInbox& inbox)
{
    std::vector<std::string> taken;
    std::size_t const count = inbox.Take();
    for (std::size_t i = 0; i < count; ++i) {
        taken.push_back(std::string(inbox.Name(i)) + "=" + std::to_string(static_cast<int>(inbox.Taken(i).values[0])));
    }
    inbox.MarkApplied();
    return taken;
}

TEST(VariableInboxTest, ALaterWriteReplacesTheWaitingOneAndTheMarkFollowsTheTakenWrites)
{
    VariableInbox inbox;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t again = 0;
    ASSERT_EQ(inbox.Push(Number("a", 1), a), Queued);
    ASSERT_EQ(inbox.Push(Number("b", 2), b), Queued);
    ASSERT_EQ(inbox.Push(Number("a", 3), again), Queued);
    EXPECT_LT(a, b);
    EXPECT_LT(b, again);
    EXPECT_EQ(inbox.Applied(), 0U);

    EXPECT_EQ(TakeAll(inbox), (std::vector<std::string>{"a=3", "b=2"})) << "a keeps its place with its latest value";
    EXPECT_EQ(inbox.Applied(), again);
    EXPECT_TRUE(TakeAll(inbox).empty());
}

TEST(VariableInboxTest, BoundedAndTakenInBatches)
{
    VariableInbox inbox;
    std::uint64_t ticket = 0;
    for (std::size_t i = 0; i < VariableInbox::CAPACITY; ++i) {
        ASSERT_EQ(inbox.Push(Number(Concat("v", i), static_cast<double>(i)), ticket), Queued);
    }
    std::uint64_t const last = ticket;
    EXPECT_EQ(inbox.Push(Number("one-more", 0), ticket), VariableInbox::PushResult::Full);
    EXPECT_EQ(inbox.Push(Number("v0", 7), ticket), Queued) << "a waiting name is still replaced";

    std::vector<std::string> const first = TakeAll(inbox);
    ASSERT_EQ(first.size(), VariableInbox::BATCH);
    EXPECT_EQ(first.front(), "v0=7");
    EXPECT_EQ(first.back(), Concat("v", VariableInbox::BATCH - 1, "=", VariableInbox::BATCH - 1));
    // v0 took the newest ticket, but v32 and later still wait.
    EXPECT_EQ(inbox.Applied(), VariableInbox::BATCH);
    std::size_t taken = first.size();
    while (taken < VariableInbox::CAPACITY) {
        std::size_t const batch = TakeAll(inbox).size();
        ASSERT_GT(batch, 0U);
        taken += batch;
    }
    EXPECT_EQ(inbox.Applied(), last + 1);
    EXPECT_EQ(inbox.Push(Number("one-more", 0), ticket), Queued) << "room again";
    EXPECT_EQ(inbox.Push(Number(std::string(VariableInbox::MAX_NAME + 1, 'x'), 0), ticket),
              VariableInbox::PushResult::NameTooLong);
}

// The control cycle's verdict on each write reaches the writer through its
// ticket: a write it refused reads as refused, every other as applied.
TEST(VariableInboxTest, TheVerdictOfTheCycleFollowsItsTicket)
{
    VariableInbox inbox;
    Write strict = Number("strict", 1);
    strict.createIfMissing = false;
    std::uint64_t refused = 0;
    std::uint64_t applied = 0;
    ASSERT_EQ(inbox.Push(strict, refused), Queued);
    ASSERT_EQ(inbox.Push(Number("loose", 2), applied), Queued);
    ASSERT_EQ(inbox.Take(), 2U);
    EXPECT_FALSE(inbox.Taken(0).createIfMissing);
    EXPECT_TRUE(inbox.Taken(1).createIfMissing);
    inbox.MarkRefused(0);
    inbox.MarkApplied();
    EXPECT_EQ(inbox.Applied(), applied);
    EXPECT_TRUE(inbox.Refused(refused));
    EXPECT_FALSE(inbox.Refused(applied));
}

class VariableWriteVerdictTest : public RobotMasterTest {};

// A write that may not create a variable (a CRI client's) is refused at
// once when the variable is missing, and by the control cycle when the
// variable is gone by the time the cycle applies it; either way nothing is
// created and the writer is told. Writes that may create are applied.
TEST_F(VariableWriteVerdictTest, AWriteThatMayNotCreateIsRefusedWhenTheVariableIsMissing)
{
    RobotMaster& master = StartArm();
    Programs::ProgramMemory& memory = RobotMasterProbe(master).ProgramMemory();
    auto const strict = [](std::string name, double value) {
        Write write = Number(std::move(name), value);
        write.createIfMissing = false;
        return write;
    };
    std::uint64_t ticket = 0;
    EXPECT_EQ(master.WriteVariable(strict("missing", 1), &ticket), RobotOperations::VariableWriteResult::Unknown);
    EXPECT_EQ(ticket, 0U);

    memory.SetVariableSingle("gone", 0.0, true);
    std::uint64_t kept = 0;
    std::uint64_t gone = 0;
    std::uint64_t made = 0;
    ASSERT_EQ(master.WriteVariable(strict("#parts-good", 5), &kept), RobotOperations::VariableWriteResult::Queued);
    ASSERT_EQ(master.WriteVariable(strict("gone", 6), &gone), RobotOperations::VariableWriteResult::Queued);
    ASSERT_EQ(master.WriteVariable(Number("made", 7), &made), RobotOperations::VariableWriteResult::Queued);
    // The program's variables go (a program loads) before the cycle runs.
    memory.Clear();
    Tick();
    EXPECT_EQ(master.VariableWriteOutcome(kept, std::chrono::milliseconds(0)), CommandResult::Done());
    EXPECT_EQ(master.VariableWriteOutcome(gone, std::chrono::milliseconds(0)),
              CommandResult::Refused("variable_not_known"));
    EXPECT_EQ(master.VariableWriteOutcome(made, std::chrono::milliseconds(0)), CommandResult::Done());
    EXPECT_EQ(memory.GetVariable("#parts-good").value, 5.0);
    EXPECT_FALSE(memory.HasVariable("gone"));
    EXPECT_EQ(memory.GetVariable("made").value, 7.0);
}

} // namespace
} // namespace Corvane::Test
