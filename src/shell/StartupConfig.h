#pragma once

#include <cstdint>
#include <string>

#include "foundation/Compression.h"

namespace Corvane::Configuration {

// Turns an attribute text into a boolean: `defaultValue` for a null pointer,
// true for "true" (any letter case) and "1", false for every other text.
bool CStringToBoolean(char const* text, bool defaultValue);

// The options the controller process starts with. Each source overrides the
// one before: the defaults set by the constructor, the start-up file, the
// command line.
class StartupConfig {
public:
    // The start-up file, relative to the working directory.
    static constexpr char const* STARTUP_FILE_DEFAULT = "StartUp.xml";

    StartupConfig();
    virtual ~StartupConfig() = default;

    // True when the file was read and holds a `StartUp` element. Fields the
    // file says nothing about keep their values; a missing or broken file
    // is only logged.
    bool ReadFromFile(std::string const& path);

    // True when start-up goes on; false when the process is to end now
    // (after help, version or "-w").
    bool ReadFromCommandlineArgs(int argc, char** argv);
    // For a command line that only asks for the help text or the version
    // (no "-w"): prints them as ReadFromCommandlineArgs does and returns
    // true; changes nothing and returns false for any other. It logs
    // nothing, so it can answer before the log starts.
    bool AnswerHelpAndVersion(int argc, char** argv);

    // Writes the start-up file through a temporary file that replaces `path`
    // only once it is complete. True when the file was written.
    bool WriteToFile(std::string const& path);

    void PrintCommandlineHelp() const;
    void PrintVersion() const;
    // One information line in the log.
    void PrintConfiguration() const;

    // True when "-w" asked for the start-up file and it could not be written.
    bool WriteFailed() const { return m_WriteFailed; }

    std::string const& GetProjectFile() const { return m_ProjectFile; }
    std::int32_t GetVelocitySetting() const { return m_VelocitySetting; }
    std::int32_t GetCRIPort() const { return m_CRIPort; }
    bool GetAutodetectPort() const { return m_AutodetectPort; }
    bool GetSimulate() const { return m_Simulate; }
    bool GetStopWhenUnused() const { return m_StopWhenUnused; }
    bool GetDebug() const { return m_Debug; }
    bool GetIgnoreReferencing() const { return m_IgnoreReferencing; }
    // The local addresses the servers listen on ("Network"); "0.0.0.0" is
    // every interface.
    std::string const& GetCRIAddress() const { return m_CRIAddress; }
    std::string const& GetModbusAddress() const { return m_ModbusAddress; }
    std::string const& GetAppApiAddress() const { return m_AppApiAddress; }
    // The largest file a CRI client may upload, in bytes ("Limits").
    std::uint64_t GetMaxUploadBytes() const { return m_MaxUploadBytes; }
    // How far an app package may expand ("Limits": MaxPackageBytes,
    // MaxPackageFileBytes, MaxPackageRatio).
    Compression::UnzipLimits const& GetPackageLimits() const { return m_PackageLimits; }
    // The most commands a program may have, its sub-programs' included
    // ("Limits": MaxProgramCommands); a larger one is refused at load.
    std::uint64_t GetMaxProgramCommands() const { return m_MaxProgramCommands; }
    // The user the app processes run as ("Apps"); empty: the controller's own.
    std::string const& GetAppsUser() const { return m_AppsUser; }

    static constexpr char const* ANY_ADDRESS = "0.0.0.0";
    static constexpr std::uint64_t MAX_UPLOAD_BYTES_DEFAULT = 67'108'864;
    // The program loader's own default.
    static constexpr std::uint64_t MAX_PROGRAM_COMMANDS_DEFAULT = 100'000;

private:
    // What the command line asked for beside the settings.
    struct Flags {
        bool exit = false;  // help or version
        bool write = false; // "-w"
    };
    // Applies the options to the settings and prints help and version
    // (when m_Answer is set); writes nothing.
    Flags ApplyArguments(int argc, char** argv);

    // Project file name, relative to "Data/Projects/".
    std::string m_ProjectFile;
    // 0 = 24 V supply, 2 = 48 V supply.
    std::int32_t m_VelocitySetting;
    std::int32_t m_CRIPort;
    bool m_AutodetectPort;
    bool m_Simulate;
    bool m_StopWhenUnused;
    bool m_Debug;
    bool m_IgnoreReferencing;
    std::string m_CRIAddress = ANY_ADDRESS;
    std::string m_ModbusAddress = ANY_ADDRESS;
    std::string m_AppApiAddress = ANY_ADDRESS;
    std::uint64_t m_MaxUploadBytes = MAX_UPLOAD_BYTES_DEFAULT;
    Compression::UnzipLimits m_PackageLimits;
    std::uint64_t m_MaxProgramCommands = MAX_PROGRAM_COMMANDS_DEFAULT;
    std::string m_AppsUser;

    bool m_WriteFailed = false;
    // Whether ApplyArguments prints the help text and the version.
    bool m_Answer = true;
};

} // namespace Corvane::Configuration
