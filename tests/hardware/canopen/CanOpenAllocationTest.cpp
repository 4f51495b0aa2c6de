// The control cycle's error queries of the CANopen protocol allocate nothing
// while the drives' states stay the same: every allocation on the calling
// thread is counted.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "hardware/canopen/support/CanOpenRunFixture.h"
#include "support/AllocationCounter.h"

using namespace Corvane;
using namespace Corvane::Test;
using namespace Corvane::Hardware;

namespace {

class CanOpenAllocationTest : public CanOpenRunFixture {
protected:
    // Allocations of 200 reads of the short code and the error codes after
    // a first one, each read giving what GetError gives.
    long AllocationsOfErrorReads(std::string const& expected)
    {
        std::string text;
        std::string code;
        m_Protocol->GetError(text, code);
        EXPECT_EQ(code, expected);
        std::string read;
        m_Protocol->CopyErrorShort(read);
        HardwareProtocol::ErrorCodes codes{};
        long const before = Corvane::Test::Allocations();
        for (int i = 0; i < 200; ++i) {
            m_Protocol->CopyErrorShort(read);
            m_Protocol->GetErrorCodes(codes);
            if (read != expected) {
                ADD_FAILURE() << "read " << i << ": " << read;
                break;
            }
        }
        return Corvane::Test::Allocations() - before;
    }

    DataTypes::RobotState m_State;
};

namespace {

TEST_F(CanOpenAllocationTest, TheCyclesErrorReadsAllocateNothing)
{
    Robot(2);
    Connect();
    m_Protocol->EnableMotors(true);
    m_Test.Flush();
    Cycle(m_State);
    Cycle(m_State);
    // A state text longer than a string holds without the heap.
    EXPECT_EQ(AllocationsOfErrorReads("operation_enabled"), 0) << "enabled";

    m_Drives[1]->PowerOff();
    for (int cycle = 0; cycle < 110; ++cycle) { // more than 2 s of silence
        Cycle(m_State);
    }
    EXPECT_EQ(AllocationsOfErrorReads("DEAD"), 0) << "a drive dead";
}

} // namespace

} // namespace
