#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "cloud/MosquittoBroker.h"
#include "cloud/MqttClient.h"
#include "foundation/Log.h"
#include "foundation/Version.h"
#include "support/LogCapture.h"
#include "support/LoopbackPorts.h"

namespace Corvane::Cloud {
namespace {

using namespace std::chrono_literals;
using Test::MosquittoBroker;
using Test::Subscriber;
using Test::WaitFor;

std::string const DEVICE = "0123456789abcdef0123456789abcdef";
std::string const BASE = "user/alice/robot/robot1";

// A clock the test moves; counts how often the client read it.
struct FakeClock {
    std::atomic<std::chrono::steady_clock::time_point> time{std::chrono::steady_clock::time_point{} + 1000s};
    std::atomic<int> reads{0};
    MqttClientServices::Clock Function()
    {
        return [this] {
            ++reads;
            return time.load();
        };
    }
    void Advance(std::chrono::seconds by) { time = time.load() + by; }
    // Waits until the updater has read the clock n more times.
    bool Passes(int n)
    {
        int const target = reads.load() + n;
        return WaitFor([&] { return reads.load() >= target; });
    }
};

class MqttClientBrokerTest : public ::testing::Test {
protected:
    MqttClientServices Services()
    {
        MqttClientServices services;
        services.serverUri = broker.Uri();
        services.deviceId = [] { return DEVICE; };
        services.rootPath = [] { return std::filesystem::current_path(); };
        services.now = clock.Function();
        services.passPeriod = 10ms;
        services.sample = [this](TelemetrySample& out) {
            if (sampleFailures.load() > 0) {
                // The last failure throws what is no std::exception.
                if (--sampleFailures == 0) {
                    throw 42;
                }
                throw std::runtime_error("module table changed while read");
            }
            std::lock_guard<std::mutex> const lock(sampleMutex);
            out = sample;
        };
        services.robotType = [] { return "Arm"; };
        services.moduleCount = [] { return "R=6 E=0 G=1 P=0 IO=1"; };
        return services;
    }
    std::unique_ptr<MqttClient> MakeClient()
    {
        auto client = std::make_unique<MqttClient>(nullptr, Services());
        client->SetClientId("robot1");
        client->SetCredentials("alice", "secret");
        client->SetRobotName("Arm one");
        client->SetRobotOwner("ACME");
        return client;
    }
    void SetSample(TelemetrySample const& s)
    {
        std::lock_guard<std::mutex> const lock(sampleMutex);
        sample = s;
    }

    MosquittoBroker broker;
    FakeClock clock;
    std::mutex sampleMutex;
    TelemetrySample sample;
    // Samplings that throw before the sample is given.
    std::atomic<int> sampleFailures{0};
};

namespace {

TEST_F(MqttClientBrokerTest, BasicTopicsInOrderThenRetainedDisconnected)
{
    Subscriber subscriber(broker, "user/#", "all.txt");
    auto client = MakeClient();
    client->SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return subscriber.Lines().size() >= 7; })) << broker.Uri();
    std::vector<std::string> const lines = subscriber.Lines();
    std::vector<std::string> const expected = {
        "0 1 " + BASE + "/Basics/RobotName Arm one",
        "0 1 " + BASE + "/Basics/RobotOwner ACME",
        "0 1 " + BASE + "/Basics/ConnectionStatus Connected",
        "0 1 " + BASE + "/Basics/SWVersion Corvane " + Version::GetSoftwareVersion(),
        "0 1 " + BASE + "/Basics/DeviceID " + DEVICE,
        "0 1 " + BASE + "/Basics/Type Arm",
        "0 1 " + BASE + "/Basics/ModuleCount R=6 E=0 G=1 P=0 IO=1",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), expected);
    EXPECT_TRUE(client->IsConnected());

    // A changed name goes out at once, retained; the same name again sends nothing.
    client->SetRobotName("Arm two");
    client->SetRobotName("Arm two");
    ASSERT_TRUE(WaitFor([&] { return subscriber.LinesOf(BASE + "/Basics/RobotName").size() == 2; }));
    EXPECT_EQ(subscriber.LinesOf(BASE + "/Basics/RobotName").back(), "1 1 " + BASE + "/Basics/RobotName Arm two");

    client->SetEnabled(false);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(broker.Retained(BASE + "/Basics/ConnectionStatus"),
              "1 1 " + BASE + "/Basics/ConnectionStatus Disconnected");

    // The password never reaches the log.
    for (std::string const& line : Corvane::Test::TakeLogTexts()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find(DEVICE), std::string::npos) << line;
    }
}

