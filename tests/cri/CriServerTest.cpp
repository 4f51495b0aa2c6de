#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cri/CriServerFixture.h"
#include "support/LoopbackPorts.h"
#include "support/ThreadActivity.h"

// The connection manager on real TCP connections over 127.0.0.1: roles,
// the client limit, operator messages and events to every client, port
// detection and the end of the program when no client uses it.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

std::string NextText(CriTestClient& client)
{
    auto const frame = client.NextReply();
    return frame ? frame->text : std::string("<nothing>");
}

namespace {

TEST_F(CriServerTest, FirstClientIsActiveLaterOnesPassiveAndRolesMoveOnRequest)
{
    Listen();
    auto first = Client();
    auto second = Client();
    EXPECT_EQ(NextText(*second), "CMD Active false");
    EXPECT_EQ(m_Manager->GetActiveServer(), m_Manager->GetInstances()[0]);

    // The passive one asks to be active: the other turns passive.
    ASSERT_TRUE(second->Request(1, "CMD SetActive true"));
    EXPECT_EQ(NextText(*second), "CMD Active true");
    EXPECT_EQ(NextText(*second), "CMD Active true");
    EXPECT_EQ(NextText(*first), "CMD Active false");
    EXPECT_EQ(m_Manager->GetActiveServer(), m_Manager->GetInstances()[1]);

    // The active one asks to be passive: none is active.
    ASSERT_TRUE(second->Request(2, "CMD SetActive False"));
    EXPECT_EQ(NextText(*second), "CMD Active false");
    EXPECT_EQ(NextText(*second), "CMD Active false");
    EXPECT_FALSE(m_Manager->GetActiveServer());
    ASSERT_TRUE(first->Request(3, "CMD GetActive"));
    EXPECT_EQ(NextText(*first), "CMD Active false");

    // In CAN bridge mode a request only reports the role.
    SetProcessMode(static_cast<OperationMode>(2));
    ASSERT_TRUE(first->Request(4, "CMD SetActive true"));
    EXPECT_EQ(NextText(*first), "CMD Active false");
    SetProcessMode(static_cast<OperationMode>(0));
}

// With no client the listener and the event feed's drain sleep until there
// is work: through a quiet spell neither wakes once, and a client that comes
// afterwards is served at once.
TEST_F(CriServerTest, WithoutClientsTheServerThreadsSleepUntilThereIsWork)
{
    Listen();
    auto const quietSpell = [] {
        std::optional<long> const listener = Corvane::Test::ThreadSwitches("cri-listen");
        std::optional<long> const feed = Corvane::Test::ThreadSwitches("cri-feed");
        std::this_thread::sleep_for(300ms); // the spell looked at
        return listener && feed && Corvane::Test::ThreadSwitches("cri-listen") == listener &&
               Corvane::Test::ThreadSwitches("cri-feed") == feed;
    };
    EXPECT_TRUE(Eventually(quietSpell, 20s));
    auto client = Client();
    ASSERT_TRUE(client->Request(1, "CMD GetVersion"));
    EXPECT_EQ(NextText(*client), "INFO Version Corvane 17");
}

// The client listener (the main loop's wake-up) hears of each accepted
// connection, the sixth once it is taken.
TEST_F(CriServerTest, ASixthClientWaitsUntilASlotFrees)
{
    std::atomic<int> accepted{0};
    m_ClientListener = [&accepted] { ++accepted; };
    Listen();
    std::vector<std::unique_ptr<CriTestClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(Client());
        // A client that has spoken keeps its slot.
        clients.back()->Request(9, "CMD GetVersion");
        ASSERT_TRUE(clients.back()->NextStartingWith("INFO Version"));
    }
    auto sixth = CriTestClient::Connect(m_Manager->Port());
    ASSERT_TRUE(sixth);
    ASSERT_TRUE(sixth->Request(1, "CMD GetVersion"));
    EXPECT_FALSE(sixth->NextReply(300ms));
    EXPECT_EQ(m_Manager->GetInstances().size(), 5U);
    EXPECT_TRUE(Eventually([&] { return accepted.load() == 5; }));

