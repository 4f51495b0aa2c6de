// The bytes the operator pendant and the graphic display send over their
// serial lines. The input is split into reads: each record is a length byte
// (bits 0-5: up to 63 bytes; bit 6: a pass without bytes follows; bit 7:
// the bytes go to the graphic display's reply reader instead) and its bytes.
// Byte 0 is the pendant's joystick dead band (as a signed byte).
//
// Besides crashes the target checks what the readers promise: every packet
// taken is 17 bytes starting 0xFF 0x00, is made of input bytes in their
// order, its jog values stay within +-50 %, its command is one of the main
// loop's codes, and the bytes held never exceed the buffer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "display/EdipReplyReader.h"
#include "display/PendantInput.h"
#include "display/PendantPacketReader.h"

using namespace Corvane::Display;

namespace {

constexpr int KNOWN_CODES[] = {3,  4,  5,  7,  8,  9,  10, 11, 13, 15, 16, 21, 22, 23, 24, 31, 32,
                               33, 50, 52, 54, 55, 56, 57, 61, 62, 70, 71, 80, 81, 82, 83, 84};

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// True when `packet` occurs in `input` (the reader only cuts, never invents).
bool Contains(std::vector<std::uint8_t> const& input, PendantPacket const& packet)
{
    return std::search(input.begin(), input.end(), packet.bytes.begin(), packet.bytes.end()) != input.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    int const bias = static_cast<std::int8_t>(data[0]);
    PendantPacketReader reader;
    EdipReplyReader replies;
    std::vector<std::uint8_t> sent;
    bool outputs[64] = {};
    std::size_t at = 1;
    while (at < size) {
        std::uint8_t const head = data[at++];
        std::size_t const n = std::min<std::size_t>(head & 0x3F, size - at);
        std::span<std::uint8_t const> const bytes(data + at, n);
        at += n;
        if ((head & 0x80) != 0) {
            for (EdipReplyReader::Entry const& entry : replies.Read(bytes)) {
                Check(entry.kind == EdipReplyReader::Entry::KEY || entry.kind == EdipReplyReader::Entry::BAR);
            }
            continue;
        }
        // As the driver reads: no more than there is room for.
        std::span<std::uint8_t const> const taken =
            bytes.first(std::min(bytes.size(), PendantPacketReader::CAPACITY - reader.Size()));
        sent.insert(sent.end(), taken.begin(), taken.end());
        reader.Append(taken);
        Check(reader.Size() <= PendantPacketReader::CAPACITY);
        for (bool const quiet : {false, (head & 0x40) != 0}) {
            while (auto const packet = reader.Take(quiet)) {
                Check(packet->bytes[0] == PendantPacket::START && packet->bytes[1] == PendantPacket::SECOND);
                Check(Contains(sent, *packet));
                for (float const v : PendantInput::JogValuesOf(*packet, bias)) {
                    Check(v >= -PendantInput::JOG_LIMIT && v <= PendantInput::JOG_LIMIT);
                }
                PendantInput::KeyCommand const command = PendantInput::CommandOf(packet->Key(), outputs);
                Check(command.code == 0 ||
                      std::find(std::begin(KNOWN_CODES), std::end(KNOWN_CODES), command.code) != std::end(KNOWN_CODES));
                outputs[packet->Key() % 64] = !outputs[packet->Key() % 64];
            }
        }
    }
    return 0;
}
