// The device name and software version of a node: read one character per
// subindex, or whole by a segmented upload when the node answers that way.
#include <cctype>
#include <cstdio>
#include <mutex>

#include "foundation/Log.h"
#include "hardware/canopen/HardwareProtocolCANopenSDO.h"

namespace Corvane::Hardware {

namespace {

constexpr int UPLOAD_SDO_REQUEST_BASE = 0x600;
constexpr std::uint8_t SDO_UPLOAD_ABORT = 0x80;
constexpr std::uint8_t UPLOAD_SEGMENT_REQUEST = 0x60; // | toggle bit 0x10
constexpr std::uint8_t TOGGLE_BIT = 0x10;
constexpr std::uint8_t LAST_SEGMENT = 0x01;
constexpr std::uint32_t ABORT_TOGGLE = 0x05030000;
constexpr std::uint32_t ABORT_TIMEOUT = 0x05040000;
constexpr std::size_t SEGMENT_BYTES = 7;

// The answers of an SDO server, by the command byte.
enum class AnswerKind {
    ExpeditedUpload,     // 0x42 .. 0x4F with the expedited bit: the value in bytes 4 to 7
    SegmentedInitiation, // 0x40, 0x41: bytes 4 to 7 hold the size, the data follows in segments
    UploadSegment,       // 0x00 .. 0x1F: toggle bit, unused byte count, last-segment flag
    Abort,               // 0x80
    Other,
};

AnswerKind KindOf(std::uint8_t command)
{
    if ((command & 0xE2) == 0x42) {
        return AnswerKind::ExpeditedUpload;
    }
    if ((command & 0xE2) == 0x40) {
        return AnswerKind::SegmentedInitiation;
    }
    if ((command & 0xE0) == 0x00) {
        return AnswerKind::UploadSegment;
    }
    if (command == SDO_UPLOAD_ABORT) {
        return AnswerKind::Abort;
    }
    return AnswerKind::Other;
}

char const* TextName(int index) { return index == 0x1008 ? "device name" : "software version"; }

std::string UploadHex(char const* format, unsigned value)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

void HardwareProtocolCANopenSDO::ResetTextReads(CanOpenModule& module)
{
    std::lock_guard<std::mutex> const lock(module.m_TextUploadLock);
    module.m_TextUpload = {};
    module.m_DeviceNameRead = CanOpenModule::TextRead::PerSubindex;
    module.m_SoftwareVersionRead = CanOpenModule::TextRead::PerSubindex;
}

void HardwareProtocolCANopenSDO::ParseTextAnswer(CanOpenModule& module, CanMessage const& frame)
{
    auto const& d = frame.m_Data;
    int const index = d[1] | d[2] << 8;
    int const subIndex = d[3];
    auto& read = module.ReadOfObject(index);
    bool const askingWhole = read.load() == CanOpenModule::TextRead::AskingWhole && subIndex == 0;
    switch (KindOf(d[0])) {
    case AnswerKind::ExpeditedUpload:
        if (askingWhole) {
            // Up to four characters. A single byte is how a node that keeps
            // its text one character per subindex gives their number.
            std::size_t const size = (d[0] & 0x01) != 0 ? 4 - ((d[0] >> 2) & 0x03) : 4;
            if (size <= 1) {
                read = CanOpenModule::TextRead::PerSubindex;
                return;
            }
            auto& text = module.TextOfObject(index);
            CanOpenModule::ClearText(text);
            for (std::size_t i = 0; i < size && std::isprint(d[4 + i]); ++i) {
                CanOpenModule::SetTextChar(text, i, static_cast<char>(d[4 + i]));
            }
            read = CanOpenModule::TextRead::Whole;
            return;
        }
        // One character per subindex 1 to 32; a non-printable one ends the
        // text. Only while the text is read that way.
        if (read.load() == CanOpenModule::TextRead::PerSubindex && subIndex >= 1 && subIndex <= 32) {
            char const c = std::isprint(d[4]) ? static_cast<char>(d[4]) : 0;
            CanOpenModule::SetTextChar(module.TextOfObject(index), static_cast<std::size_t>(subIndex - 1), c);
        }
        return;
    case AnswerKind::SegmentedInitiation: {
        std::lock_guard<std::mutex> const lock(module.m_TextUploadLock);
        StartTextUpload(module, index, subIndex);
        return;
    }
    case AnswerKind::Abort: {
        if (askingWhole) {
            // Not as a whole: the connect asks one character per subindex.
            read = CanOpenModule::TextRead::PerSubindex;
            return;
        }
        std::uint32_t const code = static_cast<std::uint32_t>(d[4]) | static_cast<std::uint32_t>(d[5]) << 8 |
            static_cast<std::uint32_t>(d[6]) << 16 | static_cast<std::uint32_t>(d[7]) << 24;
        bool running = false;
        {
            std::lock_guard<std::mutex> const lock(module.m_TextUploadLock);
            running = module.m_TextUpload.index == index;
            if (running) {
                module.m_TextUpload = {};
            }
        }
        // Read by subindex, an abort past the first one is the expected end
        // of the text.
        if (running || (read.load() == CanOpenModule::TextRead::PerSubindex && subIndex <= 1)) {
            FailText(module, index, UploadHex("SDO abort 0x%08X", code));
        }
        return;
    }
    case AnswerKind::UploadSegment:
    case AnswerKind::Other:
        break;
    }
    FailText(module, index, UploadHex("unexpected SDO answer 0x%02X", d[0]));
}

void HardwareProtocolCANopenSDO::StartTextUpload(CanOpenModule& module, int index, int subIndex)
{
    if (module.m_TextUpload.index != 0 && module.m_TextUpload.index != index) {
        // The node gave up the other transfer by starting this one.
        int const other = module.m_TextUpload.index;
        module.m_TextUpload = {};
        FailText(module, other, "replaced by another upload");
    }
    CanOpenModule::ClearText(module.TextOfObject(index));
    module.ReadOfObject(index) = CanOpenModule::TextRead::Segmented;
    module.m_TextUpload = {index, subIndex, false, 0, false};
    RequestSegment(module, module.m_TextUpload);
}

bool HardwareProtocolCANopenSDO::ParseTextSegment(CanOpenModule& module, CanMessage const& frame)
{
    auto const& d = frame.m_Data;
    if (KindOf(d[0]) != AnswerKind::UploadSegment) {
        return false;
    }
    std::unique_lock<std::mutex> lock(module.m_TextUploadLock);
    CanOpenModule::TextUpload& upload = module.m_TextUpload;
    if (upload.index == 0) {
        return false;
    }
    int const index = upload.index;
    if (((d[0] & TOGGLE_BIT) != 0) != upload.toggle) {
        SendAbort(module, index, upload.subIndex, ABORT_TOGGLE);
        upload = {};
        lock.unlock();
        FailText(module, index, "toggle bit not alternated");
        return true;
    }
    std::size_t const count = SEGMENT_BYTES - ((d[0] >> 1) & 0x07);
    auto& text = module.TextOfObject(index);
    for (std::size_t i = 0; i < count && !upload.ended; ++i) {
        auto const byte = d[1 + i];
        if (!std::isprint(byte)) {
            upload.ended = true; // trailing zeros or anything else not printable
        } else if (upload.received + 1 < CanOpenModule::TEXT_SIZE) {
            CanOpenModule::SetTextChar(text, upload.received++, static_cast<char>(byte));
        }
    }
    if ((d[0] & LAST_SEGMENT) != 0) {
        upload = {};
        module.ReadOfObject(index) = CanOpenModule::TextRead::Whole;
        return true;
    }
    upload.toggle = !upload.toggle;
    RequestSegment(module, upload);
    return true;
}

void HardwareProtocolCANopenSDO::AbortTextUpload(CanOpenModule& module, std::string const& reason)
{
    int index = 0;
    {
        std::lock_guard<std::mutex> const lock(module.m_TextUploadLock);
        index = module.m_TextUpload.index;
        if (index == 0) {
            return;
        }
        SendAbort(module, index, module.m_TextUpload.subIndex, ABORT_TIMEOUT);
        module.m_TextUpload = {};
    }
    FailText(module, index, reason);
}

void HardwareProtocolCANopenSDO::RequestSegment(CanOpenModule const& module, CanOpenModule::TextUpload const& upload)
{
    // Bytes 1 to 7 are reserved in a segment request.
    std::uint8_t const data[8] = {
        static_cast<std::uint8_t>(UPLOAD_SEGMENT_REQUEST | (upload.toggle ? TOGGLE_BIT : 0)), 0, 0, 0, 0, 0, 0, 0};
    Write(CanId(UPLOAD_SDO_REQUEST_BASE + module.m_CanId.Id()), 8, data);
}

void HardwareProtocolCANopenSDO::SendAbort(CanOpenModule const& module, int index, int subIndex, std::uint32_t code)
{
    std::uint8_t const data[8] = {SDO_UPLOAD_ABORT,
                                  static_cast<std::uint8_t>(index & 0xFF),
                                  static_cast<std::uint8_t>((index >> 8) & 0xFF),
                                  static_cast<std::uint8_t>(subIndex & 0xFF),
                                  static_cast<std::uint8_t>(code & 0xFF),
                                  static_cast<std::uint8_t>((code >> 8) & 0xFF),
                                  static_cast<std::uint8_t>((code >> 16) & 0xFF),
                                  static_cast<std::uint8_t>(code >> 24)};
    Write(CanId(UPLOAD_SDO_REQUEST_BASE + module.m_CanId.Id()), 8, data);
}

void HardwareProtocolCANopenSDO::FailText(CanOpenModule& module, int index, std::string const& reason)
{
    CanOpenModule::ClearText(module.TextOfObject(index));
    if (module.ReadOfObject(index).exchange(CanOpenModule::TextRead::Failed) == CanOpenModule::TextRead::Failed) {
        return; // logged once
    }
    Log::instance().addInternal(Logging::ERROR, "CANopen: Node %s: %s not read: %s", module.m_CanId.to_string(),
                                TextName(index), reason);
}

} // namespace Corvane::Hardware
