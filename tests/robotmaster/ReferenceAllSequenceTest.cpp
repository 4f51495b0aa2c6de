#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hardware/support/FakeClock.h"
#include "robotmaster/ReferenceAllSequence.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Decision = ReferenceAllSequence::Decision;
using Table = ReferenceAllSequence::Table;

namespace {

class SequenceHost : public ReferenceAllSequence::Host {
public:
    bool CommandRunning() override { return commandRunning; }
    bool BrakeApplied() override { return brakeApplied; }
    int AxisCount() override { return axisCount; }
    std::uint32_t AxisErrorCode(int axis) override { return errors[axis]; }
    void ReferenceJoint(int axis) override { referenced.push_back(axis); }
    bool RunProgramAfterRefAll() override { return runProgramAfterRefAll; }
    void StartReferencingProgram() override { ++programStarts; }

    bool commandRunning = false;
    bool brakeApplied = false;
    int axisCount = 7;
    std::map<int, std::uint32_t> errors;
    bool runProgramAfterRefAll = true;
    std::vector<int> referenced;
    int programStarts = 0;
};

Table MakeTable(std::array<int, 9> joints, std::array<int, 9> delays = {})
{
    Table table;
    table.jointToRef = joints;
    table.refDelaySeconds = delays;
    return table;
}

class ReferenceAllSequenceTest : public ::testing::Test {
protected:
    Corvane::Test::FakeClock m_Clock;
    SequenceHost m_Host;
    ReferenceAllSequence m_Sequence{m_Host, m_Clock.Function()};
};

namespace {

TEST_F(ReferenceAllSequenceTest, InvalidEntryEndsTheSequenceAndHandsOverToThePendingProgram)
{
    m_Sequence.Start(MakeTable({2, 1, 0, -1, 3, 3, 3, 3, 3}), true);
    EXPECT_EQ(m_Sequence.Step(), Decision::Reference);
    EXPECT_EQ(m_Sequence.Step(), Decision::Reference);
    EXPECT_EQ(m_Sequence.Step(), Decision::Reference);
    EXPECT_THAT(m_Host.referenced, ElementsAre(2, 1, 0));
    EXPECT_EQ(m_Host.programStarts, 0);
    EXPECT_EQ(m_Sequence.Step(), Decision::EndOfTable);
    EXPECT_FALSE(m_Sequence.IsActive());
    EXPECT_FALSE(m_Sequence.IsProgramPending());
    EXPECT_EQ(m_Host.programStarts, 1);
    EXPECT_EQ(m_Sequence.Step(), Decision::Idle);
    EXPECT_THAT(m_Host.referenced, ElementsAre(2, 1, 0));
}

// Ending by the step count (all nine entries valid) ends in the ninth step's
// cycle and hands over like an invalid entry does; without a pending
// program or with the project's setting off nothing is started.
TEST_F(ReferenceAllSequenceTest, NinthStepEndsTheSequence)
{
    struct Case {
        bool pending;
        bool runAfter;
        int programStarts;
    };
    for (Case const c : {Case{true, true, 1}, Case{false, true, 0}, Case{true, false, 0}}) {
        SCOPED_TRACE(std::to_string(c.pending) + std::to_string(c.runAfter));
        SequenceHost host;
        host.runProgramAfterRefAll = c.runAfter;
        ReferenceAllSequence sequence(host, m_Clock.Function());
        sequence.Start(MakeTable({0, 0, 0, 0, 0, 0, 0, 0, 6}), c.pending);
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(sequence.Step(), Decision::Reference);
        }
        EXPECT_FALSE(sequence.IsActive());
        EXPECT_EQ(sequence.CurrentStep(), 0);
        EXPECT_THAT(host.referenced, ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 6));
        EXPECT_EQ(host.programStarts, c.programStarts);
        EXPECT_EQ(sequence.IsProgramPending(), c.pending && !c.runAfter);
    }
}

