/*
 * Exercises the client's settings with no broker behind it, comparing the getters and the captured
 * log lines after each group of calls. The fixture builds a client and discards what its
 * construction logged, so a later TakeLogTexts call shows what the test itself caused. Taking the
 * lines also separates one step from the next within a test. Rejected input is expected to clear
 * or replace the earlier value, and secrets must stay out of the log.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cloud/MqttClient.h"
#include "cloud/StoredCredentials.h"
#include "support/LogCapture.h"

namespace Corvane::Cloud {
namespace {

// The client without a broker: settings, credentials and their log lines.
class MqttClientTest : public ::testing::Test {
protected:
    // The device callback captures the identifier by value, because the argument may be a
    // temporary that is gone when the client asks for it. Construction has to come before the log
    // is emptied, or its lines would count against tests that expect none.
    std::unique_ptr<MqttClient> MakeClient(std::string const& device = "0123456789abcdef0123456789abcdef")
    {
        MqttClientServices services;
        services.serverUri = "ssl://127.0.0.1:1";
        services.deviceId = [device] { return device; };
        services.rootPath = [] { return std::filesystem::current_path(); };
        auto client = std::make_unique<MqttClient>(nullptr, services);
        Corvane::Test::TakeLogTexts();
        return client;
    }
    static bool Logged(std::vector<std::string> const& lines, std::string const& text)
    {
        // Compares whole lines, so a changed prefix or an extra word in a message fails the test.
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};

namespace {

TEST_F(MqttClientTest, ClientIdIsCheckedCutOrTakenFromTheDevice)
{
    struct Case {
        std::string device;
        std::string id;
        std::string expected;
        std::string logLine;
    };
    std::string const device = "0123456789abcdef0123456789abcdef";
    std::string const id23(23, 'x');
    std::string const id24 = id23 + "y";
    // An empty or refused ID falls back to the first eight characters of the device identifier,
    // "01234567". An identifier that is itself just eight characters long gives an empty ID
    // instead. The limit is 23 characters: id24 loses its final "y" and becomes id23.
    for (Case const& c : std::vector<Case>{
             {device, "", "01234567", ""},
             {"12345678", "", "", ""},
             {device, "robot/1", "01234567", "MQTT Client: Could not set client ID 'robot/1', invalid character"},
             {device, "a#", "01234567", "MQTT Client: Could not set client ID 'a#', invalid character"},
             {device, "a+", "01234567", "MQTT Client: Could not set client ID 'a+', invalid character"},
             {device, id23, id23, ""},
             {device, id24, id23, "MQTT Client: Could not set client ID '" + id24 + "', too long, will be truncated"},
         }) {
        auto client = MakeClient(c.device);
        // Sets a valid ID first, so the row also shows that a refused or empty ID replaces the
        // previous one and does not leave "other" in place.
        client->SetClientId("other");
        client->SetClientId(c.id);
        EXPECT_EQ(client->GetClientId(), c.expected) << c.id;
        std::vector<std::string> const lines = Corvane::Test::TakeLogTexts();
        // Rows without a log text leave the log unchecked; they do not claim that nothing was
        // logged.
        if (!c.logLine.empty()) {
            EXPECT_TRUE(Logged(lines, c.logLine)) << c.id;
        }
    }
}

TEST_F(MqttClientTest, CredentialsRoundTripAndBadInputClearsThem)
{
    auto client = MakeClient();
    std::string user;
    std::string password;
    // Having no credentials is an ordinary state: the call returns false and writes no log line.
    EXPECT_FALSE(client->GetCredentials(user, password));
    EXPECT_TRUE(Corvane::Test::TakeLogTexts().empty()); // nothing stored: no line

    client->SetCredentials("alice", "secret");
    ASSERT_TRUE(client->AreCredentialsSet());
    ASSERT_TRUE(client->GetCredentials(user, password));
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "secret");

    // Valid credentials are in place at this point, so the refusal has something to clear. A bad
    // user name drops the stored pair instead of keeping the old one.
    client->SetCredentials("al+ce", "secret");
    EXPECT_FALSE(client->AreCredentialsSet());
    EXPECT_TRUE(
        Logged(Corvane::Test::TakeLogTexts(), "MQTT Client: Could not set username 'al+ce', invalid character"));

    client->SetCredentials("alice", "sec\nret");
    EXPECT_FALSE(client->AreCredentialsSet());
    // Stores a valid pair again, so that the empty password in the next call is what clears it.
    client->SetCredentials("alice", "secret");
    client->SetCredentials("alice", "");
    EXPECT_FALSE(client->AreCredentialsSet());
    // Covers the lines logged since the user name check above. Neither the accepted password nor
    // the refused one with its line feed may appear in them.
    for (std::string const& line : Corvane::Test::TakeLogTexts()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("sec\nret"), std::string::npos) << line;
    }
}

TEST_F(MqttClientTest, ForeignCredentialsAreReportedWithoutTheSecretOrTheDevice)
{
    // Encrypted for a different device identifier than the one MakeClient uses, so the client
    // derives another key and cannot recover the pair.
    std::string const foreign = StoredCredentials::Encrypt("alice", "secret", "fedcba9876543210fedcba9876543210");
    auto client = MakeClient();
    client->SetEncryptedCredentials(foreign);
    EXPECT_EQ(client->GetEncryptedCredentials(), foreign); // kept as stored
    std::string user;
    std::string password;
    EXPECT_FALSE(client->GetCredentials(user, password));
    std::vector<std::string> const lines = Corvane::Test::TakeLogTexts();
    // The cipher has no authentication: a foreign key fails on the padding,
    // except about once in 256 texts (a random initialisation vector each
    // time), where it gives bytes without the two line feeds instead.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](std::string const& line) {
                                return line.starts_with("MQTT Client: Could not decrypt credentials: ") ||
                                    line == "MQTT Client: Could not parse credentials";
                            }),
              1);
    for (std::string const& line : lines) {
        // The first 16 characters of the client's own device identifier are enough to spot a leak,
        // even if a message cut the identifier short.
        EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

TEST_F(MqttClientTest, WithoutBrokerOrCaNothingIsPublishedAndTheReasonIsLogged)
{
    auto client = MakeClient();
    // Publishing without a connection returns -1 and logs nothing, so callers have to look at the
    // result.
    EXPECT_EQ(client->PublishMessage("user/x", "payload", 1, false), -1);
    EXPECT_TRUE(Corvane::Test::TakeLogTexts().empty());

    // Nothing under the default CA name, whatever a test before left in the
    // working directory.
    std::filesystem::remove("ISRG_Root_X1.pem");
    // With an ID and credentials set, the missing CA file is the reason left for the connection to
    // fail.
    client->SetClientId("robot1");
    client->SetCredentials("alice", "secret");
    client->SetEnabled(true);
    // Enabled is the requested state and connected the actual one. A failed attempt leaves the
    // client enabled.
    EXPECT_TRUE(client->IsEnabled());
    EXPECT_FALSE(client->IsConnected());
    // The expected path joins the root path from MakeClient, the current directory, with the
    // default CA name. The message is looked up without waiting, so it must be logged before
    // SetEnabled(true) returns.
    std::string const ca = (std::filesystem::current_path() / "ISRG_Root_X1.pem").string();
    EXPECT_TRUE(
        Logged(Corvane::Test::TakeLogTexts(), "MQTT Client: Tried to connect but CA file '" + ca + "' does not exist"));
    client->SetEnabled(false);
    EXPECT_FALSE(client->IsEnabled());
}

} // namespace
} // namespace Corvane::Cloud

} // namespace
