/*
 * Checks how the startup settings are put together from defaults, the file "StartUp.xml" and the
 * command line, and how they are written back and logged. Most tests fill a new StartupConfig,
 * turn it into a Values with Read and compare that with an expected Values naming just the fields
 * that differ from the defaults. The fixture gives each test its own working directory, because
 * the file name is relative, and empties the log first, because messages are compared as exact
 * text. TakeLog removes what it returns, so its place between the steps matters.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/StartupConfig.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/Version.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using Configuration::StartupConfig;

namespace {

// Every field of a StartupConfig, defaults preset, for comparing in one go.
struct Values {
    // These presets repeat the defaults that StartupConfig is expected to have. Tests leave out
    // fields they expect unchanged, so changing a default means changing it here too.
    std::string project = "EmbeddedCtrl.prj";
    int velocity = 0;
    int port = 3920;
    bool autodetect = false;
    bool simulate = false;
    bool stopWhenUnused = false;
    bool debug = false;
    bool ignoreReferencing = false;
    bool operator==(Values const&) const = default;
};

// Fills Values by position, so the getters must stay in the order of its fields. Swapping two of
// the bool getters would still compile.
Values Read(StartupConfig const& c)
{
    return {c.GetProjectFile(), c.GetVelocitySetting(), c.GetCRIPort(),    c.GetAutodetectPort(),
            c.GetSimulate(),    c.GetStopWhenUnused(),  c.GetDebug(),      c.GetIgnoreReferencing()};
}

// GoogleTest prints Values through this when a comparison fails, so a new field should be added
// here as well.
std::ostream& operator<<(std::ostream& os, Values const& v)
{
    return os << "{\"" << v.project << "\", velocity " << v.velocity << ", port " << v.port << ", autodetect "
              << v.autodetect << ", simulate " << v.simulate << ", stopWhenUnused " << v.stopWhenUnused
              << ", debug " << v.debug << ", ignoreReferencing " << v.ignoreReferencing << "}";
}

// Runs the command line "corvane <args...>" on `config`.
bool RunArgs(StartupConfig& config, std::vector<std::string> args)
{
    args.insert(args.begin(), "corvane");
    std::vector<char*> argv;
    // The pointers are taken after the insert above, which may move the strings. They point into
    // args, which lives until the call returns.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    // argv ends with a null pointer that argc does not count: for {"-s"} argc is 2 and argv[2] is
    // null.
    argv.push_back(nullptr);
    return config.ReadFromCommandlineArgs(static_cast<int>(args.size()), argv.data());
}

// Replaces an earlier file of that name. The temporary stream closes at the end of the statement,
// so the text can be read back at once.
void StartupWriteText(std::filesystem::path const& path, std::string const& text) { std::ofstream(path) << text; }

std::size_t Count(std::string const& haystack, std::string const& needle)
{
    std::size_t n = 0;
    // Moves on by one character and not by the length of the needle, so overlapping matches count
    // too: "aa" is found twice in "aaa".
    for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) {
        ++n;
    }
    return n;
}

// Runs each test in a temporary working directory, since "-w" writes
// "StartUp.xml" there, and collects what the test logs.
class StartupConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_OldDir = std::filesystem::current_path();
        std::filesystem::current_path(m_Dir.path());
        // Throws away messages logged before the test, which would otherwise turn up in its first
        // comparison.
        TakeLog();
    }
    // Leaves the temporary directory before m_Dir is destroyed, so the process does not keep a
    // vanished directory as its working directory.
    void TearDown() override { std::filesystem::current_path(m_OldDir); }

    // The messages logged since the last call, one per line.
    static std::string TakeLog()
    {
        std::string text;
        for (std::string const& line : Corvane::Test::TakeLogTexts()) {
            text += line + "\n";
        }
        return text;
    }

    Corvane::Test::TempDir m_Dir;
    std::filesystem::path m_OldDir;
};

} // namespace

namespace {

TEST(CStringToBoolean, NullGivesDefaultAndOnlyTrueOrOneAreTrue)
{
    EXPECT_TRUE(Configuration::CStringToBoolean(nullptr, true));
    EXPECT_FALSE(Configuration::CStringToBoolean(nullptr, false));
    // Each text is tried with the opposite default, so falling back to the default would show as a
    // failure. The whole text has to match: case does not matter, but a space before or after it,
    // or "01", makes it false.
    for (char const* text : {"true", "TRUE", "True", "tRuE", "1"}) {
        EXPECT_TRUE(Configuration::CStringToBoolean(text, false)) << text;
    }
    for (char const* text : {"yes", "2", " true", "true ", "", "false", "0", "01"}) {
        EXPECT_FALSE(Configuration::CStringToBoolean(text, true)) << text;
    }
}

TEST_F(StartupConfigTest, DefaultsAndNoArgumentsGoOn)
{
    StartupConfig config;
    EXPECT_EQ(Read(config), Values{});
    EXPECT_TRUE(RunArgs(config, {}));
    EXPECT_EQ(Read(config), Values{});
    EXPECT_FALSE(config.WriteFailed());
}

// ---- reading "StartUp.xml" ----

TEST_F(StartupConfigTest, MissingOrBrokenFileIsOnlyLoggedAndChangesNothing)
{
    // The last tag is not closed. The project name in front of it must not be taken over either,
    // since a broken file changes nothing.
    StartupWriteText("broken.xml", "<StartUp><Project File=\"x.prj\"></StartUp");
    for (std::string const path : {"nothere.xml", "broken.xml"}) {
        StartupConfig config;
        EXPECT_FALSE(config.ReadFromFile(path));
        EXPECT_EQ(Read(config), Values{});
        EXPECT_EQ(TakeLog(), "Could not read startup configuration file '" + path + "'\n");
    }
}

TEST_F(StartupConfigTest, FileWithoutStartUpRootIsLoggedAsError)
{
    // The root is spelled "Startup" and not "StartUp": element names are case-sensitive, so the
    // simulation setting inside it has no effect.
    StartupWriteText("other.xml", "<Startup><Simulation Enabled=\"true\"/></Startup>");
    StartupConfig config;
    EXPECT_FALSE(config.ReadFromFile("other.xml"));
    EXPECT_EQ(Read(config), Values{});
    EXPECT_EQ(TakeLog(), "Could not read startup configuration: StartUp node does not exist\n");
}

TEST_F(StartupConfigTest, FileSetsItsFieldsButNeverPortOrAutodetection)
{
    struct Case {
        char const* xml;
        Values expected;
    };
    // The first case sets a Port of 5000, yet its expected values do not name the port, so 3920
    // has to remain. Likewise the velocity "fast" leaves the default 0.
    Case const cases[] = {
        {R"(<StartUp><Project File="cell.prj" VelocitySetting="2"/>
              <Simulation Enabled="TRUE" StopWhenUnused="1"/>
              <Debug Enabled="True" IgnoreReferencing="true"/>
              <Port Value="5000"/></StartUp>)",
         {.project = "cell.prj", .velocity = 2, .simulate = true, .stopWhenUnused = true, .debug = true,
          .ignoreReferencing = true}},
        // Project without File empties the name; an invalid velocity keeps the old one.
        {R"(<StartUp><Project VelocitySetting="fast"/></StartUp>)", {.project = ""}},
        // "yes" and "2" are false; missing attributes are false.
        {R"(<StartUp><Simulation Enabled="yes"/><Debug Enabled="2" IgnoreReferencing="1"/></StartUp>)",
         {.ignoreReferencing = true}},
        // Missing elements leave their fields alone.
        {R"(<StartUp/>)", {}},
    };
    for (auto const& c : cases) {
        StartupWriteText("StartUp.xml", c.xml);
        StartupConfig config;
        EXPECT_TRUE(config.ReadFromFile("StartUp.xml")) << c.xml;
        EXPECT_EQ(Read(config), c.expected) << c.xml;
    }
}

TEST_F(StartupConfigTest, ListenAddressesUploadLimitAndAppUserComeFromTheFile)
{
    struct Case {
        char const* xml;
        std::vector<std::string> addresses; // CRI, Modbus, app API
        std::uint64_t maxUpload;
        std::string user;
        std::string log;
        // Placed last with a default, so that cases which do not care about the command limit can
        // leave it out.
        std::uint64_t maxCommands = StartupConfig::MAX_PROGRAM_COMMANDS_DEFAULT;
    };
    std::uint64_t const defaultUpload = StartupConfig::MAX_UPLOAD_BYTES_DEFAULT;
    std::vector<std::string> const any{"0.0.0.0", "0.0.0.0", "0.0.0.0"};
    // The expected messages spell out the default limits as 67108864 and 100000, so a change to
    // those constants must be made in these texts too. Numbers must be valid as a whole: "10k" is
    // refused and does not become 10, unlike a port on the command line.
    Case const cases[] = {
        {R"(<StartUp/>)", any, defaultUpload, "", ""},
        {R"(<StartUp><Network CRIAddress="127.0.0.1" ModbusAddress="::1" AppApiAddress="10.0.0.2"/>
              <Limits MaxUploadBytes="1024" MaxProgramCommands="250"/><Apps User="corvane-apps"/></StartUp>)",
         {"127.0.0.1", "::1", "10.0.0.2"},
         1024,
         "corvane-apps",
         "",
         250},
        // The command limit alone.
        {R"(<StartUp><Limits MaxProgramCommands="2000000"/></StartUp>)", any, defaultUpload, "", "", 2'000'000},
        // Names, garbage and an empty text are no addresses; zero and
        // negative limits are refused: the defaults stay, and the log says so.
        {R"(<StartUp><Network CRIAddress="localhost" ModbusAddress="" AppApiAddress="1.2.3.4 "/>
              <Limits MaxUploadBytes="-5" MaxProgramCommands="10k"/><Apps User=""/></StartUp>)",
         any, defaultUpload, "",
         "Startup configuration: CRIAddress \"localhost\" is no IP address, using 0.0.0.0\n"
         "Startup configuration: ModbusAddress \"\" is no IP address, using 0.0.0.0\n"
         "Startup configuration: AppApiAddress \"1.2.3.4 \" is no IP address, using 0.0.0.0\n"
         "Startup configuration: MaxUploadBytes \"-5\" is no positive number, using 67108864\n"
         "Startup configuration: MaxProgramCommands \"10k\" is no positive number, using 100000\n"},
        {R"(<StartUp><Limits MaxUploadBytes="0" MaxProgramCommands="0"/></StartUp>)", any, defaultUpload, "",
         "Startup configuration: MaxUploadBytes \"0\" is no positive number, using 67108864\n"
         "Startup configuration: MaxProgramCommands \"0\" is no positive number, using 100000\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        StartupWriteText("StartUp.xml", c.xml);
        StartupConfig config;
        // True even for the cases with refused values: a bad address or limit costs only that one
        // setting, not the whole file.
        EXPECT_TRUE(config.ReadFromFile("StartUp.xml"));
        EXPECT_EQ((std::vector<std::string>{config.GetCRIAddress(), config.GetModbusAddress(),
                                            config.GetAppApiAddress()}),
                  c.addresses);
        EXPECT_EQ(config.GetMaxUploadBytes(), c.maxUpload);
        EXPECT_EQ(config.GetMaxProgramCommands(), c.maxCommands);
        EXPECT_EQ(config.GetAppsUser(), c.user);
        EXPECT_EQ(TakeLog(), c.log);

        // "-w" keeps them; a file with the defaults only has no such elements.
        EXPECT_FALSE(RunArgs(config, {"-w"}));
        // The file written by "-w" is read into a second object, so a setting that is lost on
        // writing comes back as its default and differs from config.
        StartupConfig back;
        ASSERT_TRUE(back.ReadFromFile("StartUp.xml"));
        EXPECT_EQ(back.GetCRIAddress(), config.GetCRIAddress());
        EXPECT_EQ(back.GetModbusAddress(), config.GetModbusAddress());
        EXPECT_EQ(back.GetAppApiAddress(), config.GetAppApiAddress());
        EXPECT_EQ(back.GetMaxUploadBytes(), config.GetMaxUploadBytes());
        EXPECT_EQ(back.GetMaxProgramCommands(), config.GetMaxProgramCommands());
        EXPECT_EQ(back.GetAppsUser(), config.GetAppsUser());
        std::string const written = Filesystem::ReadFile("StartUp.xml");
        // The Network element is written only if at least one address differs from 0.0.0.0.
        EXPECT_EQ(written.find("<Network") != std::string::npos, c.addresses != any) << written;
        // Drops the messages from writing and reading back, which would otherwise be added to the
        // log text of the next case.
        TakeLog();
    }
}

TEST_F(StartupConfigTest, SampleWorkingDirectoryRunsInSimulation)
{
    StartupConfig config;
    ASSERT_TRUE(config.ReadFromFile(CORVANE_SOURCE_DIR "/examples/sim/StartUp.xml"));
    // Simulation is the one setting the sample changes among these fields; its project name must
    // equal the default.
    EXPECT_EQ(Read(config), (Values{.simulate = true}));
}

// ---- command line ----

TEST_F(StartupConfigTest, OptionTable)
{
    struct Case {
        std::vector<std::string> args;
        Values expected;
    };
    // Project names get forward slashes and the ending ".prj" if it is missing: "cells\gripper"
    // becomes "cells/gripper.prj". The ending is compared with its case, so "demo.PRJ" gets a
    // second one. The short names "abc" and "-s" are expected back unchanged.
    Case const cases[] = {
        {{"-p", "cells\\gripper"}, {.project = "cells/gripper.prj"}},
        {{"--project", "demo.prj"}, {.project = "demo.prj"}},
        {{"-p", "abc"}, {.project = "abc"}},
        {{"-p", "a.prj"}, {.project = "a.prj"}},
        {{"-p", "demo.PRJ"}, {.project = "demo.PRJ.prj"}},
        // A value option swallows the next word, whatever it looks like.
        {{"-p", "-s"}, {.project = "-s"}},
        {{"--port", "--simulate", "-d"}, {.port = 0, .debug = true}},
        // A value option as the last argument has no effect.
        {{"-s", "--port"}, {.simulate = true}},
        {{"-p"}, {}},
        {{"--port", "abc"}, {.port = 0}},
        {{"--port", "4000x", "--autodetectport"}, {.port = 4000, .autodetect = true}},
        {{"--port", "99999999999"}, {.port = 2147483647}},
        {{"--velocity", "2"}, {.velocity = 2}},
        {{"--velocity", "-1"}, {.velocity = -1}},
        {{"-s", "--stop-when-unused", "-d", "-ir"},
         {.simulate = true, .stopWhenUnused = true, .debug = true, .ignoreReferencing = true}},
        {{"--simulate", "--debug", "--ignore-referencing"},
         {.simulate = true, .debug = true, .ignoreReferencing = true}},
        // Unknown and differently cased words are ignored.
        {{"-S", "--Debug", "simulate", "-x", "-d"}, {.debug = true}},
    };
    // Port texts are read as far as they are digits: "4000x" gives 4000 and "abc" gives 0, while
    // 99999999999 stops at 2147483647, the largest 32-bit int. No case is an error, so each run
    // must return true, meaning the program goes on.
    for (auto const& c : cases) {
        StartupConfig config;
        std::string joined;
        for (auto const& a : c.args) {
            joined += a + " ";
        }
        EXPECT_TRUE(RunArgs(config, c.args)) << joined;
        EXPECT_EQ(Read(config), c.expected) << joined;
    }
}

TEST_F(StartupConfigTest, HelpAndVersionShareOneExitFlag)
{
    std::string const version = Version::GetSoftwareVersion() + "\n";
    std::string const helpHead = "Commandline parameters:\n";
    struct Case {
        std::vector<std::string> args;
        std::size_t helps;
        std::size_t versions;
    };
    // Help is printed only while no earlier option has asked to end, but the version is printed
    // each time. So "-v -h" shows the version alone, "-h -v" shows both, "-h --help" shows one
    // help and "-v -v" two versions.
    Case const cases[] = {
        {{"-h"}, 1, 0},      {{"--help"}, 1, 0},      {{"-v"}, 0, 1}, {{"-v", "-h"}, 0, 1},
        {{"-h", "-v"}, 1, 1}, {{"-h", "--help"}, 1, 0}, {{"-v", "-v"}, 0, 2},
    };
    for (auto const& c : cases) {
        StartupConfig config;
        ::testing::internal::CaptureStdout();
        // The result is kept until the capture has ended, so that a failed check does not print
        // into the captured text.
        bool const goOn = RunArgs(config, c.args);
        std::string const out = ::testing::internal::GetCapturedStdout();
        std::string const label = c.args.front() + (c.args.size() > 1 ? " " + c.args.back() : "");
        EXPECT_FALSE(goOn) << label;
        EXPECT_EQ(Count(out, helpHead), c.helps) << label;
        EXPECT_EQ(Count(out, version), c.versions) << label;
        EXPECT_FALSE(std::filesystem::exists("StartUp.xml")) << label;
    }

    // "-h -v": help first, then the version; the help text is the full table.
    StartupConfig config;
    ::testing::internal::CaptureStdout();
    RunArgs(config, {"-h", "-v"});
    std::string const out = ::testing::internal::GetCapturedStdout();
    EXPECT_LT(out.find(helpHead), out.find(version));
    // Counts the lines of help and version together, so adding an option to the help changes this
    // number.
    EXPECT_EQ(Count(out, "\n"), 13u);
    EXPECT_NE(out.find("  -ir --ignore-referencing\tIgnore referencing state (dangerous, for debug only!)\n"),
              std::string::npos);
}

TEST_F(StartupConfigTest, WriteOptionWritesFileFromAllSourcesAndEnds)
{
    StartupWriteText("StartUp.xml", R"(<StartUp><Project File="old.prj" VelocitySetting="2"/>
                                 <Debug Enabled="true"/></StartUp>)");
    StartupConfig config;
    ASSERT_TRUE(config.ReadFromFile("StartUp.xml"));
    TakeLog();
    // The file was read first and the arguments then change the same object: project, velocity and
    // debug come from the file, simulation from "-s". The false result means that the program
    // should end, not that writing failed; WriteFailed tells that.
    EXPECT_FALSE(RunArgs(config, {"-s", "-w", "--port", "4100"}));
    EXPECT_FALSE(config.WriteFailed());

    // The port 4100 is missing on purpose of the format: the file holds neither port nor
    // autodetection. Addresses, limits and user are at their defaults and so have no elements
    // either.
    EXPECT_EQ(Filesystem::ReadFile("StartUp.xml"), "<StartUp>\n"
                                       "    <Project File=\"old.prj\" VelocitySetting=\"2\"/>\n"
                                       "    <Simulation Enabled=\"true\" StopWhenUnused=\"false\"/>\n"
                                       "    <Debug Enabled=\"true\" IgnoreReferencing=\"false\"/>\n"
                                       "</StartUp>\n");
    EXPECT_EQ(TakeLog(), "Writing startup configuration\nStartup configuration written to \"StartUp.xml\"\n");
}

TEST_F(StartupConfigTest, WriteWithHelpPrintsHelpAndWrites)
{
    StartupConfig config;
    ::testing::internal::CaptureStdout();
    // The project comes after "--write" and still has to reach the file, so writing happens once
    // all arguments are read. The quotes and the ampersand need escaping in an XML attribute.
    bool const goOn = RunArgs(config, {"--write", "-h", "-p", "x&y \"z\""});
    std::string const out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(goOn);
    EXPECT_NE(out.find("Commandline parameters:\n"), std::string::npos);

    // Texts that need escaping come back unchanged.
    StartupConfig back;
    ASSERT_TRUE(back.ReadFromFile("StartUp.xml"));
    EXPECT_EQ(Read(back), (Values{.project = "x&y \"z\".prj"}));
}

TEST_F(StartupConfigTest, FailedWriteKeepsEarlierFileAndIsReported)
{
    // The temporary file cannot be created in a directory that is not there.
    StartupConfig config;
    EXPECT_FALSE(config.WriteToFile("missing/StartUp.xml"));
    EXPECT_EQ(TakeLog(),
              "Writing startup configuration\nCould not open startup file \"missing/StartUp.xml\" for writing\n");

    // A full disk keeps the earlier file.
    StartupWriteText("StartUp.xml", "<StartUp/>");
    {
        // Lives in its own block so that it is gone before the file is read and the log is
        // checked.
        Corvane::Test::FileSizeLimit const full(4);
        EXPECT_FALSE(config.WriteToFile("StartUp.xml"));
    }
    EXPECT_EQ(Filesystem::ReadFile("StartUp.xml"), "<StartUp/>");
    EXPECT_EQ(TakeLog(), "Writing startup configuration\nCould not write startup file \"StartUp.xml\"\n");

    // A directory in the way of the rename: "-w" still ends the process, and
    // the failure is reported.
    std::filesystem::remove("StartUp.xml");
    // A file cannot be renamed onto a directory, so the new text gets as far as the temporary file
    // and the last step fails.
    std::filesystem::create_directory("StartUp.xml");
    // The same false as after a successful write, so a caller has to ask WriteFailed to tell the
    // two apart.
    EXPECT_FALSE(RunArgs(config, {"-w"}));
    EXPECT_TRUE(config.WriteFailed());
    EXPECT_TRUE(std::filesystem::is_directory("StartUp.xml"));
    for (auto const& entry : std::filesystem::directory_iterator(".")) {
        // True for names that do not begin with "StartUp.xml." including the dot. The directory
        // "StartUp.xml" itself therefore does not count as a leftover.
        EXPECT_EQ(entry.path().filename().string().rfind("StartUp.xml.", 0), std::string::npos)
            << "temporary file left: " << entry.path();
    }
    EXPECT_NE(TakeLog().find("Could not replace startup file \"StartUp.xml\""), std::string::npos);
}

TEST_F(StartupConfigTest, ConfigurationLine)
{
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    std::string const head = "Startup configuration: project file ";
    // Velocity 0 and 2 carry a voltage in brackets, 1 does not. The optional parts have a fixed
    // order whatever the order of the arguments: "-s" comes late in the last case but "simulation
    // mode" is printed first. Autodetection does not appear in the line.
    Case const cases[] = {
        {{}, head + "\"EmbeddedCtrl.prj\", velocity setting 0 (24V), CRI-port 3920"},
        {{"--velocity", "1", "--autodetectport"}, head + "\"EmbeddedCtrl.prj\", velocity setting 1, CRI-port 3920"},
        {{"--velocity", "2", "--port", "4000", "-ir", "-d", "--stop-when-unused", "-s", "-p", "a.prj"},
         head + "\"a.prj\", velocity setting 2 (48V), CRI-port 4000, simulation mode, stop when CRI unused, "
                "debug mode, ignore referencing"},
    };
    for (auto const& c : cases) {
        StartupConfig config;
        RunArgs(config, c.args);
        // Empties the log so that the comparison sees just what PrintConfiguration writes.
        TakeLog();
        config.PrintConfiguration();
        EXPECT_EQ(TakeLog(), c.line + "\n");
    }
}

} // namespace
