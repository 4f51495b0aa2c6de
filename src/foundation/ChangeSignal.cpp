#include "foundation/ChangeSignal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace Corvane::Foundation {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word is the counter itself");

namespace {

std::uint32_t* Word(std::atomic<std::uint32_t> const& count)
{
    return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&count));
}

} // namespace

void ChangeSignal::Notify()
{
    m_Count.fetch_add(1, std::memory_order_acq_rel);
    syscall(SYS_futex, Word(m_Count), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

bool ChangeSignal::WaitChange(std::uint32_t seen, std::chrono::nanoseconds timeout) const
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point const end = Clock::now() + timeout;
    while (Current() == seen) {
        auto const left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        timespec const wait{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        // Returns at once when the count moved on since it was read
        // (EAGAIN); a wake-up, a signal or a spurious return is checked
        // against the count again.
        syscall(SYS_futex, Word(m_Count), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr, 0);
    }
    return true;
}

} // namespace Corvane::Foundation
