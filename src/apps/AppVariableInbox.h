#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/SpscRing.h"

namespace Corvane::Apps {

// The program variables apps write, on their way to the control cycle.
//
// Writers (gRPC threads, any number) queue a variable under their app's name;
// a later write of a name still waiting replaces the earlier one in place.
// The cycle takes a batch at a time: the apps in turn, one variable of each
// per round, each app's names in byte order, at most the batch size, and
// hands what it applied back.
//
// Every record lives in a table of fixed-size slots made at construction
// (names in char arrays, values as plain numbers). The writers serialise
// among themselves on a mutex the cycle never takes. A new record reaches the
// cycle through a single-producer ring of slot numbers; the cycle keeps its
// own per-app order of the waiting slots and claims a slot with one
// compare-and-swap of its state, the same one a writer replacing the value
// must win first. A slot a writer is rewriting at that moment simply waits
// for the next take. Applied slots go back to the writers through a second
// ring, and the writers reuse them: the cycle takes no lock, wakes no thread,
// allocates and frees nothing.
//
// Threads: Push from any thread; Take, Name, ValueOf, Release and Drained
// from one consuming thread at a time (the control cycle).
class AppVariableInbox {
public:
    // A variable's value as the program memory takes it.
    struct Value {
        enum class Kind : std::uint8_t {
            None,      // nothing to apply (an empty position)
            Number,    // [0]
            Joints,    // [0..8]: nine joint values
            Cartesian, // [0..8]: x y z a b c e1 e2 e3
            Pose,      // [0..15]: the pose row by row, [16..18] a b c, [19..27] nine joint values
        };
        static constexpr std::size_t SIZE = 28;
        Kind kind = Kind::None;
        std::array<double, SIZE> values{};
    };

    enum class PushResult {
        Queued,
        AppQueueFull, // the app has as many names waiting as it may
        InboxFull,    // every slot waits or is being applied
        NameTooLong,  // longer than MAX_NAME
        TooManyApps,  // more apps than MAX_APPS have written
    };

    // The text an app is told for a refusal (empty for Queued).
    static char const* Refusal(PushResult result);

    // The longest name a slot holds, and the apps told apart.
    static constexpr std::size_t MAX_NAME = 255;
    static constexpr std::size_t MAX_APPS = 32;

    // perApp: names one app may have waiting at once; slots: the records of
    // all apps together (a power of two); batch: taken at most per Take.
    AppVariableInbox(std::size_t perApp, std::size_t slots, std::size_t batch);
    AppVariableInbox(AppVariableInbox const&) = delete;
    AppVariableInbox& operator=(AppVariableInbox const&) = delete;

    // Any thread.
    PushResult Push(std::string_view app, std::string_view name, Value const& value);

    // The consuming thread. Claims up to the batch size of waiting records;
    // they stay valid until Release.
    std::size_t Take();
    std::string_view Name(std::size_t taken) const;
    Value const& ValueOf(std::size_t taken) const;
    // Hands the records taken back to the writers.
    void Release();
    // Nothing waits.
    bool Drained() { return m_Waiting == 0 && m_Arrivals.Front() == nullptr; }

private:
    enum State : std::uint32_t {
        FREE,    // with the writers
        READY,   // waiting for the cycle
        WRITING, // a writer replaces the value
        TAKEN,   // the cycle applies it
    };
    struct Slot {
        std::atomic<std::uint32_t> state{FREE};
        std::uint16_t app = 0;
        std::uint16_t length = 0;
        std::array<char, MAX_NAME> name;
        Value value;
        std::string_view View() const { return {name.data(), length}; }
    };
    using Index = std::uint16_t;
    // The writers' view of one app: its waiting names.
    struct AppNames {
        std::map<std::string, Index, std::less<>> slots;
        std::size_t live = 0; // slots of the app not handed back yet
    };

    // Writers, with m_WriterMutex held: takes back what the cycle released.
    void Reclaim();
    bool Earlier(Index a, Index b) const { return m_Slots[a].View() > m_Slots[b].View(); }

    std::size_t const m_PerApp;
    std::size_t const m_Batch;
    std::unique_ptr<Slot[]> const m_Slots;

    // The writers' side.
    std::mutex m_WriterMutex;
    std::map<std::string, Index, std::less<>> m_AppIds;
    std::vector<AppNames> m_Apps;
    std::vector<Index> m_Free;
    std::atomic<std::size_t> m_AppCount{0};

    Foundation::SpscRing<Index> m_Arrivals; // writers -> cycle
    Foundation::SpscRing<Index> m_Returns;  // cycle -> writers

    // The cycle's side: per app a heap of its waiting slots, the first name
    // on top.
    std::vector<std::vector<Index>> m_Heaps;
    std::vector<Index> m_Taken;
    std::size_t m_TakenCount = 0;
    std::size_t m_NextApp = 0;
    std::size_t m_Waiting = 0;
};

} // namespace Corvane::Apps
