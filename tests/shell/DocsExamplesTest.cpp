// The commands and examples the docs show, run as a user would run them
// against the real `corvane --simulate` in a copy of the sample working
// directory: the example CRI client, the mbpoll lines and the pymodbus
// client, the example app with its stub recipe, and the position log's
// format. The commands are taken from the pages themselves, so a page that
// shows something else fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cri/CriTestClient.h"
#include "shell/ControllerProcess.h"
#include "foundation/subprocess.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

using Corvane::Test::ControllerProcess;
using Corvane::Test::CriTestClient;

namespace {

fs::path const ROOT = CORVANE_SOURCE_DIR;

std::string ExamplesReadText(fs::path const& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(fs::path const& file, std::string const& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << text;
}

void Replace(std::string& text, std::string const& from, std::string const& to)
{
    std::size_t const at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The indented command lines of a page that begin with `prefix`.
std::vector<std::string> Commands(std::string const& page, std::string const& prefix)
{
    std::vector<std::string> commands;
    std::istringstream lines(ExamplesReadText(ROOT / page));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("    " + prefix)) {
            commands.push_back(line.substr(4));
        }
    }
    return commands;
}

// Runs a shell command line in `directory`; its output and exit code.
Corvane::subprocess::CompletedProcess Shell(std::string const& line, fs::path const& directory)
{
    Corvane::subprocess::RunOptions options;
    options.cin = std::string();
    options.cout = Corvane::subprocess::PipeOption::pipe;
    options.cerr = Corvane::subprocess::PipeOption::pipe;
    options.cwd = directory.string();
    options.timeout = 120.0;
    return Corvane::subprocess::run({"/bin/sh", "-c", line}, options);
}

// mbpoll's "[address]: value" lines, in order.
std::vector<int> MbpollValues(std::string const& output)
{
    std::vector<int> values;
    std::regex const line(R"(\[\d+\]:\s+(-?\d+))");
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
        values.push_back(std::stoi((*it)[1]));
    }
    return values;
}

class DocsExamplesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        fs::copy(ROOT / "examples/sim", m_Dir.path(), fs::copy_options::recursive);
    }

    fs::path Project() const { return m_Dir / "Data/Projects/EmbeddedCtrl.prj"; }

    Corvane::Test::TempDir m_Dir;
};

namespace {

TEST_F(DocsExamplesTest, ExampleCriClientRunsItsWholeSession)
{
    std::vector<std::string> const shown = Commands("docs/cri.md", "python3 examples/clients/cri_client.py");
    ASSERT_EQ(shown.size(), 1U);
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    ASSERT_GT(controller.CriPort(), 0);

    std::string line = shown.front();
    Replace(line, "--port 3920", "--port " + std::to_string(controller.CriPort()));
    auto const client = Shell("/usr/bin/" + line, ROOT);
    EXPECT_EQ(client.returncode, 0) << client.cout << client.cerr << controller.Output();
    EXPECT_NE(client.cout.find("downloaded"), std::string::npos) << client.cout;
    EXPECT_TRUE(client.cout.ends_with("done\n")) << client.cout;
    // What the client did is on the controller's side too.
    EXPECT_TRUE(fs::is_regular_file(m_Dir / "Data/Programs/ClientDemo.xml"));
    EXPECT_TRUE(controller.WaitFor("Programs/ClientDemo.xml uploaded, 5 lines")) << controller.Output();
    EXPECT_EQ(controller.Count("CRI client appears to be legacy"), 0U) << controller.Output();
    // The client's whole session, its leaving included, is no error.
    EXPECT_TRUE(controller.WaitFor("CRI-Server: connection closed")) << controller.Output();
    EXPECT_EQ(controller.Count("\tERROR:"), 0U) << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
}

// The request/reply examples of docs/cri.md ("> " the client, "< " the
// controller), sent in page order in one session: every reply shown comes,
// with the request's id where the page shows it (the controller's own
// message counter differs from run to run).
TEST_F(DocsExamplesTest, CriPageExamplesAnswerAsShown)
{
    std::vector<std::string> const sent = Commands("docs/cri.md", "> CRISTART ");
    std::vector<std::string> transcript;
    std::istringstream page(ExamplesReadText(ROOT / "docs/cri.md"));
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with("    > CRISTART ") || line.starts_with("    < CRISTART ")) {
            transcript.push_back(line.substr(4));
        }
    }
    ASSERT_GE(sent.size(), 15U);
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    auto client = CriTestClient::Connect(controller.CriPort());
    ASSERT_NE(client, nullptr);

    std::regex const message(R"(. CRISTART (-?[0-9]+) (.*) CRIEND)");
    int lastId = -1;
    int replies = 0;
    for (std::string const& line : transcript) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(line, parts, message)) << line;
        int const number = std::stoi(parts[1]);
        std::string const text = parts[2];
        if (line.front() == '>') {
            lastId = number;
            ASSERT_TRUE(client->Request(number, text)) << line;
            continue;
        }
        ++replies;
        auto const reply = client->NextWhere([&text](CriTestClient::Frame const& frame) { return frame.text == text; },
                                             std::chrono::seconds(20));
        ASSERT_TRUE(reply.has_value()) << "no reply " << line << "\n" << controller.Output();
        if (number == lastId) {
            EXPECT_EQ(reply->number, lastId) << line;
        }
    }
    EXPECT_GE(replies, 15);
    client.reset();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
}

