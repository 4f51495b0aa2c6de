#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/AppApiFixture.h"
#include "apps/AppStateFeed.h"
#include "apps/AppStateRelay.h"
#include "apps/Utils.h"
#include "support/Concat.h"
#include "support/LoopbackPorts.h"
#include "support/WaitUntil.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

// A socket that may bind a port whose earlier connections wait out their
// close (TIME_WAIT), as the server's own does: on a machine that served
// many connections lately, few runs of ports are free of those.
int ReusingSocket()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int const on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    return fd;
}

// Consecutive ports that the test holds, listening on every address, with
// the port after them free when the run was found.
class HeldPortRun {
public:
    explicit HeldPortRun(int count)
    {
        for (int attempt = 0; attempt < 50 && m_Fds.empty(); ++attempt) {
            int const base = FreeBase();
            for (int port = base; port < base + count; ++port) {
                int const fd = Listen(port);
                if (fd < 0) {
                    Release();
                    break;
                }
                m_Fds.push_back(fd);
            }
            if (!m_Fds.empty()) {
                m_Base = base;
            }
        }
    }
    ~HeldPortRun() { Release(); }
    HeldPortRun(HeldPortRun const&) = delete;
    HeldPortRun& operator=(HeldPortRun const&) = delete;
    int Base() const { return m_Base; }
    bool Held() const { return !m_Fds.empty(); }

private:
    static int Listen(int port)
    {
        int const fd = ReusingSocket();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // A free port with room for a run above it below the kernel's own
    // range, whose ports any outgoing connection may take meanwhile.
    static int FreeBase()
    {
        int const end = EphemeralPortLow() - 16;
        int port = 0;
        do {
            port = FreePort();
        } while (port > end);
        return port;
    }
    void Release()
    {
        for (int fd : m_Fds) {
            ::close(fd);
        }
        m_Fds.clear();
    }
    std::vector<int> m_Fds;
    int m_Base = 0;
};

std::vector<std::string> ErrorTexts() { return TakeLogTexts(Logging::ERROR); }

void WriteFile(std::filesystem::path const& file, std::string const& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A manager started on a base port the test chooses.
struct PortedManager {
    explicit PortedManager(std::filesystem::path const& apps, int base) : manager(apps)
    {
        manager.StartGrpcServer(
            "127.0.0.1", base, [](DataTypes::RobotState&) {}, [] { return std::uint64_t{0}; },
            [](std::string_view const& name) -> Programs::MemoryPosition {
                throw Programs::ProgramMemory::VariableNotDefined(name);
            });
    }
    Apps::AppManager manager;
};

namespace {

// Two taken ports push the server to the third; its apps are handed that
// port. Ten taken ports leave it without a server.
TEST(AppApiPortTest, TakesTheNextFreePortOfTenAndHandsItToTheApps)
{
    TempDir dir;
    {
        HeldPortRun held(2);
        ASSERT_TRUE(held.Held());
        int const base = held.Base();
        if (!CanBind(base + 2, true)) {
            GTEST_SKIP() << "port " << base + 2 << " was taken by another process meanwhile";
        }
        TakeLogLines();
        auto const server = std::make_unique<PortedManager>(dir / "Data/Apps", base);
        ASSERT_EQ(server->manager.GrpcPort(), base + 2);
        std::string const host = "127.0.0.1:";
        EXPECT_THAT(ErrorTexts(), ElementsAre("Could not start gRPC-Server on " + host + std::to_string(base),
                                              "Could not start gRPC-Server on " + host + std::to_string(base + 1)));

        WriteFile(dir / "Data/Apps/echo/cvapp.xml", R"(<App name="Echo"><executable path="echo.py"/></App>)");
        WriteFile(dir / "Data/Apps/echo/echo.py", "import sys\nprint('argument', sys.argv[1])\n");
        Apps::ProcessSettings settings;
        settings.python = "/usr/bin/python3";
        server->manager.SetProcessSettings(settings);
        ASSERT_TRUE(server->manager.LoadApp(dir / "Data/Apps/echo"));
        std::vector<std::string> seen;
        server->manager.EnableApp("Echo");
        std::string const expected = "argument localhost:" + std::to_string(base + 2);
        EXPECT_TRUE(WaitUntil([&] {
            for (auto const& [level, text] : TakeLogLines()) {
                seen.push_back(text);
                if (text.find(expected) != std::string::npos) {
                    return true;
                }
            }
            return false;
        })) << testing::PrintToString(seen);
    }
    HeldPortRun all(10);
    ASSERT_TRUE(all.Held());
    PortedManager none(dir / "Data/Apps2", all.Base());
    EXPECT_EQ(none.manager.GrpcPort(), -1);
    EXPECT_EQ(ErrorTexts().size(), 10U);
}

// Without a listening port the app API is served through the channel
// returned, the streaming calls too.
TEST(AppApiInProcessTest, ServesThroughTheChannelWithoutAPort)
{
    TempDir dir;
    Apps::AppManager manager(dir.path() / "Data/Apps");
    std::shared_ptr<Apps::App> const welder = MakeApp("Welder", {Declare("Weld")});
    manager.InstallApp(welder);
    welder->Start();
    StatePublisher publisher;
    DataTypes::RobotState state;
    state.tcp.SetTranslation(1.0f, 2.0f, 3.0f);
    publisher.Publish(state);
    std::shared_ptr<grpc::Channel> const channel = manager.StartInProcessServer(
        [&publisher](DataTypes::RobotState& copy) { publisher.Copy(copy); },
        [&publisher] { return publisher.Count(); },
        [](std::string_view const&) { return Programs::MemoryPosition(); });
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(manager.GrpcPort(), -1);
    auto const stub = corvaneapp::CorvaneApp::NewStub(channel);

    corvaneapp::GetTCPRequest request;
    request.set_app_name("Welder");
    corvaneapp::Matrix44 tcp;
    grpc::ClientContext tcpContext;
    ASSERT_TRUE(stub->GetTCP(&tcpContext, request, &tcp).ok());
    ASSERT_EQ(tcp.data_size(), 16);
    EXPECT_EQ(tcp.data(7), 2.0);

    grpc::ClientContext streamContext;
    streamContext.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    auto const stream = stub->RecieveActions(&streamContext);
    corvaneapp::AppAction action;
    action.set_app_name("Welder");
    ASSERT_TRUE(stream->Write(action));
    EXPECT_TRUE(WaitUntil([&welder] { return welder->Connections() == 1; }));
    stream->WritesDone();
    EXPECT_TRUE(stream->Finish().ok());
    EXPECT_EQ(welder->Connections(), 0);
}

class AppApiServerTest : public AppApiFixture {};

// The three state calls serve started apps only, by exact name.
TEST_F(AppApiServerTest, StateCallsServeOnlyStartedAppsByExactName)
{
    struct Case {
        std::string name;
        grpc::StatusCode code;
        std::string error;
    };
    std::vector<Case> const cases{
        {"Welder", grpc::StatusCode::OK, ""},
        {"welder", grpc::StatusCode::CANCELLED, "AppManager: App 'welder' is not known! Closing connection."},
        {"", grpc::StatusCode::CANCELLED, "AppManager: App '' is not known! Closing connection."},
        {"Painter", grpc::StatusCode::CANCELLED, "AppManager: App 'Painter' is disabled! Closing connection."},
    };
    DataTypes::RobotState state;
    state.tcp.SetTranslation(1.0f, 2.0f, 3.0f);
    m_Publisher.Publish(state);
    for (Case const& c : cases) {
        std::vector<std::string> const expectedErrors(3, c.error);
        corvaneapp::GetTCPRequest tcpRequest;
        tcpRequest.set_app_name(c.name);
        corvaneapp::Matrix44 tcp;
        EXPECT_EQ(m_Stub->GetTCP(Context().get(), tcpRequest, &tcp).error_code(), c.code) << c.name;
        corvaneapp::RobotStateRequest request;
        request.set_app_name(c.name);
        corvaneapp::RobotState reply;
        EXPECT_EQ(m_Stub->GetRobotState(Context().get(), request, &reply).error_code(), c.code) << c.name;
        auto context = Context();
        auto stream = m_Stub->GetRobotStateStream(context.get(), request);
        corvaneapp::RobotState first;
        EXPECT_EQ(stream->Read(&first), c.code == grpc::StatusCode::OK) << c.name;
        if (c.code == grpc::StatusCode::OK) {
            ASSERT_EQ(tcp.data_size(), 16);
            EXPECT_EQ(tcp.data(3), 1.0);
            EXPECT_EQ(tcp.data(7), 2.0);
            EXPECT_EQ(reply.joints_size(), 9);
            EXPECT_EQ(reply.tcp().data(11), 3.0);
            EXPECT_EQ(first.tcp().data(11), 3.0);
            context->TryCancel();
            EXPECT_THAT(ErrorTexts(), testing::IsEmpty());
        } else {
            EXPECT_EQ(stream->Finish().error_code(), c.code) << c.name;
            EXPECT_EQ(ErrorTexts(), expectedErrors) << c.name;
        }
    }
}

// One message at once, then one per published state, each the state then
// published; an app disabled meanwhile keeps its stream.
TEST_F(AppApiServerTest, StateStreamSendsOneMessagePerPublishedState)
{
    DataTypes::RobotState state;
    m_Publisher.Publish(state);
    corvaneapp::RobotStateRequest request;
    request.set_app_name("Welder");
    auto context = Context();
    auto stream = m_Stub->GetRobotStateStream(context.get(), request);
    corvaneapp::RobotState message;
    ASSERT_TRUE(stream->Read(&message));
    EXPECT_EQ(message.joints(0).position().position(), 0.0);
    for (int i = 1; i <= 5; ++i) {
        if (i == 3) {
            m_Welder->Stop();
        }
        state.jointPositions[0] = static_cast<float>(i);
        m_Publisher.Publish(state);
        ASSERT_TRUE(stream->Read(&message)) << i;
        EXPECT_EQ(message.joints(0).position().position(), static_cast<double>(i)) << "no repeat, none skipped";
    }
    context->TryCancel();
    EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::CANCELLED);
}

// Several streams are fed from one state feed: each gets every published
// state in order, one cancelled leaves the others served, and the server is
// done with each once its app ends it.
TEST_F(AppApiServerTest, SeveralStreamsEachGetEveryStateAndEndOnTheirOwn)
{
    DataTypes::RobotState state;
    m_Publisher.Publish(state);
    corvaneapp::RobotStateRequest request;
    request.set_app_name("Welder");
    constexpr int STREAMS = 3;
    std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
    std::vector<std::unique_ptr<grpc::ClientReader<corvaneapp::RobotState>>> streams;
    corvaneapp::RobotState message;
    for (int s = 0; s < STREAMS; ++s) {
        contexts.push_back(Context());
        streams.push_back(m_Stub->GetRobotStateStream(contexts.back().get(), request));
        ASSERT_TRUE(streams.back()->Read(&message)) << s;
    }
    EXPECT_EQ(m_Apps->RunningStateStreams(), STREAMS);
    for (int i = 1; i <= 4; ++i) {
        if (i == 3) {
            contexts[0]->TryCancel();
            EXPECT_EQ(streams[0]->Finish().error_code(), grpc::StatusCode::CANCELLED);
        }
        state.jointPositions[0] = static_cast<float>(i);
        m_Publisher.Publish(state);
        for (int s = i >= 3 ? 1 : 0; s < STREAMS; ++s) {
            ASSERT_TRUE(streams[static_cast<std::size_t>(s)]->Read(&message)) << "state " << i << " stream " << s;
            EXPECT_EQ(message.joints(0).position().position(), static_cast<double>(i)) << "stream " << s;
        }
    }
    for (int s = 1; s < STREAMS; ++s) {
        contexts[static_cast<std::size_t>(s)]->TryCancel();
        streams[static_cast<std::size_t>(s)]->Finish();
    }
    EXPECT_TRUE(WaitUntil([&] { return m_Apps->RunningStateStreams() == 0; }));
}

// The threads of this process now.
std::size_t ThreadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// A state stream has no thread of its own: open streams, each served every
// state (those beyond the ones written from the relay's thread too), do not
// hold a server thread each (the process would grow by one thread per
// stream); the library's executor, which starts the writes beyond, has at
// most twice as many threads as there are processors.
TEST_F(AppApiServerTest, OpenStateStreamsHoldNoThreadEach)
{
    DataTypes::RobotState state;
    m_Publisher.Publish(state);
    corvaneapp::RobotStateRequest request;
    request.set_app_name("Welder");
    int const more = 2 * static_cast<int>(std::thread::hardware_concurrency()) + 16;
    // Connections of their own (one takes 8 streams).
    constexpr int PER_CONNECTION = 8;
    std::vector<std::unique_ptr<corvaneapp::CorvaneApp::Stub>> stubs;
    for (int c = 0; c <= more / PER_CONNECTION; ++c) {
        grpc::ChannelArguments separate;
        separate.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        stubs.push_back(corvaneapp::CorvaneApp::NewStub(grpc::CreateCustomChannel(
            "127.0.0.1:" + std::to_string(m_Apps->GrpcPort()), grpc::InsecureChannelCredentials(), separate)));
    }
    std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
    std::vector<std::unique_ptr<grpc::ClientReader<corvaneapp::RobotState>>> streams;
    corvaneapp::RobotState message;
    auto const open = [&](corvaneapp::CorvaneApp::Stub& stub) {
        contexts.push_back(Context());
        streams.push_back(stub.GetRobotStateStream(contexts.back().get(), request));
        ASSERT_TRUE(streams.back()->Read(&message));
    };
    // One first, so the library's own threads are there.
    ASSERT_NO_FATAL_FAILURE(open(*m_Stub));
    std::size_t const before = ThreadCount();
    for (int s = 0; s < more; ++s) {
        ASSERT_NO_FATAL_FAILURE(open(*stubs[static_cast<std::size_t>(s / PER_CONNECTION)])) << s;
    }
    EXPECT_EQ(m_Apps->RunningStateStreams(), more + 1);
    for (int i = 1; i <= 3; ++i) {
        state.jointPositions[0] = static_cast<float>(i);
        m_Publisher.Publish(state);
        for (std::size_t s = 0; s < streams.size(); ++s) {
            ASSERT_TRUE(streams[s]->Read(&message)) << s;
            EXPECT_EQ(message.joints(0).position().position(), static_cast<double>(i)) << s;
        }
    }
    std::size_t const after = ThreadCount();
    EXPECT_LT(after, before + static_cast<std::size_t>(more) - 8) << "threads before " << before << ", after " << after;
    for (std::size_t s = 0; s < streams.size(); ++s) {
        contexts[s]->TryCancel();
        streams[s]->Finish();
    }
    EXPECT_TRUE(WaitUntil([&] { return m_Apps->RunningStateStreams() == 0; }));
}

// A relay for `publisher`'s count, with its period and without times.
std::shared_ptr<Apps::AppStateRelay> RelayOf(Corvane::Test::StatePublisher& publisher,
                                             std::chrono::milliseconds period)
{
    return std::make_shared<Apps::AppStateRelay>([&publisher, period] {
        return Apps::AppStateRelay::Schedule{publisher.Count(), {}, period};
    });
}

// The feed has no timer of its own: it looks at the count only when its
// relay tells of a publication (or a stream joins), sends each new state
// once, and the relay does not wake while no stream listens.
TEST(AppStateFeedTest, LooksOnlyWhenTheRelayTellsOfAPublication)
{
    struct Counting final : Apps::AppStateFeed::Listener {
        std::atomic<int> states{0};
        std::atomic<bool> ended{false};
        void OnState(Apps::AppStateFeed::Message const&) override { ++states; }
        void OnFeedEnd() override { ended = true; }
    };
    constexpr std::chrono::milliseconds PERIOD{5};
    std::atomic<std::uint64_t> published{1}; // what the feed reads
    std::atomic<std::uint64_t> relayed{1};   // what the relay watches
    std::atomic<int> looks{0};
    auto const relay = std::make_shared<Apps::AppStateRelay>(
        [&] { return Apps::AppStateRelay::Schedule{relayed.load(), {}, PERIOD}; });
    Apps::AppStateFeed feed([](DataTypes::RobotState&) {},
                            [&] {
                                ++looks;
                                return published.load();
                            },
                            relay);
    std::this_thread::sleep_for(10 * PERIOD);
    EXPECT_EQ(relay->Wakes(), 0U) << "no stream listens";
    Counting listener;
    ASSERT_TRUE(feed.Subscribe(&listener, feed.Current()));
    // The start, the newcomer's join and the relay's first word after it.
    ASSERT_TRUE(WaitUntil([&] { return looks.load() >= 2 && relay->Relayed() >= 1; }));
    std::this_thread::sleep_for(4 * PERIOD);
    int const joined = looks.load();
    // A state the relay is not told of is not looked for: a feed on a timer
    // of the cycle period would send it within a period.
    ++published;
    std::this_thread::sleep_for(20 * PERIOD);
    EXPECT_EQ(listener.states.load(), 0);
    EXPECT_EQ(looks.load(), joined);
    for (int n = 1; n <= 5; ++n) {
        if (n > 1) {
            ++published;
        }
        ++relayed;
        ASSERT_TRUE(WaitUntil([&] { return listener.states.load() >= n; })) << n;
    }
    std::this_thread::sleep_for(3 * PERIOD);
    EXPECT_EQ(listener.states.load(), 5);
    // The last stream gone, the relay rests (after the watch under way).
    feed.Unsubscribe(&listener);
    ASSERT_TRUE(WaitUntil([&] {
        std::uint64_t const before = relay->Wakes();
        std::this_thread::sleep_for(4 * PERIOD);
        return relay->Wakes() == before;
    }));
    std::uint64_t const wakes = relay->Wakes();
    std::this_thread::sleep_for(10 * PERIOD);
    EXPECT_EQ(relay->Wakes(), wakes);
    feed.Stop();
}

// A feed listener that keeps joint 1's position of every state it gets.
struct Recording final : Apps::AppStateFeed::Listener {
    std::mutex mutex;
    std::vector<double> positions;
    void OnState(Apps::AppStateFeed::Message const& message) override
    {
        std::lock_guard lock(mutex);
        positions.push_back(message->joints(0).position().position());
    }
    void OnFeedEnd() override {}
    std::vector<double> Taken()
    {
        std::lock_guard lock(mutex);
        return positions;
    }
};

// States published faster than the feed looks (several between two looks,
// as when a look comes just before a publication and the next just after the
// one after) all reach the listener, in order and once each, while the
// publisher keeps them; of a longer run it missed, the newest ones come.
TEST(AppStateFeedTest, EveryStatePublishedBetweenLooksIsSentInOrder)
{
    constexpr std::chrono::milliseconds PERIOD{20};
    Corvane::Test::StatePublisher publisher;
    Recording listener; // outlives the feed
    Apps::AppStateFeed feed([&](DataTypes::RobotState& state) { publisher.Copy(state); },
                            [&] { return publisher.Count(); }, PERIOD,
                            [&](std::uint64_t n, DataTypes::RobotState& state) { return publisher.Read(n, state); });
    ASSERT_TRUE(feed.Subscribe(&listener, feed.Current()));
    // Once a published state arrives, the listener is one of the feed's.
    DataTypes::RobotState state;
    state.jointPositions[0] = -1.0f;
    publisher.Publish(state);
    std::vector<double> expected{-1.0};
    ASSERT_TRUE(WaitUntil([&] { return listener.Taken().size() == 1; }));
    int number = 0;
    struct Burst {
        int states;
        int received; // the newest ones, when the publisher keeps fewer
    };
    for (Burst const burst : {Burst{3, 3}, Burst{1, 1}, Burst{5, 5}, Burst{20, int(Corvane::Test::StatePublisher::HISTORY)}}) {
        for (int i = 0; i < burst.states; ++i) {
            state.jointPositions[0] = static_cast<float>(++number);
            publisher.Publish(state);
            if (i >= burst.states - burst.received) {
                expected.push_back(number);
            }
        }
        ASSERT_TRUE(WaitUntil([&] { return listener.Taken().size() >= expected.size(); })) << number;
    }
    std::this_thread::sleep_for(3 * PERIOD);
    EXPECT_EQ(listener.Taken(), expected);
    feed.Stop();
}

// The first state is published just as a newcomer joins, right after the
// feed looked at the count: the newcomer gets it once, from the next look,
// not also as a state it joined with.
TEST(AppStateFeedTest, AStatePublishedWhileTheFirstNewcomerJoinsComesOnce)
{
    constexpr std::chrono::milliseconds PERIOD{20};
    Corvane::Test::StatePublisher publisher;
    std::atomic<int> counts{0};
    std::atomic<bool> publishAfterCount{false};
    Recording listener; // outlives the feed
    Apps::AppStateFeed feed([&](DataTypes::RobotState& state) { publisher.Copy(state); },
                            [&] {
                                std::uint64_t const count = publisher.Count();
                                ++counts;
                                if (publishAfterCount.exchange(false)) {
                                    DataTypes::RobotState first;
                                    first.jointPositions[0] = -1.0f;
                                    publisher.Publish(first);
                                }
                                return count;
                            },
                            RelayOf(publisher, PERIOD),
                            [&](std::uint64_t n, DataTypes::RobotState& state) { return publisher.Read(n, state); });
    // The feed has started; its next look at the count is the newcomer's join.
    ASSERT_TRUE(WaitUntil([&] { return counts.load() >= 1; }));
    Apps::AppStateFeed::Message const first = feed.Current();
    publishAfterCount = true;
    ASSERT_TRUE(feed.Subscribe(&listener, first));
    ASSERT_TRUE(WaitUntil([&] { return !listener.Taken().empty(); }));
    std::this_thread::sleep_for(3 * PERIOD);
    EXPECT_EQ(listener.Taken(), std::vector<double>{-1.0});
    feed.Stop();
}

// A feed held up past what the publisher keeps sends the state of the
// moment in place of the one it looked for, and goes on after it: a stream
// never gets a state older than one it had (the states count up here).
TEST(AppStateFeedTest, AFeedHeldUpPastTheHistoryNeverGoesBack)
{
    constexpr std::chrono::milliseconds PERIOD{20};
    Corvane::Test::StatePublisher publisher;
    DataTypes::RobotState state;
    int number = 0;
    // The test's thread and the feed's (in its looks) both publish.
    std::mutex publishing;
    auto const publish = [&](int states) {
        std::lock_guard lock(publishing);
        for (int i = 0; i < states; ++i) {
            state.jointPositions[0] = static_cast<float>(++number);
            publisher.Publish(state);
        }
    };
    // Right after some looks at the count, the publisher runs on past its
    // history before the feed reads the state it counted.
    std::atomic<int> looks{0};
    Recording listener; // outlives the feed
    Apps::AppStateFeed feed([&](DataTypes::RobotState& out) { publisher.Copy(out); },
                            [&] {
                                std::uint64_t const count = publisher.Count();
                                if (++looks % 3 == 0 && count > 0) {
                                    publish(int(Corvane::Test::StatePublisher::HISTORY) + 2);
                                }
                                return count;
                            },
                            RelayOf(publisher, PERIOD),
                            [&](std::uint64_t n, DataTypes::RobotState& out) { return publisher.Read(n, out); });
    ASSERT_TRUE(feed.Subscribe(&listener, feed.Current()));
    for (int round = 0; round < 12; ++round) {
        std::size_t const had = listener.Taken().size();
        publish(1);
        ASSERT_TRUE(WaitUntil([&] { return listener.Taken().size() > had; })) << round;
    }
    feed.Stop();
    std::vector<double> const taken = listener.Taken();
    ASSERT_GE(taken.size(), 12U);
    for (std::size_t i = 1; i < taken.size(); ++i) {
        EXPECT_GT(taken[i], taken[i - 1]) << "state " << i << " of " << taken.size();
    }
}

// The feed hands each state over within the relay's word of it, on the
// relay's own thread: a stream starts writing it to its app with no further
// thread to wake (a feed of its own thread would be woken by the relay and
// run later). A client of the relay told after the feed finds every state
// up to the count already with the listener.
TEST(AppStateFeedTest, HandsEachStateOverWithinTheRelaysWordOnItsThread)
{
    constexpr std::chrono::milliseconds PERIOD{10};
    struct Calls final : Apps::AppStateFeed::Listener {
        std::mutex mutex;
        std::vector<double> positions;
        std::vector<std::thread::id> threads;
        void OnState(Apps::AppStateFeed::Message const& message) override
        {
            std::lock_guard lock(mutex);
            positions.push_back(message->joints(0).position().position());
            threads.push_back(std::this_thread::get_id());
        }
        void OnFeedEnd() override {}
        double Last()
        {
            std::lock_guard lock(mutex);
            return positions.empty() ? 0.0 : positions.back();
        }
    };
    // Told after the feed: the count, and the listener's newest state then.
    struct After final : Apps::AppStateRelay::Client {
        explicit After(Calls& calls) : calls(calls) {}
        void OnPublished(std::uint64_t count) override
        {
            std::lock_guard lock(mutex);
            told.emplace_back(count, calls.Last());
            thread = std::this_thread::get_id();
        }
        std::size_t Size()
        {
            std::lock_guard lock(mutex);
            return told.size();
        }
        Calls& calls;
        std::mutex mutex;
        std::vector<std::pair<std::uint64_t, double>> told;
        std::thread::id thread;
    };
    Corvane::Test::StatePublisher publisher;
    Calls listener; // outlives the feed
    auto const relay = RelayOf(publisher, PERIOD);
    Apps::AppStateFeed feed([&](DataTypes::RobotState& state) { publisher.Copy(state); },
                            [&] { return publisher.Count(); }, relay,
                            [&](std::uint64_t n, DataTypes::RobotState& state) { return publisher.Read(n, state); });
    ASSERT_TRUE(feed.Subscribe(&listener, feed.Current()));
    After after(listener);
    relay->Attach(&after);
    DataTypes::RobotState state;
    constexpr int STATES = 6;
    for (int n = 1; n <= STATES; ++n) {
        state.jointPositions[0] = static_cast<float>(n);
        publisher.Publish(state);
        ASSERT_TRUE(WaitUntil([&] { return listener.Last() == n; })) << n;
    }
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(after.mutex);
        return !after.told.empty() && after.told.back().first == STATES;
    }));
    relay->Detach(&after);
    feed.Stop();
    std::lock_guard lock(after.mutex);
    for (auto const& [count, had] : after.told) {
        EXPECT_EQ(had, static_cast<double>(count)) << "state " << count << " not yet handed over when told";
    }
    std::lock_guard calls(listener.mutex);
    ASSERT_EQ(listener.positions, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    for (std::thread::id const thread : listener.threads) {
        EXPECT_EQ(thread, after.thread) << "a state handed over on another thread than the relay's";
    }
}

