// The control cycle's status read allocates nothing while the status stays
// the same, and its exchange allocates nothing, takes no lock and wakes no
// thread: every allocation and mutex lock on the calling thread is counted.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "hardware/support/ModuleProtocolFixture.h"
#include "hardware/support/LockCounter.h"
#include "support/AllocationCounter.h"


using namespace Corvane;
using namespace Corvane::Test;

namespace {

class ModuleProtocolAllocationTest : public ModuleProtocolFixture {
protected:
    // Allocations of 200 short-code reads after a first one that may log a
    // change of status.
    long AllocationsOfShortCodeReads(char const* expected)
    {
        EXPECT_EQ(m_Protocol->GetErrorShort(), expected);
        long const before = Corvane::Test::Allocations();
        for (int i = 0; i < 200; ++i) {
            if (m_Protocol->GetErrorShort() != expected) {
                ADD_FAILURE() << "read " << i;
                break;
            }
        }
        return Corvane::Test::Allocations() - before;
    }
};

namespace {

TEST_F(ModuleProtocolAllocationTest, TheCyclesShortCodeReadAllocatesNothing)
{
    SetUpRobot(6);
    EXPECT_EQ(AllocationsOfShortCodeReads("NoError"), 0) << "connected, no error";
    m_Protocol->Disconnect();
    EXPECT_EQ(AllocationsOfShortCodeReads("NotConnected"), 0) << "not connected";
}

// The exchange of a cycle with a frame gap (set-points handed to the
// sender, the answers read) on the cycle's thread: neither a lock (which a
// thread of lower priority may hold), nor an allocation, nor a wake-up of
// the sender (a system call). Between two cycles the sender sends the batch
// and the modules answer.
TEST_F(ModuleProtocolAllocationTest, ThePacedExchangeTakesNoLockAllocatesNothingAndWakesNoThread)
{
    InitWith(RobotIni(6, "0.05"));
    for (int n = 0; n < 6; ++n) {
        m_Emulator.AddAxis(16 * (n + 1));
    }
    m_Protocol->Connect();
    m_Protocol->EnableMotors(true);
    Cycle();
    ASSERT_TRUE(m_Protocol->WaitFramesSent(std::chrono::seconds(5)));
    Cycle();
    ASSERT_TRUE(m_Protocol->WaitFramesSent(std::chrono::seconds(5)));
    m_Emulator.TakeFrames();

    std::uint64_t const skipped = m_Protocol->SkippedExchanges();
    std::uint64_t const wakes = m_Protocol->PacerWakes();
    long locks = 0;
    long allocations = 0;
    constexpr int CYCLES = 100;
    for (int i = 0; i < CYCLES; ++i) {
        m_State.jointSetPoints[0] = 0.01f * static_cast<float>(i);
        // Joint 2 reports errors now and then: its error text changes.
        if (i % 10 == 5) {
            m_Emulator.With(0x20, [i](auto& m) { m.errorByte = (i % 20 == 5) ? 0x11 : 0x00; });
        }
        long const locksBefore = Locks();
        long const allocationsBefore = Allocations();
        m_Protocol->SetJoints(m_State);
        m_Protocol->GetJoints(&m_State);
        locks += Locks() - locksBefore;
        allocations += Allocations() - allocationsBefore;
        ASSERT_TRUE(m_Protocol->WaitFramesSent(std::chrono::seconds(5))) << "cycle " << i;
    }
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(m_Protocol->SkippedExchanges(), skipped);
    // The sender looks for the next batch by itself while batches come; a
    // test thread held up for longer than the sender's idle time may cost
    // one wake-up.
    EXPECT_LE(m_Protocol->PacerWakes() - wakes, 1u);
    EXPECT_EQ(FramesTo(0x10).size(), static_cast<std::size_t>(CYCLES));
    EXPECT_NEAR(m_State.jointPositions[0], 0.01f * (CYCLES - 2), 0.011f) << "the answers of the cycles before are read";
}

} // namespace

} // namespace
