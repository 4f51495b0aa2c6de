/*
 * Hands the text to std::runtime_error, which keeps its own copy for what().
 */
#include "programs/XMLException.h"

namespace Corvane::Programs {

XMLException::XMLException(std::string const& text) : std::runtime_error(text) {}

} // namespace Corvane::Programs