TEST_F(DocsExamplesTest, ModbusExamplesAnswerAsDocumented)
{
    ASSERT_EQ(std::system("command -v mbpoll > /dev/null"), 0) << "mbpoll is installed by scripts/setup";
    int const port = Corvane::Test::FreePort();
    std::string project = ExamplesReadText(Project());
    Replace(project, R"(<ModbusServer Active="false" Port="502" MaxConnections="5"/>)",
            R"(<ModbusServer Active="true" Port=")" + std::to_string(port) + R"(" MaxConnections="5"/>)");
    WriteText(Project(), project);
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.WaitFor("Modbus Server started")) << controller.Output();
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();

    std::vector<std::string> const mbpoll = Commands("docs/modbus.md", "mbpoll ");
    ASSERT_EQ(mbpoll.size(), 3U);
    auto const run = [&](std::string line) {
        Replace(line, "-p 1502", "-p " + std::to_string(port));
        return Shell("timeout 20 " + line + " 2>&1", m_Dir.path()).cout;
    };
    std::string const identification = run(mbpoll[0]);
    EXPECT_EQ(MbpollValues(identification), (std::vector<int>{980, 14, 2, 2})) << identification;
    run(mbpoll[1]);
    std::string const override = Shell("timeout 20 mbpoll -m tcp -0 -1 -p " + std::to_string(port) +
                                           " -t 4 -r 187 -c 1 127.0.0.1 2>&1",
                                       m_Dir.path())
                                     .cout;
    EXPECT_EQ(MbpollValues(override), std::vector<int>{4500}) << override;
    std::string const states = run(mbpoll[2]);
    EXPECT_EQ(MbpollValues(states), (std::vector<int>{0, 0, 1})) << states << "\nrunning, paused, stopped";

    std::vector<std::string> const pymodbus = Commands("docs/modbus.md", "python3 examples/modbus/");
    ASSERT_EQ(pymodbus.size(), 1U);
    std::string line = pymodbus.front();
    Replace(line, "--port 1502", "--port " + std::to_string(port));
    auto const client = Shell("/usr/bin/" + line, ROOT);
    EXPECT_EQ(client.returncode, 0) << client.cout << client.cerr;
    EXPECT_NE(client.cout.find("identification [980, 14, 2, 2]"), std::string::npos) << client.cout;
    EXPECT_NE(client.cout.find("override 45.0"), std::string::npos) << client.cout;
    EXPECT_NE(client.cout.find("program stopped"), std::string::npos) << client.cout;
    EXPECT_TRUE(controller.WaitFor("Modbus: Start program requested")) << controller.Output();
    EXPECT_TRUE(controller.WaitFor("Modbus: Stop program requested")) << controller.Output();
    // The example leaves the command coils at 0: the next client's single
    // write of 1 to coil 122 is a rising edge and starts the program.
    run("mbpoll -m tcp -0 -1 -p 1502 -t 0 -r 122 127.0.0.1 1");
    EXPECT_TRUE(controller.WaitFor("Modbus: Start program requested", std::chrono::seconds(120), 2))
        << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
}

