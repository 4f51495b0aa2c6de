/*
 * Names the attribute in the message but not the value that could not be read.
 */
#include "programs/XMLAttribParseException.h"

namespace Corvane::Programs {

XMLAttribParseException::XMLAttribParseException(std::string const& attribute)
    : XMLException("Could not parse attribute '" + attribute + "'")
{
}

} // namespace Corvane::Programs
