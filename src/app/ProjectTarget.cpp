#include "app/ProjectTarget.h"

#include "foundation/StringUtils.h"

namespace Corvane::App {

OutputTargetState OutputTargetStateFromString(std::string const& text)
{
    std::string const lower = StringUtils::ToLower(text);
    if (lower == "true") {
        return OutputTargetState::True;
    }
    if (lower == "false") {
        return OutputTargetState::False;
    }
    return OutputTargetState::NoChange;
}

char const* OutputTargetStateToString(OutputTargetState state)
{
    switch (state) {
    case OutputTargetState::True: return "True";
    case OutputTargetState::False: return "False";
    case OutputTargetState::NoChange: break;
    }
    return "NoChange";
}

std::string PlcTriggerSettings::ToString() const
{
    return std::string("Active=") + (active ? "True" : "False") +
           ", SignalType=" + (signalType == GSig ? "GSig" : "DIn") + ", Channel=" + std::to_string(channel) +
           ", TargetType=" + (targetType == Mission ? "Mission" : "Program") + ", FileName=" + fileName;
}

} // namespace Corvane::App
