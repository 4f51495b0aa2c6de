#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/PublishedBuffer.h"

namespace Corvane::Hardware {

// The function part of one module on the bus (an axis or a digital I/O
// module). A concrete module joins it with its bus part (CanModule).
// Numeric fields are atomic: the protocol writes them on the control-cycle
// or CAN reader thread while other threads read them for reports. The error
// text is published in a fixed buffer: its writer (one thread at a time,
// the control cycle) takes no lock and allocates nothing, a reader on any
// thread copies a whole text.
class HardwareModule {
public:
    // The longest error text kept; a longer one is cut to it.
    static constexpr std::size_t ERROR_TEXT_CAPACITY = 184;

    HardwareModule();
    virtual ~HardwareModule() = default;
    HardwareModule(HardwareModule const&) = delete;
    HardwareModule& operator=(HardwareModule const&) = delete;

    // Powered and without error: the error word is 0.
    virtual bool is_enabled();

    // Makes `text` the module's error text ("na" until the first). One
    // writer at a time; it publishes only a text that differs from the
    // last, so a reader sees a new publication only for a change.
    void SetErrorText(std::string_view text);
    // The error text published last, copied whole.
    std::string ErrorText() const;
    // The same into `out` (no allocation once `out` holds as much).
    void CopyErrorText(std::string& out) const;

    // JointErrorCode bits; 0 means no error.
    std::atomic<std::uint32_t> m_ErrorCode{0};

private:
    struct Text {
        std::uint32_t length = 0;
        std::array<char, ERROR_TEXT_CAPACITY> chars{};
    };
    Foundation::PublishedBuffer<Text> m_ErrorText;
    // The writer's copy of what it published last.
    Text m_Written;
};

} // namespace Corvane::Hardware
