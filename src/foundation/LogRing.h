#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "foundation/LogLevel.h"

namespace Corvane::Logging {

// A bounded queue of log lines between any number of producing threads and
// one consuming thread.
//
// A producer claims a slot, fills it in place and publishes it; it never
// waits and never takes a lock, and when every slot is in use the claim
// fails and the line is refused. The consumer takes published slots off in
// the order they were claimed.
//
// Every slot is SLOT_SIZE (256) bytes and holds TEXT_CAPACITY (216) bytes in
// place: a text of up to 215 characters, or a printf-style line captured
// unformatted (its format and its arguments, C strings copied) when they fit.
// Such a line costs its producer no allocation, and a captured line leaves
// the formatting to the consumer (Render). Anything longer is formatted at
// once into a buffer the slot allocates; should that allocation fail the
// line is cut to what fits in place.
class LogRing {
public:
    static constexpr std::size_t SLOT_SIZE = 256;
    static constexpr std::size_t TEXT_CAPACITY = 216; // including the terminating NUL

    class alignas(64) Slot {
        friend class LogRing;
        // Declared first so that the fields below pack into 32 bytes.
        std::atomic<std::uint64_t> m_Sequence{0};

    public:
        std::chrono::steady_clock::time_point time{};
        LogLevel level = INFO;

        // Copies `text` into the slot.
        void SetText(std::string_view text);

        // Formats printf-style into the slot; returns the formatter's result
        // (negative when formatting failed, the slot text is then empty).
        template <typename... Args> int Format(char const* format, Args... args)
        {
            m_Render = nullptr;
            m_Spilled.reset();
            int const length = std::snprintf(m_Text, TEXT_CAPACITY, format, args...);
            if (length < 0) {
                m_Text[0] = '\0';
                m_Length = 0;
                return length;
            }
            auto const needed = static_cast<std::size_t>(length);
            if (needed < TEXT_CAPACITY) {
                m_Length = static_cast<std::uint32_t>(needed);
                return length;
            }
            std::unique_ptr<char[]> spilled(new (std::nothrow) char[needed + 1]);
            if (spilled) {
                std::snprintf(spilled.get(), needed + 1, format, args...);
                m_Spilled = std::move(spilled);
                m_Length = static_cast<std::uint32_t>(needed);
            } else {
                m_Length = TEXT_CAPACITY - 1;
            }
            return length;
        }

        // Keeps the format and the arguments for Render; false when they do
        // not fit in place (the slot needs another text then).
        template <typename... Args> bool Capture(char const* format, Args... args)
        {
            Writer out{m_Text, m_Text + TEXT_CAPACITY};
            out.PutText(format);
            (out.Put(args), ...);
            if (!out.fits) {
                return false;
            }
            m_Spilled.reset();
            m_Render = &RenderCaptured<Args...>;
            return true;
        }

        // Consumer side: turns a captured line into its text. A line whose
        // formatting fails becomes the ERROR line "Failed to write log
        // entry: " and the format.
        void Render();

        // The line's text (of a captured line, once rendered).
        std::string_view Text() const { return {m_Spilled ? m_Spilled.get() : m_Text, m_Length}; }

    private:
        // How an argument is kept: C strings as their characters, all else
        // as its value.
        template <typename T>
        static constexpr bool IS_TEXT = std::is_same_v<T, char const*> || std::is_same_v<T, char*>;
        template <typename T> using Kept = std::conditional_t<IS_TEXT<T>, char const*, T>;

        struct Writer {
            char* at;
            char* end;
            bool fits = true;

            template <typename T> void Put(T value)
            {
                if constexpr (IS_TEXT<T>) {
                    PutText(value);
                } else {
                    static_assert(std::is_trivially_copyable_v<T>);
                    if (fits && static_cast<std::size_t>(end - at) >= sizeof value) {
                        std::memcpy(at, &value, sizeof value);
                        at += sizeof value;
                    } else {
                        fits = false;
                    }
                }
            }
            // A NUL-terminated text; a null pointer as one 0x01 byte (no
            // printable text starts with it followed by a NUL).
            void PutText(char const* text)
            {
                static constexpr char NULL_MARK[] = "\x01";
                char const* source = text != nullptr ? text : NULL_MARK;
                std::size_t const length = std::strlen(source) + 1;
                if (fits && static_cast<std::size_t>(end - at) >= length) {
                    std::memcpy(at, source, length);
                    at += length;
                } else {
                    fits = false;
                }
            }
        };

        struct Reader {
            char const* at;

            template <typename T> Kept<T> Get()
            {
                if constexpr (IS_TEXT<T>) {
                    return GetText();
                } else {
                    T value;
                    std::memcpy(&value, at, sizeof value);
                    at += sizeof value;
                    return value;
                }
            }
            char const* GetText()
            {
                char const* text = at;
                at += std::strlen(text) + 1;
                return std::strcmp(text, "\x01") == 0 ? nullptr : text;
            }
        };

        // Formats the captured line in `captured` into `out` (at most
        // `capacity` bytes); the formatter's result.
        template <typename... Args> static int RenderCaptured(char* out, std::size_t capacity, char const* captured)
        {
            Reader in{captured};
            char const* format = in.GetText();
            // Braces: the arguments are read in order.
            std::tuple<Kept<Args>...> values{in.template Get<Args>()...};
            return std::apply([&](auto... value) { return std::snprintf(out, capacity, format, value...); }, values);
        }

        std::uint32_t m_Length = 0;
        int (*m_Render)(char*, std::size_t, char const*) = nullptr;
        std::unique_ptr<char[]> m_Spilled;
        char m_Text[TEXT_CAPACITY];
    };

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the log ring needs lock-free 64-bit atomics");
    static_assert(sizeof(Slot) == SLOT_SIZE, "a log slot is 256 bytes");

    // capacity: the number of slots, a power of two.
    explicit LogRing(std::size_t capacity);

    LogRing(LogRing const&) = delete;
    LogRing& operator=(LogRing const&) = delete;

    std::size_t Capacity() const { return m_Mask + 1; }

    // Producer side, any thread.
    // A free slot that now belongs to the caller, or nullptr when the ring
    // is full. Every claimed slot must be published.
    Slot* Claim();
    void Publish(Slot& slot);

    // Consumer side, one thread only.
    // The oldest claimed slot once it is published; nullptr when the ring is
    // empty or that slot is still being filled.
    Slot* Front();
    // Gives the front slot back to the producers.
    void PopFront();

    // Lines claimed so far and lines taken off so far; the difference is
    // what the ring holds (including slots still being filled).
    std::uint64_t Claimed() const { return m_Head.load(std::memory_order_acquire); }
    std::uint64_t Taken() const { return m_Tail.load(std::memory_order_acquire); }

private:
    std::unique_ptr<Slot[]> m_Slots;
    std::size_t m_Mask;
    alignas(64) std::atomic<std::uint64_t> m_Head{0};
    alignas(64) std::atomic<std::uint64_t> m_Tail{0};
};

} // namespace Corvane::Logging
