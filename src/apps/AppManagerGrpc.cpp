// The app API server of the app manager: starting it, the calls that read the
// robot state and read or write program variables, and the queue of the
// variables apps write, applied by the control cycle.

#include <grpcpp/alarm.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/server_posix.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include "apps/AppManager.h"
#include "apps/ActionStreamReactor.h"
#include "apps/ConnectionGuard.h"
#include "apps/GrpcHandOff.h"
#include "apps/GrpcReaction.h"
#include "apps/StateStreamWriter.h"
#include "apps/Utils.h"
#include "foundation/Log.h"
#include "foundation/LogText.h"
#include "programs/ProgramMemory.h"
#include "programs/VariableName.h"

namespace Corvane::Apps {

namespace {

constexpr int JOINTS = 9;
constexpr int ROBOT_JOINTS = 6;

// Limits against clients that hold the server's resources: the streams one
// connection may have open at once (a synchronous call holds a server
// thread while it runs; further ones wait on the client's side, and a peer
// that opens them regardless loses the connection).
constexpr int MAX_STREAMS_PER_CONNECTION = 8;
// The threads of the server's pool for its synchronous calls, each of which
// holds one while it runs (the streams are on the callback API): as many
// as the connections may have calls open at once, and a few more that wait
// for new calls. A call the pool has no thread for would be refused with
// RESOURCE_EXHAUSTED.
constexpr int SYNC_THREAD_HEADROOM = 8;
constexpr int MAX_SYNC_THREADS = AppManager::MAX_API_CONNECTIONS * MAX_STREAMS_PER_CONNECTION + SYNC_THREAD_HEADROOM;
// How long what the server sent may stay unread by the peer (or a keepalive
// ping unanswered) before the connection is closed: the library sets it as
// the socket's TCP_USER_TIMEOUT, so a peer that never reads, e.g. one that
// floods pings and leaves their acks in its socket, is cut off.
constexpr int UNREAD_TIMEOUT_MS = 5000;
// No connection is closed for pinging too often: the library defers that
// close until what it queued for the peer is written, and a peer that never
// reads keeps it waiting while every further ping it sends is read and
// adds to the pending close (with two strikes allowed, a flood of
// never-read pings grew the process by about 250 MB in 1.5 s, against
// about 7 MB without strikes). Without strikes a flood costs the acks the
// library queues for that peer until it stops reading from it (it bounds
// its unanswered control frames), and the unread timeout above ends it; the
// connection limit bounds how many peers may do so at once. A client that
// pings while idle (its keep-alive) is answered and keeps its connection.
constexpr int PING_STRIKES_UNLIMITED = 0;
// The most one read from a connection takes at once. The library's reads
// grow up to 4 MiB while a peer sends faster than they are handled (a
// ping flood does), one such buffer per connection, and the allocator keeps
// such peaks; a larger message takes several reads.
constexpr int MAX_READ_CHUNK_BYTES = 64 * 1024;
// The send buffer of each app connection. The library reads a peer's
// requests and queues their answers (ping acks among them) until it has
// that many unwritten; with the system's own buffer, which grows to 4 MiB
// for a peer that never reads, how much the server queued in its heap
// depended on how far behind its threads fell (16 ping floods: 6 MB on a
// quiet machine, 58 MB on a loaded one); now it stays near the quiet
// figure. A larger answer takes more writes.
constexpr int SEND_BUFFER_BYTES = 128 * 1024;
// A connection without a call this long is closed (the library's GOAWAY;
// a client opens a new one for its next call).
constexpr int IDLE_TIMEOUT_MS = 60'000;
// How long a new connection may take to send the protocol's preface
// before it is closed (ConnectionGuard).
constexpr std::chrono::milliseconds PREFACE_TIMEOUT{5000};
// The answer to variables written faster than the control cycle applies them.
constexpr char const* QUEUE_FULL = "too many program variables waiting to be applied";
constexpr char const* INVALID_NAME =
    "invalid program variable name (letters, digits, '#', '_', '-' and, not first, '.'; at most 255)";
constexpr char const* TOO_MANY = "too many program variables";

// Values as the robot state holds them.
double Single(double value) { return static_cast<double>(static_cast<float>(value)); }

// Nine joint values from the message's joints (missing ones 0), the first
// up to three external values replacing the last three.
template <typename Joints, typename External> std::array<double, JOINTS> NineJoints(Joints const& joints, External const& external)
{
    std::array<double, JOINTS> values{};
    for (int i = 0; i < JOINTS && i < joints.size(); ++i) {
        values[static_cast<std::size_t>(i)] = Single(joints[i]);
    }
    for (int i = 0; i < 3 && i < external.size(); ++i) {
        values[static_cast<std::size_t>(ROBOT_JOINTS + i)] = Single(external[i]);
    }
    return values;
}

// A state stream on the callback API: the library's reactor for the
// StateStreamWriter, which writes to it. Counted while the library holds it;
// deletes itself once the library is done with it and its alarm's call has
// returned. A deferred start runs on the library's executor, through an
// alarm due at once, which is set again only after its previous call has
// returned (setting it replaces the call the library holds).
class StateStreamReactor final : public grpc::ServerWriteReactor<corvaneapp::RobotState>,
                                 private StateStreamWriter::Sink {
public:
    StateStreamReactor(AppStateFeed& feed, std::atomic<int>& running, std::atomic<int>& direct)
        : m_Writer(feed, *this, &direct), m_Running(running)
    {
        m_Running.fetch_add(1);
        GrpcHandOff::Release(&m_Keys.made);
        m_Writer.Start();
    }

    void OnWriteDone(bool ok) override
    {
        GrpcReaction const reaction(m_Keys.made, m_Keys.write, m_Keys.done);
        m_Writer.WriteDone(ok);
    }
    void OnCancel() override
    {
        GrpcReaction const reaction(m_Keys.made, m_Keys.made, m_Keys.done);
        m_Writer.Cancelled();
    }
    void OnDone() override
    {
        GrpcHandOff::Acquire(&m_Keys.made);
        GrpcHandOff::Acquire(&m_Keys.done);
        // The feed no longer calls the writer.
        m_Writer.Close();
        m_Running.fetch_sub(1);
        Drop();
    }

private:
    // On the relay's thread too: starts the write and returns.
    void Write(corvaneapp::RobotState const& message) override
    {
        GrpcHandOff::Release(&m_Keys.write);
        StartWrite(&message);
    }
    // On the relay's thread: the alarm's call comes on the library's. The
    // writer asks again only after Resume, which that call may still be
    // returning from: then the alarm is not set again (the writer starts
    // the write itself).
    bool Defer() override
    {
        if (m_AlarmBusy.exchange(true, std::memory_order_acquire)) {
            return false;
        }
        m_Holds.fetch_add(1, std::memory_order_relaxed);
        GrpcHandOff::Release(&m_Keys.defer);
        m_Resume.Set(std::chrono::system_clock::now(), [this](bool) { Resumed(); });
        return true;
    }
    // The alarm's call. The library does not wait for it before OnDone:
    // what comes after Resume may be after the stream's end, while this
    // call's hold keeps the reactor.
    void Resumed()
    {
        GrpcHandOff::Acquire(&m_Keys.made);
        GrpcHandOff::Acquire(&m_Keys.defer);
        GrpcHandOff::Release(&m_Keys.done);
        m_Writer.Resume();
        // Last but the hold: the alarm may be set again from here on.
        m_AlarmBusy.store(false, std::memory_order_release);
        Drop();
    }
    void End(grpc::Status const& status) override
    {
        GrpcHandOff::Release(&m_Keys.done);
        Finish(status);
    }

    // The library's order of this stream's steps, for the thread checker
    // (see GrpcHandOff).
    struct HandOffKeys {
        char made = 0;
        char write = 0;
        char defer = 0;
        char done = 0;
    };

    // Deletes the reactor with the last hold: the library's until OnDone,
    // and an alarm's from its setting until its call returns.
    void Drop()
    {
        if (m_Holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

    HandOffKeys const m_Keys;
    StateStreamWriter m_Writer;
    std::atomic<int>& m_Running;
    std::atomic<int> m_Holds{1};
    // From the alarm's setting until its call has returned.
    std::atomic<bool> m_AlarmBusy{false};
    // Never pending when the library is done with the stream: the writer
    // does not finish while a Resume is due.
    grpc::Alarm m_Resume;
};

// A state stream refused or not served: finished at once.
class FinishedStateStream final : public grpc::ServerWriteReactor<corvaneapp::RobotState> {
public:
    explicit FinishedStateStream(grpc::Status const& status) { Finish(status); }
    void OnDone() override { delete this; }
};

// Bounds the server's pool for the synchronous calls (the builder keeps the
// quota).
void LimitSyncThreads(grpc::ServerBuilder& builder)
{
    grpc::ResourceQuota quota("app API");
    quota.SetMaxThreads(MAX_SYNC_THREADS);
    builder.SetResourceQuota(quota);
}

} // namespace

bool AppManager::TryListen(std::string const& host, int port)
{
    std::string const asked = host + ":" + std::to_string(port);
    grpc::ServerBuilder builder;
    builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, MAX_STREAMS_PER_CONNECTION);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, UNREAD_TIMEOUT_MS);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, PING_STRIKES_UNLIMITED);
    builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, IDLE_TIMEOUT_MS);
    builder.AddChannelArgument(GRPC_ARG_TCP_MAX_READ_CHUNK_SIZE, MAX_READ_CHUNK_BYTES);
    LimitSyncThreads(builder);
    builder.RegisterService(this);
    // The server has no listening port of its own: the guard accepts the
    // connections, bounds them and hands each over once it opened the
    // protocol.
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server) {
        Log::instance().addInternal(Logging::ERROR, "Could not start gRPC-Server on %s", asked);
        return false;
    }
    grpc::Server* const raw = server.get();
    ConnectionGuard::Limits limits;
    limits.maxConnections = MAX_API_CONNECTIONS;
    limits.preface = PREFACE_TIMEOUT;
    // The library sets it on the sockets it accepts itself, not on handed
    // ones.
    limits.unread = std::chrono::milliseconds(UNREAD_TIMEOUT_MS);
    limits.sendBuffer = SEND_BUFFER_BYTES;
    auto guard = std::make_unique<ConnectionGuard>(limits, [raw](int socket) { grpc::AddInsecureChannelFromFd(raw, socket); });
    std::string failure;
    int const bound = guard->Listen(host, port, failure);
    if (bound < 0) {
        server->Shutdown(std::chrono::system_clock::now());
        Log::instance().addInternal(Logging::ERROR, "Could not start gRPC-Server on %s", asked);
        return false;
    }
    guard->Start();
    std::lock_guard lock(m_serverMutex);
    m_server = std::move(server);
    m_connectionGuard = std::move(guard);
    m_grpcPort->store(bound);
    // The port the system picked, not the 0 asked for.
    Log::instance().addInternal(Logging::INFO, "gRPC-Server listening on %s", host + ":" + std::to_string(bound));
    return true;
}

