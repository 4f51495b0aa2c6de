// App API requests: the input is one call of the app API with its request
// messages, carried out by the app manager's service handlers against the
// simulated six-axis arm of the sample working directory, whose control
// cycle then runs once (it applies the program variables apps set).
//
// Input: one byte picking the call (bits 0-2, modulo 6) and whose name the
// first request carries (bits 4-5: as encoded, "Welder" the started app,
// "Painter" the installed but disabled one, "welder" in the wrong case), then
// the request in protobuf wire format. The action stream takes up to four
// actions, separated by "====". Bytes that do not parse leave the message as
// far as it was filled, and the call is made all the same. Text that is no
// UTF-8 is sent as it is; the server cannot parse such a message: gRPC
// refuses the call, and the action stream ends at the first such action.
//
// The unary calls run on this thread with a server context of their own; the
// streaming calls go through gRPC's in-process channel (no socket).
//
// Checked: nothing next to the data tree and nothing in it changes; the arm
// does not move and no program starts; the calls that check the app end
// CANCELLED for every name but the started app's, and OK for it; a refused
// call leaves the app's UI, its calls in flight and the program memory as
// they were; the action stream finishes only the calls it names; the
// replies hold what the protocol promises (sixteen pose values, every joint
// and I/O, variables named as requested, events that carry something).

#include <sys/stat.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "apps/AppManager.h"
#include "corvaneapp.grpc.pb.h"
#include "foundation/RobotState.h"
#include "foundation/Timer.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/UserFrameStore.h"
#include "support/RobotMasterProbe.h"

using Corvane::Test::RobotMasterProbe;

using namespace Corvane;
namespace fs = std::filesystem;

namespace {

enum class Call : std::uint8_t {
    GetTCP,
    GetRobotState,
    GetRobotStateStream,
    GetProgramVariables,
    SetProgramVariables,
    RecieveActions,
};
constexpr int CALLS = 6;

constexpr char const* STARTED_APP = "Welder";
constexpr char const* DISABLED_APP = "Painter";
constexpr std::array<char const*, 4> NAME_CHOICES{nullptr, STARTED_APP, DISABLED_APP, "welder"};
constexpr std::size_t MAX_ACTIONS = 4;
constexpr std::string_view ACTION_SEPARATOR = "====";
constexpr int POSE_VALUES = 16;
constexpr int CALLS_IN_FLIGHT = 2;
constexpr std::chrono::seconds CALL_LIMIT{5};

constexpr char const* WELDER_DESCRIPTION = R"(<App name="Welder">
  <function name="Weld" label="Weld seam">
    <parameter type="double" name="speed"/>
    <parameter type="string" name="seam"/>
  </function>
</App>)";
constexpr char const* PAINTER_DESCRIPTION = R"(<App name="Painter"><function name="Paint"/></App>)";
constexpr char const* WELDER_UI = R"(<ui>
  <textbox name="note" value="hello"/>
  <text name="caption" label="Caption"/>
  <numberbox name="speed" value="2"/>
  <button name="go"/>
  <checkbox name="ready" value="true"/>
  <toggle name="lamp"/>
  <combobox name="seam" value="b"><item>a</item><item>b</item></combobox>
  <dropdown name="mode" value="one"><item>one</item></dropdown>
  <image name="camera" width="64" height="48" value="/9j/4A=="/>
  <label name="title" visible="true"/>
  <group><textbox name="twin" value="first"/></group>
  <textbox name="twin" value="second"/>
</ui>)";

