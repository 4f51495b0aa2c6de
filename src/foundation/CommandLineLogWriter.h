#pragma once

#include "foundation/ILogWriter.h"

namespace Corvane::Logging {

// Writes every line to the console: ERROR and FATAL to standard error,
// everything else to standard output.
class CommandLineLogWriter : public ILogWriter {
public:
    using ILogWriter::Write;
    void Write(std::string const& message, LogLevel level, std::chrono::steady_clock::time_point time) override;
};

} // namespace Corvane::Logging