std::unique_ptr<AppStateFeed> AppManager::MakeStateFeed(UpdateRobotState updateRobotState,
                                                        PublishedStates publishedStates) const
{
    if (m_stateRelay) {
        return std::make_unique<AppStateFeed>(std::move(updateRobotState), std::move(publishedStates), m_stateRelay,
                                              m_stateHistory);
    }
    return std::make_unique<AppStateFeed>(std::move(updateRobotState), std::move(publishedStates), m_statePeriod,
                                          m_stateHistory);
}

void AppManager::StartGrpcServer(std::string host, int port, UpdateRobotState updateRobotState,
                                 PublishedStates publishedStates, GetVariable getVariable)
{
    if (port < 1 || port > 65535) {
        Log::instance().addInternal(Logging::ERROR, "port (\"%d\") is not in range [1 - 65535]. Using default %d", port,
                                    DEFAULT_API_PORT);
        port = DEFAULT_API_PORT;
    }
    m_updateRobotState = updateRobotState;
    m_stateFeed = MakeStateFeed(std::move(updateRobotState), std::move(publishedStates));
    m_getVariable = std::move(getVariable);
    for (int candidate = port; candidate < port + API_PORT_ATTEMPTS; ++candidate) {
        m_grpcPort->store(candidate);
        if (TryListen(host, candidate)) {
            return;
        }
    }
    m_grpcPort->store(-1);
}