[[noreturn]] void Fail(char const* what, std::string const& detail = {})
{
    std::fprintf(stderr, "AppApiRequestsFuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

void Check(bool condition, char const* what, std::string const& detail = {})
{
    if (!condition) {
        Fail(what, detail);
    }
}

class StillTimer : public Timer {
public:
    explicit StillTimer(std::function<void()> callback) : Timer(std::move(callback)) {}
    void Start() override {}
    void Stop() override {}
};

// The source tree's sample working directory.
fs::path SampleDirectory() { return fs::path(CORVANE_SOURCE_DIR) / "examples" / "sim"; }

// What the robot shows of motion: the published set-points and positions,
// and whether a program runs or the arm moves.
struct ArmMotion {
    std::array<float, DataTypes::RobotState::JOINT_COUNT> setPoints{};
    std::array<float, DataTypes::RobotState::JOINT_COUNT> positions{};
    bool programRunning = false;
    bool moving = false;

    bool operator==(ArmMotion const&) const = default;
};

// Name, kind and value of every program variable (positions by their
// joints and pose).
std::map<std::string, std::string> Variables(RobotOperations const& robot)
{
    std::map<std::string, std::string> result;
    for (Programs::MemoryPosition const& variable : robot.CopyVariables()) {
        std::string const& name = variable.name;
        std::string text = std::to_string(variable.kind) + ":" + std::to_string(variable.value);
        for (float const joint : variable.state.jointSetPoints) {
            text.append(",").append(std::to_string(joint));
        }
        for (int i = 0; i < POSE_VALUES; ++i) {
            text.append(",").append(std::to_string(variable.state.tcp.Data()[i]));
        }
        result[name] = text;
    }
    return result;
}

std::map<std::string, int> Kinds(RobotOperations const& robot)
{
    std::map<std::string, int> result;
    for (Programs::MemoryPosition const& variable : robot.CopyVariables()) {
        result[variable.name] = variable.kind;
    }
    return result;
}

bool SamePose(corvaneapp::Matrix44 const& message, DataTypes::Matrix44 const& pose)
{
    if (message.data_size() != POSE_VALUES) {
        return false;
    }
    for (int i = 0; i < POSE_VALUES; ++i) {
        double const expected = pose.Data()[i];
        if (!(message.data(i) == expected || (std::isnan(message.data(i)) && std::isnan(expected)))) {
            return false;
        }
    }
    return true;
}

// The app's UI as the controller keeps it: the document and every saved
// element state.
std::string UiState(Apps::App const& app)
{
    std::string text = app.GetXmlUIDefinition();
    app.ForEachSavedUIElement([&text](std::string const& name, Apps::UIElement const& element) {
        text += "\n" + name + ":" + element.state.SerializeAsString() + ":" + element.lastUpdate.SerializeAsString();
    });
    return text;
}

// The app manager with a wait for its robot-state streams. A client that
// cancels such a stream sees its end at once, while the server is done with
// it a little later; each input waits for that, so no stream runs on into
// the next input or the leak check that may follow it.
class StreamCountingAppManager final : public Apps::AppManager {
public:
    using Apps::AppManager::AppManager;

    // Whether every stream is done with within the timeout.
    bool WaitForStreamsToEnd(std::chrono::seconds timeout)
    {
        auto const end = std::chrono::steady_clock::now() + timeout;
        while (RunningStateStreams() != 0) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

struct Fixture {
    Fixture() : base(Fuzz::WorkDirectory::Path()), tree(base / "tree"), data(tree / "Data"), outside(base / "outside")
    {
        fs::create_directories(tree);
        fs::copy(SampleDirectory(), tree, fs::copy_options::recursive);
        Fuzz::WriteFile(outside / "secret", "kept");
        Fuzz::WriteFile(data / "Apps/welder/cvapp.xml", WELDER_DESCRIPTION);
        Fuzz::WriteFile(data / "Apps/welder/ui.xml", WELDER_UI);
        Fuzz::WriteFile(data / "Apps/painter/cvapp.xml", PAINTER_DESCRIPTION);
        if (::chdir(tree.c_str()) != 0) {
            Fail("cannot enter", tree.string());
        }

        apps = std::make_unique<StreamCountingAppManager>(data / "Apps");
        RobotMasterServices services;
        services.rootPath = tree;
        services.userFrames = std::make_shared<UserFrameStore>();
        services.userFrames->Open(data);
        services.createTimer = [](std::function<void()> callback) {
            return std::make_shared<StillTimer>(std::move(callback));
        };
        services.updateProgramMemory = [this](Programs::ProgramMemory& memory) { apps->UpdateProgramMemory(memory); };
        robot = std::make_shared<RobotMaster>(true, services);
        robot->Init("SimArm", "SimArm6", "SimArm6/SimArm6.xml");
        robot->FinishInit();
        robot->Submit(Commands::ConnectBus{});
        for (int i = 0; i < 20; ++i) {
            robot->tick();
        }

        auto const robotPointer = robot;
        channel = apps->StartInProcessServer(
            [robotPointer](DataTypes::RobotState& state) { robotPointer->UpdateRobotState(state); },
            [robotPointer] { return robotPointer->PublishedStateCount(); },
            [robotPointer](std::string_view const& name) {
                std::optional<Programs::MemoryPosition> found = robotPointer->ReadVariable(name);
                if (!found) {
                    throw Programs::ProgramMemory::VariableNotDefined(name);
                }
                return std::move(*found);
            });
        Check(channel != nullptr, "the in-process server did not start");
        stub = corvaneapp::CorvaneApp::NewStub(channel);
        Check(apps->LoadApp(data / "Apps/painter") != nullptr, "cannot load", DISABLED_APP);
    }

    ~Fixture()
    {
        stub.reset();
        channel.reset();
        apps.reset();
        robot.reset();
    }

    // A fresh started app with its calls in flight, and the program memory
    // without the variables of earlier inputs.
    void Reset()
    {
        if (welder) {
            welder->Stop();
            apps->UnloadApp(STARTED_APP);
        }
        calls.clear();
        ids.clear();
        {
            std::lock_guard lock(finishedMutex);
            finished.clear();
        }
        welder = apps->LoadApp(data / "Apps/welder");
        Check(welder != nullptr, "cannot load", STARTED_APP);
        welder->Start();
        corvaneapp::AppFunction const* const declaration = welder->FindFunction("Weld");
        Check(declaration != nullptr, "no declaration of Weld");
        for (int i = 0; i < CALLS_IN_FLIGHT; ++i) {
            auto call = std::make_shared<corvaneapp::AppFunction const>(*declaration);
            calls.push_back(call);
            long const id = welder->StartAppFunction(call, [this, i](bool done) {
                if (done) {
                    std::lock_guard lock(finishedMutex);
                    finished.insert(i);
                }
            });
            ids.push_back(id);
        }
        // The variables of this input go; the system variables stay, and a
        // cycle stores the arm's position in "#position" again (an app may
        // have written it).
        while (!apps->UpdateProgramMemory(RobotMasterProbe(*robot).ProgramMemory())) {}
        RobotMasterProbe(*robot).ProgramMemory().Clear();
        robot->tick();
    }

    ArmMotion CurrentMotion() const
    {
        ArmMotion motion;
        DataTypes::RobotState state;
        robot->UpdateRobotState(state);
        std::copy_n(state.jointSetPoints, motion.setPoints.size(), motion.setPoints.begin());
        std::copy_n(state.jointPositions, motion.positions.size(), motion.positions.begin());
        motion.programRunning = robot->Status().main.runState == Programs::IPO::RUNNING;
        motion.moving = robot->Status().moving;
        return motion;
    }

    std::unique_ptr<grpc::ClientContext> Context() const
    {
        auto context = std::make_unique<grpc::ClientContext>();
        context->set_deadline(std::chrono::system_clock::now() + CALL_LIMIT);
        return context;
    }

    fs::path base;
    fs::path tree;
    fs::path data;
    fs::path outside;
    std::unique_ptr<StreamCountingAppManager> apps;
    std::shared_ptr<RobotMaster> robot;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<corvaneapp::CorvaneApp::Stub> stub;
    std::shared_ptr<Apps::App> welder;
    std::vector<std::shared_ptr<corvaneapp::AppFunction const>> calls;
    std::vector<long> ids;
    std::mutex finishedMutex; // the app reports calls done on a gRPC thread
    std::set<int> finished;   // indices into calls reported done
};

// The name the first request carries.
template <typename Message> void ChooseName(Message& message, std::uint8_t selector)
{
    if (char const* const name = NAME_CHOICES[(selector >> 4U) & 3U]) {
        message.set_app_name(name);
    }
}

// Whether the server can read the message the client sends: a string field
// with bytes that are no UTF-8 is sent all the same, but the server cannot
// parse it.
template <typename Message> bool Readable(Message const& message)
{
    Message copy;
    return copy.ParseFromString(message.SerializeAsString());
}

template <typename Message> Message Parse(std::string_view bytes)
{
    Message message;
    message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    return message;
}

void CheckRobotState(corvaneapp::RobotState const& reply, DataTypes::RobotState const& published)
{
    Check(SamePose(reply.tcp(), published.tcp), "a robot state without the published pose");
    Check(reply.joints_size() == DataTypes::RobotState::JOINT_COUNT, "a robot state without every joint");
    Check(reply.dins_size() == DataTypes::RobotState::DIGITAL_IO_COUNT &&
              reply.douts_size() == DataTypes::RobotState::DIGITAL_IO_COUNT,
          "a robot state without every input and output");
    for (int j = 0; j < reply.joints_size(); ++j) {
        Check(reply.joints(j).id() == static_cast<std::uint32_t>(j) && !reply.joints(j).name().empty(),
              "a joint without its id or name");
        Check(reply.joints(j).position().target_position() == published.jointSetPoints[j],
              "a joint target other than the published set-point");
    }
}

// The variables the reply holds: in the order requested, each named as
// requested and with the value of its kind.
void CheckVariables(std::vector<corvaneapp::ProgramVariable> const& reply,
                    corvaneapp::ProgramVariablesRequest const& request, RobotOperations const& robot)
{
    int next = 0;
    for (corvaneapp::ProgramVariable const& variable : reply) {
        while (next < request.variable_names_size() && request.variable_names(next) != variable.name()) {
            ++next;
        }
        Check(next < request.variable_names_size(), "a variable not requested, or out of order:", variable.name());
        ++next;
        std::optional<Programs::MemoryPosition> const held = robot.ReadVariable(variable.name());
        int const kind = held ? held->kind : Programs::MemoryPosition::KIND_NONE;
        if (kind == Programs::MemoryPosition::KIND_NUMBER) {
            Check(variable.value_case() == corvaneapp::ProgramVariable::kNumber,
                  "a number without its value:", variable.name());
        } else if (kind == Programs::MemoryPosition::KIND_POSITION) {
            Check(variable.value_case() == corvaneapp::ProgramVariable::kPosition && variable.position().has_both() &&
                      variable.position().both().robot_joints().joints_size() == 6 &&
                      variable.position().external_joints_size() == 3 &&
                      variable.position().both().cartesian().data_size() == POSE_VALUES,
                  "a position not in the full form:", variable.name());
        }
    }
}

// An event carries a call, UI updates of named elements, or the request to
// disconnect.
void CheckEvent(corvaneapp::Event const& event)
{
    Check(event.has_function() || event.ui_updates_size() > 0 || event.has_disconnect_request(), "an empty event");
    for (corvaneapp::AppUIElement const& update : event.ui_updates()) {
        Check(!update.element_name().empty(), "a UI update without an element name");
    }
}

// The action stream as an app runs it: the events read on a thread of their
// own while the actions are written (a write of either side may wait for the
// other to read), the last one closing the writing side. The status.
//
// gRPC's in-process transport keeps about 10 KB of a stream the server ends
// before the client's close has reached it (over TCP nothing stays): the
// close travels with the last action, and the caller sends no action after
// the one at which the server is to end the stream.
grpc::Status RunActions(Fixture& fixture, std::vector<corvaneapp::AppAction> const& actions)
{
    std::unique_ptr<grpc::ClientContext> const context = fixture.Context();
    auto stream = fixture.stub->RecieveActions(context.get());
    std::thread reader([&stream] {
        corvaneapp::Event event;
        while (stream->Read(&event)) {
            CheckEvent(event);
        }
    });
    for (std::size_t i = 0; i < actions.size(); ++i) {
        grpc::WriteOptions options;
        if (i + 1 == actions.size()) {
            options.set_last_message();
        }
        if (!stream->Write(actions[i], options)) {
            break;
        }
    }
    reader.join();
    return stream->Finish();
}

} // namespace

// The leak check that may follow an input has reported what threads that had
// just started held only on their own stack: the poll set of the monitor
// thread each input's fresh app starts, the worker object gRPC's server
// hands to a thread it adds to its pool (owned by that thread), and the call
// slot such a thread has just requested from the server (owned by the
// server until a call arrives). None of them reproduces when its input is
// replayed alone. The same holds for what gRPC's core allocates for itself
// on its own threads (status and error texts in flight): no code of ours
// allocates there, and the unwinder stops in the library's frames.
extern "C" char const* __lsan_default_suppressions()
{
    return "leak:Corvane::Apps::App::WaitForOutput\n"
           "leak:grpc::ThreadManager::MainWorkLoop\n"
           "leak:grpc::Server::SyncRequestThreadManager::AddSyncMethod\n"
           "leak:libgrpc.so\n"
           "leak:libabsl_\n";
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* bytes, std::size_t size)
{
    static Fixture fixture;
    if (size == 0) {
        return 0;
    }
    std::uint8_t const selector = bytes[0];
    auto const call = static_cast<Call>((selector & 7U) % CALLS);
    std::string_view const rest(reinterpret_cast<char const*>(bytes + 1), size - 1);
    // At the start, not at the end: the app's monitor thread then runs well
    // before the leak check that may follow the input.
    fixture.Reset();

    std::map<fs::path, std::string> const filesBefore = Fuzz::Snapshot(fixture.base);
    ArmMotion const motionBefore = fixture.CurrentMotion();
    std::map<std::string, int> const kindsBefore = Kinds(*fixture.robot);
    std::map<std::string, std::string> const variablesBefore = Variables(*fixture.robot);
    std::string const uiBefore = UiState(*fixture.welder);
    DataTypes::RobotState published;
    fixture.robot->UpdateRobotState(published);

    grpc::ServerContext serverContext;
    grpc::Status status;
    std::string appName;   // the name of a call that checks the app
    bool checksApp = true; // the call is refused for every app but the started one
    bool appliesVariables = false;
    bool readable = true;     // the server can read the (first) request sent through the channel
    std::set<long> namedDone; // call ids an accepted action stream names done
    switch (call) {
    case Call::GetTCP: {
        auto request = Parse<corvaneapp::GetTCPRequest>(rest);
        ChooseName(request, selector);
        appName = request.app_name();
        corvaneapp::Matrix44 reply;
        status = fixture.apps->GetTCP(&serverContext, &request, &reply);
        if (status.ok()) {
            Check(SamePose(reply, published.tcp), "GetTCP: not the published pose");
        }
        break;
    }
    case Call::GetRobotState: {
        auto request = Parse<corvaneapp::RobotStateRequest>(rest);
        ChooseName(request, selector);
        appName = request.app_name();
        corvaneapp::RobotState reply;
        status = fixture.apps->GetRobotState(&serverContext, &request, &reply);
        if (status.ok()) {
            CheckRobotState(reply, published);
        }
        break;
    }
    case Call::GetRobotStateStream: {
        auto request = Parse<corvaneapp::RobotStateRequest>(rest);
        ChooseName(request, selector);
        appName = request.app_name();
        readable = Readable(request);
        std::unique_ptr<grpc::ClientContext> const context = fixture.Context();
        auto reader = fixture.stub->GetRobotStateStream(context.get(), request);
        corvaneapp::RobotState state;
        bool const first = reader->Read(&state);
        if (first) {
            CheckRobotState(state, published);
        }
        context->TryCancel();
        while (reader->Read(&state)) {}
        status = reader->Finish();
        // The client ends an accepted stream itself.
        if (first && status.error_code() == grpc::StatusCode::CANCELLED) {
            status = grpc::Status::OK;
        }
        Check(first == status.ok(), "GetRobotStateStream: the first state and the status disagree");
        Check(fixture.apps->WaitForStreamsToEnd(CALL_LIMIT),
              "GetRobotStateStream: the server kept serving a cancelled stream");
        break;
    }
    case Call::GetProgramVariables: {
        auto request = Parse<corvaneapp::ProgramVariablesRequest>(rest);
        ChooseName(request, selector);
        checksApp = false;
        readable = Readable(request);
        std::unique_ptr<grpc::ClientContext> const context = fixture.Context();
        auto reader = fixture.stub->GetProgramVariables(context.get(), request);
        std::vector<corvaneapp::ProgramVariable> reply;
        corvaneapp::ProgramVariable variable;
        while (reader->Read(&variable)) {
            reply.push_back(variable);
        }
        status = reader->Finish();
        if (status.ok()) {
            CheckVariables(reply, request, *fixture.robot);
        }
        break;
    }
    case Call::SetProgramVariables: {
        auto request = Parse<corvaneapp::SetProgramVariablesRequest>(rest);
        ChooseName(request, selector);
        appName = request.app_name();
        // Only the started app writes variables, and a name the program
        // language cannot hold ends the request (INVALID_ARGUMENT).
        appliesVariables = appName == STARTED_APP;
        corvaneapp::SetProgramVariablesResponse reply;
        status = fixture.apps->SetProgramVariables(&serverContext, &request, &reply);
        if (status.error_code() == grpc::StatusCode::INVALID_ARGUMENT) {
            Check(appliesVariables, "a refused app's variable names were judged");
            status = grpc::Status::OK; // the app was let in
        }
        break;
    }
    case Call::RecieveActions: {
        std::vector<corvaneapp::AppAction> actions;
        for (std::string_view const part : Fuzz::Split(rest, ACTION_SEPARATOR, MAX_ACTIONS)) {
            actions.push_back(Parse<corvaneapp::AppAction>(part));
        }
        ChooseName(actions.front(), selector);
        appName = actions.front().app_name();
        readable = Readable(actions.front());
        // The server reads the actions up to the first it cannot parse, and
        // no further than the first for an app it refuses.
        std::size_t sent = 0;
        while (sent < actions.size()) {
            corvaneapp::AppAction const& action = actions[sent++];
            if (!Readable(action) || appName != STARTED_APP) {
                break;
            }
            namedDone.insert(action.done_functions().begin(), action.done_functions().end());
        }
        actions.resize(sent);
        appliesVariables = readable && appName == STARTED_APP;
        status = RunActions(fixture, actions);
        break;
    }
    }

    bool refused = true;
    if (!readable) {
        // gRPC refuses a request it cannot parse; the action stream ends OK
        // when its first action cannot be read.
        Check(status.ok() == (call == Call::RecieveActions), "an unreadable request: unexpected status",
              std::to_string(status.error_code()) + " " + status.error_message());
    } else {
        Check(status.error_code() == grpc::StatusCode::OK || status.error_code() == grpc::StatusCode::CANCELLED,
              "an unexpected status:", std::to_string(status.error_code()) + " " + status.error_message());
        if (checksApp) {
            bool const accepted = appName == STARTED_APP;
            Check(status.ok() == accepted, "the app check let the wrong app in, or kept the right one out:", appName);
        } else {
            Check(status.ok(), "a call that serves every app failed");
        }
        refused = !status.ok();
    }

    // The control cycle applies what the requests queued.
    fixture.robot->tick();

    Check(Fuzz::Snapshot(fixture.base) == filesBefore, "a request changed files");
    Check(fixture.CurrentMotion() == motionBefore, "a request moved the robot or started a program");
    std::map<std::string, int> const kindsAfter = Kinds(*fixture.robot);
    for (auto const& [name, kind] : kindsBefore) {
        auto const found = kindsAfter.find(name);
        Check(found != kindsAfter.end() && found->second == kind, "a variable lost its kind:", name);
    }
    if (!appliesVariables) {
        std::map<std::string, std::string> const variablesAfter = Variables(*fixture.robot);
        for (auto const& [name, value] : variablesAfter) {
            auto const found = variablesBefore.find(name);
            Check(found != variablesBefore.end() && found->second == value,
                  "a request that sets no variable changed one:", name + " = " + value);
        }
        Check(variablesAfter.size() == variablesBefore.size(), "a request that sets no variable removed one");
    }
    for (int i = 0; i < CALLS_IN_FLIGHT; ++i) {
        bool done = false;
        {
            std::lock_guard lock(fixture.finishedMutex);
            done = fixture.finished.count(i) != 0;
        }
        bool const named = !refused && namedDone.count(fixture.ids[static_cast<std::size_t>(i)]) != 0;
        Check(done == named, "a call finished other than by its app's report:", std::to_string(i));
    }
    if (refused) {
        Check(UiState(*fixture.welder) == uiBefore, "a refused request changed the app's UI");
        Check(fixture.welder->Connections() == 0, "a refused stream counted as a connection");
    }
    Check(fixture.welder->Connections() == 0, "a finished stream still counts as a connection");

    return 0;
}
