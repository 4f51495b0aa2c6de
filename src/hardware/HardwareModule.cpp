/*
 * Keeps a module's error word and error text: the single writer compares each new text with its
 * private copy and publishes a fixed-size record, from which readers build their own strings.
 */
#include "hardware/HardwareModule.h"

#include <algorithm>

namespace Corvane::Hardware {

HardwareModule::HardwareModule() { SetErrorText("na"); }

bool HardwareModule::is_enabled()
{
    return m_ErrorCode.load() == 0;
}

void HardwareModule::SetErrorText(std::string_view text)
{
    std::size_t const length = std::min(text.size(), ERROR_TEXT_CAPACITY);
    std::string_view const kept = text.substr(0, length);
    // While the sequence is 0 the comparison is skipped, so even an empty text, equal to the
    // initial copy, is published.
    if (m_ErrorText.Sequence() != 0 && kept == std::string_view(m_Written.chars.data(), m_Written.length)) {
        return;
    }
    m_Written.length = static_cast<std::uint32_t>(length);
    std::copy(kept.begin(), kept.end(), m_Written.chars.begin());
    // Clears what a longer earlier text left behind.
    std::fill(m_Written.chars.begin() + static_cast<std::ptrdiff_t>(length), m_Written.chars.end(), '\0');
    m_ErrorText.Publish(m_Written);
}

std::string HardwareModule::ErrorText() const
{
    std::string text;
    CopyErrorText(text);
    return text;
}

void HardwareModule::CopyErrorText(std::string& out) const
{
    Text text;
    m_ErrorText.Read(text);
    out.assign(text.chars.data(), std::min<std::size_t>(text.length, ERROR_TEXT_CAPACITY));
}

} // namespace Corvane::Hardware
