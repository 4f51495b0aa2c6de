/*
 * Gathers the controller's start-up options from built-in defaults, an XML file and the command
 * line, and can write them back as XML. The order of calls sets the priority: ReadFromFile
 * overwrites the constructor's values, then ReadFromCommandlineArgs overwrites both, so "-w" saves
 * the merged result. Both command-line entry points go through ApplyArguments, which changes the
 * settings and reports through Flags whether to exit or write. Bad numbers in the limits and bad
 * addresses are logged and leave the earlier value in place. The CRI port and its autodetection
 * come from the command line only and are not part of the file.
 */
#include "shell/StartupConfig.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include <arpa/inet.h>
#include <tinyxml2.h>

#include "foundation/FileReplace.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/Version.h"
#include "motion/ProgramLoader.h"

namespace Corvane::Configuration {

// Keeps the default in the header equal to the program loader's own; changing one without the
// other stops the build.
static_assert(StartupConfig::MAX_PROGRAM_COMMANDS_DEFAULT == Motion::LoaderSettings::DEFAULT_MAX_COMMANDS);

namespace {

// A decimal number read like strtol: leading digits count, text without
// digits gives 0. Values beyond the 32-bit range saturate, as strtol does
// on the 32-bit target.
std::int32_t ParseDecimal(std::string const& text)
{
    // Where long has 64 bits the clamp does the saturating: "3000000000" becomes 2147483647.
    // Without it the cast would wrap to a negative number.
    long const value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// A positive whole number of the "Limits" element (digits only: the
// library's own reading takes "-5" as a huge number); a bad one is reported
// and the value kept.
void ReadLimit(tinyxml2::XMLElement const& limits, char const* name, std::uint64_t& value)
{
    char const* const text = limits.Attribute(name);
    if (text == nullptr) {
        return;
    }
    std::string_view const digits(text);
    std::uint64_t read = 0;
    // from_chars takes no sign, space or prefix and stops at the first other character. So "500"
    // passes, "-5" and an empty text give an error, a number beyond 64 bits gives a range error,
    // and "12x" parses as 12 but fails the test that the end was reached.
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), read);
    if (error == std::errc() && end == digits.data() + digits.size() && read > 0) {
        value = read;
        return;
    }
    Log::instance().addInternal(Logging::WARN, "Startup configuration: %s \"%s\" is no positive number, using %llu",
                                name, std::string(text), static_cast<unsigned long long>(value));
}

// Backslashes become slashes; names of at least 5 characters get ".prj"
// unless they already end in it.
std::string NormaliseProjectName(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    // For example "cell\arm" has become "cell/arm" and now turns into "cell/arm.prj", while the
    // four characters of "demo" stay as they are.
    if (name.size() >= 5 && !name.ends_with(".prj")) {
        name += ".prj";
    }
    return name;
}

// A numeric IPv4 or IPv6 address.
bool IsAddress(char const* text)
{
    // Sized for the longer IPv6 form, so either call fits. The bytes are thrown away; only the
    // result counts, and a host name such as "localhost" fails both calls because nothing is
    // resolved.
    unsigned char bytes[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text, bytes) == 1 || ::inet_pton(AF_INET6, text, bytes) == 1;
}

// The listen address an attribute gives; a missing one keeps `address`, one
// that is no numeric address is logged and keeps it too.
void ReadAddress(tinyxml2::XMLElement const& element, char const* name, std::string& address)
{
    char const* const text = element.Attribute(name);
    if (text == nullptr) {
        return;
    }
    if (!IsAddress(text)) {
        Log::instance().addInternal(Logging::WARN, "Startup configuration: %s \"%s\" is no IP address, using %s",
                                    std::string(name), std::string(text), address);
        return;
    }
    address = text;
}

} // namespace

bool CStringToBoolean(char const* text, bool defaultValue)
{
    if (text == nullptr) {
        return defaultValue;
    }
    std::string const lower = StringUtils::ToLower(text);
    return lower == "true" || lower == "1";
}

