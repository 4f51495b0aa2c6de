/*
 * Reads a call to another program file from XML and, when run, announces it to the operator and
 * returns the code that makes the call. ReadXML fills in only the path, so the loader must set
 * m_ProgramIndex before Interpolate runs: the default 0 makes it throw.
 */
#include "motion/CommandSub.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "foundation/Log.h"

namespace Corvane::Programs {

CommandSub::CommandSub()
    : Command(LOGIC)
{
    m_Name = "CommandSub";
}

void CommandSub::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    try {
        int const nr = QueryInt(element, "Nr", 0);
        char const* file = element->Attribute("File");
        if (file == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandSub, incomplete arguments");
            return;
        }
        m_File = file;
        // Both separators end up as one stored form: "subs\pick.xml" becomes "subs/pick.xml".
        std::replace(m_File.begin(), m_File.end(), '\\', '/');
        if (!quiet) {
            Log::instance().addInternal(Logging::INFO, "   Nr. %d: Sub file %s", nr, m_File);
        }
    } catch (std::exception const& e) {
        // A standard exception while reading stops here and marks only this command invalid.
        m_Valid = false;
        Log::instance().addInternal(Logging::ERROR, "Could not read Sub command: %s", e.what());
    }
}

int CommandSub::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* /*state*/)
{
    // Program 0 is the main program; a code for it (-10) would read as "busy"
    // and hold the program on this command for ever.
    if (m_ProgramIndex < 1) {
        throw std::out_of_range("CommandSub: invalid sub-program index " + std::to_string(m_ProgramIndex));
    }
    char text[1024];
    // A long path is cut to fit, at 1023 characters plus the terminator.
    std::snprintf(text, sizeof text, "Subprog nr %d: %s", m_ProgramIndex, m_File.c_str());
    m_Messages.ToDisplayAndClients(text);
    return SubProgramCallCode(m_ProgramIndex);
}

std::string CommandSub::ToString() const
{
    char text[1024];
    // The links come last, so an overlong path cuts them off first.
    std::snprintf(text, sizeof text, "Command Sub %s - Pre: %d - Succ: %d %d %d", m_File.c_str(), m_Pre,
                  m_Successor[0], m_Successor[1], m_Successor[2]);
    return text;
}

} // namespace Corvane::Programs