    // The active client goes away: it is removed before the waiting one is
    // accepted, which then finds no active connection and becomes active.
    clients[0].reset();
    auto const reply = sixth->NextReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "INFO Version Corvane 17");
    EXPECT_TRUE(Eventually([&] { return accepted.load() == 6; }));
    EXPECT_TRUE(Eventually([this] { return m_Manager->GetInstances().size() == 5U; }));
    EXPECT_EQ(m_Manager->GetActiveServer(), m_Manager->GetInstances().back());
    auto const logs = TakeLogTexts(Logging::INFO);
    EXPECT_TRUE(AnyLineContains(logs, "CRIServerManager: Removing closed CRIServer"));
}

// Five connections that never speak, closed and opened again as soon as
// they are closed, keep no client that speaks out: it takes the place of
// the oldest of them and is served within a second.
TEST_F(CriServerTest, SilentConnectionsGiveTheirSlotsToAClientThatSpeaks)
{
    m_Settings.connection.firstMessageTimeout = std::chrono::seconds(30);
    Listen();
    std::vector<std::unique_ptr<CriTestClient>> silent;
    for (int i = 0; i < 5; ++i) {
        silent.push_back(Client());
    }
    std::atomic<bool> stop{false};
    std::atomic<int> reconnects{0};
    std::thread peers([&] {
        while (!stop.load()) {
            for (auto& peer : silent) {
                if (!peer || peer->WaitClosed(5ms)) {
                    peer = CriTestClient::Connect(m_Manager->Port());
                    ++reconnects;
                }
            }
        }
    });
    for (int round = 0; round < 3; ++round) {
        auto honest = CriTestClient::Connect(m_Manager->Port());
        ASSERT_TRUE(honest);
        ASSERT_TRUE(honest->Request(1, "CMD GetVersion"));
        auto const reply = honest->NextStartingWith("INFO Version", 1s);
        ASSERT_TRUE(reply) << "round " << round;
        EXPECT_EQ(reply->text, "INFO Version Corvane 17");
    }
    stop.store(true);
    peers.join();
    EXPECT_GE(reconnects.load(), 1);
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::INFO),
                                "CRIServerManager: All connections in use, closing the oldest that has sent nothing"));
}

TEST_F(CriServerTest, ConnectStormLeavesTheClientsServedAndLeaksNothing)
{
    auto const openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    Listen();
    auto honest = Client();
    // An honest client says something at once (one that says nothing for
    // seconds is closed), then waits while the storm passes.
    ASSERT_TRUE(honest->Request(9, "CMD GetVersion"));
    ASSERT_TRUE(honest->NextReply());
    auto const before = openDescriptors();
    // Fifty clients connect and go at once, some after half a message.
    for (int i = 0; i < 50; ++i) {
        auto storm = CriTestClient::Connect(m_Manager->Port());
        ASSERT_TRUE(storm);
        if (i % 2 == 0) {
            storm->Send("CRISTART 1 CMD Get");
        }
    }
    ASSERT_TRUE(honest->Request(1, "CMD GetVersion"));
    auto const reply = honest->NextReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "INFO Version Corvane 17");
    EXPECT_TRUE(Eventually([&] { return m_Manager->GetInstances().size() == 1U; }));
    EXPECT_EQ(m_Manager->GetActiveServer(), m_Manager->GetInstances().front());
    EXPECT_TRUE(Eventually([&] { return openDescriptors() == before; })) << openDescriptors() << " against " << before;
}

TEST_F(CriServerTest, OperatorMessagesAndEventsReachEveryClient)
{
    m_Settings.maxQueuedServerMessages = 100;
    Listen();
    m_Manager->Stop();
    // Nobody drains the queue while the listener is stopped: it keeps the newest.
    for (int i = 0; i < 150; ++i) {
        m_Manager->OnServerMessage("old " + std::to_string(i));
    }
    EXPECT_EQ(m_Manager->QueuedServerMessageCount(), 100U);
    Listen();
    auto a = Client();
    auto b = Client();
    EXPECT_EQ(NextText(*b), "CMD Active false");

    m_Manager->SendErrorMessage("no tool");
    ASSERT_TRUE(Eventually([this] { return m_Manager->QueuedServerMessageCount() == 0; }));
    // The listener hands it to the connections in its pass; the main loop sends.
    for (auto* client : {a.get(), b.get()}) {
        std::optional<CriTestClient::Frame> frame;
        ASSERT_TRUE(Eventually([&] {
            m_Manager->CallSendServerMessage();
            frame = client->NextStartingWith("MESSAGE ", 20ms);
            return frame.has_value();
        }));
        EXPECT_EQ(frame->text, "MESSAGE ErrorMsg no tool");
    }

    m_Manager->OnIpoResultsReceived(IpoEvent::CommandChanged, 3, 1, "", "");
    m_Manager->OnIpoResultsReceived(IpoEvent::Stopped, 3, 0, "a.xml", "PLAN");
    for (auto* client : {a.get(), b.get()}) {
        EXPECT_EQ(NextText(*client), "EXECACK 3 1 n/a");
        EXPECT_EQ(NextText(*client), "EXECEND 3 0 a.xml PLAN");
    }
}

