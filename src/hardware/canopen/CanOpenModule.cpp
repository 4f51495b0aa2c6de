/*
 * Moves node texts in and out of fixed arrays of atomic characters, one at a time and in relaxed
 * order, so a text read while it is being written may mix old and new characters.
 */
#include "hardware/canopen/CanOpenModule.h"

namespace Corvane::Hardware {

void CanOpenModule::SetTextChar(TextBuffer& buffer, std::size_t position, char c)
{
    if (position + 1 < TEXT_SIZE) {
        buffer[position].store(c, std::memory_order_relaxed);
    }
}

std::string CanOpenModule::TextOf(TextBuffer const& buffer)
{
    std::string text;
    for (std::size_t i = 0; i + 1 < TEXT_SIZE; ++i) {
        char const c = buffer[i].load(std::memory_order_relaxed);
        if (c == 0) {
            break;
        }
        text.push_back(c);
    }
    return text;
}

void CanOpenModule::ClearText(TextBuffer& buffer)
{
    for (auto& c : buffer) {
        c.store(0, std::memory_order_relaxed);
    }
}

} // namespace Corvane::Hardware
