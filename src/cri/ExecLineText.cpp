/*
 * Turns one interpreter event into the text line a client gets. The event picks a printf format,
 * both texts are limited to the line's length, and the result comes back as a string of at most
 * MAX_LINE characters.
 */
#include "cri/ExecLineText.h"

#include <algorithm>
#include <cstdio>

namespace Corvane::Cri {

std::string ExecLineText::Line(IpoEvent event, int command, int program, std::string_view programFile,
                               std::string_view text)
{
    char const* format = nullptr;
    switch (event) {
    case IpoEvent::CommandChanged:
        format = "EXECACK %d %d %.*s";
        break;
    case IpoEvent::Paused:
        format = "EXECPAUSE %d %d %.*s";
        break;
    case IpoEvent::Stopped:
        format = "EXECEND %d %d %.*s %.*s";
        break;
    case IpoEvent::Error:
        format = "EXECERROR %d %d %.*s %.*s";
        break;
    default:
        return {};
    }
    std::string_view const file = programFile.empty() ? std::string_view("n/a") : programFile;
    // Each text is cut to the line first, so its length fits an int.
    int const fileLength = static_cast<int>(std::min(file.size(), MAX_LINE));
    int const textLength = static_cast<int>(std::min(text.size(), MAX_LINE));
    char line[MAX_LINE + 1];
    // Formats with a single text leave the last length and pointer unused, which printf allows.
    // The explicit lengths are needed because a string_view need not end in a NUL.
    int const written =
        std::snprintf(line, sizeof line, format, command, program, fileLength, file.data(), textLength, text.data());
    if (written < 0) {
        return {};
    }
    // snprintf returns the untruncated length: for 600 the buffer holds only 511 characters, so
    // the smaller value is taken.
    return std::string(line, std::min(static_cast<std::size_t>(written), MAX_LINE));
}

} // namespace Corvane::Cri
