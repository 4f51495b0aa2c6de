// The machine's own price of a periodic wake-up: one thread, named "floor",
// that does nothing but sleep to absolute deadlines a period apart with the
// clock and the call the control cycle uses (clock_nanosleep on
// CLOCK_MONOTONIC, TIMER_ABSTIME) and, like the cycle, asks for SCHED_FIFO
// priority 1 first. scripts/idle-cpu runs it beside the controller and reads
// its CPU time per wake-up in the same window, so the controller's figure can
// be split into what the kernel charges for any wake-up and what the
// controller does when woken. Runs until SIGTERM or SIGINT. Usage:
//   idle_floor [period in microseconds (10000)]

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

constexpr std::int64_t NS_PER_S = 1'000'000'000;

void Sleeper(std::int64_t periodNs)
{
    ::pthread_setname_np(::pthread_self(), "floor");
    sched_param param{};
    param.sched_priority = 1;
    (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
    timespec at{};
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    for (;;) {
        at.tv_nsec += periodNs;
        at.tv_sec += at.tv_nsec / NS_PER_S;
        at.tv_nsec %= NS_PER_S;
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    long const periodUs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10'000;
    if (periodUs <= 0 || periodUs >= 1'000'000) {
        std::fprintf(stderr, "idle_floor: the period is 1 to 999999 microseconds\n");
        return 2;
    }
    // The signals are taken by sigwait here, never by the sleeping thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(Sleeper, static_cast<std::int64_t>(periodUs) * 1000).detach();
    int received = 0;
    ::sigwait(&signals, &received);
    return 0;
}