// The controller's side of the test below, run as a process of its own: a
// client connected to the broker named in the environment until it is
// killed.
TEST(MqttClientProcess, DISABLED_ConnectedUntilKilled)
{
    char const* uri = std::getenv("CORVANE_TEST_BROKER");
    ASSERT_NE(uri, nullptr);
    MqttClientServices services;
    services.serverUri = uri;
    services.deviceId = [] { return DEVICE; };
    services.rootPath = [] { return std::filesystem::current_path(); };
    services.passPeriod = 10ms;
    MqttClient client(nullptr, services);
    client.SetClientId("robot1");
    client.SetCredentials("alice", "secret");
    client.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return client.IsConnected(); }));
    pause();
}

TEST_F(MqttClientBrokerTest, KilledControllerLeavesTheRetainedWill)
{
    Subscriber subscriber(broker, "user/#", "will.txt");
    setenv("CORVANE_TEST_BROKER", broker.Uri().c_str(), 1);
    pid_t child =
        Corvane::Test::Spawn({"/proc/self/exe", "--gtest_filter=MqttClientProcess.DISABLED_ConnectedUntilKilled",
                              "--gtest_also_run_disabled_tests"},
                             "child.txt");
    std::string const status = BASE + "/Basics/ConnectionStatus";
    ASSERT_TRUE(WaitFor([&] { return !subscriber.LinesOf(status).empty(); }));
    EXPECT_EQ(subscriber.LinesOf(status).front(), "0 1 " + status + " Connected");
    // Connected, and the "Connected" status is not retained.
    EXPECT_EQ(broker.Retained(status), "");
    Corvane::Test::Stop(child, SIGKILL);
    // The broker notices the closed socket at once and publishes the will.
    EXPECT_TRUE(WaitFor([&] { return broker.Retained(status) == "1 1 " + status + " LostConnection"; }));
}

// Each way a connection fails is named in the log line with the broker it
// went to: a host that is not found, a port nobody listens on, a broker
// whose certificate does not chain to the CA file, and a broker that
// refuses the credentials.
TEST_F(MqttClientBrokerTest, ConnectFailuresNameTheBrokerAndTheReason)
{
    // Without a reachable name server a look-up gives up after a second.
    setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    Corvane::Test::MakeCa("foreign");
    std::string const closed = "ssl://127.0.0.1:" + std::to_string(Corvane::Test::FreePort());
    struct Case {
        std::string broker;
        std::string caFile;
        std::string password;
        std::string reason; // the start of the reason
    };
    Case const cases[] = {
        {"ssl://broker.invalid:8883", "testca.pem", "secret", "DNS: host broker.invalid not found ("},
        {closed, "testca.pem", "secret", "TCP: " + closed.substr(6) + ": Connection refused"},
        {broker.Uri(), "foreign.pem", "secret", "TLS: certificate verify failed"},
        {broker.Uri(), "testca.pem", "wrong", "refused by the broker: "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.broker + " " + c.caFile + " " + c.password);
        Corvane::Test::TakeLogTexts();
        auto client = MakeClient();
        client->SetCredentials("alice", c.password);
        ASSERT_TRUE(client->SetBroker(c.broker));
        ASSERT_TRUE(client->SetCaFile(c.caFile));
        client->SetEnabled(true);
        std::string const head = "MQTT-Client: Connect failed, broker " + c.broker + ": " + c.reason;
        std::vector<std::string> seen;
        ASSERT_TRUE(WaitFor(
            [&] {
                for (std::string& line : Corvane::Test::TakeLogTexts()) {
                    seen.push_back(std::move(line));
                }
                return std::any_of(seen.begin(), seen.end(), [&](std::string const& l) { return l.starts_with(head); });
            },
            30s))
            << testing::PrintToString(seen);
        EXPECT_FALSE(client->IsConnected());
        EXPECT_TRUE(client->IsEnabled());
    }
}

