#pragma once

#include <string>

#include "programs/XMLException.h"

namespace Corvane::Programs {

// A mandatory attribute of a program element is missing.
class XMLAttribNotFoundException : public XMLException {
public:
    explicit XMLAttribNotFoundException(std::string const& attribute);
};

} // namespace Corvane::Programs