// These values hold when neither the file nor the command line says otherwise; the other fields
// take theirs from the initialisers in the class.
StartupConfig::StartupConfig()
    : m_ProjectFile("EmbeddedCtrl.prj"), m_VelocitySetting(0), m_CRIPort(3920), m_AutodetectPort(false),
      m_Simulate(false), m_StopWhenUnused(false), m_Debug(false), m_IgnoreReferencing(false)
{
}

bool StartupConfig::ReadFromFile(std::string const& path)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // Both early returns come before any field is assigned, so after a failure the settings are
    // exactly what they were before the call.
    if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        Log::instance().addInternal(Logging::WARN, "Could not read startup configuration file '%s'", path);
        return false;
    }
    tinyxml2::XMLElement const* root = doc.FirstChildElement("StartUp");
    if (root == nullptr) {
        Log::addError("Could not read startup configuration: StartUp node does not exist");
        return false;
    }
    if (tinyxml2::XMLElement const* project = root->FirstChildElement("Project")) {
        char const* file = project->Attribute("File");
        // A Project element without File empties the name; the earlier name survives only when the
        // whole element is absent.
        m_ProjectFile = file != nullptr ? file : "";
        int velocity = 0;
        // Read into a local first, so a missing or non-numeric attribute leaves the velocity
        // setting alone.
        if (project->QueryIntAttribute("VelocitySetting", &velocity) == tinyxml2::XML_SUCCESS) {
            m_VelocitySetting = velocity;
        }
    }
    if (tinyxml2::XMLElement const* simulation = root->FirstChildElement("Simulation")) {
        // Once the element is present it decides both of its flags: a missing attribute means
        // false, even if the flag was true before. The Debug element works the same way.
        m_Simulate = CStringToBoolean(simulation->Attribute("Enabled"), false);
        m_StopWhenUnused = CStringToBoolean(simulation->Attribute("StopWhenUnused"), false);
    }
    if (tinyxml2::XMLElement const* debug = root->FirstChildElement("Debug")) {
        m_Debug = CStringToBoolean(debug->Attribute("Enabled"), false);
        m_IgnoreReferencing = CStringToBoolean(debug->Attribute("IgnoreReferencing"), false);
    }
    if (tinyxml2::XMLElement const* network = root->FirstChildElement("Network")) {
        ReadAddress(*network, "CRIAddress", m_CRIAddress);
        ReadAddress(*network, "ModbusAddress", m_ModbusAddress);
        ReadAddress(*network, "AppApiAddress", m_AppApiAddress);
    }
    if (tinyxml2::XMLElement const* limits = root->FirstChildElement("Limits")) {
        // Follows the same rules as ReadLimit: all digits, above zero and within 64 bits,
        // otherwise the current limit stays and is named in the warning.
        if (char const* const text = limits->Attribute("MaxUploadBytes")) {
            // Digits only: the library's own reading takes "-5" as a huge number.
            std::string_view const digits(text);
            std::uint64_t bytes = 0;
            auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
            if (error == std::errc() && end == digits.data() + digits.size() && bytes > 0) {
                m_MaxUploadBytes = bytes;
            } else {
                Log::instance().addInternal(Logging::WARN,
                                            "Startup configuration: MaxUploadBytes \"%s\" is no positive number, "
                                            "using %llu",
                                            std::string(text), static_cast<unsigned long long>(m_MaxUploadBytes));
            }
        }
        // Each limit is checked on its own, so one bad attribute does not stop the others from
        // being taken.
        ReadLimit(*limits, "MaxPackageBytes", m_PackageLimits.totalBytes);
        ReadLimit(*limits, "MaxPackageFileBytes", m_PackageLimits.entryBytes);
        ReadLimit(*limits, "MaxPackageRatio", m_PackageLimits.ratio);
        ReadLimit(*limits, "MaxProgramCommands", m_MaxProgramCommands);
    }
    if (tinyxml2::XMLElement const* apps = root->FirstChildElement("Apps")) {
        char const* const user = apps->Attribute("User");
        m_AppsUser = user != nullptr ? user : "";
    }
    return true;
}