// A broker reached by its IP address whose certificate names only its host
// name is refused, and the reason says the certificate does not name the
// address (the MQTT library reports only a failed connection).
TEST_F(MqttClientBrokerTest, ACertificateThatDoesNotNameTheAddressIsRefusedForThat)
{
    broker.Reissue("DNS:localhost");
    Corvane::Test::TakeLogTexts();
    auto client = MakeClient();
    ASSERT_TRUE(client->SetBroker(broker.Uri()));
    ASSERT_TRUE(client->SetCaFile("testca.pem"));
    client->SetEnabled(true);
    std::string const line =
        "MQTT-Client: Connect failed, broker " + broker.Uri() + ": TLS: certificate verify failed: IP address mismatch";
    std::vector<std::string> seen;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (std::string& text : Corvane::Test::TakeLogTexts()) {
                seen.push_back(std::move(text));
            }
            return std::any_of(seen.begin(), seen.end(), [&](std::string const& l) { return l.starts_with(line); });
        },
        30s))
        << testing::PrintToString(seen);
    EXPECT_FALSE(client->IsConnected());
}

TEST_F(MqttClientBrokerTest, BrokerAndCaFileAreChosenBySettings)
{
    // Nothing under the default CA name; the broker's CA under a chosen one.
    std::filesystem::remove("ISRG_Root_X1.pem");
    std::filesystem::create_directories("certs");
    std::filesystem::copy_file("testca.pem", "certs/plant-ca.pem");
    MqttClientServices services = Services();
    services.serverUri.clear();
    auto client = std::make_unique<MqttClient>(nullptr, services);
    EXPECT_EQ(client->GetBroker(), "ssl://mqtt.corvane.cloud:8883");
    EXPECT_EQ(client->GetCaFile(), "ISRG_Root_X1.pem");
    client->SetClientId("robot1");
    client->SetCredentials("alice", "secret");
    EXPECT_TRUE(client->SetBroker(broker.Uri()));
    EXPECT_TRUE(client->SetCaFile("certs/plant-ca.pem"));
    Subscriber subscriber(broker, "user/#", "chosen.txt");
    client->SetEnabled(true);
    EXPECT_TRUE(WaitFor([&] { return client->IsConnected(); }));
    EXPECT_TRUE(WaitFor([&] { return !subscriber.LinesOf(BASE + "/Basics/ConnectionStatus").empty(); }));
    client->SetEnabled(false);
}

// A library thread slow to end, as one the machine's load holds back: the
// destroyed client has waited for it, its thread-exit clean-up included
// (where libcrypto frees the thread's state), so the process may exit.
TEST_F(MqttClientBrokerTest, ADestroyedClientsLibraryThreadsHaveEnded)
{
    struct Ends {
        std::atomic<int> begun{0};
        std::atomic<int> done{0};
    };
    struct SlowEnd {
        std::shared_ptr<Ends> ends;
        ~SlowEnd()
        {
            std::this_thread::sleep_for(500ms);
            ++ends->done;
        }
    };
    auto const ends = std::make_shared<Ends>();
    Corvane::Test::TakeLogTexts();
    std::thread::id const testThread = std::this_thread::get_id();
    auto client = MakeClient();
    // Called on the library's threads for its callbacks.
    client->SetStateChanged([ends, testThread] {
        if (std::this_thread::get_id() != testThread) {
            thread_local SlowEnd const slow{[&ends] {
                ++ends->begun;
                return ends;
            }()};
        }
    });
    client->SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return ends->begun.load() > 0; }));
    client->SetEnabled(false);
    client.reset();
    EXPECT_EQ(ends->done.load(), ends->begun.load());
    // The disconnect had ended before the handle went: what was still under
    // way was finished by the library, not dropped with the handle (where
    // the library never frees it).
    std::vector<std::string> const texts = Corvane::Test::TakeLogTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "MQTT-Client: Disconnected"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "MQTT-Client: Disconnect failed"), 0);
}

