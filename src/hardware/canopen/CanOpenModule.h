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
// are atomic; the status text of the function part is the module's error
// text (HardwareModule), its writers (SetStatusText) serialised by one small
// lock per module, its readers (StatusText) taking none.
class CanOpenModule : public CanModule {
public:
    // Up to 64 characters and the terminating 0: a text read by subindex
    // has at most 32, one read whole by a segmented upload may be longer.
    static constexpr std::size_t TEXT_SIZE = 65;
    using TextBuffer = std::array<std::atomic<char>, TEXT_SIZE>;

    // How the device name (0x1008) or the software version (0x100A) is read.
    enum class TextRead : int {
        AskingWhole, // subindex 0 was asked for, the whole text; no answer yet
        PerSubindex, // one character per subindex, as the connect asks for them
        Segmented,   // the node answered with a segmented upload, which runs
        Whole,       // the segmented upload ended with the last segment
        Failed,      // aborted or answered otherwise: the text stays empty
    };

    // The one segmented upload of a node: its SDO channel carries one
    // transfer at a time.
    struct TextUpload {
        int index = 0;            // 0x1008 or 0x100A; 0 while none runs
        int subIndex = 0;         // as requested
        bool toggle = false;      // toggle bit of the next segment
        std::size_t received = 0; // characters taken so far
        bool ended = false;       // a character that is not printable ended the text
    };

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

    // The buffer and the read state of object 0x1008 (device name) or, for
    // any other index, 0x100A (software version).
    TextBuffer& TextOfObject(int index) { return index == 0x1008 ? m_DeviceName : m_SoftwareVersion; }
    std::atomic<TextRead>& ReadOfObject(int index)
    {
        return index == 0x1008 ? m_DeviceNameRead : m_SoftwareVersionRead;
    }
    // A segmented upload of either text runs.
    bool TextUploadRunning() const
    {
        return m_DeviceNameRead.load() == TextRead::Segmented || m_SoftwareVersionRead.load() == TextRead::Segmented;
    }

    // Cyclic exchanges of the node that did not reach the bus (frames the
    // pacer had no room for, cycles skipped while the last one's frames were
    // still going out): all of them and the ones in a row up to now.
    std::atomic<std::uint64_t> m_MissedExchanges{0};
    std::atomic<int> m_MissedInRow{0};

    std::atomic<bool> m_PDOsInitialized{false};
    std::atomic<std::int16_t> m_NMTState{-1};
    std::atomic<std::uint8_t> m_ErrorRegister{0};
    std::atomic<std::uint8_t> m_ErrorCount{0};
    TextBuffer m_DeviceName{};
    TextBuffer m_SoftwareVersion{};
    std::atomic<TextRead> m_DeviceNameRead{TextRead::PerSubindex};
    std::atomic<TextRead> m_SoftwareVersionRead{TextRead::PerSubindex};
    // Written on the CAN reader thread; the connect ends an upload that
    // takes too long.
    std::mutex m_TextUploadLock;
    TextUpload m_TextUpload;

protected:
    std::mutex m_StatusTextLock;
};

} // namespace Corvane::Hardware
