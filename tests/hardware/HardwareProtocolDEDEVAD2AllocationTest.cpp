// The control cycle's status read allocates nothing while the status stays
// the same: every allocation on the calling thread is counted.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "hardware/support/ModuleProtocolFixture.h"

namespace {
thread_local long t_Allocations = 0;
}

[[gnu::noinline]] void* operator new(std::size_t size)
{
    ++t_Allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
        long const before = t_Allocations;
        for (int i = 0; i < 200; ++i) {
            if (m_Protocol->GetErrorShort() != expected) {
                ADD_FAILURE() << "read " << i;
                break;
            }
        }
        return t_Allocations - before;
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
