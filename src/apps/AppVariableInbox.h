#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/LatestWriteInbox.h"

namespace Corvane::Apps {

// The program variables apps write, on their way to the control cycle: a
// LatestWriteInbox with one source per app, each app's names taken in byte
// order. Writers (gRPC threads, any number) queue a variable under their
// app's name; a later write of a name still waiting replaces the earlier one
// in place. The cycle takes a batch at a time, the apps in turn, and hands
// what it applied back; it takes no lock, wakes no thread, allocates and
// frees nothing.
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
    static constexpr std::size_t MAX_NAME = Foundation::LatestWriteInbox<Value>::MAX_NAME;
    static constexpr std::size_t MAX_APPS = Foundation::LatestWriteInbox<Value>::MAX_SOURCES;

    // perApp: names one app may have waiting at once; slots: the records of
    // all apps together (a power of two); batch: taken at most per Take.
    AppVariableInbox(std::size_t perApp, std::size_t slots, std::size_t batch);
    AppVariableInbox(AppVariableInbox const&) = delete;
    AppVariableInbox& operator=(AppVariableInbox const&) = delete;

    // Any thread.
    PushResult Push(std::string_view app, std::string_view name, Value const& value);
    // Any thread: waits until at most half of the app's share waits (true),
    // or `timeout` has passed or `serving` falls (false). A writer that waits
    // for this after each request of at most half the share never finds the
    // queue full while the control cycle applies. Looks every ROOM_LOOK: the
    // cycle wakes nobody.
    bool WaitForRoom(std::string_view app, std::chrono::milliseconds timeout, std::atomic<bool> const& serving);
    // How long a writer waits for room at most, and how often it looks.
    static constexpr std::chrono::milliseconds ROOM_WAIT{2000};
    static constexpr std::chrono::milliseconds ROOM_LOOK{2};

    // The consuming thread. Claims up to the batch size of waiting records;
    // they stay valid until Release.
    std::size_t Take() { return m_Inbox.Take(); }
    std::string_view Name(std::size_t taken) const { return m_Inbox.Name(taken); }
    Value const& ValueOf(std::size_t taken) const { return m_Inbox.ValueOf(taken); }
    // Hands the records taken back to the writers.
    void Release() { m_Inbox.Release(); }
    // Nothing waits.
    bool Drained() { return m_Inbox.Drained(); }

private:
    std::size_t const m_Room; // names of one app that may wait after WaitForRoom
    Foundation::LatestWriteInbox<Value> m_Inbox;
};

} // namespace Corvane::Apps
