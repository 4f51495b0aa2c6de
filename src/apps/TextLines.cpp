/*
 * Splits text at line feeds and trims line ends: "a \r\n\nb " gives the lines "a" and "" and the
 * rest "b ", while empty text gives no lines and an empty rest.
 */
#include "apps/TextLines.h"

namespace Corvane::Apps {

std::pair<std::deque<std::string>, std::string> splitLines(std::string const& text)
{
    std::deque<std::string> lines;
    std::size_t offset = 0;
    for (std::size_t feed = text.find('\n'); feed != std::string::npos; feed = text.find('\n', offset)) {
        lines.push_back(feed == offset ? std::string() : trimRight(text.substr(offset, feed - offset)));
        offset = feed + 1;
    }
    return {std::move(lines), text.substr(offset)};
}

std::string trimRight(std::string const& text)
{
    std::size_t const end = text.find_last_not_of("\t\n\v\f\r ");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

} // namespace Corvane::Apps
