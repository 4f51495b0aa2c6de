#pragma once

// The app API clients of the hostile-client soak: an honest app that checks
// every answer, hostile calls with bad and oversized fields, and raw HTTP/2
// bytes a broken or malicious peer might send.

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corvaneapp.grpc.pb.h"

namespace Corvane::Test {

// The app the soak's project enables; it has no executable, the test is its
// client.
inline constexpr char const* SOAK_APP = "Soak";
// The registered app the hostile calls write as: each app has a queue of its
// own for the variables it writes, which a flood fills.
inline constexpr char const* HOSTILE_APP = "SoakHostile";

inline std::shared_ptr<grpc::Channel> AppChannel(int port)
{
    grpc::ChannelArguments arguments;
    arguments.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    // A connection of its own, as a client in another process has; channels
    // of one process would share one otherwise.
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(),
                                     arguments);
}

inline std::unique_ptr<grpc::ClientContext> AppContext(std::chrono::milliseconds limit)
{
    auto context = std::make_unique<grpc::ClientContext>();
    context->set_deadline(std::chrono::system_clock::now() + limit);
    return context;
}

// The honest app: the robot state and TCP as they were idle (the simulated
// robot stands still), and a program variable it sets read back once the
// control cycle has applied it.
class HonestApp {
public:
    explicit HonestApp(int port) : m_Stub(corvaneapp::CorvaneApp::NewStub(AppChannel(port))) {}

