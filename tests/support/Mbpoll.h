#pragma once

// A Modbus client for the process tests: Debian's mbpoll, run once against
// 127.0.0.1.

#include <array>
#include <cstdio>
#include <string>

namespace Corvane::Test {

// mbpoll once against 127.0.0.1 (0-based addresses, unit 1, its longest
// time-out of 10 s: a controller on a busy machine answers late); values to
// write follow the host. Its output, standard error included.
inline std::string Mbpoll(int port, std::string const& arguments, std::string const& values = "")
{
    std::string const command = "timeout 60 mbpoll -m tcp -a 1 -0 -1 -o 10 -p " + std::to_string(port) + " " +
        arguments + " 127.0.0.1 " + values + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
            output += buffer.data();
        }
        ::pclose(pipe);
    }
    return output;
}

} // namespace Corvane::Test
