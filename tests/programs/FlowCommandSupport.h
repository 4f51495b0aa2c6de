#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "foundation/LogLevel.h"

namespace Corvane::Test {

// One program element parsed from its XML text.
class Element {
public:
    explicit Element(char const* xml) { m_Document.Parse(xml); }
    tinyxml2::XMLElement* get() { return m_Document.RootElement(); }

private:
    tinyxml2::XMLDocument m_Document;
};

using LogLine = std::pair<Logging::LogLevel, std::string>;

// Removes every queued log line, in order, from the logger's CRI queue.
inline std::vector<LogLine> TakeLogLines()
{
    std::vector<LogLine> lines;
    std::chrono::steady_clock::time_point time;
    Logging::LogLevel level{};
    std::string message;
    while (Log::instance().criWriter->FetchEntry(time, level, message)) {
        lines.emplace_back(level, message);
    }
    return lines;
}

} // namespace Corvane::Test
