// Two clients teach and select user frames at once while the control cycle
// reads the active frame without a lock: every read is one whole frame the
// clients made active, and once they are done the published frame is the
// store's active one.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Matrix44.h"
#include "foundation/UserFrame.h"
#include "robotmaster/UserFrameStore.h"
#include "support/TempDir.h"

using namespace Corvane;

namespace {

// Client 0 teaches frames 0 to 2 and client 1 frames 3 to 5, so the two never write the same name,
// only the same store.
constexpr int FRAME_CLIENTS = 2;
constexpr int FRAMES_PER_CLIENT = 3;
constexpr int FRAME_ROUNDS = 150;

// Frame k: origin (10 k, k, 0), turned by 20 k degrees about the base's z axis.
DataTypes::UserFrame TurnedFrame(int k)
{
    double const turn = 20.0 * k * M_PI / 180.0;
    DataTypes::Vector3 const a{10.0F * static_cast<float>(k), static_cast<float>(k), 0.0F};
    DataTypes::Vector3 const x{static_cast<float>(std::cos(turn)), static_cast<float>(std::sin(turn)), 0.0F};
    // x turned a further 90 degrees in the plane, which keeps the axes perpendicular.
    DataTypes::Vector3 const y{-x.y, x.x, 0.0F};
    // The second and third points lie 10 units along x and y from the origin. Frame 1 has its
    // origin at (10, 1, 0) and its second point near (19.4, 4.4, 0).
    return DataTypes::UserFrame(a, a + x * 10.0F, a + y * 10.0F);
}

// Both directions must match the same frame, so a read mixing the matrix of one frame with the
// inverse of another is noticed.
bool IsPublishedAs(UserFrameStore::ActiveFrame const& active, DataTypes::UserFrame const& frame)
{
    return !active.followsTool && active.userToBase.Equals(frame.GetMatrixUserToBase(), 1e-5F) &&
           active.baseToUser.Equals(frame.GetMatrixBaseToUser(), 1e-5F);
}

TEST(UserFrameStoreConcurrencyTest, TheCycleReadsWholeFramesWhileTwoClientsChangeThem)
{
    Corvane::Test::TempDir dir;
    UserFrameStore frames;
    frames.Open(dir.path());
    // Active at the start and again whenever a client selects "#base", so it belongs to the known
    // frames.
    DataTypes::UserFrame const base({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    std::vector<DataTypes::UserFrame> known{base};
    for (int k = 0; k < FRAME_CLIENTS * FRAMES_PER_CLIENT; ++k) {
        known.push_back(TurnedFrame(k));
    }

    std::atomic<int> running{FRAME_CLIENTS};
    std::vector<std::thread> clients;
    for (int c = 0; c < FRAME_CLIENTS; ++c) {
        // c is captured by value because the loop changes it; the store and the counter are shared
        // and outlive the threads, which are joined below.
        clients.emplace_back([&frames, &running, c] {
            for (int round = 0; round < FRAME_ROUNDS; ++round) {
                // Client 1 in round 4 gets 3 + 1, frame 4.
                int const k = c * FRAMES_PER_CLIENT + round % FRAMES_PER_CLIENT;
                std::string const name = "client" + std::to_string(c) + "_frame" + std::to_string(k);
                // Defining comes before selecting, since an unknown name throws. Later rounds
                // teach the same points again, so a redefinition also publishes a known frame.
                frames.DefineUserFrame(name, TurnedFrame(k));
                frames.SetActiveFrame(name);
                if (round % 7 == 0) {
                    frames.SetActiveFrame("#base");
                }
            }
            --running;
        });
    }
    long reads = 0;
    long torn = 0;
    while (running.load() > 0) {
        UserFrameStore::ActiveFrame active;
        frames.ReadActiveFrame(active);
        bool whole = false;
        for (DataTypes::UserFrame const& frame : known) {
            whole = whole || IsPublishedAs(active, frame);
        }
        torn += whole ? 0 : 1;
        ++reads;
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    // Without a single read the zero above would prove nothing.
    EXPECT_GT(reads, 0);

    std::string name;
    // Which client selected last is left to chance, so the published frame is compared with what
    // the store itself reports.
    DataTypes::UserFrame const expected = frames.GetActiveUserFrame(name);
    UserFrameStore::ActiveFrame active;
    frames.ReadActiveFrame(active);
    EXPECT_TRUE(IsPublishedAs(active, expected)) << "published is not the active frame \"" << name << "\"";
}

} // namespace
