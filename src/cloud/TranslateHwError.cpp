#include "cloud/TranslateHwError.h"

#include <regex>
#include <utility>
#include <vector>

namespace Corvane::Cloud {

std::string Replace(std::string const& text, std::string const& pattern, char const* replacement)
{
    return std::regex_replace(text, std::regex(pattern, std::regex::ECMAScript), replacement);
}

namespace {

struct Replacement {
    std::regex pattern;
    char const* text;
};

// In this order: the underscore forms go before the underscores are removed,
// "VLAG" before "LAG". The patterns hold no regular-expression characters.
std::vector<Replacement> const& Replacements()
{
    static std::vector<Replacement> const table = [] {
        std::vector<std::pair<char const*, char const*>> const words = {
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
        std::vector<Replacement> compiled;
        for (auto const& [pattern, text] : words) {
            compiled.push_back({std::regex(pattern, std::regex::ECMAScript), text});
        }
        return compiled;
    }();
    return table;
}

} // namespace

std::string TranslateHwError(std::string const& text)
{
    std::string result = text;
    for (Replacement const& step : Replacements()) {
        result = std::regex_replace(result, step.pattern, step.text);
    }
    return result;
}

} // namespace Corvane::Cloud
