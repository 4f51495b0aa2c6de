#include "robotmaster/OperatorMessageRoute.h"

#include <utility>

namespace Corvane {

void OperatorMessageRoute::SetClientSink(Sink sink) { m_ToClients = std::move(sink); }

void OperatorMessageRoute::SetDisplaySink(Sink sink) { m_ToDisplay = std::move(sink); }

void OperatorMessageRoute::SetFilenameSink(Sink sink) { m_ToFilename = std::move(sink); }

void OperatorMessageRoute::ToClients(std::string const& text) const
{
    if (m_ToClients) {
        m_ToClients(text);
    }
}

void OperatorMessageRoute::ToDisplayAndClients(std::string const& text) const
{
    ToClients(text);
    if (m_ToDisplay) {
        m_ToDisplay(text);
    }
}

void OperatorMessageRoute::DisplayFilename(std::string const& name) const
{
    if (m_ToFilename) {
        m_ToFilename(name);
    }
}

} // namespace Corvane
