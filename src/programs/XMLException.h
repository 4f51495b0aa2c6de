#pragma once

#include <stdexcept>
#include <string>

namespace Corvane::Programs {

// Base of the failures met while a program element is read.
class XMLException : public std::runtime_error {
public:
    explicit XMLException(std::string const& text);
};

} // namespace Corvane::Programs
