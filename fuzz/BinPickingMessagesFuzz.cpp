// The bin-picking system's byte stream: the input is split into received
// chunks at each "\n--\n"; every complete message is read as the camera
// reads it. A message's image block must lie within the bytes received.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "FuzzSupport.h"
#include "camera/BinPickingFraming.h"
#include "camera/CameraBinPicking.h"

using Corvane::Camera::BinPickingFraming;
using Corvane::Camera::CameraBinPicking;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static BinPickingFraming* framing = new BinPickingFraming();
    framing->Reset();
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    for (std::string_view chunk : Corvane::Fuzz::Split(input, "\n--\n", 64)) {
        framing->Feed(chunk.data(), static_cast<unsigned>(chunk.size()),
                      [](char const* message, unsigned buffered, unsigned stop) {
                          if (stop >= buffered) {
                              std::abort();
                          }
                          CameraBinPicking::Message const m = CameraBinPicking::ParseText(message, buffered);
                          if (m.image && m.imageError.empty() &&
                              std::uint64_t{m.imageOffset} + m.imageLength > buffered) {
                              std::abort();
                          }
                          if (m.valid && m.angle != m.angle) {
                              std::abort();
                          }
                      });
        if (framing->Buffered() > BinPickingFraming::BUFFER_SIZE) {
            std::abort();
        }
    }
    return 0;
}
