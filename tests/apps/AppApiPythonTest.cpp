/*
 * Runs a Python gRPC client as a child process against the fixture's server and compares what it
 * prints, line by line, with the expected observations. The schema's Python modules and the script
 * go into one temporary directory, where the interpreter finds them together. While the test's own
 * thread waits for the child, one thread plays the control cycle and another stops the app once
 * its answer has arrived. Both threads are joined before the results are checked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/AppApiFixture.h"
#include "foundation/subprocess.h"
#include "support/WaitUntil.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::ElementsAre;

namespace {

// An app as apps are written: Python modules generated from the same schema
// with Debian's protoc and gRPC Python plug-in, run by the system
// interpreter. Each line it prints is one observation.
constexpr char const* APP = R"PY(
import queue
import sys
import grpc
import corvaneapp_pb2 as pb
import corvaneapp_pb2_grpc as rpc

channel = grpc.insecure_channel(sys.argv[1], options=[("grpc.enable_http_proxy", 0)])
stub = rpc.CorvaneAppStub(channel)
T = 30

state = stub.GetRobotState(pb.RobotStateRequest(app_name="Welder"), timeout=T)
print("state", len(state.joints), len(state.DIns), len(state.DOuts))

values = []
for s in stub.GetRobotStateStream(pb.RobotStateRequest(app_name="Welder"), timeout=T):
    values.append(s.joints[0].position.position)
    if len(values) == 20:
        break
print("stream increasing", all(b > a for a, b in zip(values, values[1:])))

try:
    stub.GetTCP(pb.GetTCPRequest(app_name="welder"), timeout=T)
except grpc.RpcError as e:
    print("tcp welder", e.code().name)

request = pb.SetProgramVariablesRequest(app_name="Welder")
request.variables.add(name="speed", number=12.5)
stub.SetProgramVariables(request, timeout=T)
read = list(stub.GetProgramVariables(pb.ProgramVariablesRequest(variable_names=["a", "nosuch"]), timeout=T))
print("read", [(v.name, v.number) for v in read])

outbox = queue.Queue()
def actions():
    yield pb.AppAction(app_name="Welder")
    while True:
        action = outbox.get()
        if action is None:
            return
        yield action

calls = stub.RecieveActions(actions(), timeout=T)
try:
    for event in calls:
        if event.HasField("function") and event.function.name:
            print("call", event.function.name, event.function.call_id)
            done = pb.AppAction(done_functions=[event.function.call_id])
            done.set_variables.add(name="result", number=event.function.call_id + 0.5)
            outbox.put(done)
        if event.HasField("disconnect_request"):
            print("disconnect", event.disconnect_request.reason)
            outbox.put(None)
    print("actions ended OK")
except grpc.RpcError as e:
    print("actions", e.code().name)
finally:
    # However the call ended, the generator that feeds it returns: the
    # library's thread waiting on it would otherwise keep the app from exiting.
    outbox.put(None)
)PY";

// Serves both the protoc run and the app itself, so the time limit below applies to each of them
// separately.
subprocess::CompletedProcess RunIn(std::vector<std::string> command, std::filesystem::path const& directory)
{
    subprocess::RunOptions options;
    options.cout = subprocess::PipeOption::pipe;
    options.cerr = subprocess::PipeOption::pipe;
    options.cin = std::string();
    options.cwd = directory.string();
    options.timeout = 120.0;
    return subprocess::run(std::move(command), options);
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, so each print of the script
// matches one expected element.
std::vector<std::string> Lines(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class AppApiPythonTest : public AppApiFixture {};

namespace {

// The Python app reads the state and its stream, writes and reads variables,
// answers a call a robot program started before it connected (with a
// variable the program then finds), and leaves when the app is stopped.
TEST_F(AppApiPythonTest, PythonAppUsesEveryCall)
{
    TempDir directory;
    std::string const protoDir = std::string(CORVANE_SOURCE_DIR) + "/src/apps/proto";
    // --python_out yields corvaneapp_pb2 and --grpc_out, through the named plug-in,
    // corvaneapp_pb2_grpc; the script imports both.
    auto const generated =
        RunIn({"/usr/bin/protoc", "-I" + protoDir, "--python_out=" + directory.path().string(),
               "--grpc_out=" + directory.path().string(), "--plugin=protoc-gen-grpc=/usr/bin/grpc_python_plugin",
               protoDir + "/corvaneapp.proto"},
              directory.path());
    ASSERT_EQ(generated.returncode, 0) << generated.cerr;
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before Python starts.
    std::ofstream(directory / "app.py") << APP;

    // The control cycle: publishes a state every 2 ms and applies the
    // variables; the call's end is seen there too.
    std::atomic<bool> running{true};
    // -1 while the call is open, then 1 or 0 for how it ended.
    std::atomic<int> finished{-1};
    // 0.0 means no answer yet; the script sends the call's id plus a half, which cannot be 0 for a
    // whole id.
    std::atomic<double> result{0.0};
    auto call = std::make_shared<corvaneapp::AppFunction>(Declare("Weld"));
    long const id = m_Welder->StartAppFunction(call, [&](bool ok) { finished = ok ? 1 : 0; });
    std::thread cycle([&] {
        DataTypes::RobotState state;
        while (running) {
            // Each state is one higher than the last, which lets the script check that its 20
            // streamed values strictly increase.
            state.jointPositions[0] += 1.0f;
            m_Publisher.Publish(state);
            m_Apps->UpdateProgramMemory(m_Memory);
            // Both conditions are tried again every cycle, so it does not matter whether the
            // call's end or the variable is seen first.
            if (finished == 1 && m_Memory.HasVariable("result")) {
                result = m_Memory.GetVariable("result").value;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // If no result comes, the app is not stopped here and its action call runs into its own 30 s
    // deadline, so the expected last lines are missing.
    std::thread stopper([&] {
        if (WaitUntil([&] { return result.load() != 0.0; }, std::chrono::seconds(60))) {
            m_Welder->Stop();
        }
    });
    // An app that does not end in time fails the test, after the threads
    // above have ended.
    subprocess::CompletedProcess app;
    std::string failure;
    // An exception must not leave the test here: destroying a thread that is still joinable
    // terminates the whole process.
    try {
        app = RunIn({"/usr/bin/python3", (directory / "app.py").string(),
                     "127.0.0.1:" + std::to_string(m_Apps->GrpcPort())},
                    directory.path());
    } catch (std::exception const& e) {
        failure = e.what();
    }
    // The stopper goes first because it waits for a result that only the cycle thread can store;
    // ending the cycle earlier could leave it waiting its full 60 s.
    stopper.join();
    running = false;
    cycle.join();
    ASSERT_EQ(failure, "") << "the app did not end";
    ASSERT_EQ(app.returncode, 0) << app.cout << app.cerr;
    // The unknown variable is left out of the read, and the lower-case app name is refused.
    // Stopping the app sends the disconnect request and then ends the call as CANCELLED, which the
    // script catches, so it still exits with 0.
    EXPECT_THAT(Lines(app.cout),
                ElementsAre("state 9 64 64", "stream increasing True", "tcp welder CANCELLED", "read [('a', 7.5)]",
                            "call Weld " + std::to_string(id), "disconnect app disabled", "actions CANCELLED"));
    EXPECT_EQ(finished.load(), 1);
    // With an id of 3 the script answers 3.5, which a double holds exactly.
    EXPECT_EQ(result.load(), static_cast<double>(id) + 0.5);
    // Reading the memory here is free of races because the cycle thread, which applied this value,
    // has been joined.
    EXPECT_DOUBLE_EQ(m_Memory.GetVariable("speed").value, 12.5);
}

} // namespace

} // namespace