    // Takes the idle answers the later ones must equal; a state stream gives
    // the same state, once per published state.
    // Set-up, not a round: its ceiling is generous, as the first calls
    // also connect the channel on a machine that may be busy.
    bool Learn()
    {
        if (!Call(m_IdleState, m_IdleTcp, SETUP_LIMIT)) {
            return Fail("robot state or TCP not answered at set-up");
        }
        if (m_IdleState.joints_size() < 6 || m_IdleTcp.data_size() != 16) {
            return Fail("robot state or TCP incomplete");
        }
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + SETUP_LIMIT);
        corvaneapp::RobotStateRequest request;
        request.set_app_name(SOAK_APP);
        auto stream = m_Stub->GetRobotStateStream(&context, request);
        corvaneapp::RobotState state;
        for (int i = 0; i < 3; ++i) {
            if (!stream->Read(&state) || state.SerializeAsString() != m_IdleState.SerializeAsString()) {
                return Fail("state stream differs");
            }
        }
        context.TryCancel();
        return stream->Finish().error_code() == grpc::StatusCode::CANCELLED || Fail("state stream not cancelled");
    }

    bool Round()
    {
        ++m_Round;
        corvaneapp::RobotState state;
        corvaneapp::Matrix44 tcp;
        if (!Call(state, tcp)) {
            return Fail("robot state or TCP not answered");
        }
        if (state.SerializeAsString() != m_IdleState.SerializeAsString() ||
            tcp.SerializeAsString() != m_IdleTcp.SerializeAsString()) {
            return Fail("robot state or TCP changed");
        }
        corvaneapp::SetProgramVariablesRequest set;
        set.set_app_name(SOAK_APP);
        auto& variable = *set.add_variables();
        variable.set_name("soakround");
        variable.set_number(m_Round);
        corvaneapp::SetProgramVariablesResponse none;
        if (!m_Stub->SetProgramVariables(AppContext(LIMIT).get(), set, &none).ok()) {
            return Fail("variable not set");
        }
        // Applied by the next control cycles: read until it shows, bounded.
        auto const end = std::chrono::steady_clock::now() + LIMIT;
        while (std::chrono::steady_clock::now() < end) {
            corvaneapp::ProgramVariablesRequest get;
            get.set_app_name(SOAK_APP);
            get.add_variable_names("soakround");
            auto context = AppContext(LIMIT);
            auto reader = m_Stub->GetProgramVariables(context.get(), get);
            std::vector<double> values;
            for (corvaneapp::ProgramVariable read; reader->Read(&read);) {
                values.push_back(read.number());
            }
            if (!reader->Finish().ok()) {
                return Fail("variable not read");
            }
            if (values.size() == 1 && values[0] == m_Round) {
                return true;
            }
            if (values.size() > 1 || (values.size() == 1 && values[0] > m_Round)) {
                return Fail("variable read wrong");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Fail("variable never applied");
    }

private:
    static constexpr std::chrono::milliseconds LIMIT{3000};
    static constexpr std::chrono::milliseconds SETUP_LIMIT{60000};

    bool Call(corvaneapp::RobotState& state, corvaneapp::Matrix44& tcp, std::chrono::milliseconds limit = LIMIT)
    {
        corvaneapp::RobotStateRequest request;
        request.set_app_name(SOAK_APP);
        corvaneapp::GetTCPRequest tcpRequest;
        tcpRequest.set_app_name(SOAK_APP);
        return m_Stub->GetRobotState(AppContext(limit).get(), request, &state).ok() &&
            m_Stub->GetTCP(AppContext(limit).get(), tcpRequest, &tcp).ok();
    }

    bool Fail(std::string const& what)
    {
        ADD_FAILURE() << "app round " << m_Round << ": " << what;
        return false;
    }

    std::unique_ptr<corvaneapp::CorvaneApp::Stub> m_Stub;
    corvaneapp::RobotState m_IdleState;
    corvaneapp::Matrix44 m_IdleTcp;
    int m_Round = 0;
};

inline constexpr int HOSTILE_CALL_KINDS = 7;

// How many variables the flood of new variables (a hostile call below)
// writes, and their names: more than may wait for the control cycle, fewer
// than the cap on client variables, so that the other clients' names always
// find room.
inline constexpr int FLOOD_VARIABLES = 8'000;
inline constexpr std::string_view FLOOD_PREFIX = "soakflood";
inline std::string FloodVariable(int i) { return std::string(FLOOD_PREFIX) + std::to_string(i); }

// The names of the flood's variables that exist.
inline std::vector<bool> ExistingFloodVariables(corvaneapp::CorvaneApp::Stub& stub, bool& answered)
{
    using namespace std::chrono_literals;
    corvaneapp::ProgramVariablesRequest get;
    get.set_app_name(HOSTILE_APP);
    for (int i = 0; i < FLOOD_VARIABLES; ++i) {
        get.add_variable_names(FloodVariable(i));
    }
    auto context = AppContext(60s);
    auto reader = stub.GetProgramVariables(context.get(), get);
    std::vector<bool> exists(FLOOD_VARIABLES, false);
    for (corvaneapp::ProgramVariable variable; reader->Read(&variable);) {
        int const i = std::atoi(variable.name().c_str() + FLOOD_PREFIX.size());
        if (i >= 0 && i < FLOOD_VARIABLES) {
            exists[static_cast<std::size_t>(i)] = true;
        }
    }
    answered = reader->Finish().ok();
    return exists;
}

// Every variable of the flood made to exist, in portions the control cycle
// takes in turn: how many of them one flood leaves behind depends on how
// fast the cycle applied them, so that a measurement after it does not.
inline bool CreateFloodVariables(corvaneapp::CorvaneApp::Stub& stub)
{
    using namespace std::chrono_literals;
    constexpr std::size_t PORTION = 1000;
    auto const end = std::chrono::steady_clock::now() + 120s;
    bool answered = false;
    std::vector<bool> const before = ExistingFloodVariables(stub, answered);
    if (!answered) {
        ADD_FAILURE() << "flood variables not read";
        return false;
    }
    std::vector<std::string> missing;
    for (int i = 0; i < FLOOD_VARIABLES; ++i) {
        if (!before[static_cast<std::size_t>(i)]) {
            missing.push_back(FloodVariable(i));
        }
    }
    for (std::size_t first = 0; first < missing.size();) {
        corvaneapp::SetProgramVariablesRequest request;
        request.set_app_name(HOSTILE_APP);
        for (std::size_t i = first; i < first + PORTION && i < missing.size(); ++i) {
            auto* variable = request.add_variables();
            variable->set_name(missing[i]);
            variable->set_number(0);
        }
        corvaneapp::SetProgramVariablesResponse none;
        grpc::Status const status = stub.SetProgramVariables(AppContext(60s).get(), request, &none);
        bool const queueFull = status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED &&
            status.error_message().find("waiting") != std::string::npos;
        if (status.ok()) {
            first += PORTION;
        } else if (!queueFull || std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "flood variables from " << first << " answered " << status.error_code() << " "
                          << status.error_message();
            return false;
        } else {
            std::this_thread::sleep_for(50ms); // the cycle takes the queue
        }
    }
    // All applied.
    long now = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::vector<bool> const exists = ExistingFloodVariables(stub, answered);
        now = std::count(exists.begin(), exists.end(), true);
        if (answered && now == FLOOD_VARIABLES) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "flood variables: " << now << " of " << FLOOD_VARIABLES << " exist";
    return false;
}

// One hostile call with bad or oversized fields per round, each with the
// status the server must answer; false when it answered otherwise.
inline bool HostileAppCall(corvaneapp::CorvaneApp::Stub& stub, int round)
{
    using namespace std::chrono_literals;
    // Generous (a loaded machine with the sanitizers answers slowly): a
    // hostile call's latency is not judged, its answer is.
    auto const limit = 60s;
    corvaneapp::SetProgramVariablesResponse none;
    switch (round % HOSTILE_CALL_KINDS) {
    case 0: { // an app that is not installed, with a name of a megabyte
        corvaneapp::RobotStateRequest request;
        request.set_app_name(round % 12 == 0 ? std::string(1'000'000, 'n') : "Intruder");
        corvaneapp::RobotState state;
        return stub.GetRobotState(AppContext(limit).get(), request, &state).error_code() == grpc::StatusCode::CANCELLED;
    }
    case 1: { // past the largest message the server takes
        corvaneapp::SetProgramVariablesRequest request;
        request.set_app_name(std::string(5'000'000, 'x'));
        return stub.SetProgramVariables(AppContext(limit).get(), request, &none).error_code() ==
            grpc::StatusCode::RESOURCE_EXHAUSTED;
    }
    case 2: { // thousands of variables that do not exist
        corvaneapp::ProgramVariablesRequest request;
        request.set_app_name(HOSTILE_APP);
        for (int i = 0; i < 20'000; ++i) {
            request.add_variable_names("missing" + std::to_string(i));
        }
        auto context = AppContext(limit);
        auto reader = stub.GetProgramVariables(context.get(), request);
        int read = 0;
        for (corvaneapp::ProgramVariable variable; reader->Read(&variable);) {
            ++read;
        }
        return reader->Finish().ok() && read == 0;
    }
    case 3: { // values no program can use, under a few fixed names
        corvaneapp::SetProgramVariablesRequest request;
        request.set_app_name(HOSTILE_APP);
        if (round % 2 == 0) {
            // A name no program can use is refused with the variables after it.
            request.add_variables()->set_name(round % 4 == 0 ? "" : "soak junk\n");
            return stub.SetProgramVariables(AppContext(limit).get(), request, &none).error_code() ==
                grpc::StatusCode::INVALID_ARGUMENT;
        }
        request.add_variables()->set_name("soakjunk");
        auto* nan = request.add_variables();
        nan->set_name("soaknan");
        nan->set_number(round % 2 == 0 ? std::nan("") : -HUGE_VAL);
        auto* joints = request.add_variables();
        joints->set_name("soakjoints");
        for (int i = 0; i < 10'000; ++i) {
            joints->mutable_position()->mutable_robot_joints()->add_joints(i % 2 == 0 ? 1e308 : std::nan(""));
        }
        auto* matrix = request.add_variables();
        matrix->set_name("soakmatrix");
        matrix->mutable_position()->mutable_cartesian()->add_data(1.0);
        return stub.SetProgramVariables(AppContext(limit).get(), request, &none).ok();
    }
    case 4: { // more new variables than may wait for the control cycle (the
              // same names every round: the memory keeps them once)
        corvaneapp::SetProgramVariablesRequest request;
        request.set_app_name(HOSTILE_APP);
        for (int i = 0; i < FLOOD_VARIABLES; ++i) {
            auto* variable = request.add_variables();
            variable->set_name(FloodVariable(i));
            variable->set_number(round);
        }
        // Refused once the queue is full, unless the cycle kept pace.
        grpc::StatusCode const code = stub.SetProgramVariables(AppContext(limit).get(), request, &none).error_code();
        return code == grpc::StatusCode::RESOURCE_EXHAUSTED || code == grpc::StatusCode::OK;
    }
    case 5: { // an action stream of an unknown app
        auto context = AppContext(limit);
        auto stream = stub.RecieveActions(context.get());
        corvaneapp::AppAction action;
        action.set_app_name("Intruder");
        stream->Write(action);
        stream->WritesDone();
        corvaneapp::Event event;
        while (stream->Read(&event)) {
        }
        return stream->Finish().error_code() == grpc::StatusCode::CANCELLED;
    }
    default: { // a state stream cancelled after its first message
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + limit);
        corvaneapp::RobotStateRequest request;
        request.set_app_name(HOSTILE_APP);
        auto reader = stub.GetRobotStateStream(&context, request);
        corvaneapp::RobotState state;
        bool const first = reader->Read(&state) && state.joints_size() >= 6;
        context.TryCancel();
        reader->Finish();
        return first;
    }
    }
}

