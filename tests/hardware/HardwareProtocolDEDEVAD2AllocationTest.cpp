// The control cycle's status read allocates nothing while the status stays
// the same: every allocation on the calling thread is counted.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "hardware/support/ModuleProtocolFixture.h"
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

TEST_F(ModuleProtocolAllocationTest, TheCyclesShortCodeReadAllocatesNothing)
{
    SetUpRobot(6);
    EXPECT_EQ(AllocationsOfShortCodeReads("NoError"), 0) << "connected, no error";
    m_Protocol->Disconnect();
    EXPECT_EQ(AllocationsOfShortCodeReads("NotConnected"), 0) << "not connected";
}

} // namespace