void AppManager::StartGrpcServerOnAnyPort(std::string host, UpdateRobotState updateRobotState,
                                          PublishedStates publishedStates, GetVariable getVariable)
{
    m_updateRobotState = updateRobotState;
    m_stateFeed = MakeStateFeed(std::move(updateRobotState), std::move(publishedStates));
    m_getVariable = std::move(getVariable);
    if (!TryListen(host, 0)) {
        m_grpcPort->store(-1);
    }
}

std::shared_ptr<grpc::Channel> AppManager::StartInProcessServer(UpdateRobotState updateRobotState,
                                                                PublishedStates publishedStates,
                                                                GetVariable getVariable)
{
    m_updateRobotState = updateRobotState;
    m_stateFeed = MakeStateFeed(std::move(updateRobotState), std::move(publishedStates));
    m_getVariable = std::move(getVariable);
    grpc::ServerBuilder builder;
    LimitSyncThreads(builder);
    builder.RegisterService(this);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server) {
        Log::instance().addInternal(Logging::ERROR, "Could not start the in-process gRPC-Server");
        return nullptr;
    }
    std::shared_ptr<grpc::Channel> channel = server->InProcessChannel(grpc::ChannelArguments());
    std::lock_guard lock(m_serverMutex);
    m_server = std::move(server);
    return channel;
}

