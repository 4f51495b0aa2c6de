#pragma once

#include <string>

#include "programs/XMLException.h"

namespace Corvane::Programs {

// An attribute of a program element holds a value of the wrong type.
class XMLAttribParseException : public XMLException {
public:
    explicit XMLAttribParseException(std::string const& attribute);
};

} // namespace Corvane::Programs
