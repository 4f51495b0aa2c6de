/*
 * Builds a complete data directory in a temporary folder, runs the controller binary on it and
 * judges the result from outside, by the process output and a CRI connection. SetUp must finish
 * before the controller starts, as it installs the app, generates its gRPC modules, writes the
 * program and enables the app in the project. The texts below are tied together by name:
 * "Doubler", "Give", "Report", "given" and "status" have to agree between them and with the
 * expected output. The number travels from the app (21) through the program's addition and back to
 * the app, which prints 42.0.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "shell/ControllerProcess.h"
#include "cri/CriTestClient.h"
#include "support/TempDir.h"

// The app API of the real controller in simulation: a Python app, enabled by
// the project, serves the function calls of a robot program; a variable it
// sets is read by the program, and a UI change it makes reaches a CRI client.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The executable is the shell script SetUp writes beside this description. Both functions the
// program calls are declared here.
constexpr char const* DESCRIPTION = R"(<App name="Doubler"><executable path="app.sh"/>
  <function name="Give"/><function name="Report"/></App>)";

// The box starts as "idle", so the "gave" the app sends is a real change of its text.
constexpr char const* UI = R"(<ui><textbox name="status" value="idle"/></ui>)";

// Gives "given" 21 on Give; on Report reads it back, as the program doubled
// it, and prints it.
constexpr char const* APP = R"PY(
import queue
import sys
import grpc
import corvaneapp_pb2 as pb
import corvaneapp_pb2_grpc as rpc

stub = rpc.CorvaneAppStub(grpc.insecure_channel(sys.argv[1], options=[("grpc.enable_http_proxy", 0)]))
outbox = queue.Queue()
def actions():
    yield pb.AppAction(app_name="Doubler")
    while True:
        action = outbox.get()
        if action is None:
            return
        yield action

for event in stub.RecieveActions(actions()):
    if event.HasField("disconnect_request"):
        outbox.put(None)
        break
    if not event.function.name:
        continue
    done = pb.AppAction(done_functions=[event.function.call_id])
    if event.function.name == "Give":
        done.set_variables.add(name="given", number=21)
        done.ui_changes.add(element_name="status").state.textfield_state.current_text = "gave"
    else:
        read = stub.GetProgramVariables(pb.ProgramVariablesRequest(variable_names=["given"]))
        print("program read", [v.number for v in read])
    outbox.put(done)
)PY";

// The App elements wait for the app; the program adds the given value to
// itself in between.
constexpr char const* PROGRAM = R"(<?xml version="1.0" encoding="UTF-8"?>
<Program>
  <Header Software="Corvane" RobotType="SimArm6" RobotName="SimArm" GripperType="SimGripper.xml" VelocitySetting="0"/>
  <App Nr="1" App="Doubler" Name="Give"/>
  <MathOperator Nr="2" Function="add" FirstOperand="given" SecondOperand="given"/>
  <App Nr="3" App="Doubler" Name="Report"/>
</Program>
)";

// An existing file is replaced. The stream is a temporary, so the file is flushed and closed when
// the statement ends and the next step can read or run it.
void WriteFile(fs::path const& file, std::string const& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

class AppApiProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no controller is started
        // on a half-built directory.
        ASSERT_TRUE(fs::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        fs::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(), fs::copy_options::recursive);
        fs::path const app = m_Dir / "Data/Apps/doubler";
        WriteFile(app / "cvapp.xml", DESCRIPTION);
        WriteFile(app / "ui.xml", UI);
        WriteFile(app / "app.py", APP);
        // With -u the app's print is not held back in a buffer, which the wait for "program read"
        // relies on. "$@" hands on the server address that app.py takes as its first argument.
        WriteFile(app / "app.sh", "#!/bin/sh\nexec /usr/bin/python3 -u app.py \"$@\"\n");
        fs::permissions(app / "app.sh", fs::perms::owner_all);
        std::string const proto = CORVANE_SOURCE_DIR "/src/apps/proto";
        // The generated modules go beside app.py, where Python looks for its imports. The single
        // quotes keep paths with spaces in one piece.
        std::string const generate = "/usr/bin/protoc -I'" + proto + "' --python_out='" + app.string() +
            "' --grpc_out='" + app.string() + "' --plugin=protoc-gen-grpc=/usr/bin/grpc_python_plugin '" + proto +
            "/corvaneapp.proto'";
        ASSERT_EQ(std::system(generate.c_str()), 0);
        WriteFile(m_Dir / "Data/Programs/SamplePickPlace.xml", PROGRAM);
        fs::path const project = m_Dir / "Data/Projects/EmbeddedCtrl.prj";
        std::ifstream in(project);
        // The whole project is read before WriteFile truncates the same file. The extra
        // parentheses keep this from being parsed as a function declaration.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t const at = text.find("<Apps/>");
        ASSERT_NE(at, std::string::npos);
        // 7 is the length of "<Apps/>", so exactly the empty element is replaced.
        text.replace(at, 7, R"(<Apps><App Name="Doubler" Enabled="true" Splitscreen="false"/></Apps>)");
        WriteFile(project, text);
    }

    TempDir m_Dir;
};

namespace {

TEST_F(AppApiProcessTest, PythonAppServesTheProgramAndTheCriClients)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    std::smatch match;
    // Kept in a variable because the match refers into this string. It is taken after the ready
    // line and not refreshed, so both port lines must have been printed by then.
    std::string const output = controller.Output();
    ASSERT_TRUE(std::regex_search(output, match, std::regex("gRPC-Server listening on 0\\.0\\.0\\.0:\\d+")))
        << output;
    ASSERT_TRUE(controller.WaitFor("AppManager: App 'Doubler' connected to actions api")) << controller.Output();
    // Overwrites the gRPC match, which only had to exist; match[1] is now the CRI port.
    ASSERT_TRUE(std::regex_search(output, match, std::regex("CRIServerManager: port (\\d+)")));
    // Connected before the program starts, so the client is already there when Give changes the
    // UI.
    auto client = CriTestClient::Connect(std::stoi(match[1]));
    ASSERT_TRUE(client);

    // 21 + 21, printed by Python as a float.
    EXPECT_TRUE(controller.StartProgram("program read [42.0]")) << controller.Output();
    auto const update = client->NextStartingWith("APP Doubler UIUpdate", 10s);
    ASSERT_TRUE(update) << controller.Output();
    EXPECT_EQ(update->text, "APP Doubler UIUpdate status text \"gave\"");

    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
}

} // namespace
} // namespace Corvane::Test

} // namespace
