#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "hardware/CanModule.h"

namespace Corvane::Hardware {

// The CANopen part of every node: its node id (the CAN id, 1 to 127) and
// what the node reports about itself. The numeric fields and the text
// buffers are written on the CAN reader thread and read elsewhere, so they
// are atomic; the status text of the function part goes through
// SetStatusText/StatusText, which share one small lock per module.
class CanOpenModule : public CanModule {
public:
    static constexpr std::size_t TEXT_SIZE = 33;
    using TextBuffer = std::array<std::atomic<char>, TEXT_SIZE>;

    explicit CanOpenModule(CanId nodeId) : CanModule(nodeId) {}
    ~CanOpenModule() override = default;

    // The status text of the module (the drive state name of an axis).
    virtual void SetStatusText(std::string text) = 0;
    virtual std::string StatusText() const = 0;

    // Character `position` (0 to 31) of a text buffer; the last character
    // stays 0, so the buffer always holds a terminated text.
    static void SetTextChar(TextBuffer& buffer, std::size_t position, char c);
    static std::string TextOf(TextBuffer const& buffer);
    static void ClearText(TextBuffer& buffer);

    std::string DeviceName() const { return TextOf(m_DeviceName); }
    std::string SoftwareVersion() const { return TextOf(m_SoftwareVersion); }

    std::atomic<bool> m_PDOsInitialized{false};
    std::atomic<std::int16_t> m_NMTState{-1};
    std::atomic<std::uint8_t> m_ErrorRegister{0};
    std::atomic<std::uint8_t> m_ErrorCount{0};
    TextBuffer m_DeviceName{};
    TextBuffer m_SoftwareVersion{};

protected:
    mutable std::mutex m_StatusTextLock;
};

} // namespace Corvane::Hardware