// The example app installed as docs/apps.md says: copied into Data/Apps, its
// stubs generated with the page's recipe, enabled in the project. The
// example program calls it, the app sets a variable, the program goes on,
// doubles it and has the app report it.
TEST_F(DocsExamplesTest, ExampleAppServesTheExampleProgram)
{
    fs::path const app = m_Dir / "Data/Apps/measure";
    fs::create_directories(app);
    fs::copy(ROOT / "examples/apps/measure", app, fs::copy_options::recursive);
    fs::copy_file(ROOT / "examples/apps/AppDemo.xml", m_Dir / "Data/Programs/AppDemo.xml");
    std::vector<std::string> const recipe = Commands("docs/apps.md", "protoc ");
    ASSERT_EQ(recipe.size(), 1U);
    std::string line = recipe.front();
    while (line.find("<source>") != std::string::npos) {
        Replace(line, "<source>", ROOT.string());
    }
    auto const generated = Shell(line, app);
    ASSERT_EQ(generated.returncode, 0) << line << "\n" << generated.cerr;
    ASSERT_TRUE(fs::exists(app / "corvaneapp_pb2_grpc.py"));

    std::string project = ExamplesReadText(Project());
    Replace(project, "<Apps/>", R"(<Apps><App Name="Measure" Enabled="true" Splitscreen="false"/></Apps>)");
    Replace(project, R"(File="SamplePickPlace.xml")", R"(File="AppDemo.xml")");
    WriteText(Project(), project);

    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    ASSERT_TRUE(controller.WaitFor("AppManager: App 'Measure' connected to actions api")) << controller.Output();
    EXPECT_TRUE(controller.StartProgram("Measure called with")) << controller.Output();
    EXPECT_TRUE(controller.WaitFor("Measure app report: measured = [15.0]")) << controller.Output();
    // The state and TCP calls as the API reference shows them, and a
    // variable set: each line is printed only after its call succeeded.
    EXPECT_TRUE(controller.WaitFor("Measure app report: reported set")) << controller.Output();
    std::smatch report;
    std::string const output = controller.Output();
    EXPECT_TRUE(std::regex_search(output, report,
                                  std::regex(R"(joint 1 at (-?[0-9]+\.[0-9]{2}) deg, TCP at x (-?[0-9.]+) y (-?[0-9.]+) z (-?[0-9.]+) mm)")))
        << output;
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
}

