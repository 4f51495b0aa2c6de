#include <sys/utsname.h>

#include <exception>
#include <filesystem>
#include <string>

#include "app/StartupConfig.h"
#include "foundation/Log.h"
#include "foundation/Version.h"

using namespace Corvane;

namespace {

// The operating system the controller runs on, as uname reports it.
void PrintPlatformInfo()
{
    struct utsname name {};
    if (::uname(&name) != 0) {
        Log::addInfo("Platform: unknown");
        return;
    }
    Log::instance().addInternal(Logging::INFO, "Platform: %s", std::string(name.sysname));
    Log::instance().addInternal(Logging::INFO, "Host system: %s %s %s", std::string(name.release),
                                std::string(name.version), std::string(name.machine));
}

// Every argument from the program name on, each in double quotes after a blank.
void PrintCommandLineArguments(int argc, char** argv)
{
    std::string arguments;
    for (int i = 0; i < argc; ++i) {
        arguments += " \"";
        arguments += argv[i] != nullptr ? argv[i] : "";
        arguments += '"';
    }
    Log::instance().addInternal(Logging::INFO, "Executed as: %s", arguments);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        // Absolute, so a child process started in another working directory
        // never moves the log files.
        Log::Init(std::filesystem::current_path());
        Log::addInfo("Brenmoor - Corvane");
        Log::addInfo(Version::GetSoftwareVersion());
        Log::addInfo("");

        Configuration::StartupConfig startupConfig;
        startupConfig.ReadFromFile(Configuration::StartupConfig::STARTUP_FILE_DEFAULT);
        // Help and version go straight to the console: what was logged
        // before shows first.
        Log::Flush();
        if (!startupConfig.ReadFromCommandlineArgs(argc, argv)) {
            // Help, version or "-w": nothing more to do. A start-up file
            // that "-w" could not write is reported in the exit status.
            return startupConfig.WriteFailed() ? 1 : 0;
        }

        PrintPlatformInfo();
        PrintCommandLineArguments(argc, argv);
        startupConfig.PrintConfiguration();
        Log::addInfo("");
        return 0;
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::FATAL, "Exception during initialization: %s", std::string(e.what()));
        return -1;
    }
}
