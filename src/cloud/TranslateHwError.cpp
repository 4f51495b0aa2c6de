#include "cloud/TranslateHwError.h"

#include <regex>
#include <string_view>

namespace Corvane::Cloud {

std::string Replace(std::string const& text, std::string const& pattern, char const* replacement)
{
    return std::regex_replace(text, std::regex(pattern, std::regex::ECMAScript), replacement);
}

namespace {

struct Replacement {
    std::string_view pattern;
    std::string_view text;
};

// In this order: the underscore forms go before the underscores are removed,
// "VLAG" before "LAG". The patterns hold no regular-expression characters,
// so they are replaced as plain text, which gives what Replace gives
// without a regular-expression engine on every telemetry pass.
constexpr Replacement REPLACEMENTS[] = {
    {"Status: ", ""},
    {"No_Error", "No error"},
    {"no error", "No error"},
    {"not connected", "Bus not connected"},
    {"Not_Connected", "Bus not connected"},
    {"NotConnected", "Bus not connected"},
    {"Ctrl Running", "Ctrl running"},
    {"Remote_disconnected", "Remote disconnected"},
    {"_", ""},
    {"MNE", "Motors not enabled"},
    {"motor not enabled", "Motors not enabled"},
    {"COM", "Comm. watchdog"},
    {"comm watch dog", "Comm. watchdog"},
    {"BOWD", "Brown out/Watchdog"},
    {"brown out or watch dog", "Brown out/Watchdog"},
    {"VLAG", "Velocity lag"},
    {"velLag", "Velocity lag"},
    {"LAG", "Position lag"},
    {"position lag", "Position lag"},
    {"ENC", "Encoder error"},
    {"encoder error", "Encoder error"},
    {"OC", "Overcurrent"},
    {"over current", "Overcurrent"},
    {"CAN", "CAN error"},
    {"BUS", "Bus dead"},
    {"bus dead", "Bus dead"},
    {"DEAD", "Module dead"},
    {"module dead", "Module dead"},
};

// Every occurrence, left to right; a replacement is not scanned again.
void ReplacePlain(std::string& text, std::string_view pattern, std::string_view replacement, std::string& scratch)
{
    std::size_t found = text.find(pattern);
    if (found == std::string::npos) {
        return;
    }
    scratch.clear();
    std::size_t from = 0;
    while (found != std::string::npos) {
        scratch.append(text, from, found - from);
        scratch.append(replacement);
        from = found + pattern.size();
        found = text.find(pattern, from);
    }
    scratch.append(text, from, std::string::npos);
    text.swap(scratch);
}

} // namespace

std::string TranslateHwError(std::string const& text)
{
    std::string result = text;
    std::string scratch;
    for (Replacement const& step : REPLACEMENTS) {
        ReplacePlain(result, step.pattern, step.text, scratch);
    }
    return result;
}

} // namespace Corvane::Cloud
