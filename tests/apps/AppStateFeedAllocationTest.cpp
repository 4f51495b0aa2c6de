#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "AppApiFixture.h"
#include "apps/AppStateFeed.h"
#include "support/AllocationCounter.h"
#include "support/WaitUntil.h"

using namespace Corvane;
using Corvane::Test::WaitUntil;

namespace {

constexpr int STATES = 40;
constexpr int KEPT = 4;

// Notes, on the relay's thread that calls it, how many allocations that
// thread had made at each state, and keeps the last KEPT messages (as a
// stream still writing them would). Allocates nothing itself.
struct Counting final : Apps::AppStateFeed::Listener {
    std::mutex mutex;
    std::array<long, STATES + 1> allocationsAt{};
    std::array<Apps::AppStateFeed::Message, KEPT> kept{};
    std::atomic<int> states{0};
    void OnState(Apps::AppStateFeed::Message const& message) override
    {
        long const allocations = Corvane::Test::Allocations();
        std::lock_guard lock(mutex);
        int const n = static_cast<int>(message->joints(0).position().position());
        if (n >= 1 && n <= STATES) {
            allocationsAt[static_cast<std::size_t>(n)] = allocations;
        }
        kept[static_cast<std::size_t>(n) % KEPT] = message;
        ++states;
    }
    void OnFeedEnd() override {}
};

} // namespace

// The relay's thread converts each publication into a message given back by
// the listeners before, its inputs, outputs, joints and names reused: a
// fresh message took some 290 allocations per state (one for each of them),
// a reused one takes a few (what the library makes anew on clearing, a
// joint's position and the pose among them, and the sharing). A message a
// listener still holds is never reused: the last ones kept still show their
// own state.
TEST(AppStateFeedAllocationTest, AStateIsConvertedIntoAMessageGivenBack)
{
    constexpr std::chrono::milliseconds PERIOD{4};
    Corvane::Test::StatePublisher publisher;
    Counting listener; // outlives the feed
    Apps::AppStateFeed feed([&](DataTypes::RobotState& state) { publisher.Copy(state); },
                            [&] { return publisher.Count(); }, PERIOD,
                            [&](std::uint64_t n, DataTypes::RobotState& state) { return publisher.Read(n, state); });
    ASSERT_TRUE(feed.Subscribe(&listener, feed.Current()));
    DataTypes::RobotState state;
    for (int n = 1; n <= STATES; ++n) {
        state.jointPositions[0] = static_cast<float>(n);
        for (int i = 1; i < DataTypes::RobotState::JOINT_COUNT; ++i) {
            state.jointPositions[i] = static_cast<float>(n * 10 + i);
        }
        publisher.Publish(state);
        ASSERT_TRUE(WaitUntil([&] { return listener.states.load() >= n; })) << n;
    }
    feed.Stop();
    std::lock_guard lock(listener.mutex);
    // After the first KEPT + 2 states the pool has what the listener gave
    // back.
    constexpr int WARM = KEPT + 2;
    constexpr long PER_STATE = 2 * DataTypes::RobotState::JOINT_COUNT;
    EXPECT_LE(listener.allocationsAt[STATES] - listener.allocationsAt[WARM], PER_STATE * (STATES - WARM))
        << "allocations for " << STATES - WARM << " states";
    for (int n = STATES - KEPT + 1; n <= STATES; ++n) {
        Apps::AppStateFeed::Message const& message = listener.kept[static_cast<std::size_t>(n) % KEPT];
        ASSERT_TRUE(message) << n;
        EXPECT_EQ(message->joints(0).position().position(), static_cast<float>(n));
        for (int i = 1; i < DataTypes::RobotState::JOINT_COUNT; ++i) {
            EXPECT_EQ(message->joints(i).position().position(), static_cast<float>(n * 10 + i)) << n << " joint " << i;
        }
    }
}