// The CANopen sample working directory starts as docs/hardware.md says to
// try it first: with --simulate, without a complaint.
TEST_F(DocsExamplesTest, CanopenSampleStartsCleanInSimulation)
{
    Corvane::Test::TempDir dir;
    fs::copy(ROOT / "examples/canopen", dir.path(), fs::copy_options::recursive);
    ControllerProcess controller(dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
    std::istringstream lines(controller.Output());
    for (std::string line; std::getline(lines, line);) {
        bool const complaint = line.find("\tERROR:") != std::string::npos ||
            line.find("\tFATAL:") != std::string::npos || line.find("\tWARN:") != std::string::npos;
        bool const machine = line.find("Could not set real time priority") != std::string::npos ||
            (fs::exists("/dev/ttyO1") && line.find("Display 4DS: ") != std::string::npos);
        EXPECT_FALSE(complaint && !machine) << line;
    }
}

// Without simulation and without a usable "can0" (no test machine has
// one), the controller logs the failure in one of the two forms the pages
// quote and keeps trying past the fifth attempt, as docs/hardware.md,
// docs/troubleshooting.md and docs/console.md say.
TEST_F(DocsExamplesTest, CanConnectFailureAndRetriesAreLoggedAsThePagesSay)
{
    std::string startup = ExamplesReadText(m_Dir / "StartUp.xml");
    Replace(startup, R"(<Simulation Enabled="true")", R"(<Simulation Enabled="false")");
    WriteText(m_Dir / "StartUp.xml", startup);
    std::string const attempt = "***************** Connecting CAN bus... ******************";
    std::string const failed = "Could not connect to CAN module via SocketCAN! (1): ";
    std::vector<std::string> const causes{"Could not find CAN interface can0: No such device",
                                          "Could not create socket: Address family not supported by protocol"};
    // The pages' text with its line breaks as blanks: a quote may wrap.
    std::string pages = ExamplesReadText(ROOT / "docs/hardware.md") + ExamplesReadText(ROOT / "docs/troubleshooting.md");
    std::replace(pages.begin(), pages.end(), '\n', ' ');
    for (std::string const& cause : causes) {
        EXPECT_NE(pages.find(cause), std::string::npos) << cause;
    }

    // Its CRI port picked by the system: another controller on this machine
    // may hold the default one.
    ControllerProcess controller(m_Dir.path(), {"--port", "0"});
    // Five attempts about a second apart, then the first back-off of some
    // 2 s: a sixth attempt shows it goes on trying.
    ASSERT_TRUE(controller.WaitFor(attempt, std::chrono::seconds(120), 6)) << controller.Output();
    std::string const output = controller.Output();
    std::size_t const at = output.find(failed);
    ASSERT_NE(at, std::string::npos) << output;
    std::string const cause = output.substr(at + failed.size(), output.find('\n', at) - at - failed.size());
    EXPECT_TRUE(cause.starts_with(causes[0]) || cause.starts_with(causes[1])) << cause;
    EXPECT_EQ(controller.Count("Corvane: ready."), 0U) << "never ready without the bus";
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
}

// One program of docs/programs.md: its text as the page shows it, and the
// answer the page quotes for it ("Could not parse program <file>: ..."),
// empty for an example that must load.
struct PageProgram {
    std::string text;
    std::string refusal;
};

// The indented blocks of docs/programs.md that are programs (they begin
// with "<"), each with the refusal quoted in the block right after it.
std::vector<PageProgram> PagePrograms()
{
    std::vector<std::vector<std::string>> blocks;
    std::istringstream lines(ExamplesReadText(ROOT / "docs/programs.md"));
    bool inBlock = false;
    for (std::string line; std::getline(lines, line);) {
        bool const indented = line.starts_with("    ");
        if (indented && !inBlock) {
            blocks.emplace_back();
        }
        if (indented) {
            blocks.back().push_back(line.substr(4));
        }
        inBlock = indented;
    }
    std::vector<PageProgram> programs;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (!blocks[b].front().starts_with("<")) {
            continue;
        }
        PageProgram program;
        for (std::string const& line : blocks[b]) {
            program.text += line + "\n";
        }
        if (b + 1 < blocks.size() && blocks[b + 1].front().starts_with("Could not parse program ")) {
            program.refusal = blocks[b + 1].front();
        }
        programs.push_back(std::move(program));
    }
    return programs;
}

