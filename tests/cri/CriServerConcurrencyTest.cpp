/*
 * Drives one CriServer from three event threads, a main loop and a churn thread, while the test
 * thread reads what the staying client gets. Each event carries its own count and its thread's
 * index, so the reader can check the order within a thread without expecting any order between
 * threads. The main loop runs until the events and the churn are over.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cri/CriServerFixture.h"

// Events and main-loop calls from several threads while clients come, ask
// for the role and go: a client that stays receives every event of every
// thread, each thread's in order, and nothing waits for a connection's
// threads.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

namespace {

TEST_F(CriServerTest, EventsReachAStayingClientWhileOthersComeAndGo)
{
    constexpr int EVENT_THREADS = 3;
    constexpr int EVENTS = 300;
    constexpr int CHURN = 15;
    Listen();
    // Connected and listed before the first event is raised, since the test counts on all 900
    // arriving here.
    auto staying = Client();

    std::atomic<bool> done{false};
    std::vector<std::thread> events;
    for (int t = 0; t < EVENT_THREADS; ++t) {
        events.emplace_back([this, t] {
            for (int i = 0; i < EVENTS; ++i) {
                m_Manager->OnIpoResultsReceived(IpoEvent::CommandChanged, i, t, "", "");
                if (i % 50 == 0) {
                    m_Manager->OnServerMessage("tick");
                }
            }
        });
    }
    std::thread mainLoop([this, &done] {
        DataTypes::RobotState state;
        while (!done.load()) {
            m_Manager->CallSetCurrentPos(state);
            m_Manager->CallPublishData();
            m_Manager->CallSendServerMessage();
            if (auto active = m_Manager->GetActiveServer()) {
                std::array<float, 9> jog{};
                active->GetJogValues(jog);
                active->TakeRequest();
            }
            m_Manager->CallResetJogValues();
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread churn([this] {
        for (int i = 0; i < CHURN; ++i) {
            // Client() waits for the list to grow, which the removal of an earlier client could
            // hide, so this connects directly.
            auto client = CriTestClient::Connect(m_Manager->Port());
            if (!client) {
                continue;
            }
            client->Request(i, "CMD SetActive true");
            client->Request(i, "ALIVEJOG 5 0 0 0 0 0 0 0 0");
            client->Request(i, "CMD ProgramReplayMode 1");
            // The 8 even rounds say QUIT, the 7 odd ones just drop the connection.
            if (i % 2 == 0) {
                client->Request(i, "QUIT");
            }
            client->NextStartingWith("CMD Active true", 2s);
        }
    });

    std::array<int, EVENT_THREADS> next{};
    int received = 0;
    auto const end = std::chrono::steady_clock::now() + 60s;
    while (received < EVENT_THREADS * EVENTS && std::chrono::steady_clock::now() < end) {
        // The one-second wait lets the loop look at its 60 s limit again when nothing comes.
        auto const frame = staying->NextStartingWith("EXECACK ", 1s);
        if (!frame) {
            continue;
        }
        // Skips the 8 characters of "EXECACK "; "EXECACK 3 1 n/a" gives command 3 of thread 1.
        std::istringstream words(frame->text.substr(8));
        int command = -1;
        int thread = -1;
        words >> command >> thread;
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, EVENT_THREADS);
        EXPECT_EQ(command, next[static_cast<std::size_t>(thread)]) << "thread " << thread;
        // Follows the command received, so one lost event fails once and not for all later ones.
        next[static_cast<std::size_t>(thread)] = command + 1;
        ++received;
    }
    for (auto& t : events) {
        t.join();
    }
    churn.join();
    done.store(true);
    mainLoop.join();
    EXPECT_EQ(received, EVENT_THREADS * EVENTS);
    // Every churning client is removed in time; the staying one remains.
    EXPECT_TRUE(Eventually([this] { return m_Manager->GetInstances().size() == 1U; }));
}

} // namespace
} // namespace Corvane::Test

} // namespace
