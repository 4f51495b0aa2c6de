// The start-up configuration: the input is the start-up file, optionally
// followed by a line "=====" and a command line, one argument per line. The
// file is read, then the command line, as the program does at start; "-w"
// writes "StartUp.xml" into the working directory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "shell/StartupConfig.h"

using namespace Corvane;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::vector<std::string_view> const parts =
        Fuzz::Split(std::string_view(reinterpret_cast<char const*>(data), size), "\n=====\n", 2);
    std::string const path = (Fuzz::WorkDirectory::Path() / "StartUp.xml").string();
    Fuzz::WriteFile(path, parts[0]);

    std::vector<std::string> arguments{"corvane"};
    if (parts.size() > 1) {
        for (std::string_view const argument : Fuzz::Split(parts[1], "\n", 64)) {
            arguments.emplace_back(argument);
        }
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    Configuration::StartupConfig config;
    config.ReadFromFile(path);
    if (config.ReadFromCommandlineArgs(static_cast<int>(arguments.size()), argv.data())) {
        config.PrintConfiguration();
    }
    return 0;
}
