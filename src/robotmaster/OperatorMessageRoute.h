#pragma once

#include <functional>
#include <string>

namespace Corvane {

// Where operator messages go: to every CRI client and to the pendant's
// display (with the name of the program file it shows). Built by main; the
// CRI start-up and main install the sinks once during start-up, before any
// message is sent, and never change them while the controller runs. A
// message without a sink installed is dropped.
class OperatorMessageRoute {
public:
    using Sink = std::function<void(std::string const&)>;

    OperatorMessageRoute() = default;
    OperatorMessageRoute(OperatorMessageRoute const&) = delete;
    OperatorMessageRoute& operator=(OperatorMessageRoute const&) = delete;

    void SetClientSink(Sink sink);
    void SetDisplaySink(Sink sink);
    void SetFilenameSink(Sink sink);

    // An operator message for every CRI client.
    void ToClients(std::string const& text) const;
    // An operator message for every CRI client and the pendant display.
    void ToDisplayAndClients(std::string const& text) const;
    // A program file name for the pendant display.
    void DisplayFilename(std::string const& name) const;

private:
    Sink m_ToClients;
    Sink m_ToDisplay;
    Sink m_ToFilename;
};

} // namespace Corvane