// A burst of states published back to back reaches the app's stream whole
// and in order, though the app still reads the one before.
TEST_F(AppApiServerTest, StateStreamGetsEveryStateOfABurstInOrder)
{
    DataTypes::RobotState state;
    m_Publisher.Publish(state);
    corvaneapp::RobotStateRequest request;
    request.set_app_name("Welder");
    auto context = Context();
    auto stream = m_Stub->GetRobotStateStream(context.get(), request);
    corvaneapp::RobotState message;
    ASSERT_TRUE(stream->Read(&message));
    // Once a published state arrives, the stream is one of the feed's.
    state.jointPositions[0] = -1.0f;
    m_Publisher.Publish(state);
    ASSERT_TRUE(stream->Read(&message));
    ASSERT_EQ(message.joints(0).position().position(), -1.0);
    constexpr int BURST = 6;
    for (int i = 1; i <= BURST; ++i) {
        state.jointPositions[0] = static_cast<float>(i);
        m_Publisher.Publish(state);
    }
    for (int i = 1; i <= BURST; ++i) {
        ASSERT_TRUE(stream->Read(&message)) << i;
        EXPECT_EQ(message.joints(0).position().position(), static_cast<double>(i));
    }
    context->TryCancel();
    stream->Finish();
}

// A stream waiting for a state that never comes does not hold up the
// server's end.
TEST_F(AppApiServerTest, ServerStopsWhileAStreamWaitsForAState)
{
    corvaneapp::RobotStateRequest request;
    request.set_app_name("Welder");
    auto context = Context();
    auto stream = m_Stub->GetRobotStateStream(context.get(), request);
    corvaneapp::RobotState message;
    ASSERT_TRUE(stream->Read(&message));
    m_Apps.reset();
    EXPECT_FALSE(stream->Read(&message));
    EXPECT_THAT(TakeLogTexts(Logging::INFO), testing::Contains("Stopped gRPC server."));
}