bool StartupConfig::ReadFromCommandlineArgs(int argc, char** argv)
{
    if (argc < 2) {
        return true;
    }
    Flags const flags = ApplyArguments(argc, argv);
    // Writing is tested before exit, so "-h -w" prints the help and still writes the file. Options
    // after "-w" are included too, because the whole line has been applied by now.
    if (flags.write) {
        // Kept for WriteFailed, since the false returned here only says that the process is to
        // end; main turns the failure into exit status 1.
        m_WriteFailed = !WriteToFile(STARTUP_FILE_DEFAULT);
        return false;
    }
    return !flags.exit;
}

bool StartupConfig::AnswerHelpAndVersion(int argc, char** argv)
{
    // A trial run on a separate object with printing switched off. It finds out what the whole
    // command line asks for while this object stays unchanged in case the answer is no.
    StartupConfig probe;
    probe.m_Answer = false;
    Flags const flags = probe.ApplyArguments(argc, argv);
    // A line with "-w" is refused even if it also asks for help, because writing the file is left
    // to ReadFromCommandlineArgs.
    if (!flags.exit || flags.write) {
        return false;
    }
    // The second pass does the printing. It also applies any other options on the line to this
    // object.
    ApplyArguments(argc, argv);
    return true;
}

// Walks the arguments as a small state machine: an option either acts at once or makes the next
// argument its value. Later options override earlier ones, so "--port 4000 --port 5000" ends with
// 5000.
StartupConfig::Flags StartupConfig::ApplyArguments(int argc, char** argv)
{
    // What the next argument is taken as.
    enum class State { Option, Project, Velocity, Port };
    using Apply = void (*)(StartupConfig&, Flags&);
    using Assign = void (*)(StartupConfig&, std::string const&);

    // An option that takes a value has a null apply and names in next the state that will consume
    // it; the others act through apply and stay in State::Option.
    struct Option {
        std::string_view name;
        State next;
        Apply apply;
    };
    static constexpr Apply HELP = [](StartupConfig& c, Flags& f) {
        // Help is printed only while no exit has been asked for: "-h --help" prints it once, and
        // "-v -h" prints just the version.
        if (!f.exit && c.m_Answer) {
            c.PrintCommandlineHelp();
        }
        f.exit = true;
    };
    // A new option needs a row here and a line in PrintCommandlineHelp, which keeps its own list.
    // One with a new kind of value also needs a State and an entry at the same position in VALUES.
    static constexpr Option OPTIONS[] = {
        {"--stop-when-unused", State::Option, [](StartupConfig& c, Flags&) { c.m_StopWhenUnused = true; }},
        {"-p", State::Project, nullptr},
        {"--project", State::Project, nullptr},
        {"-d", State::Option, [](StartupConfig& c, Flags&) { c.m_Debug = true; }},
        {"--debug", State::Option, [](StartupConfig& c, Flags&) { c.m_Debug = true; }},
        {"-ir", State::Option, [](StartupConfig& c, Flags&) { c.m_IgnoreReferencing = true; }},
        {"--ignore-referencing", State::Option, [](StartupConfig& c, Flags&) { c.m_IgnoreReferencing = true; }},
        {"-h", State::Option, HELP},
        {"--help", State::Option, HELP},
        {"-s", State::Option, [](StartupConfig& c, Flags&) { c.m_Simulate = true; }},
        {"--simulate", State::Option, [](StartupConfig& c, Flags&) { c.m_Simulate = true; }},
        {"--velocity", State::Velocity, nullptr},
        {"--port", State::Port, nullptr},
        {"--autodetectport", State::Option, [](StartupConfig& c, Flags&) { c.m_AutodetectPort = true; }},
        {"-v", State::Option,
         [](StartupConfig& c, Flags& f) {
             if (c.m_Answer) {
                 c.PrintVersion();
             }
             f.exit = true;
         }},
        {"-w", State::Option, [](StartupConfig&, Flags& f) { f.write = true; }},
        {"--write", State::Option, [](StartupConfig&, Flags& f) { f.write = true; }},
    };

    // Indexed by State: what a value argument is assigned to.
    static constexpr Assign VALUES[] = {
        nullptr,
        [](StartupConfig& c, std::string const& v) { c.m_ProjectFile = NormaliseProjectName(v); },
        [](StartupConfig& c, std::string const& v) { c.m_VelocitySetting = ParseDecimal(v); },
        [](StartupConfig& c, std::string const& v) { c.m_CRIPort = ParseDecimal(v); },
    };

    Flags flags;
    State state = State::Option;
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes an empty text, because a std::string must not be built from a null
        // pointer.
        std::string const arg = argv[i] != nullptr ? argv[i] : "";
        // A value is taken whatever it looks like: "-p -s" sets the project name to "-s" and does
        // not turn on simulation. If the line ends right after "--port", the loop ends too and the
        // port keeps its value.
        if (state != State::Option) {
            // The null entry for State::Option is never called, since the test above lets only the
            // value states through.
            VALUES[static_cast<int>(state)](*this, arg);
            state = State::Option;
            continue;
        }
        auto const option =
            std::find_if(std::begin(OPTIONS), std::end(OPTIONS), [&](Option const& o) { return o.name == arg; });
        // Unknown arguments are skipped without a message. Names must match in full, so
        // "--port=4000" is skipped as well, and the argument after an unknown one is read as an
        // option again.
        if (option == std::end(OPTIONS)) {
            continue;
        }
        if (option->apply != nullptr) {
            option->apply(*this, flags);
        }
        state = option->next;
    }
    return flags;
}

