/*
 * Parses a channel name and a state from XML, then writes that state into the robot state when the
 * program reaches the command. ReadXML converts the one-based number in the name to the zero-based
 * m_Channel, and m_GlobalSignal selects which of the two arrays Interpolate writes. ChannelInRange
 * guards both places.
 */
#include "programs/CommandDIO.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "foundation/Log.h"

namespace Corvane::Programs {

CommandDIO::CommandDIO()
    : Command(LOGIC)
{
    m_Name = "CommandDIO";
}

CommandDIO::CommandDIO(int channel, bool state, bool globalSignal)
    : CommandDIO()
{
    m_Channel = channel;
    m_State = state;
    m_GlobalSignal = globalSignal;
}

bool CommandDIO::ChannelInRange(int channel, bool globalSignal)
{
    int const count = globalSignal ? DataTypes::RobotState::GLOBAL_SIGNAL_COUNT : DataTypes::RobotState::DIGITAL_IO_COUNT;
    return channel >= 0 && channel < count;
}

void CommandDIO::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    int const nr = QueryInt(element, "Nr", 0);
    char const* channel = element->Attribute("Channel");
    char const* state = element->Attribute("State");
    if (channel == nullptr || state == nullptr) {
        m_Valid = false;
        Log::addError("Could not read CommandDIO, incomplete arguments");
        return;
    }
    try {
        std::string const text = channel;
        // At least one character must follow the four-character prefix; a bare "DOut" is rejected
        // here.
        if (text.size() <= 4) {
            throw std::invalid_argument("invalid channel name in DIO command");
        }
        std::string const prefix = text.substr(0, 4);
        // Any other prefix selects the digital outputs.
        m_GlobalSignal = prefix == "GSig" || prefix == "gsig";
        // stoi throws when no number follows or when it does not fit an int; the handler below
        // then marks the element invalid.
        int const number = std::stoi(text.substr(4));
        // "DOut1" becomes channel 0, while "DOut0" becomes -1 and is refused.
        if (!ChannelInRange(number - 1, m_GlobalSignal)) {
            throw std::out_of_range("channel " + std::to_string(number) + " does not exist");
        }
        m_Channel = number - 1;
        std::string const stateText = state;
        // Every other text, "TRUE" and "1" included, means off.
        m_State = stateText == "True" || stateText == "true";
        if (!quiet) {
            Log::instance().addInternal(Logging::INFO, m_GlobalSignal ? "   Nr. %d: GSig channel %d state %d"
                                                                      : "   Nr. %d: DOut channel %d state %d",
                                        nr, m_Channel, static_cast<int>(m_State));
        }
        m_Valid = true;
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Error: could not read Digital-Out command: %s", e.what());
        m_Valid = false;
    }
}

int CommandDIO::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* state)
{
    // Checked again because the constructor with explicit values accepts any channel.
    if (ChannelInRange(m_Channel, m_GlobalSignal)) {
        (m_GlobalSignal ? state->globalSignals : state->digitalOutputs)[m_Channel] = m_State;
    }
    return m_Successor[0];
}

std::string CommandDIO::ToString() const
{
    // Even the longest int leaves this text well below 64 characters; the links are appended
    // outside the buffer.
    char text[64];
    std::snprintf(text, sizeof text, m_GlobalSignal ? "Command GSig %d to %d" : "Command DIO %d to %d", m_Channel,
                  static_cast<int>(m_State));
    return text + FlowLinksToString();
}

} // namespace Corvane::Programs
