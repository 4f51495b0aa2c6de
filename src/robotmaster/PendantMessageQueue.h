#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace Corvane {

// The texts waiting for the operator pendant's display and the program file
// name offered to it. Anyone pushes (the operator-message route of the
// process); the pendant takes, each text in front for at least
// MIN_SHOWN. Thread-safe. Built by main and handed to the pendant and the
// Modbus register map.
class PendantMessageQueue {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // At most this many texts wait; a new one pushes the oldest out.
    static constexpr std::size_t QUEUE_SIZE = 10;
    // A text stays in front for at least this long.
    static constexpr std::chrono::nanoseconds MIN_SHOWN{500'999'999};

    // The clock of Take(out); steady_clock when empty.
    explicit PendantMessageQueue(Clock clock = {});

    void Push(std::string const& text);
    // The text in front; it leaves the queue on the first call after it was
    // in front for MIN_SHOWN (that call still hands it out). False when
    // nothing waits.
    bool Take(std::string* out);
    bool Take(std::string* out, std::chrono::steady_clock::time_point now);

    // The program file name: set, then handed out once.
    void SetFilename(std::string const& name);
    bool TakeFilename(std::string* out);

private:
    Clock m_Clock;
    std::mutex m_Lock;
    std::deque<std::string> m_Messages;
    std::chrono::steady_clock::time_point m_ShownSince{};
    bool m_FirstFetch = true;
    std::string m_FileName;
    bool m_FileNameNew = false;
};

} // namespace Corvane