TEST_F(ReferenceAllSequenceTest, EachStepWaitsForItsPauseAndTheBrake)
{
    // The first pause counts from the epoch (no earlier sequence): long passed.
    m_Sequence.Start(MakeTable({0, 1, -1}, {5, 5, 0}), false);
    m_Host.brakeApplied = true;
    m_Host.errors[0] = 0x10;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(m_Sequence.Step(), Decision::WaitBrake);
    }
    EXPECT_EQ(m_Sequence.RetryCount(), 0); // no retries counted behind the brake
    m_Host.brakeApplied = false;
    m_Host.errors[0] = 0;
    EXPECT_EQ(m_Sequence.Step(), Decision::Reference);

    m_Clock.Advance(4999ms);
    EXPECT_EQ(m_Sequence.Step(), Decision::WaitDelay);
    m_Clock.Advance(1ms);
    EXPECT_EQ(m_Sequence.Step(), Decision::Reference);
    EXPECT_EQ(m_Sequence.Step(), Decision::EndOfTable);
    EXPECT_THAT(m_Host.referenced, ElementsAre(0, 1));

    // A new sequence's first pause counts from the last step of this one.
    m_Sequence.Start(MakeTable({2, -1}, {5, 0}), false);
    EXPECT_EQ(m_Sequence.Step(), Decision::WaitDelay);
    m_Clock.Advance(5s);
    EXPECT_EQ(m_Sequence.Step(), Decision::Reference);
}

// A step waits while a hardware command runs (the reset and enable before
// the sequence, the referencing of the step before): no retries are counted
// for an axis error meanwhile, and the pause counts from the step before.
TEST_F(ReferenceAllSequenceTest, StepsWaitWhileAHardwareCommandRuns)
{
    m_Sequence.Start(MakeTable({0, 1, -1}, {0, 1, 0}), false);
    m_Host.commandRunning = true;
    m_Host.errors[0] = 0x10;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(m_Sequence.Step(), Decision::WaitCommand);
    }
    EXPECT_EQ(m_Sequence.RetryCount(), 0);
    EXPECT_TRUE(m_Host.referenced.empty());
    m_Host.commandRunning = false;
    m_Host.errors[0] = 0;
    EXPECT_EQ(m_Sequence.Step(), Decision::Reference);
    m_Host.commandRunning = true; // the referencing of joint 0
    m_Clock.Advance(2s);
    EXPECT_EQ(m_Sequence.Step(), Decision::WaitCommand);
    m_Host.commandRunning = false;
    EXPECT_EQ(m_Sequence.Step(), Decision::Reference);
    EXPECT_THAT(m_Host.referenced, ElementsAre(0, 1));
}

TEST_F(ReferenceAllSequenceTest, AxisWithAnErrorGetsTenCyclesThenIsReferencedAnyway)
{
    m_Sequence.Start(MakeTable({3, 4, -1}), false);
    m_Host.errors[3] = 0x10;
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(m_Sequence.Step(), Decision::WaitAxisError);
        EXPECT_EQ(m_Sequence.RetryCount(), i);
    }
    Corvane::Test::LogCapture info(Logging::INFO);
    EXPECT_EQ(m_Sequence.Step(), Decision::ReferenceDespiteError);
    EXPECT_THAT(info.Lines(), ElementsAre("Referencing joint 4 despite error code 0x10"));
    EXPECT_EQ(m_Sequence.RetryCount(), 0);

    // An error that clears after the retries ran out still counts as "despite".
    m_Host.errors[4] = 0x04;
    for (int i = 0; i < 10; ++i) {
        m_Sequence.Step();
    }
    m_Host.errors[4] = 0;
    EXPECT_EQ(m_Sequence.Step(), Decision::ReferenceDespiteError);
    EXPECT_THAT(
        info.Lines(),
        ElementsAre("Referencing joint 4 despite error code 0x10", "Referencing joint 5 despite error code 0x0"));
    // The log numbers joints from 1 as the console does; the host gets the index.
    EXPECT_THAT(m_Host.referenced, ElementsAre(3, 4));
}

TEST_F(ReferenceAllSequenceTest, AbandonStopsWhereItIs)
{
    m_Sequence.Start(MakeTable({0, 1, 2, -1}), true);
    m_Sequence.Step();
    m_Sequence.Abandon();
    EXPECT_EQ(m_Sequence.Step(), Decision::Idle);
    EXPECT_THAT(m_Host.referenced, ElementsAre(0));
    EXPECT_TRUE(m_Sequence.IsProgramPending());
    EXPECT_EQ(m_Host.programStarts, 0);

    // A fresh start runs the table from its beginning; the program still
    // pending from before takes over at its end.
    m_Sequence.Start(MakeTable({5, -1}), false);
    EXPECT_EQ(m_Sequence.Step(), Decision::Reference);
    EXPECT_EQ(m_Sequence.Step(), Decision::EndOfTable);
    EXPECT_EQ(m_Host.programStarts, 1);
    EXPECT_THAT(m_Host.referenced, ElementsAre(0, 5));
}

} // namespace

} // namespace