corvaneapp::ProgramVariable Number(std::string const& name, double value)
{
    corvaneapp::ProgramVariable variable;
    variable.set_name(name);
    variable.set_number(value);
    return variable;
}

// Reads a, nosuch and B: two messages, the position in the "both" form with
// the name as asked. Any app name may read.
TEST_F(AppApiServerTest, ReadsKnownVariablesByTheirRequestedNames)
{
    corvaneapp::ProgramVariablesRequest request;
    request.set_app_name("nobody at all");
    for (char const* name : {"a", "nosuch", "B"}) {
        request.add_variable_names(name);
    }
    auto context = Context();
    auto reader = m_Stub->GetProgramVariables(context.get(), request);
    std::vector<corvaneapp::ProgramVariable> read;
    for (corvaneapp::ProgramVariable variable; reader->Read(&variable);) {
        read.push_back(variable);
    }
    EXPECT_TRUE(reader->Finish().ok());
    ASSERT_EQ(read.size(), 2U);
    EXPECT_EQ(read[0].name(), "a");
    EXPECT_EQ(read[0].number(), 7.5);
    EXPECT_EQ(read[1].name(), "B");
    auto const& position = read[1].position();
    ASSERT_TRUE(position.has_both());
    EXPECT_THAT(position.both().robot_joints().joints(), ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_THAT(position.external_joints(), ElementsAre(7, 8, 9));
    ASSERT_EQ(position.both().cartesian().data_size(), 16);
    EXPECT_EQ(position.both().cartesian().data(3), 100.0);
}

// Written variables wait for the control cycle: the last write of a name
// wins, names differing in case are applied in byte order, positions are
// completed as the kinematic needs them, empty ones are dropped.
TEST_F(AppApiServerTest, WrittenVariablesAreAppliedByTheNextCycle)
{
    corvaneapp::SetProgramVariablesRequest first;
    first.set_app_name("Welder");
    *first.add_variables() = Number("speed", 1.0);
    *first.add_variables() = Number("foo", 2.0);
    *first.add_variables() = Number("Foo", 3.0);
    auto* joints = first.add_variables();
    joints->set_name("jpos");
    for (double j : {10.0, 20.0, 30.0}) {
        joints->mutable_position()->mutable_robot_joints()->add_joints(j);
    }
    joints->mutable_position()->add_external_joints(5.0);
    auto* cartesian = first.add_variables();
    cartesian->set_name("cpos");
    DataTypes::Matrix44 pose;
    pose.SetTranslation(40.0f, 50.0f, 60.0f);
    Utils::convert_to_grpc_type(pose, *cartesian->mutable_position()->mutable_cartesian());
    first.add_variables()->set_name("empty");
    first.add_variables()->mutable_position();
    first.mutable_variables(first.variables_size() - 1)->set_name("nochoice");
    corvaneapp::SetProgramVariablesResponse response;
    ASSERT_TRUE(m_Stub->SetProgramVariables(Context().get(), first, &response).ok());
    corvaneapp::SetProgramVariablesRequest second;
    second.set_app_name("Welder");
    *second.add_variables() = Number("speed", 4.0);
    ASSERT_TRUE(m_Stub->SetProgramVariables(Context().get(), second, &response).ok());
    EXPECT_FALSE(m_Memory.HasVariable("speed")) << "nothing applied before the cycle";

    m_Apps->UpdateProgramMemory(m_Memory);
    EXPECT_EQ(m_Memory.GetVariable("speed").value, 4.0);
    EXPECT_EQ(m_Memory.GetVariable("foo").value, 2.0) << "Foo first, then foo";
    DataTypes::RobotState const j = m_Memory.GetVariable("jpos").state;
    EXPECT_THAT(std::vector<float>(j.jointSetPoints, j.jointSetPoints + 9),
                ElementsAre(10, 20, 30, 0, 0, 0, 5, 0, 0));
    DataTypes::RobotState const c = m_Memory.GetVariable("cpos").state;
    EXPECT_THAT(std::vector<float>(c.jointSetPoints, c.jointSetPoints + 4), ElementsAre(40, 50, 60, 0))
        << "joints from the kinematic";
    EXPECT_THAT(std::vector<float>(c.jointSetPoints + 6, c.jointSetPoints + 9), ElementsAre(0, 0, 0));
    EXPECT_FALSE(m_Memory.HasVariable("empty"));
    EXPECT_FALSE(m_Memory.HasVariable("nochoice"));

    m_Memory.SetVariableSingle("speed", 9.0, true);
    m_Apps->UpdateProgramMemory(m_Memory);
    EXPECT_EQ(m_Memory.GetVariable("speed").value, 9.0) << "applied once only";
}

// A flood of variables neither lengthens a control cycle nor grows the
// queue without end: each cycle applies a batch in byte order, a new name
// beyond the bound is refused (the app is told), a queued name can still be
// rewritten, and room comes back as the queue drains.
TEST_F(AppApiServerTest, AFloodOfVariablesIsAppliedABatchAtATimeAndTheQueueIsBounded)
{
    auto name = [](std::size_t i) {
        char text[16];
        std::snprintf(text, sizeof(text), "v%05zu", i);
        return std::string(text);
    };
    std::size_t const bound = Apps::AppManager::MAX_PENDING_VARIABLES;
    std::size_t const batch = Apps::AppManager::MAX_APPLIED_PER_UPDATE;
    corvaneapp::SetProgramVariablesRequest flood;
    flood.set_app_name("Welder");
    for (std::size_t i = 0; i < bound + 10; ++i) {
        *flood.add_variables() = Number(name(i), static_cast<double>(i));
    }
    corvaneapp::SetProgramVariablesResponse response;
    EXPECT_EQ(m_Stub->SetProgramVariables(Context().get(), flood, &response).error_code(),
              grpc::StatusCode::RESOURCE_EXHAUSTED);
    corvaneapp::SetProgramVariablesRequest rewrite;
    rewrite.set_app_name("Welder");
    *rewrite.add_variables() = Number(name(0), -1.0);
    EXPECT_TRUE(m_Stub->SetProgramVariables(Context().get(), rewrite, &response).ok());

    EXPECT_FALSE(m_Apps->UpdateProgramMemory(m_Memory));
    EXPECT_EQ(m_Memory.GetVariable(name(0)).value, -1.0);
    EXPECT_TRUE(m_Memory.HasVariable(name(batch - 1)));
    EXPECT_FALSE(m_Memory.HasVariable(name(batch)));
    std::size_t updates = 1;
    while (!m_Apps->UpdateProgramMemory(m_Memory) && updates < 2 * bound) {
        ++updates;
    }
    EXPECT_EQ(updates + 1, bound / batch);
    EXPECT_EQ(m_Memory.GetVariable(name(bound - 1)).value, static_cast<double>(bound - 1));
    EXPECT_FALSE(m_Memory.HasVariable(name(bound)));

    corvaneapp::SetProgramVariablesRequest later;
    later.set_app_name("Welder");
    *later.add_variables() = Number(name(bound), 1.0);
    EXPECT_TRUE(m_Stub->SetProgramVariables(Context().get(), later, &response).ok());
    EXPECT_TRUE(m_Apps->UpdateProgramMemory(m_Memory));
    EXPECT_EQ(m_Memory.GetVariable(name(bound)).value, 1.0);
}

// Only a started app of the registry writes variables, and only under
// names the program language can use; the request stops at the first
// refused variable.
TEST_F(AppApiServerTest, VariablesOfUnknownAppsAndUnusableNamesAreRefused)
{
    struct Case {
        std::string app;
        std::string name;
        grpc::StatusCode code;
    };
    std::string const longest(Apps::AppManager::MAX_VARIABLE_NAME, 'n');
    for (Case const& c : std::vector<Case>{
             {"Welder", "speed_2", grpc::StatusCode::OK},
             {"Welder", "#parts-good", grpc::StatusCode::OK},
             {"Welder", "9lives.x", grpc::StatusCode::OK},
             {"Welder", longest, grpc::StatusCode::OK},
             {"Welder", longest + "n", grpc::StatusCode::INVALID_ARGUMENT},
             {"Welder", "", grpc::StatusCode::INVALID_ARGUMENT},
             {"Welder", ".x", grpc::StatusCode::INVALID_ARGUMENT},
             {"Welder", "two words", grpc::StatusCode::INVALID_ARGUMENT},
             {"Welder", "line\nfeed", grpc::StatusCode::INVALID_ARGUMENT},
             {"Welder", "tab\t", grpc::StatusCode::INVALID_ARGUMENT},
             {"Welder", std::string("nul\0x", 5), grpc::StatusCode::INVALID_ARGUMENT},
             {"Welder", "umlaut\xc3\xa4", grpc::StatusCode::INVALID_ARGUMENT},
             {"Intruder", "speed", grpc::StatusCode::CANCELLED},
             {"Painter", "speed", grpc::StatusCode::CANCELLED},
         }) {
        SCOPED_TRACE(c.app + " " + c.name);
        corvaneapp::SetProgramVariablesRequest request;
        request.set_app_name(c.app);
        *request.add_variables() = Number(c.name, 1.0);
        *request.add_variables() = Number("after", 2.0);
        corvaneapp::SetProgramVariablesResponse response;
        EXPECT_EQ(m_Stub->SetProgramVariables(Context().get(), request, &response).error_code(), c.code);
        m_Apps->UpdateProgramMemory(m_Memory);
        EXPECT_EQ(m_Memory.HasVariable(c.name), c.code == grpc::StatusCode::OK);
        EXPECT_EQ(m_Memory.HasVariable("after"), c.code == grpc::StatusCode::OK);
        m_Memory.Clear();
    }
    // The log shows a hostile name escaped, on one line.
    std::vector<std::string> const errors = ErrorTexts();
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "AppManager: Program variable \"line\\x0afeed\" of app \"Welder\" not set: invalid program "
                        "variable name (letters, digits, '#', '_', '-' and, not first, '.'; at most 255)"),
              errors.end());
}

