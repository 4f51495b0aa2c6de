/*
 * Puts the missing attribute's name, in single quotes, into the text the base class keeps.
 */
#include "programs/XMLAttribNotFoundException.h"

namespace Corvane::Programs {

XMLAttribNotFoundException::XMLAttribNotFoundException(std::string const& attribute)
    : XMLException("Could not find attribute '" + attribute + "'")
{
}

} // namespace Corvane::Programs