// The process ends without disabling the client: what it had sent still
// reaches the broker, and its subscribers are told the client is gone.
TEST_F(MqttClientBrokerTest, AClientDestroyedRightAfterSendingDeliversWhatItSent)
{
    Subscriber subscriber(broker, "user/#", "all.txt");
    std::vector<std::string> const topics = {"RobotName", "RobotOwner", "SWVersion", "DeviceID", "Type", "ModuleCount"};
    // A few rounds: how much is still under way at the end varies.
    for (std::size_t round = 1; round <= 3; ++round) {
        Corvane::Test::TakeLogTexts();
        std::vector<std::string> log;
        auto client = MakeClient();
        client->SetEnabled(true);
        ASSERT_TRUE(WaitFor([&] {
            for (std::string& line : Corvane::Test::TakeLogTexts()) {
                log.push_back(std::move(line));
            }
            return std::count(log.begin(), log.end(), "MQTT Client: Basic data published") == 1;
        }));
        client.reset();
        for (std::string& line : Corvane::Test::TakeLogTexts()) {
            log.push_back(std::move(line));
        }
        EXPECT_EQ(std::count(log.begin(), log.end(), "MQTT-Client: Send failed"), 0) << round;
        EXPECT_EQ(broker.Retained(BASE + "/Basics/ConnectionStatus"),
                  "1 1 " + BASE + "/Basics/ConnectionStatus Disconnected")
            << round;
        EXPECT_TRUE(WaitFor([&] {
            return std::all_of(topics.begin(), topics.end(), [&](std::string const& t) {
                return subscriber.LinesOf(BASE + "/Basics/" + t).size() == round;
            });
        })) << round;
    }
}

TEST_F(MqttClientBrokerTest, ReconnectsWithGrowingDelaysOnceTheBrokerIsBack)
{
    broker.Halt();
    std::vector<std::string> log;
    auto attempts = [&log] {
        for (std::string& line : Corvane::Test::TakeLogTexts()) {
            log.push_back(std::move(line));
        }
        return std::count_if(log.begin(), log.end(),
                             [](std::string const& l) { return l.starts_with("MQTT Client: Connecting"); });
    };
    Corvane::Test::TakeLogTexts();
    auto client = MakeClient();
    client->SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return attempts() == 1; }));
    // The updater's first pass finds no connection and starts counting.
    ASSERT_TRUE(clock.Passes(3));

    // From the first pass without a connection: more than 15, 30, then 60 s.
    struct Step {
        std::chrono::seconds advance;
        long attemptsAfter;
    };
    for (Step const step :
         {Step{15s, 1}, Step{1s, 2}, Step{30s, 2}, Step{1s, 3}, Step{60s, 3}, Step{1s, 4}, Step{60s, 4}, Step{1s, 5}}) {
        clock.Advance(step.advance);
        ASSERT_TRUE(clock.Passes(3));
        ASSERT_TRUE(WaitFor([&] { return attempts() >= step.attemptsAfter; }));
        EXPECT_EQ(attempts(), step.attemptsAfter) << step.advance.count();
    }

    broker.Start();
    clock.Advance(61s);
    EXPECT_TRUE(WaitFor([&] { return client->IsConnected(); }));
}