TEST_F(CriServerTest, LogLinesGoToTheFirstRunningClientOnly)
{
    Listen();
    auto a = Client();
    auto b = Client();
    EXPECT_EQ(NextText(*b), "CMD Active false");
    auto const receives = [this](CriTestClient& client, std::string const& text) {
        return Eventually([&] {
            m_Manager->CallPublishLogMessage();
            auto const frame = client.NextStartingWith("LOGMSG ", 20ms);
            return frame && frame->text.find(text) != std::string::npos;
        });
    };
    // Every LOGMSG a client receives up to an event that all get.
    auto const logLinesUpToMark = [this](CriTestClient& client, int mark) {
        std::vector<std::string> lines;
        while (auto frame = client.Next()) {
            if (frame->text == "EXECACK " + std::to_string(mark) + " 0 n/a") {
                return lines;
            }
            if (frame->text.rfind("LOGMSG ", 0) == 0) {
                lines.push_back(frame->text);
            }
        }
        ADD_FAILURE() << "mark " << mark << " did not come";
        return lines;
    };

    Log::addInfo("status test: first line");
    ASSERT_TRUE(receives(*a, "status test: first line"));
    m_Manager->CallPublishLogMessage();
    m_Manager->OnIpoResultsReceived(IpoEvent::CommandChanged, 1, 0, "", "");
    EXPECT_FALSE(AnyLineContains(logLinesUpToMark(*a, 1), "status test: first line"));
    EXPECT_FALSE(AnyLineContains(logLinesUpToMark(*b, 1), "status test: first line"));

    a.reset();
    ASSERT_TRUE(Eventually([this] { return m_Manager->GetInstances().size() == 1; }));
    Log::addInfo("status test: second line");
    EXPECT_TRUE(receives(*b, "status test: second line"));
}

TEST_F(CriServerTest, AutodetectionTakesTheNextFreePort)
{
    HeldPort held;
    Listen(held.Port(), true);
    EXPECT_GT(m_Manager->Port(), held.Port());
    EXPECT_LT(m_Manager->Port(), held.Port() + 20);
    auto client = Client();
    ASSERT_TRUE(client->Request(1, "CMD GetVersion"));
    EXPECT_EQ(NextText(*client), "INFO Version Corvane 17");
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::INFO),
                         "CRIServerManager: Autodetecting port, starting at " + std::to_string(held.Port()) +
                             ", max 20 tries"));
}

TEST_F(CriServerTest, ATakenPortIsASeriousFailure)
{
    HeldPort held;
    for (bool stopWhenUnused : {false, true}) {
        SCOPED_TRACE(stopWhenUnused);
        m_Manager = std::make_unique<Cri::CriServer>(m_Settings);
        m_Manager->Init(m_Robot, m_Shell, held.Port(), false);
        m_Manager->SetStopWhenUnused(stopWhenUnused);
        m_Manager->Start();
        ASSERT_TRUE(Eventually([this] { return static_cast<int>(m_Process->Mode()) == 1; }));
        ASSERT_TRUE(Eventually([this] { return !m_Manager->IsListening(); }));
        EXPECT_EQ(m_Process->SeriousFailReason(), "Creating CRI socket failed");
        EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::FATAL),
                             "CRIServerManager: Could not create listener socket: failed to bind socket: Address "
                             "already in use"));
        m_Manager.reset();
        EXPECT_EQ(m_Shell->exits, stopWhenUnused ? std::vector<int>{-1} : std::vector<int>{});
        m_Process->SetMode(static_cast<OperationMode>(0));
    }
}

