/*
 * Formats a message through BuildLine and prints it to a console stream.
 */
#include "foundation/CommandLineLogWriter.h"

#include <iostream>

namespace Corvane::Logging {

void CommandLineLogWriter::Write(std::string const& message, LogLevel level,
                                 std::chrono::steady_clock::time_point time)
{
    std::string line = BuildLine(message, level, time);
    line += '\n';
    std::ostream& out = (level == ERROR || level == FATAL) ? std::cerr : std::cout;
    // Flushed with each line, so none waits in the stream's buffer.
    out << line << std::flush;
}

} // namespace Corvane::Logging