TEST_F(MqttClientBrokerTest, TelemetryOnChangeOrAfterItsPeriod)
{
    TelemetrySample first;
    first.currentCommand = 2;
    first.commandCount = 9;
    SetSample(first);
    Subscriber subscriber(broker, "user/#", "telemetry.txt");
    auto client = MakeClient();
    client->SetEnabled(true);
    std::string const command = BASE + "/Status/CurrentCommand";
    ASSERT_TRUE(WaitFor([&] { return subscriber.LinesOf(command).size() == 1; }));
    // All twelve in their order after the basic data.
    ASSERT_TRUE(WaitFor([&] { return subscriber.Lines().size() >= 19; }));
    std::vector<std::string> telemetry;
    for (std::size_t i = 7; i < 19; ++i) {
        std::string const line = subscriber.Lines()[i];
        telemetry.push_back(line.substr(4, line.find(' ', 4) - 4));
    }
    std::vector<std::string> expected;
    for (char const* suffix : {"/Status/CurrentCommand", "/Status/ErrorCodes", "/Status/ErrorString",
                               "/Status/LastMessage", "/Status/ProgramRunning", "/Status/SubPrograms",
                               "/Status/TemperaturesPCB", "/Statistics/ProgramStarts", "/Statistics/UpTimeComplete",
                               "/Statistics/UpTimeEnabled", "/Statistics/UpTimeLast", "/Statistics/UpTimeMotion"}) {
        expected.push_back(BASE + suffix);
    }
    EXPECT_EQ(telemetry, expected);
    EXPECT_EQ(subscriber.LinesOf(command).front(), "0 0 " + command + " Cmd 3 of 9 in Prog 0");

    // Unchanged passes within the period send nothing; 5 s are not yet past it.
    ASSERT_TRUE(clock.Passes(5));
    clock.Advance(5s);
    ASSERT_TRUE(clock.Passes(5));
    TelemetrySample second = first;
    second.currentCommand = 3;
    SetSample(second);
    ASSERT_TRUE(WaitFor([&] { return subscriber.LinesOf(command).size() == 2; }));
    EXPECT_EQ(subscriber.LinesOf(command).back(), "0 0 " + command + " Cmd 4 of 9 in Prog 0");

    // Past the period the same texts go out again.
    clock.Advance(6s);
    ASSERT_TRUE(WaitFor([&] { return subscriber.LinesOf(command).size() == 3; }));
    EXPECT_EQ(subscriber.LinesOf(command).back(), "0 0 " + command + " Cmd 4 of 9 in Prog 0");
    client->SetEnabled(false);
    EXPECT_EQ(subscriber.LinesOf(command).size(), 3u);
}

TEST_F(MqttClientBrokerTest, AFailedSamplingIsLoggedAndTheUpdaterGoesOn)
{
    sampleFailures = 3;
    TelemetrySample given;
    given.currentCommand = 4;
    given.commandCount = 9;
    SetSample(given);
    Subscriber subscriber(broker, "user/#", "failures.txt");
    Corvane::Test::TakeLogTexts();
    auto client = MakeClient();
    client->SetEnabled(true);
    std::string const command = BASE + "/Status/CurrentCommand";
    ASSERT_TRUE(WaitFor([&] { return subscriber.LinesOf(command).size() == 1; }));
    EXPECT_EQ(subscriber.LinesOf(command).front(), "0 0 " + command + " Cmd 5 of 9 in Prog 0");
    EXPECT_EQ(sampleFailures.load(), 0);
    std::vector<std::string> const log = Corvane::Test::TakeLogTexts();
    EXPECT_EQ(
        std::count(log.begin(), log.end(), "Cloud: Exception while collecting data: module table changed while read"),
        2)
        << testing::PrintToString(log);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Cloud: Exception while collecting data: unknown exception"), 1)
        << testing::PrintToString(log);
    EXPECT_TRUE(client->IsConnected());
    // The basic data of the failed first pass are not lost either.
    EXPECT_EQ(subscriber.LinesOf(BASE + "/Basics/RobotName").size(), 1U);
}

} // namespace
} // namespace

} // namespace Corvane::Cloud
