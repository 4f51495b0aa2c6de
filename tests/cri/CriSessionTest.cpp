#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "cri/CriSession.h"

namespace {

using namespace std::chrono_literals;
using Corvane::Cri::CriSession;
using Watchdog = CriSession::Watchdog;

// The jog watchdog on a clock the test moves, without a socket and without
// sleeping: it counts time since the last ALIVEJOG, never calls.
TEST(CriSessionTest, JogWatchdogExpiresOnceAfterItsTimeOnTheGivenClock)
{
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    CriSession session(2700ms, [&now] { return now; });
    std::array<float, CriSession::JOG_VALUES> values{};

    // Never armed: rests however long.
    now += 24h;
    EXPECT_EQ(session.GetJogValues(values), Watchdog::Resting);

    session.SetJogValue(0, 10.0F);
    session.SetJogValue(2, -5.0F);
    session.SetJogValue(CriSession::JOG_VALUES, 99.0F); // no such axis: ignored
    session.ResetWatchdog();
    // A fast main loop: many looks within the time keep it alive.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(session.GetJogValues(values), Watchdog::Alive);
    }
    now += 2700ms;
    EXPECT_EQ(session.GetJogValues(values), Watchdog::Alive);
    EXPECT_EQ(values, (std::array<float, 9>{10.0F, 0, -5.0F, 0, 0, 0, 0, 0, 0}));

    // Another ALIVEJOG restarts the time.
    session.ResetWatchdog();
    now += 2700ms;
    EXPECT_EQ(session.GetJogValues(values), Watchdog::Alive);

    // A slow main loop: one look after the time is enough; reported once,
    // and the values are gone.
    now += 1ms;
    EXPECT_EQ(session.GetJogValues(values), Watchdog::Expired);
    EXPECT_EQ(values, (std::array<float, 9>{}));
    now += 1h;
    EXPECT_EQ(session.GetJogValues(values), Watchdog::Resting);

    // A connection that ends first never expires.
    CriSession ended(2700ms, [&now] { return now; });
    ended.ResetWatchdog();
    ended.EndWatchdog();
    now += 1h;
    EXPECT_EQ(ended.GetJogValues(values), Watchdog::Resting);
}

TEST(CriSessionTest, RoleChangesAndThePendingRequestIsTakenOnce)
{
    CriSession session(2700ms, {});
    EXPECT_TRUE(session.IsActive());
    EXPECT_FALSE(session.SetActive(true));
    EXPECT_TRUE(session.SetActive(false));
    EXPECT_FALSE(session.IsActive());
    EXPECT_FALSE(session.SetActive(false));
    EXPECT_TRUE(session.SetActive(true));

    session.SetRequest(7, 3);
    CriSession::PendingRequest const first = session.TakeRequest();
    EXPECT_EQ(first.code, 7);
    EXPECT_EQ(first.parameter, 3);
    EXPECT_EQ(session.TakeRequest().code, 0);
    session.SetRequestCode(4);
    session.ClearRequest();
    EXPECT_EQ(session.TakeRequest().code, 0);
}

} // namespace
