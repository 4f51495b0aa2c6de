/*
 * Loads a text from XML and otherwise only passes control on: Interpolate returns the first
 * successor at once and leaves the robot state alone.
 */
#include "programs/CommandComment.h"

#include <cstdio>
#include <exception>

#include "foundation/Log.h"

namespace Corvane::Programs {

CommandComment::CommandComment()
    : Command(LOGIC)
{
    m_Name = "CommandComment";
}

void CommandComment::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    try {
        int const nr = QueryInt(element, "Nr", 0);
        char const* description = element->Attribute("Descr");
        // Set before the text is examined, so a missing "Descr" is logged but the element stays
        // usable in the program flow.
        m_Valid = true;
        if (description != nullptr) {
            m_Description = description;
            if (!quiet) {
                Log::instance().addInternal(Logging::INFO, "   Nr. %d: Comment %s", nr, m_Description);
            }
        } else {
            // A comment without text is kept.
            Log::addError("Could not read CommandComment, incomplete arguments");
            // Unlike the message for a comment with text, this one is logged on quiet loads too.
            Log::instance().addInternal(Logging::INFO, "  Nr. %d: Comment", nr);
        }
    } catch (std::exception const&) {
        Log::addError("ERROR - IPO: Could not read comment command");
    }
}

int CommandComment::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* /*state*/)
{
    return m_Successor[0];
}

std::string CommandComment::ToString() const
{
    char text[256];
    // snprintf cuts the result at 255 characters, so a long description can push out the flow
    // links at the end.
    std::snprintf(text, sizeof text, "Command Comment \"%s\" - Pre: %d - Succ: %d %d %d", m_Description.c_str(), m_Pre,
                  m_Successor[0], m_Successor[1], m_Successor[2]);
    return text;
}

} // namespace Corvane::Programs