TEST_F(CriServerTest, ATakenPortIsSaidOnceWithTheOptionsAndTakenWhenItFrees)
{
    m_Settings.bindRetryFirst = std::chrono::milliseconds(5);
    m_Settings.bindRetryLongest = std::chrono::milliseconds(20);
    std::optional<HeldPort> held(std::in_place);
    int const port = held->Port();
    m_Manager = std::make_unique<Cri::CriServer>(m_Settings);
    m_Manager->Init(m_Robot, m_Shell, port, false);
    m_Manager->Start();
    ASSERT_TRUE(Eventually([this] { return static_cast<int>(m_Process->Mode()) == 1; }));
    EXPECT_FALSE(m_Manager->IsListening());
    held.reset();
    ASSERT_TRUE(Eventually([this] { return m_Manager->IsListening(); }));
    EXPECT_EQ(m_Manager->Port(), port);
    auto client = Client();
    ASSERT_TRUE(client->Request(1, "CMD GetVersion"));
    EXPECT_EQ(NextText(*client), "INFO Version Corvane 17");
    // One failure line and one hint, however many attempts failed.
    std::vector<LogLine> const lines = TakeLogLines();
    EXPECT_EQ(TextsOf(lines, Logging::FATAL),
              std::vector<std::string>{
                  "CRIServerManager: Could not create listener socket: failed to bind socket: Address already in use"});
    EXPECT_EQ(TextsOf(lines, Logging::ERROR),
              std::vector<std::string>{"CRIServerManager: Cannot listen on port " + std::to_string(port) +
                                       ": start with --port <port> for another port or --autodetectport for the next "
                                       "free one; trying again in the background"});
}

TEST_F(CriServerTest, ListensOnTheAddressItIsGiven)
{
    // The port number is held on 127.0.0.1, so that no other server can
    // answer there while the test connects to it.
    HeldPort const held(HeldPort::Kind::Refusing);
    m_Manager = std::make_unique<Cri::CriServer>(m_Settings);
    m_Manager->Init(m_Robot, m_Shell, held.Port(), false);
    m_Manager->SetAddress("127.0.0.2");
    m_Manager->Start();
    ASSERT_TRUE(Eventually([this] { return m_Manager->IsListening(); }));
    ASSERT_EQ(m_Manager->Port(), held.Port());
    // Not on 127.0.0.1: only the address asked for.
    EXPECT_FALSE(CriTestClient::Connect(m_Manager->Port()));
    auto client = CriTestClient::Connect(m_Manager->Port(), "127.0.0.2");
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Request(1, "CMD GetVersion"));
    EXPECT_EQ(NextText(*client), "INFO Version Corvane 17");
}

TEST_F(CriServerTest, StopsTheProgramWhenNoClientUsesIt)
{
    Listen(0, false, true);
    Advance(60s);
    auto client = Client(); // within the period: no shutdown
    // The clock moves on only once the listener holds the connection.
    ASSERT_TRUE(Eventually([this] { return !m_Manager->GetInstances().empty(); }));
    Advance(1h);
    EXPECT_EQ(m_Shell->ShutdownCount(), 0U);

    client.reset();
    ASSERT_TRUE(Eventually([this] { return m_Manager->GetInstances().empty(); }));
    Advance(30s);
    EXPECT_FALSE(Eventually([this] { return m_Shell->ShutdownCount() > 0; }, 200ms));
    Advance(1ms);
    ASSERT_TRUE(Eventually([this] { return m_Shell->ShutdownCount() > 0; }));
    EXPECT_EQ(m_Shell->FirstShutdown(), Cri::ControllerShell::ShutdownCode::Software);
    EXPECT_TRUE(
        AnyLineContains(TakeLogTexts(Logging::INFO), "No CRI connection 30 seconds after last connection, shutting down"));
}

TEST_F(CriServerTest, StopsTheProgramWhenNoClientComesAfterStart)
{
    Listen(0, false, true);
    Advance(60s);
    EXPECT_FALSE(Eventually([this] { return m_Shell->ShutdownCount() > 0; }, 200ms));
    Advance(1ms);
    ASSERT_TRUE(Eventually([this] { return m_Shell->ShutdownCount() > 0; }));
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::INFO), "No CRI connection 60 seconds after startup, shutting down"));
}

} // namespace
} // namespace Corvane::Test

} // namespace