// Element and attribute names must stay the same as those ReadFromFile looks up, or a written
// setting is lost at the next start.
bool StartupConfig::WriteToFile(std::string const& path)
{
    Log::addInfo("Writing startup configuration");

    // With no file given the printer collects the text in memory, so the target is not touched
    // until the document is complete.
    tinyxml2::XMLPrinter printer(nullptr, false);
    printer.OpenElement("StartUp");
    printer.OpenElement("Project");
    printer.PushAttribute("File", m_ProjectFile.c_str());
    printer.PushAttribute("VelocitySetting", static_cast<int>(m_VelocitySetting));
    printer.CloseElement();
    printer.OpenElement("Simulation");
    // Booleans are printed as "true" or "false", which CStringToBoolean reads back.
    printer.PushAttribute("Enabled", m_Simulate);
    printer.PushAttribute("StopWhenUnused", m_StopWhenUnused);
    printer.CloseElement();
    printer.OpenElement("Debug");
    printer.PushAttribute("Enabled", m_Debug);
    printer.PushAttribute("IgnoreReferencing", m_IgnoreReferencing);
    printer.CloseElement();
    // The elements below only when they differ from the defaults, so a file
    // written without them reads as before.
    if (m_CRIAddress != ANY_ADDRESS || m_ModbusAddress != ANY_ADDRESS || m_AppApiAddress != ANY_ADDRESS) {
        printer.OpenElement("Network");
        printer.PushAttribute("CRIAddress", m_CRIAddress.c_str());
        printer.PushAttribute("ModbusAddress", m_ModbusAddress.c_str());
        printer.PushAttribute("AppApiAddress", m_AppApiAddress.c_str());
        printer.CloseElement();
    }
    // A default-constructed object supplies the values to compare with, so the defaults are not
    // repeated here.
    Compression::UnzipLimits const packageDefaults;
    bool const packageLimits = m_PackageLimits.totalBytes != packageDefaults.totalBytes ||
        m_PackageLimits.entryBytes != packageDefaults.entryBytes || m_PackageLimits.ratio != packageDefaults.ratio;
    bool const programCommands = m_MaxProgramCommands != MAX_PROGRAM_COMMANDS_DEFAULT;
    if (m_MaxUploadBytes != MAX_UPLOAD_BYTES_DEFAULT || packageLimits || programCommands) {
        printer.OpenElement("Limits");
        // Written whenever the element is, even if only another limit differs; the package limits
        // go out as a group of three and the command limit on its own.
        printer.PushAttribute("MaxUploadBytes", m_MaxUploadBytes);
        if (packageLimits) {
            printer.PushAttribute("MaxPackageBytes", m_PackageLimits.totalBytes);
            printer.PushAttribute("MaxPackageFileBytes", m_PackageLimits.entryBytes);
            printer.PushAttribute("MaxPackageRatio", m_PackageLimits.ratio);
        }
        if (programCommands) {
            printer.PushAttribute("MaxProgramCommands", m_MaxProgramCommands);
        }
        printer.CloseElement();
    }
    if (!m_AppsUser.empty()) {
        printer.OpenElement("Apps");
        printer.PushAttribute("User", m_AppsUser.c_str());
        printer.CloseElement();
    }
    printer.CloseElement();

    // A failed write keeps the old file.
    FileReplace::Result const result =
        FileReplace::Write(path, std::string_view(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1)));
    // The length passed above is one less than CStrSize, which counts the terminating null, so no
    // null byte ends up in the file. Each failed step gets its own log line, and all of them
    // return false.
    switch (result.failed) {
    case FileReplace::Step::None:
        break;
    case FileReplace::Step::Open:
        Log::instance().addInternal(Logging::ERROR, "Could not open startup file \"%s\" for writing", path);
        return false;
    case FileReplace::Step::Write:
        Log::instance().addInternal(Logging::ERROR, "Could not write startup file \"%s\"", path);
        return false;
    case FileReplace::Step::Rename:
        Log::instance().addInternal(Logging::ERROR, "Could not replace startup file \"%s\": %s", path,
                                    result.error.message());
        return false;
    case FileReplace::Step::SyncDirectory:
        Log::instance().addInternal(Logging::ERROR, "Could not flush the directory of startup file \"%s\": %s", path,
                                    result.error.message());
        return false;
    }
    Log::instance().addInternal(Logging::INFO, "Startup configuration written to \"%s\"", path);
    return true;
}

