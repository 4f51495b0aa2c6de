/*
 * Cuts a received byte stream into messages in one fixed buffer. Feed puts a chunk into the
 * buffer; Evaluate then hands every finished message to the handler and moves the next one to the
 * front. Between calls the buffer is empty or begins with the start mark, and while it is empty,
 * chunks without that mark are dropped.
 */
#include "camera/BinPickingFraming.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Corvane::Camera {

int BinPickingFraming::Find(char const* data, unsigned length, std::string const& pattern)
{
    if (pattern.empty() || pattern.size() > length) {
        return -1;
    }
    std::string_view const text(data, length);
    std::size_t const at = text.find(pattern);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

void BinPickingFraming::Reset()
{
    m_Fill = 0;
    m_ImageExpected = false;
}

void BinPickingFraming::Feed(char const* chunk, unsigned length, Handler const& handler)
{
    if (chunk == nullptr || length == 0) {
        return;
    }
    if (m_Fill == 0) {
        int const start = Find(chunk, length, START);
        if (start < 0) {
            return;
        }
        unsigned const rest = length - static_cast<unsigned>(start);
        if (rest > BUFFER_SIZE) {
            return;
        }
        std::memcpy(m_Buffer.data(), chunk + start, rest);
        m_Fill = rest;
    } else {
        // Widened to 64 bits, as the sum of two unsigned values could wrap and pass the check.
        if (static_cast<unsigned long long>(m_Fill) + length > BUFFER_SIZE) {
            m_Fill = 0;
            return;
        }
        std::memcpy(m_Buffer.data() + m_Fill, chunk, length);
        m_Fill += length;
    }
    Evaluate(handler);
}

void BinPickingFraming::Evaluate(Handler const& handler)
{
    char* const buffer = m_Buffer.data();
    while (m_Fill > 0) {
        if (!m_ImageExpected && m_Fill < IMAGE_SEARCH_LIMIT &&
            Find(buffer, std::min(m_Fill, TEXT_WINDOW), IMAGE_MARK) >= 0) {
            m_ImageExpected = true;
        }
        int stop = -1;
        if (m_ImageExpected) {
            // Four bytes, the length of "stop", must follow the image size: 308,282 is the first
            // fill that is searched. Searching from there keeps a chance "stop" among the pixels
            // from ending the message.
            if (m_Fill <= IMAGE_SIZE + 3) {
                return;
            }
            int const found = Find(buffer + IMAGE_SIZE, m_Fill - IMAGE_SIZE, STOP);
            if (found < 0) {
                return;
            }
            stop = found + static_cast<int>(IMAGE_SIZE);
        } else {
            if (m_Fill < 4) {
                return;
            }
            stop = Find(buffer, m_Fill, STOP);
            if (stop < 0) {
                return;
            }
        }
        handler(buffer, m_Fill, static_cast<unsigned>(stop));
        unsigned const from = static_cast<unsigned>(stop);
        unsigned const remaining = m_Fill - from;
        // Nine is the length of the start mark. The next message begins after this stop, so every
        // pass shrinks the fill and the loop ends.
        int const next = remaining < 9 ? -1 : Find(buffer + from, remaining, START);
        if (next < 0) {
            m_Fill = 0;
            return;
        }
        unsigned const at = from + static_cast<unsigned>(next);
        std::memmove(buffer, buffer + at, m_Fill - at);
        m_Fill -= at;
    }
}

} // namespace Corvane::Camera
