#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Corvane::Motion {

// Texts for the operator. The robot master sends them to every CRI client,
// and with ToDisplayAndClients also to the pendant display. Called from the
// control cycle too, so the functions only hand the text on (queue it) and
// take it as a view: a literal sent from the cycle is never copied into a
// string of its own. Without functions handed in the texts are logged.
struct OperatorMessages {
    std::function<void(std::string_view text)> toClients;
    std::function<void(std::string_view text)> toDisplayAndClients;
    // The program name the pendant display shows as selected.
    std::function<void(std::string const& name)> displayFilename;

    void ToClients(std::string_view text) const;
    void ToDisplayAndClients(std::string_view text) const;
    // Does nothing without a function.
    void DisplayFilename(std::string const& name) const;
};

} // namespace Corvane::Motion
