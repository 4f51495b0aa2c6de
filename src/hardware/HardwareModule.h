#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace Corvane::Hardware {

// The function part of one module on the bus (an axis or a digital I/O
// module). A concrete module joins it with its bus part (CanModule).
// Numeric fields are atomic: the protocol writes them on the control-cycle
// or CAN reader thread while other threads read them for reports. The error
// text is written by the protocol under its bus mutex.
class HardwareModule {
public:
    HardwareModule() = default;
    virtual ~HardwareModule() = default;
    HardwareModule(HardwareModule const&) = delete;
    HardwareModule& operator=(HardwareModule const&) = delete;

    // Powered and without error: the error word is 0.
    virtual bool is_enabled();

    // JointErrorCode bits; 0 means no error.
    std::atomic<std::uint32_t> m_ErrorCode{0};
    std::string m_ErrorText = "na";
};

} // namespace Corvane::Hardware
