/*
 * Works out which kind of host the process runs on and reads its CPU temperature, both from the
 * first bytes of system files. Detection combines the issue text with the kernel release and
 * leaves its result in the atomic boardType, which GetSystemType consults before detecting again.
 * The temperature is not cached: every call reads the file afresh.
 */
#include "foundation/SystemSupport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "foundation/Log.h"

namespace Corvane::Hardware::SystemSupport {

namespace {

constexpr std::streamsize ISSUE_READ_LIMIT = 1024;
constexpr std::streamsize TEMPERATURE_READ_LIMIT = 16;

// Up to `limit` bytes from the start of `file`; empty when it cannot be read.
std::string ReadStart(std::filesystem::path const& file, std::streamsize limit)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    std::string text(static_cast<std::size_t>(limit), '\0');
    in.read(text.data(), limit);
    // A file shorter than the limit fills only part of the buffer; cutting to gcount() removes the
    // padding zeros, and a read that delivers nothing leaves an empty string.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

} // namespace

SystemType GetSystemType()
{
    SystemType const type = boardType.load();
    if (type != UNKNOWN) {
        return type;
    }
    // An unrecognised host stores UNKNOWN again, so later calls repeat the file read and the uname
    // call.
    return DetectBoardType();
}

SystemType DetectBoardType()
{
    return DetectBoardType(ISSUE_FILE, [](utsname& info) { return ::uname(&info); });
}

SystemType DetectBoardType(std::filesystem::path const& issueFile, UnameFunction const& unameFunction)
{
    SystemType type = UNKNOWN;
    std::string const issue = ReadStart(issueFile, ISSUE_READ_LIMIT);
    if (issue.find("Raspbian") != std::string::npos) {
        type = RASPBERRY;
    } else if (issue.find("Phytec") != std::string::npos) {
        type = PHYTEC;
    }

    utsname info{};
    if (unameFunction(info) != 0) {
        Log::instance().addInternal(
            Logging::ERROR, "Failed to get system info (uname), host system type may not be recognized correctly: %s",
            std::strerror(errno));
    } else {
        // Guarantees a terminator, so that strstr stays inside the array whatever unameFunction
        // filled in.
        info.release[sizeof(info.release) - 1] = '\0';
        // Tested after the issue text, so a WSL kernel release overrides a distribution match.
        if (std::strstr(info.release, "WSL") != nullptr) {
            type = WSL;
        }
    }

    boardType = type;
    return type;
}

std::string SystemTypeToString(SystemType type)
{
    switch (type) {
    case PHYTEC:
        return "Phytec";
    case RASPBERRY:
        return "Raspberry";
    case WINDOWS:
        return "Windows";
    case WSL:
        return "WSL";
    case UNKNOWN:
        break;
    }
    return "unknown";
}

double GetCPUTemperature() { return GetCPUTemperature(CPU_TEMPERATURE_FILE); }

double GetCPUTemperature(std::filesystem::path const& temperatureFile)
{
    std::string const text = ReadStart(temperatureFile, TEMPERATURE_READ_LIMIT);
    if (text.empty()) {
        return 0.0;
    }
    // Text "48312" gives 48.312; text without a leading number gives 0.0, because strtod then
    // converts nothing.
    return std::strtod(text.c_str(), nullptr) / 1000.0;
}

} // namespace Corvane::Hardware::SystemSupport
