#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Corvane::Camera {

// The bin-picking system's byte stream cut into messages: "0000start", the
// result text, an optional "#BMP#<length>#<bytes>" image block, "stop".
// Bytes outside a message are skipped. Once a message announced an image,
// the connection expects images of the system's fixed size (a 640 x 480
// palette BMP) and evaluates a message only when that many bytes are in.
//
// The buffer never grows past BUFFER_SIZE: a chunk that would overflow it
// empties it and is dropped.
class BinPickingFraming {
public:
    static constexpr unsigned BUFFER_SIZE = 309'000;
    static constexpr unsigned IMAGE_SIZE = 308'278;
    // Below this fill an image block is looked for; beyond it a message
    // without one is taken as it is.
    static constexpr unsigned IMAGE_SEARCH_LIMIT = 8'320;
    static constexpr unsigned TEXT_WINDOW = 128;
    static constexpr char const* START = "0000start";
    static constexpr char const* STOP = "stop";
    static constexpr char const* IMAGE_MARK = "#BMP#";

    // A complete message: the buffer from its "0000start" on, the bytes
    // buffered there (the message and what followed it) and the offset of
    // its "stop".
    using Handler = std::function<void(char const* message, unsigned buffered, unsigned stopOffset)>;

    BinPickingFraming() : m_Buffer(BUFFER_SIZE) {}

    // A new connection: empty buffer, no image expected.
    void Reset();
    // Takes one received chunk and hands every message it completes to
    // handler, in order.
    void Feed(char const* chunk, unsigned length, Handler const& handler);

    unsigned Buffered() const { return m_Fill; }
    bool ImageExpected() const { return m_ImageExpected; }

    // Offset of the first occurrence of pattern in the length bytes of
    // data; -1 when there is none, also for an empty or longer pattern.
    static int Find(char const* data, unsigned length, std::string const& pattern);

private:
    void Evaluate(Handler const& handler);

    std::vector<char> m_Buffer;
    unsigned m_Fill = 0;
    bool m_ImageExpected = false;
};

} // namespace Corvane::Camera