// Each app's variables wait in a queue of their own, and the control cycle
// takes the apps in turn: one app that keeps its queue full of names that
// sort first never refuses or holds up another's.
TEST_F(AppApiServerTest, OneAppsFloodNeitherRefusesNorDelaysAnotherApp)
{
    std::shared_ptr<Apps::App> const other = MakeApp("Painter2", {Declare("Paint")});
    m_Apps->InstallApp(other);
    other->Start();
    corvaneapp::SetProgramVariablesRequest flood;
    flood.set_app_name("Welder");
    for (std::size_t i = 0; i < Apps::AppManager::MAX_PENDING_VARIABLES + 1; ++i) {
        *flood.add_variables() = Number(Concat("a", i), 1.0);
    }
    corvaneapp::SetProgramVariablesResponse response;
    EXPECT_EQ(m_Stub->SetProgramVariables(Context().get(), flood, &response).error_code(),
              grpc::StatusCode::RESOURCE_EXHAUSTED);
    corvaneapp::SetProgramVariablesRequest late;
    late.set_app_name("Painter2");
    *late.add_variables() = Number("zzz", 7.0);
    EXPECT_TRUE(m_Stub->SetProgramVariables(Context().get(), late, &response).ok());
    // The next cycle applies the other app's variable with the flood's first.
    m_Apps->UpdateProgramMemory(m_Memory);
    EXPECT_EQ(m_Memory.GetVariable("zzz").value, 7.0);
    EXPECT_TRUE(m_Memory.HasVariable("a0"));
}

