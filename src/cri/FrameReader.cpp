/*
 * Finds messages in a byte stream, one byte per Feed. Outside a message the buffer is a sliding
 * window of eight bytes; once that window equals the start token, the message grows behind it in
 * the same buffer.
 */
#include "cri/FrameReader.h"

#include <cstring>

namespace Corvane::Cri {

namespace {
constexpr char FRAME_READER_START[] = "CRISTART";
constexpr std::size_t START_LENGTH = sizeof(FRAME_READER_START) - 1;
constexpr char FRAME_READER_END[] = "CRIEND";
constexpr std::size_t END_LENGTH = sizeof(FRAME_READER_END) - 1;
} // namespace

FrameReader::FrameReader() : m_Buffer(MAX_MESSAGE + 1, '\0') {}

FrameReader::Result FrameReader::Feed(char c)
{
    if (!m_InMessage) {
        // The last eight bytes, oldest first.
        if (m_Length < START_LENGTH) {
            m_Buffer[m_Length++] = c;
        } else {
            std::memmove(m_Buffer.data(), m_Buffer.data() + 1, START_LENGTH - 1);
            m_Buffer[START_LENGTH - 1] = c;
        }
        if (m_Length == START_LENGTH && std::memcmp(m_Buffer.data(), FRAME_READER_START, START_LENGTH) == 0) {
            m_InMessage = true;
        }
        return Result::None;
    }
    m_Buffer[m_Length++] = c;
    if (m_Length >= START_LENGTH + END_LENGTH &&
        std::memcmp(m_Buffer.data() + m_Length - END_LENGTH, FRAME_READER_END, END_LENGTH) == 0) {
        m_Buffer[m_Length] = '\0';
        m_InMessage = false;
        m_Message = m_Length;
        // The next Feed writes from index 0 again, so the finished message is overwritten;
        // m_Message keeps its length until then.
        m_Length = 0;
        return Result::Message;
    }
    // Tested after the end token, so a message whose last byte is number MAX_MESSAGE is still
    // delivered.
    if (m_Length >= MAX_MESSAGE) {
        m_InMessage = false;
        m_Length = 0;
        return Result::Overflow;
    }
    return Result::None;
}

std::string_view FrameReader::Message() const { return {m_Buffer.data(), m_Message}; }

} // namespace Corvane::Cri