// Every program of docs/programs.md, loaded through a CRI client into the
// real controller as a user would: each example loads (one shown as
// elements alone is put into a Program element), and each mistake is
// refused with the very text the page quotes. The example app is installed
// for the App element.
TEST_F(DocsExamplesTest, ProgramsPageExamplesLoadAndMistakesAreAnsweredAsQuoted)
{
    std::vector<PageProgram> const programs = PagePrograms();
    ASSERT_GE(programs.size(), 20U);
    fs::path const app = m_Dir / "Data/Apps/measure";
    fs::create_directories(app);
    fs::copy(ROOT / "examples/apps/measure", app, fs::copy_options::recursive);
    std::string project = ExamplesReadText(Project());
    Replace(project, "<Apps/>", R"(<Apps><App Name="Measure" Enabled="true" Splitscreen="false"/></Apps>)");
    WriteText(Project(), project);

    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    auto client = CriTestClient::Connect(controller.CriPort());
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->AwaitGreeting());

    std::regex const quotedFile("Could not parse program ([A-Za-z]+\\.xml): .*");
    int id = 100;
    std::size_t refusals = 0;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        PageProgram const& program = programs[i];
        std::string file = "PageExample" + std::to_string(i) + ".xml";
        std::smatch quoted;
        if (std::regex_match(program.refusal, quoted, quotedFile)) {
            file = quoted[1];
            ++refusals;
        }
        bool const whole = program.text.starts_with("<?xml") || program.text.starts_with("<Program>");
        WriteText(m_Dir / "Data/Programs" / file,
                  whole ? program.text
                        : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Program>\n" + program.text + "</Program>\n");
        ++id;
        ASSERT_TRUE(client->Request(id, "CMD LoadProgram " + file));
        std::string const ack = "CMDACK " + std::to_string(id);
        std::string const error = "CMDERROR " + std::to_string(id) + " ";
        auto const answer = client->NextWhere(
            [&](CriTestClient::Frame const& frame) { return frame.text == ack || frame.text.starts_with(error); },
            std::chrono::seconds(40));
        ASSERT_TRUE(answer.has_value()) << program.text << controller.Output();
        if (program.refusal.empty()) {
            EXPECT_EQ(answer->text, ack) << program.text;
        } else {
            EXPECT_EQ(answer->text, error + program.refusal) << program.text;
        }
    }
    EXPECT_GE(refusals, 5U) << "the page quotes the common mistakes";
    client.reset();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
}

// What a user reads on a simulated start: no INFO line without text, no
// word of the inside where the reader wants what happened, and the program
// check's line shows the version the rest of the log shows.
TEST_F(DocsExamplesTest, SimulatedStartLogsNoEmptyLinesNorInternalWords)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
    std::string const output = controller.Output();
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::size_t const at = line.find("\tINFO:\t");
        if (at != std::string::npos) {
            EXPECT_NE(line.find_first_not_of(' ', at + 7), std::string::npos) << "empty: " << line;
        }
        for (char const* inside : {"Timing mode", "PGLinear", " of 1)", " points"}) {
            EXPECT_EQ(line.find(inside), std::string::npos) << line;
        }
    }
    EXPECT_NE(output.find("IPO: Program SamplePickPlace.xml read: 7 commands"), std::string::npos) << output;
    EXPECT_EQ(output.find("V980-14-xxx"), std::string::npos) << output;
    // The program check's lines as docs/programs.md quotes them.
    std::vector<std::string> const quoted = Commands("docs/programs.md", "");
    auto const first = std::find(quoted.begin(), quoted.end(), "IPO.LoadProgram: Consistency check:");
    ASSERT_NE(first, quoted.end());
    ASSERT_GE(quoted.end() - first, 4);
    for (auto line = first; line != first + 4; ++line) {
        EXPECT_NE(output.find("\tINFO:\t" + *line + "\n"), std::string::npos) << *line << "\n" << output;
    }
}

// "positionLog.csv": the header and number format docs/configuration.md
// gives.
TEST_F(DocsExamplesTest, PositionLogHasTheDocumentedFormat)
{
    std::string const page = ExamplesReadText(ROOT / "docs/configuration.md");
    std::regex const headerLine("\n    (time \\(s\\);[^\n]+)\n");
    std::smatch header;
    ASSERT_TRUE(std::regex_search(page, header, headerLine));

    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    controller.Send("poslog start");
    ASSERT_TRUE(controller.WaitForLines("positionLog.csv", 20)) << controller.Output();
    controller.Send("poslog stop");
    ASSERT_TRUE(controller.WaitFor("CSVLogger: Closing file")) << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();

    std::istringstream log(ExamplesReadText(m_Dir / "positionLog.csv"));
    std::string first;
    std::getline(log, first);
    EXPECT_EQ(first, header[1].str());
    std::string const number = "-?[0-9]+,[0-9]{6}";
    std::regex const row(number + "(;" + number + "){18}");
    int rows = 0;
    for (std::string line; std::getline(log, line); ++rows) {
        EXPECT_TRUE(std::regex_match(line, row)) << line;
    }
    EXPECT_GE(rows, 19);
}

} // namespace

} // namespace
