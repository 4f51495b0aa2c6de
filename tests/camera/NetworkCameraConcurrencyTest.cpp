#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "camera/BinPickingTestSupport.h"
#include "camera/CameraBinPicking.h"
#include "camera/CameraIFMO2D.h"
#include "camera/FakePeer.h"
#include "camera/TcpClient.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

using namespace std::chrono_literals;

// Sends from one thread while the owner reads, disconnects and connects
// again: every send is whole or refused, never half a request and never on
// a closed descriptor.
TEST(NetworkCameraConcurrencyTest, SendsFromAnotherThreadMeetDisconnectsSafely)
{
    FakePeer peer;
    Camera::TcpClient client;
    std::string const request = Camera::CameraIFMO2D::FrameMessage(1000, "t");
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending.load()) {
            client.Send(request);
            client.Wake();
        }
    });
    std::string received;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port()));
        ASSERT_TRUE(peer.Accept());
        // At least one request of this round, then the owner closes.
        received += peer.ReadUntil(request);
        client.DataAvailable(1ms);
        client.Disconnect(false);
        ASSERT_TRUE(peer.WaitClosed());
        received += peer.ReadUntil("never", 0ms);
    }
    sending.store(false);
    sender.join();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.size() % request.size(), 0U);
    for (std::size_t at = 0; at < received.size(); at += request.size()) {
        ASSERT_EQ(received.compare(at, request.size(), request), 0) << at;
    }
}

// The control cycle reads results while the connection thread stores them:
// model and angle always come from the same message.
TEST(NetworkCameraConcurrencyTest, BinPickingResultsAreReadWhole)
{
    FakePeer peer;
    Camera::CameraBinPicking::Timing timing;
    timing.pollWait = 5ms;
    Camera::CameraBinPicking camera("Bin", timing);
    camera.SetAddress("127.0.0.1", peer.Port());
    camera.SetFrame({0, 0, 0}, {0, 0, -1}, {1, 0, 0}, 0);
    camera.SetActive(true);
    camera.Start();
    ASSERT_TRUE(peer.Accept());
    std::atomic<bool> reading{true};
    std::atomic<int> seen{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (reading.load()) {
            DataTypes::Vector3 position;
            DataTypes::Vector3 orientation;
            int model = -1;
            if (camera.GetTargetPos(position, orientation, model)) {
                ++seen;
                if (orientation.x != static_cast<float>(model)) {
                    ++torn;
                }
            }
        }
    });
    for (int model = 1; model <= 100; ++model) {
        ASSERT_EQ(peer.ReadUntil("REQUEST"), "REQUEST");
        ASSERT_TRUE(peer.Send(BinPickingPass(std::to_string(model), model)));
    }
    ASSERT_EQ(peer.ReadUntil("REQUEST"), "REQUEST");
    // The last result stays while connected: the reader sees it in time.
    for (auto const end = std::chrono::steady_clock::now() + 5s;
         seen.load() == 0 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1ms);
    }
    reading.store(false);
    reader.join();
    camera.Stop();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(seen.load(), 0);
}

} // namespace