std::shared_ptr<App> AppManager::CheckApp(std::string const& name, grpc::Status& status) const
{
    std::shared_ptr<App> app = GetApp(name);
    if (!app) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: App '%s' is not known! Closing connection.",
                                    StringUtils::ForLog(name));
        status = grpc::Status::CANCELLED;
        return nullptr;
    }
    if (!app->IsStarted()) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: App '%s' is disabled! Closing connection.",
                                    StringUtils::ForLog(name));
        status = grpc::Status::CANCELLED;
        return nullptr;
    }
    return app;
}

grpc::Status AppManager::GetTCP(grpc::ServerContext*, corvaneapp::GetTCPRequest const* request,
                                corvaneapp::Matrix44* response)
{
    grpc::Status status;
    if (!CheckApp(request->app_name(), status)) {
        return status;
    }
    DataTypes::RobotState state;
    m_updateRobotState(state);
    Utils::convert_to_grpc_type(state.tcp, *response);
    return grpc::Status::OK;
}

grpc::Status AppManager::GetRobotState(grpc::ServerContext*, corvaneapp::RobotStateRequest const* request,
                                       corvaneapp::RobotState* response)
{
    grpc::Status status;
    if (!CheckApp(request->app_name(), status)) {
        return status;
    }
    DataTypes::RobotState state;
    m_updateRobotState(state);
    Utils::convert_to_grpc_type(state, *response);
    return grpc::Status::OK;
}

grpc::ServerWriteReactor<corvaneapp::RobotState>* AppManager::GetRobotStateStream(
    grpc::CallbackServerContext*, corvaneapp::RobotStateRequest const* request)
{
    grpc::Status status;
    if (!CheckApp(request->app_name(), status)) {
        return new FinishedStateStream(status);
    }
    if (!m_serving || !m_stateFeed) {
        return new FinishedStateStream(grpc::Status::OK);
    }
    // The first state at once, then one per published state, each write
    // started by the relay's thread as soon as the feed hands it over.
    return new StateStreamReactor(*m_stateFeed, m_stateStreams, m_directStateStreams);
}

grpc::ServerBidiReactor<corvaneapp::AppAction, corvaneapp::Event>* AppManager::RecieveActions(
    grpc::CallbackServerContext*)
{
    ActionStreamReactor::Context context;
    context.checkApp = [this](std::string const& name, grpc::Status& status) { return CheckApp(name, status); };
    context.setVariable = [this](corvaneapp::ProgramVariable const& variable) { return SetVariable(variable); };
    context.serving = &m_serving;
    context.wake = m_actionWake;
    return new ActionStreamReactor(std::move(context));
}