// Clients create variables only up to the memory's bound; variables that
// exist are still written, and the app is told why a new one is not.
TEST_F(AppApiServerTest, NewVariablesStopAtTheBoundForClients)
{
    m_Apps->SetVariableCreationCheck([this](std::string_view name) { return m_Memory.ClientMayWrite(name); });
    m_Memory.SetVariableSingle("kept", 1.0, true);
    for (std::size_t i = m_Memory.GetVariableNames().size(); i < Programs::ProgramMemory::MAX_CLIENT_VARIABLES; ++i) {
        m_Memory.SetVariableSingle(Concat("p", i), 0.0, true);
    }
    corvaneapp::SetProgramVariablesRequest request;
    request.set_app_name("Welder");
    *request.add_variables() = Number("kept", 2.0);
    *request.add_variables() = Number("fresh", 3.0);
    corvaneapp::SetProgramVariablesResponse response;
    grpc::Status const status = m_Stub->SetProgramVariables(Context().get(), request, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(status.error_message(), "too many program variables");
    // Without the early check the control cycle still holds the bound.
    m_Apps->SetVariableCreationCheck(nullptr);
    corvaneapp::SetProgramVariablesRequest unchecked;
    unchecked.set_app_name("Welder");
    *unchecked.add_variables() = Number("fresh", 3.0);
    EXPECT_TRUE(m_Stub->SetProgramVariables(Context().get(), unchecked, &response).ok());
    m_Apps->UpdateProgramMemory(m_Memory);
    EXPECT_EQ(m_Memory.GetVariable("kept").value, 2.0);
    EXPECT_FALSE(m_Memory.HasVariable("fresh"));
    EXPECT_EQ(m_Memory.GetVariableNames().size(), Programs::ProgramMemory::MAX_CLIENT_VARIABLES);
    std::vector<std::string> const errors = ErrorTexts();
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "AppManager: 1 program variables not created: too many program variables"),
              errors.end());
}

} // namespace

} // namespace
