/*
 * Checks the app API's schema and type conversions over a real gRPC connection with a client in
 * another language. The test generates the Python modules, writes the client script beside them,
 * starts an in-process server on a free port and runs the script against it. The script prints one
 * line per observation, and these lines are compared in order with the expected ones. The service
 * also records the variable requests that reach it, which are checked once the server is shut
 * down.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/Utils.h"
#include "corvaneapp.grpc.pb.h"
#include "foundation/StringUtils.h"
#include "foundation/subprocess.h"
#include "support/TempDir.h"

using namespace Corvane;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// A client written in another language: Python modules generated from the
// same schema with Debian's protoc and gRPC Python plug-in, run by the system
// interpreter. Each line it prints is one observation for the C++ side.
constexpr char const* CLIENT = R"PY(
import sys
import grpc
import corvaneapp_pb2 as pb
import corvaneapp_pb2_grpc as rpc

channel = grpc.insecure_channel(sys.argv[1], options=[("grpc.enable_http_proxy", 0)])
stub = rpc.CorvaneAppStub(channel)
T = 20

state = stub.GetRobotState(pb.RobotStateRequest(app_name="known"), timeout=T)
print("state", len(state.joints), len(state.DIns), len(state.DOuts), state.joints[2].state,
      state.joints[8].state, state.joints[0].name, state.joints[1].position.position,
      state.joints[1].position.target_position, state.DIns[0].state, state.DIns[63].name,
      state.DOuts[5].state, state.DOuts[5].target_state, len(state.tcp.data), state.tcp.data[3])

try:
    stub.GetRobotState(pb.RobotStateRequest(app_name="stranger"), timeout=T)
    print("stranger served")
except grpc.RpcError as e:
    print("stranger", e.code().name)

tcp = stub.GetTCP(pb.GetTCPRequest(app_name="known"), timeout=T)
print("tcp", len(tcp.data), tcp.data[3], tcp.data[7], tcp.data[15])

print("stream", " ".join("%g" % s.joints[0].position.position
                         for s in stub.GetRobotStateStream(pb.RobotStateRequest(app_name="known"), timeout=T)))

request = pb.SetProgramVariablesRequest(app_name="known")
request.variables.add(name="speed", number=12.5)
position = request.variables.add(name="place").position
position.cartesian.data.extend([float(i) for i in range(16)])
position.external_joints.extend([1.0, 2.0, 3.0])
reply = stub.SetProgramVariables(request, timeout=T)
print("set", reply.ByteSize())

def actions():
    first = pb.AppAction(app_name="known", done_functions=[3, 5])
    change = first.ui_changes.add(element_name="box")
    change.is_visible = False
    yield first
    second = pb.AppAction(request_ui_state=["gauge"])
    second.ui_changes.add(element_name="speed").state.numberfield_state.current_number = 0.25
    yield second

for event in stub.RecieveActions(actions(), timeout=T):
    parts = ["event", event.function.name, str(event.function.call_id),
             str(event.HasField("disconnect_request"))]
    for update in event.ui_updates:
        parts.append(update.element_name + ":" + str(update.HasField("is_visible")) + ":" +
                     str(update.is_visible) + ":" + (update.state.WhichOneof("state") or "none"))
    if event.HasField("disconnect_request"):
        parts.append(event.disconnect_request.reason)
    print(" ".join(parts))

def call_status(call, payload):
    try:
        call(payload, timeout=T)
        return "OK"
    except grpc.RpcError as e:
        return e.code().name

raw = lambda method: channel.unary_unary("/corvaneapp.CorvaneApp/" + method,
                                         request_serializer=None, response_deserializer=None)
misspelt = channel.stream_stream("/corvaneapp.CorvaneApp/ReceiveActions",
                                 request_serializer=None, response_deserializer=None)
try:
    list(misspelt(iter([pb.AppAction(app_name="known").SerializeToString()]), timeout=T))
    print("misspelt OK")
except grpc.RpcError as e:
    print("misspelt", e.code().name)

try:
    list(stub.GetProgramVariables(pb.ProgramVariablesRequest(variable_names=["x"]), timeout=T))
    print("variables OK")
except grpc.RpcError as e:
    print("variables", e.code().name)

good = pb.SetProgramVariablesRequest(app_name="bad").SerializeToString()
print("invalid-utf8", call_status(raw("SetProgramVariables"), good.replace(b"bad", b"b\xffd")))
print("truncated", call_status(raw("SetProgramVariables"), request.SerializeToString()[:-3]))
)PY";

// The server side as the controller runs it: the generated service base with
// a few methods, the rest left to the base (UNIMPLEMENTED).
class TestService final : public corvaneapp::CorvaneApp::Service {
public:
    // The values are picked to be told apart in the client's "state" line: the translation in x
    // shows up as 100.5, joint 1 has a set point different from its position, and one input and
    // one output are on. The client reads joints 2 and 8 for the two error codes and expects the
    // states 24 and 0.
    TestService()
    {
        m_State.tcp.SetTranslation(100.5f, -20.0f, 300.0f);
        m_State.errorCodes[2] = 0x0050;
        m_State.errorCodes[8] = 0x0200;
        m_State.jointPositions[1] = 12.5f;
        m_State.jointSetPoints[1] = 13.0f;
        m_State.digitalInputs[0] = true;
        m_State.digitalOutputs[5] = true;
    }

    grpc::Status GetRobotState(grpc::ServerContext*, corvaneapp::RobotStateRequest const* request,
                               corvaneapp::RobotState* response) override
    {
        // An unknown name ends the call with CANCELLED, which the client sees as an exception and
        // prints as "stranger CANCELLED".
        if (request->app_name() != "known") {
            return grpc::Status::CANCELLED;
        }
        Utils::convert_to_grpc_type(m_State, *response);
        return grpc::Status::OK;
    }

    // Serves the pose without looking at the app name. The client reads the translation at the
    // indices 3 and 7, so the matrix travels row by row: row 1, column 3 is 1 * 4 + 3 = 7.
    grpc::Status GetTCP(grpc::ServerContext*, corvaneapp::GetTCPRequest const*, corvaneapp::Matrix44* response) override
    {
        Utils::convert_to_grpc_type(m_State.tcp, *response);
        return grpc::Status::OK;
    }

    grpc::Status GetRobotStateStream(grpc::ServerContext*, corvaneapp::RobotStateRequest const*,
                                     grpc::ServerWriter<corvaneapp::RobotState>* writer) override
    {
        // Three messages with the positions 0.5, 1.5 and 2.5, each from a fresh state. Returning
        // the status closes the stream, which is what ends the client's loop.
        for (int i = 0; i < 3; ++i) {
            DataTypes::RobotState state;
            state.jointPositions[0] = static_cast<float>(i) + 0.5f;
            corvaneapp::RobotState message;
            Utils::convert_to_grpc_type(state, message);
            writer->Write(message);
        }
        return grpc::Status::OK;
    }

    grpc::Status SetProgramVariables(grpc::ServerContext*, corvaneapp::SetProgramVariablesRequest const* request,
                                     corvaneapp::SetProgramVariablesResponse*) override
    {
        // Handlers run on threads of the gRPC library while the test reads the list from its own.
        std::lock_guard lock(m_Mutex);
        // Copied, because the request belongs to the call and is gone after it. A message that
        // cannot be parsed fails before this method is entered and so leaves no entry.
        m_Received.push_back(*request);
        return grpc::Status::OK;
    }

    // Answers each action with one event: a function call numbered by the
    // sum of the reported ids, the UI changes echoed; a last event asks the
    // app to disconnect.
    grpc::Status RecieveActions(grpc::ServerContext*,
                                grpc::ServerReaderWriter<corvaneapp::Event, corvaneapp::AppAction>* stream) override
    {
        corvaneapp::AppAction action;
        // Kept outside the loop because an app gives its name in the first action only: the
        // client's second action has none and is still answered with "known-call".
        std::string app;
        // Read() returns false once the client has sent its last action; the stream can still be
        // written to after that.
        while (stream->Read(&action)) {
            if (app.empty()) {
                app = action.app_name();
            }
            corvaneapp::Event event;
            event.mutable_function()->set_name(app + "-call");
            // For the reported ids 3 and 5 the call id becomes 8; an action that reports none gets
            // 0.
            long sum = 0;
            for (long id : action.done_functions()) {
                sum += id;
            }
            event.mutable_function()->set_call_id(sum);
            // The change comes back whole, including which fields are set. The client set
            // is_visible to False for "box" and sees it as present and false, while for "speed" it
            // was never set and HasField says False.
            for (auto const& change : action.ui_changes()) {
                *event.add_ui_updates() = change;
            }
            for (auto const& name : action.request_ui_state()) {
                // A requested element is answered by its name alone, so the client prints "none"
                // for its state.
                event.add_ui_updates()->set_element_name(name);
            }
            stream->Write(event);
        }
        // This event carries no function, so the client reads an empty name and the id 0. The
        // empty name is why the expected line has two spaces after "event".
        corvaneapp::Event last;
        last.mutable_disconnect_request()->set_reason("app disabled");
        stream->Write(last);
        return grpc::Status::OK;
    }

    std::vector<corvaneapp::SetProgramVariablesRequest> Received()
    {
        // Returns a copy made under the lock, so the caller can go through it without holding the
        // mutex.
        std::lock_guard lock(m_Mutex);
        return m_Received;
    }

private:
    // Written by the constructor only, before the server starts, and just read by the handlers; it
    // therefore needs no lock.
    DataTypes::RobotState m_State;
    // Guards m_Received.
    std::mutex m_Mutex;
    std::vector<corvaneapp::SetProgramVariablesRequest> m_Received;
};

// Splits at each newline and keeps empty lines. Text after the last newline is dropped, so "a\nb"
// gives only "a"; Python's print ends each line with one, so nothing of the client's output is
// lost.
std::vector<std::string> GrpcLines(std::string const& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

subprocess::CompletedProcess GrpcRunIn(std::vector<std::string> command, std::filesystem::path const& directory)
{
    subprocess::RunOptions options;
    options.cout = subprocess::PipeOption::pipe;
    // Captured so that a failing assertion can show what the tool or the interpreter had to say.
    options.cerr = subprocess::PipeOption::pipe;
    options.cin = std::string(); // an empty input, not a closed descriptor that a pipe could take over
    options.cwd = directory.string();
    // In seconds, well above the 20 that the script allows for a single call, so a call that hangs
    // is normally reported by the client itself.
    options.timeout = 120.0;
    return subprocess::run(std::move(command), options);
}

TEST(CorvaneAppGrpcTest, PythonClientTalksToTheServerOverTheWire)
{
    Corvane::Test::TempDir directory;
    std::string const protoDir = std::string(CORVANE_SOURCE_DIR) + "/src/apps/proto";
    // The include path is the schema's own directory, so the output is placed directly in the
    // temporary directory as corvaneapp_pb2 and corvaneapp_pb2_grpc, the names the script imports.
    // Python looks for modules beside the script it runs and finds them there.
    auto const generated =
        GrpcRunIn({"/usr/bin/protoc", "-I" + protoDir, "--python_out=" + directory.path().string(),
                   "--grpc_out=" + directory.path().string(), "--plugin=protoc-gen-grpc=/usr/bin/grpc_python_plugin",
                   protoDir + "/corvaneapp.proto"},
                  directory.path());
    ASSERT_EQ(generated.returncode, 0) << generated.cerr;
    {
        // The block ends the stream's life, which flushes and closes the file before the
        // interpreter reads it.
        std::ofstream script(directory / "client.py");
        script << CLIENT;
    }

    // Declared before the server and so destroyed after it: RegisterService() keeps only the
    // pointer, and the service has to outlive the server.
    TestService service;
    int port = 0;
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose a free one, so parallel test runs do not collide. The number
    // is stored in port when BuildAndStart() binds it.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    ASSERT_TRUE(server);
    ASSERT_GT(port, 0);

    // Blocks until the script has ended; meanwhile the server answers on its own threads.
    auto const client =
        GrpcRunIn({"/usr/bin/python3", (directory / "client.py").string(), "127.0.0.1:" + std::to_string(port)},
                  directory.path());
    // Comes before the assertions, so the server is stopped even when the client failed. Calls
    // still open after five seconds are cancelled instead of holding up the test.
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
    // The script catches the RPC errors it expects; any other exception ends it with a non-zero
    // code, and its traceback is printed here.
    ASSERT_EQ(client.returncode, 0) << client.cout << client.cerr;

    // The names count from one, so DIns[63] is "DIn64". "misspelt" calls ReceiveActions, while the
    // schema spells it RecieveActions, and GetProgramVariables is left to the base class: both
    // give UNIMPLEMENTED. The byte 0xff never occurs in UTF-8, and it replaces one letter so that
    // the length prefix still fits; the other bad request lacks its last three bytes. Both fail to
    // parse and come back as INTERNAL.
    EXPECT_THAT(GrpcLines(client.cout),
                ElementsAre("state 9 64 64 24 0 Joint1 12.5 13.0 1 DIn64 1 1 16 100.5", "stranger CANCELLED",
                            "tcp 16 100.5 -20.0 1.0", "stream 0.5 1.5 2.5", "set 0",
                            "event known-call 8 False box:True:False:none",
                            "event known-call 0 False speed:False:False:numberfield_state gauge:False:False:none",
                            "event  0 True app disabled", "misspelt UNIMPLEMENTED", "variables UNIMPLEMENTED",
                            "invalid-utf8 INTERNAL", "truncated INTERNAL"));

    // Only the well-formed request reached the service, with its values.
    auto const received = service.Received();
    ASSERT_EQ(received.size(), 1U);
    auto const& variables = received[0].variables();
    ASSERT_EQ(variables.size(), 2);
    EXPECT_EQ(variables[0].name(), "speed");
    EXPECT_EQ(variables[0].number(), 12.5);
    // Position and number share a oneof, so the case is checked before the position is read.
    ASSERT_EQ(variables[1].value_case(), corvaneapp::ProgramVariable::kPosition);
    auto const& position = variables[1].position();
    ASSERT_EQ(position.value_case(), corvaneapp::ProgramVariable_ProgramVariablePosition::kCartesian);
    DataTypes::Matrix44 pose;
    Utils::convert_from_grpc_type(position.cartesian(), pose);
    // The client filled the matrix with 0 to 15, so each element equals its index: row 0, column 3
    // holds 3, and row 3, column 3 holds 3 * 4 + 3 = 15. A transposed conversion would give 12 for
    // the first.
    EXPECT_EQ(pose(0, 3), 3.0f);
    EXPECT_EQ(pose(3, 3), 15.0f);
    EXPECT_THAT(position.external_joints(), ElementsAre(1.0, 2.0, 3.0));
}

} // namespace