grpc::Status AppManager::GetProgramVariables(grpc::ServerContext*, corvaneapp::ProgramVariablesRequest const* request,
                                             grpc::ServerWriter<corvaneapp::ProgramVariable>* writer)
{
    for (std::string const& name : request->variable_names()) {
        if (!m_serving) {
            break;
        }
        Programs::MemoryPosition variable;
        try {
            variable = m_getVariable(name);
        } catch (Programs::ProgramMemory::VariableNotDefined const&) {
            continue;
        }
        corvaneapp::ProgramVariable message;
        message.set_name(name);
        if (variable.kind == Programs::MemoryPosition::KIND_NUMBER) {
            message.set_number(variable.value);
        } else if (variable.kind == Programs::MemoryPosition::KIND_POSITION) {
            auto& position = *message.mutable_position();
            auto& both = *position.mutable_both();
            for (int i = 0; i < JOINTS; ++i) {
                double const value = variable.state.jointSetPoints[i];
                if (i < ROBOT_JOINTS) {
                    both.mutable_robot_joints()->add_joints(value);
                } else {
                    position.add_external_joints(value);
                }
            }
            Utils::convert_to_grpc_type(variable.state.tcp, *both.mutable_cartesian());
        }
        writer->Write(message);
    }
    return grpc::Status::OK;
}

grpc::Status AppManager::SetProgramVariables(grpc::ServerContext*,
                                             corvaneapp::SetProgramVariablesRequest const* request,
                                             corvaneapp::SetProgramVariablesResponse*)
{
    // Only an app the registry knows and runs may write; its name keeps its
    // own queue.
    grpc::Status status;
    if (!CheckApp(request->app_name(), status)) {
        return status;
    }
    for (corvaneapp::ProgramVariable const& variable : request->variables()) {
        if (!m_serving) {
            break;
        }
        // The variables before a refused one stay queued.
        if (!IsVariableName(variable.name())) {
            Log::instance().addInternal(Logging::ERROR, "AppManager: Program variable \"%s\" of app \"%s\" not set: %s",
                                        StringUtils::ForLog(variable.name()), StringUtils::ForLog(request->app_name()),
                                        INVALID_NAME);
            return {grpc::StatusCode::INVALID_ARGUMENT, INVALID_NAME};
        }
        if (m_mayWriteVariable && !m_mayWriteVariable(variable.name())) {
            Log::instance().addInternal(Logging::ERROR, "AppManager: Program variable \"%s\" of app \"%s\" not set: %s",
                                        variable.name(), request->app_name(), TOO_MANY);
            return {grpc::StatusCode::RESOURCE_EXHAUSTED, TOO_MANY};
        }
        if (VariableQueued const queued = SetVariable(variable, request->app_name());
            queued != VariableQueued::Queued) {
            char const* const reason = AppVariableInbox::Refusal(queued);
            Log::instance().addInternal(Logging::ERROR, "AppManager: Program variable \"%s\" of app \"%s\" not set: %s",
                                        StringUtils::ForLog(variable.name()), StringUtils::ForLog(request->app_name()),
                                        reason);
            return {queued == VariableQueued::NameTooLong ? grpc::StatusCode::INVALID_ARGUMENT
                                                          : grpc::StatusCode::RESOURCE_EXHAUSTED,
                    reason};
        }
    }
    // Answered once the app's queue has room for another request again.
    m_variables.WaitForRoom(request->app_name(), AppVariableInbox::ROOM_WAIT, m_serving);
    return grpc::Status::OK;
}

bool AppManager::IsVariableName(std::string_view name) { return Programs::IsClientVariableName(name); }