void StartupConfig::PrintCommandlineHelp() const
{
    // Goes to standard output and not to the log, so it also works before the log is set up.
    static constexpr char const* LINES[] = {
        "Commandline parameters:",
        "  --stop-when-unused\t\tStops the robot control when no CRI client is connected after a couple of seconds",
        "  -d --debug\t\t\tEnable debug mode, ignores hardware errors (dangerous, for debug only!)",
        "  -h --help\t\t\tShow this help",
        "  -ir --ignore-referencing\tIgnore referencing state (dangerous, for debug only!)",
        "  -p --project <file>\t\tProject configuration file to load (relative to Data/Projects/)",
        "  -s --simulate\t\t\tEnable simulation mode, no hardware communication",
        "  --velocity <int>\t\tVelocity setting: 0 for 24V, 2 for 48V",
        "  --port <int>\t\tListening port setting for CRI-Server (default: 3920)",
        "  --autodetectport\tUse the next available port, start at the port given by --port",
        "  -v\t\t\t\tVersion",
        "  -w --write\t\t\tCreate a new StartUp.xml configuration from the given commandline parameters",
    };
    for (char const* line : LINES) {
        std::cout << line << std::endl;
    }
}

void StartupConfig::PrintVersion() const { std::cout << Version::GetSoftwareVersion() << std::endl; }

void StartupConfig::PrintConfiguration() const
{
    std::string line = "Startup configuration: project file \"" + m_ProjectFile + "\", velocity setting " +
                       std::to_string(m_VelocitySetting);
    // Only 0 and 2 have a voltage to show; any other number is accepted and logged bare.
    if (m_VelocitySetting == 0) {
        line += " (24V)";
    } else if (m_VelocitySetting == 2) {
        line += " (48V)";
    }
    line += ", CRI-port " + std::to_string(m_CRIPort);
    // Modes are named only when switched on. With the defaults the line ends at "velocity setting
    // 0 (24V), CRI-port 3920".
    if (m_Simulate) {
        line += ", simulation mode";
    }
    if (m_StopWhenUnused) {
        line += ", stop when CRI unused";
    }
    if (m_Debug) {
        line += ", debug mode";
    }
    if (m_IgnoreReferencing) {
        line += ", ignore referencing";
    }
    Log::addInfo(line);
}

} // namespace Corvane::Configuration
