// The hand-over of a Stop or Pause from a client thread to the control
// cycle's step: the client posts the request in one slot and waits; the next
// step takes it up under its own lock, so a client never holds the lock the
// cycle's step needs and no step is skipped because a client asked to stop.
#include <chrono>

#include "motion/IPO.h"

namespace Corvane::Programs {

namespace {

// How long a posted request waits for a step while no step begins at all
// (no cycle steps this interpreter any more): then the client applies it
// itself. Well above any late cycle of a loaded machine, whose step would
// then find the lock taken.
constexpr auto NO_STEP_CEILING = std::chrono::milliseconds(250);
// Steps that began after the request was posted without taking it up:
// another thread holds the step lock (possibly the caller itself), and the
// client applies the request under that lock, as the step would.
constexpr std::uint64_t SKIPPED_STEPS = 3;
// The pause of a waiting client between two looks at the slot.
constexpr auto POLL = std::chrono::microseconds(100);

} // namespace

bool IPO::HandOverHalt(bool pause, StopReason reason, std::string const& text)
{
    // Only while a cycle steps this interpreter, and not from the cycle's own
    // thread (a command of the step, or a test stepping by hand).
    if (m_StepsBegun.load() == 0 || m_StepThread.load() == std::this_thread::get_id()) {
        return false;
    }
    // The slot: another client's request is on its way (bounded by the same
    // ceilings as this one).
    HandOver expected = HandOver::Free;
    while (!m_HandOver.compare_exchange_weak(expected, HandOver::Filling, std::memory_order_acquire)) {
        expected = HandOver::Free;
        std::this_thread::sleep_for(POLL);
    }
    m_HaltRequest = HaltRequest{pause, reason, &text};
    m_HandOver.store(HandOver::Posted, std::memory_order_release);
    // Counted from here: every step that begins later finds the request
    // posted (this thread may be held up between the two lines, while the
    // cycle steps on).
    std::uint64_t const posted = m_StepsBegun.load();

    std::uint64_t seen = posted;
    auto lastStep = std::chrono::steady_clock::now();
    for (;;) {
        HandOver const state = m_HandOver.load(std::memory_order_acquire);
        if (state == HandOver::Done) {
            m_HandOver.store(HandOver::Free, std::memory_order_release);
            return true;
        }
        if (state == HandOver::Posted) {
            std::uint64_t const begun = m_StepsBegun.load();
            auto const now = std::chrono::steady_clock::now();
            if (begun != seen) {
                seen = begun;
                lastStep = now;
            }
            bool const untaken = begun - posted >= SKIPPED_STEPS || now - lastStep > NO_STEP_CEILING;
            HandOver claimed = HandOver::Posted;
            if (untaken && m_HandOver.compare_exchange_strong(claimed, HandOver::Filling, std::memory_order_acquire)) {
                m_HandOver.store(HandOver::Free, std::memory_order_release);
                return false;
            }
        }
        std::this_thread::sleep_for(POLL);
    }
}

void IPO::TakeHaltRequest()
{
    HandOver posted = HandOver::Posted;
    if (m_HandOver.load(std::memory_order_relaxed) != HandOver::Posted ||
        !m_HandOver.compare_exchange_strong(posted, HandOver::Taken, std::memory_order_acquire)) {
        return;
    }
    HaltRequest const request = m_HaltRequest;
    // The client waits for Done, whatever the request's own outcome.
    struct Release {
        std::atomic<HandOver>& state;
        ~Release() { state.store(HandOver::Done, std::memory_order_release); }
    } const release{m_HandOver};
    if (request.pause) {
        ApplyPause(request.reason);
    } else {
        ApplyStop(request.reason, *request.text);
    }
}

} // namespace Corvane::Programs