AppVariableInbox::Value AppManager::ValueOf(corvaneapp::ProgramVariable const& variable)
{
    using Position = corvaneapp::ProgramVariable_ProgramVariablePosition;
    using Kind = AppVariableInbox::Value::Kind;
    AppVariableInbox::Value value;
    auto& v = value.values;
    if (variable.value_case() == corvaneapp::ProgramVariable::kNumber) {
        value.kind = Kind::Number;
        v[0] = variable.number();
        return value;
    }
    if (variable.value_case() != corvaneapp::ProgramVariable::kPosition) {
        return value;
    }
    Position const& position = variable.position();
    auto const& external = position.external_joints();
    switch (position.value_case()) {
    case Position::kRobotJoints: {
        value.kind = Kind::Joints;
        std::array<double, JOINTS> const j = NineJoints(position.robot_joints().joints(), external);
        std::copy(j.begin(), j.end(), v.begin());
        break;
    }
    case Position::kCartesian: {
        value.kind = Kind::Cartesian;
        DataTypes::RobotState state;
        Utils::convert_from_grpc_type(position.cartesian(), state.tcp);
        state.UpdateABC();
        DataTypes::Vector3 const t = state.tcp.GetTranslation();
        v[0] = t.x;
        v[1] = t.y;
        v[2] = t.z;
        v[3] = state.A;
        v[4] = state.B;
        v[5] = state.C;
        for (int i = 0; i < 3 && i < external.size(); ++i) {
            v[static_cast<std::size_t>(6 + i)] = Single(external[i]);
        }
        break;
    }
    case Position::kBoth: {
        value.kind = Kind::Pose;
        DataTypes::RobotState state;
        Utils::convert_from_grpc_type(position.both().cartesian(), state.tcp);
        state.UpdateABC();
        for (int i = 0; i < 16; ++i) {
            v[static_cast<std::size_t>(i)] = state.tcp(i / 4, i % 4);
        }
        v[16] = state.A;
        v[17] = state.B;
        v[18] = state.C;
        std::array<double, JOINTS> const j = NineJoints(position.both().robot_joints().joints(), external);
        std::copy(j.begin(), j.end(), v.begin() + 19);
        break;
    }
    default:
        break;
    }
    return value;
}

AppManager::VariableQueued AppManager::SetVariable(corvaneapp::ProgramVariable const& variable, std::string const& app)
{
    return m_variables.Push(app, variable.name(), ValueOf(variable));
}

bool AppManager::UpdateProgramMemory(Programs::ProgramMemory& memory)
{
    std::size_t const count = m_variables.Take();
    std::size_t refused = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view const name = m_variables.Name(i);
        try {
            if (!memory.ClientMayWrite(name)) {
                ++refused;
                continue;
            }
            ApplyVariable(name, m_variables.ValueOf(i), memory);
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "AppManager: Could not set program variable \"%s\": %s",
                                        std::string(name), std::string(e.what()));
        }
    }
    m_variables.Release();
    if (refused > 0) {
        Log::instance().addInternal(Logging::ERROR, "AppManager: %d program variables not created: %s",
                                    static_cast<int>(refused), TOO_MANY);
    }
    return m_variables.Drained();
}

void AppManager::ApplyVariable(std::string_view name, AppVariableInbox::Value const& value,
                               Programs::ProgramMemory& memory)
{
    using Kind = AppVariableInbox::Value::Kind;
    auto const& v = value.values;
    switch (value.kind) {
    case Kind::Number:
        memory.SetVariableSingle(name, v[0], true);
        break;
    case Kind::Joints:
        memory.SetVariablePosJoint(name, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], true);
        break;
    case Kind::Cartesian:
        memory.SetVariablePosCart(name, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], true);
        break;
    case Kind::Pose: {
        DataTypes::RobotState& state = m_poseScratch;
        for (int i = 0; i < 16; ++i) {
            state.tcp(i / 4, i % 4) = static_cast<float>(v[static_cast<std::size_t>(i)]);
        }
        state.A = static_cast<float>(v[16]);
        state.B = static_cast<float>(v[17]);
        state.C = static_cast<float>(v[18]);
        for (int i = 0; i < JOINTS; ++i) {
            state.jointSetPoints[i] = static_cast<float>(v[static_cast<std::size_t>(19 + i)]);
        }
        memory.SetVariablePos(name, state, true, Programs::STORE_ALL);
        break;
    }
    case Kind::None:
        break;
    }
}

} // namespace Corvane::Apps
