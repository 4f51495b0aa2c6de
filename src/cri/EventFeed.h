#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cri/ExecLineText.h"
#include "cri/PeriodicMessages.h"
#include "foundation/ConsumerWake.h"
#include "foundation/SpscRing.h"
#include "motion/IpoEvents.h"

namespace Corvane {
namespace Programs {
struct MemoryPosition;
}

namespace Cri {

// Program events and changed program variables on their way to the CRI
// clients. The control cycle posts into a preallocated single-producer
// ring: no lock, no allocation, no wake-up. The drain thread looks at the
// ring every pass period, builds each line once (EXECACK, EXECPAUSE,
// EXECEND, EXECERROR, VARINFO) and hands the lines of the pass to the sink,
// which queues them for every connection and wakes each connection once.
// While no client is connected (SetWanted) the cycle posts nothing and an
// idle drain sleeps until a client comes: an idle controller's drain does
// not wake at all, and the cycle never makes a wake-up for it.
// Another thread's post is handed on at once, on that thread, behind what
// the ring holds (under the drain's lock, which the cycle never takes), so
// every client gets the lines in the order they were posted. A post of the
// cycle that finds the ring full is counted, and the drain reports the
// count once it grows.
class EventFeed {
public:
    struct Settings {
        // Slots of the control cycle's ring (a power of two).
        std::size_t ringCapacity = 1024;
        // The drain's pause between two passes while lines flow.
        std::chrono::microseconds passPeriod{1000};
        // The pause once `idleAfter` passes in a row found no line while
        // clients are connected, so their drain wakes some 40 times a
        // second, not 1,000 (without clients it sleeps until one comes).
        // A cycle's post then waits at most this long; the ring holds the
        // posts of that time many times over.
        std::chrono::microseconds idlePeriod{25000};
        int idleAfter = 16;
    };

    // Room for the texts of one post: an event's file name and text, or a
    // variable's name, each with its terminating NUL. Longer texts are cut.
    static constexpr std::size_t TEXT_ROOM = 512;
    // The longest event line (as the connections always cut it).
    static constexpr std::size_t EVENT_LINE_MAX = ExecLineText::MAX_LINE;

    // The lines of one pass, in order, for every connection, which are
    // then woken; no lines when only a wake-up was asked for.
    using Sink = std::function<void(std::vector<std::string> const& lines)>;

    explicit EventFeed(Sink sink);
    EventFeed(Sink sink, Settings settings);
    ~EventFeed();
    EventFeed(EventFeed const&) = delete;
    EventFeed& operator=(EventFeed const&) = delete;

    // The drain thread; Stop ends it after a last pass.
    void Start();
    void Stop();

    // --- Posting (any thread; the control cycle's never waits) ----------------
    void PostEvent(IpoEvent event, int command, int program, std::string_view programFile, std::string_view text);
    // A number or position variable (other kinds send nothing).
    void PostVariable(Programs::MemoryPosition const& variable);

    // Lines were queued for the connections without waking them (any
    // thread): the next pass wakes them, so the caller makes no wake-up.
    // A drain in its idle pause is woken at once (a system call on the
    // caller's thread, never the control cycle's).
    void RequestWake();

    // Whether anybody takes the lines: a client is connected (any thread
    // but the cycle's; at first true). Without, the cycle's posts are
    // dropped (nobody would get them) and an idle drain sleeps until this
    // turns true.
    void SetWanted(bool wanted);

    // One pass of the drain: builds the lines of what the cycle posted and
    // hands them to the sink (also without lines when a wake-up was asked
    // for); the number of lines.
    std::size_t DrainOnce();

    // The drain's present pause between passes; SLEEPING: until there is
    // work.
    static constexpr std::chrono::microseconds SLEEPING = std::chrono::microseconds::max();
    std::chrono::microseconds Pause() const { return std::chrono::microseconds(m_Pause.load()); }

    // Posts of the cycle refused for lack of room, since the start.
    std::uint64_t Lost() const { return m_Ring.Lost(); }

private:
    struct Item {
        enum class Kind : std::uint8_t { Event, Number, Position };
        Kind kind = Kind::Event;
        IpoEvent event = IpoEvent::CommandChanged;
        int command = 0;
        int program = 0;
        double number = 0.0;
        float pose[PeriodicMessages::POSE_VALUES] = {};
        float joints[PeriodicMessages::JOINT_VALUES] = {};
        // Event: the file name, NUL, the text, NUL. Variable: the name, NUL.
        char text[TEXT_ROOM] = {};
    };

    // Posts the item filled by `fill`: into the ring on the control cycle,
    // else at once behind what the ring holds.
    template <typename Fill> void Post(Fill&& fill);
    // With m_DrainLock held: the ring's lines into m_Lines.
    void TakeRing();
    void AddLine(Item const& item);
    // With m_DrainLock held: m_Lines to the sink, then emptied.
    std::size_t Deliver();
    void ReportLost();
    void Drain();

    Sink const m_Sink;
    Settings const m_Settings;
    Foundation::SpscRing<Item> m_Ring;

    // Held by whoever consumes the ring and hands lines to the sink.
    std::mutex m_DrainLock;
    std::vector<std::string> m_Lines;
    Item m_Other;
    std::uint64_t m_LostReported = 0;

    std::atomic<bool> m_WakeWanted{false};
    // Read by the control cycle in every post: on a cache line of its own,
    // away from the flags the drain and the main loop write every pass,
    // which would make each of those reads a cache miss.
    alignas(64) std::atomic<bool> m_Wanted{true};
    // The drain's pause in microseconds; longer than the pass period: idle.
    alignas(64) std::atomic<std::int64_t> m_Pause{0};
    Foundation::ConsumerWake m_Wake;
    std::atomic<bool> m_Running{false};
    std::thread m_Thread;
};

} // namespace Cri
} // namespace Corvane