inline constexpr int HOSTILE_HTTP2_KINDS = 8;

inline constexpr char const* HTTP2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// An HTTP/2 frame with the length given, whatever the payload's.
inline std::string Http2Frame(std::uint32_t length, std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                              std::string const& payload)
{
    std::string bytes{static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length),
                      static_cast<char>(type),         static_cast<char>(flags),       static_cast<char>(stream >> 24),
                      static_cast<char>(stream >> 16), static_cast<char>(stream >> 8), static_cast<char>(stream)};
    return bytes + payload;
}

// The opening of a ping flood: the client preface and empty settings.
inline std::string PingFloodOpening() { return HTTP2_PREFACE + Http2Frame(0, 0x4, 0, 0, ""); }

// A burst of a thousand pings, to be sent over and over.
inline std::string PingFloodBurst()
{
    std::string burst;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        std::string payload(8, '\0');
        payload[6] = static_cast<char>(i >> 8);
        payload[7] = static_cast<char>(i);
        burst += Http2Frame(8, 0x6, 0, 0, payload);
    }
    return burst;
}

// Raw bytes for the app API port: garbage, a plain HTTP request, and HTTP/2
// frames that break the protocol after a correct client preface.
inline std::string HostileHttp2Bytes(std::mt19937& random, int round)
{
    std::string const PREFACE = HTTP2_PREFACE;
    auto bytes = [&random](std::size_t size) {
        std::string text(size, '\0');
        for (char& c : text) {
            c = static_cast<char>(random() & 0xFF);
        }
        return text;
    };
    std::string const settings = Http2Frame(0, 0x4, 0, 0, "");
    switch (round % HOSTILE_HTTP2_KINDS) {
    case 0:
        return bytes(1 + random() % 2000);
    case 1:
        return "GET / HTTP/1.1\r\nHost: corvane\r\nContent-Length: 99999999\r\n\r\n" + bytes(500);
    case 2: // a settings frame declaring 16 MB
        return PREFACE + Http2Frame(0xFFFFFF, 0x4, 0, 0, bytes(100));
    case 3: { // headers whose block is garbage
        std::string const block = bytes(200);
        return PREFACE + settings + Http2Frame(static_cast<std::uint32_t>(block.size()), 0x1, 0x4, 1, block);
    }
    case 4: { // a flood of pings
        std::string flood = PREFACE + settings;
        for (int i = 0; i < 500; ++i) {
            flood += Http2Frame(8, 0x6, 0, 0, bytes(8));
        }
        return flood;
    }
    case 5: // data on a stream never opened
        return PREFACE + settings + Http2Frame(1000, 0x0, 0x1, 7, bytes(1000));
    case 6: // a window update of zero on the connection
        return PREFACE + settings + Http2Frame(4, 0x8, 0, 0, std::string(4, '\0'));
    default: { // headers never ended, continued without end
        std::string text = PREFACE + settings + Http2Frame(16, 0x1, 0, 1, bytes(16));
        for (int i = 0; i < 40; ++i) {
            text += Http2Frame(16'384, 0x9, 0, 1, std::string(16'384, 'c'));
        }
        return text;
    }
    }
}

} // namespace Corvane::Test
