/*
 * Runs a client against a local broker with a pass period of 1 ms, while two threads write
 * settings and a third reads them. The client must be connected before the threads start, and they
 * are joined before the final values are compared. Those values are read back twice, through the
 * getters and as a retained message at the broker. Disabling the client comes last, since it ends
 * the connection that the earlier checks need.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "camera/CameraManager.h"
#include "cloud/MosquittoBroker.h"
#include "cloud/MqttClient.h"

// Settings changed and read from several threads while the updater
// publishes telemetry and the library's threads deliver callbacks.

namespace Corvane::Cloud {
namespace {

using namespace std::chrono_literals;

TEST(MqttClientConcurrencyTest, SettingsFromSeveralThreadsWhilePublishing)
{
    Corvane::Test::MosquittoBroker broker;
    Camera::CameraManager cameras;
    // The callbacks hold references to these counters, and the services point to the camera
    // manager. All are declared before the client, so they are destroyed after it.
    std::atomic<int> passes{0};
    std::atomic<int> stateChanges{0};
    MqttClientServices services;
    services.serverUri = broker.Uri();
    services.deviceId = [] { return std::string("0123456789abcdef0123456789abcdef"); };
    services.rootPath = [] { return std::filesystem::current_path(); };
    services.passPeriod = 1ms;
    services.cameras = &cameras;
    services.sample = [&passes](TelemetrySample& out) { out.currentCommand = passes++; };
    MqttClient client(nullptr, services);
    client.SetStateChanged([&stateChanges] { ++stateChanges; });
    client.SetClientId("robot1");
    client.SetCredentials("alice", "secret");
    client.SetEnabled(true);
    // A failed assertion returns from the test, which is harmless here because no thread has
    // started. With a joinable std::thread in scope, the return would end the process.
    ASSERT_TRUE(Corvane::Test::WaitFor([&] { return client.IsConnected(); }));

    constexpr int ROUNDS = 200;
    std::thread names([&] {
        // The bound is inclusive, so the last value is "name200", and the even 200 leaves the
        // camera work area empty.
        for (int i = 0; i <= ROUNDS; ++i) {
            client.SetRobotName("name" + std::to_string(i));
        }
    });
    std::thread owners([&] {
        for (int i = 0; i <= ROUNDS; ++i) {
            client.SetRobotOwner("owner" + std::to_string(i));
            client.SetCameraWorkarea(i % 2 ? "Cam1" : "");
        }
    });
    std::thread readers([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            std::string const text = client.GetRobotName() + client.GetRobotOwner() + client.GetClientId() +
                client.GetCameraWorkarea() + client.GetEncryptedCredentials();
            // The client ID is set before the threads start and stays unchanged, so the joined
            // text has content even while the work area is empty.
            EXPECT_FALSE(text.empty());
            std::string user;
            std::string password;
            EXPECT_TRUE(client.GetCredentials(user, password));
        }
    });
    names.join();
    owners.join();
    readers.join();
    int const seen = passes.load();
    // Waits for passes that began after the writers ended: with 500 seen, the count must reach
    // 503.
    ASSERT_TRUE(Corvane::Test::WaitFor([&] { return passes.load() > seen + 2; }));

    EXPECT_EQ(client.GetRobotName(), "name200");
    EXPECT_EQ(client.GetRobotOwner(), "owner200");
    EXPECT_EQ(client.GetCameraWorkarea(), "");
    std::string const base = "user/alice/robot/robot1";
    // The last name reaches the broker after the others (one thread, one connection).
    EXPECT_TRUE(Corvane::Test::WaitFor(
        [&] { return broker.Retained(base + "/Basics/RobotName") == "1 1 " + base + "/Basics/RobotName name200"; }));

    client.SetEnabled(false);
    EXPECT_FALSE(client.IsConnected());
    // Checked without waiting, so the status must have reached the broker by the time
    // SetEnabled(false) returns.
    EXPECT_EQ(broker.Retained(base + "/Basics/ConnectionStatus"),
              "1 1 " + base + "/Basics/ConnectionStatus Disconnected");
    EXPECT_GE(stateChanges.load(), 1);
}

} // namespace
} // namespace Corvane::Cloud
