#include "cri/Base64Pieces.h"

#include <string_view>

namespace Corvane::Cri {

namespace {

constexpr std::string_view TOKENS[] = {"CRISTART", "CRIEND"};
constexpr std::size_t GROUP = 4;

} // namespace

std::vector<std::size_t> Base64Pieces::Ends(std::string_view text)
{
    std::vector<std::size_t> ends;
    std::size_t lastCut = 0;
    // Tokens begin with "CRI"; every occurrence is visited in order, and
    // one not already cut by the previous cut is cut at the first group
    // boundary after its start (tokens are longer than a group, so that
    // boundary lies inside it).
    for (std::size_t at = text.find("CRI"); at != std::string_view::npos; at = text.find("CRI", at + 1)) {
        std::string_view const rest = text.substr(at);
        for (std::string_view const token : TOKENS) {
            if (rest.substr(0, token.size()) != token || lastCut > at) {
                continue;
            }
            lastCut = (at / GROUP + 1) * GROUP;
            ends.push_back(lastCut);
        }
    }
    ends.push_back(text.size());
    return ends;
}

} // namespace Corvane::Cri
