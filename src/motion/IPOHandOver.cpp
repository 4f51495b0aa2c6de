// The hand-over of a Stop or Pause from a client thread to the control
// cycle's step: the client posts the request in one slot and waits; the next
// step takes it up under its own lock, so a client never holds the lock the
// cycle's step needs and no step is skipped because a client asked to stop.
#include <algorithm>
#include <chrono>

#include "motion/IPO.h"

namespace Corvane::Programs {

namespace {

// How long a posted request waits for a step while no step begins at all
// (no cycle steps this interpreter any more): then the client applies it
// itself. Well above any late cycle of a loaded machine, whose step would
// then find the lock taken. Only the time the client itself was looking
// counts: a gap between two of its looks counts as at most LOOK_GAP_COUNTED,
// so a client that was not scheduled for a while (the cycle's thread
// neither, perhaps) does not take the lock from a cycle that steps on.
constexpr auto NO_STEP_CEILING = std::chrono::milliseconds(250);
constexpr auto LOOK_GAP_COUNTED = std::chrono::milliseconds(5);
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
    // Sequentially consistent, as the step's count and its look at the slot:
    // a step whose count comes after the load below finds the request
    // posted (a release store could still be on its way then).
    m_HandOver.store(HandOver::Posted, std::memory_order_seq_cst);
    // Counted from here: every step that begins later finds the request
    // posted (this thread may be held up between the two lines, while the
    // cycle steps on).
    std::uint64_t const posted = m_StepsBegun.load();

    std::uint64_t seen = posted;
    auto lastLook = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration withoutStep{0};
    for (;;) {
        HandOver const state = m_HandOver.load(std::memory_order_acquire);
        if (state == HandOver::Done) {
            m_HandOver.store(HandOver::Free, std::memory_order_release);
            return true;
        }
        if (state == HandOver::Posted) {
            std::uint64_t const begun = m_StepsBegun.load();
            auto const now = std::chrono::steady_clock::now();
            withoutStep += std::min<std::chrono::steady_clock::duration>(now - lastLook, LOOK_GAP_COUNTED);
            lastLook = now;
            if (begun != seen) {
                seen = begun;
                withoutStep = std::chrono::steady_clock::duration::zero();
            }
            bool const untaken = begun - posted >= SKIPPED_STEPS || withoutStep > NO_STEP_CEILING;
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
    if (m_HandOver.load(std::memory_order_seq_cst) != HandOver::Posted ||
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
