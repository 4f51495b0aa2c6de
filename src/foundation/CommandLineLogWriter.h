#pragma once

#include "foundation/ILogWriter.h"

namespace Corvane::Logging {

// Writes every line to the console: ERROR and FATAL to standard error,
// everything else to standard output.
class CommandLineLogWriter : public ILogWriter {
public:
    void Write(std::string const& message, LogLevel level) override;
};

} // namespace Corvane::Logging
