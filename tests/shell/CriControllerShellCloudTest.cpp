/*
 * Checks how cloud settings requested over CRI end up in the cloud client. A request text goes
 * through the CRI connection to an override in CloudShell, on to Shell::CriControllerShellCloud
 * and from there to a Cloud::MqttClient; the outcome comes back as a reply, or as a log line where
 * the request has none. The fixture and the shell share one client, so a test can compare the
 * reply with the client's own getters. The shell's queuedSaves counter shows which requests led to
 * a save.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell/CriControllerShellCloud.h"
#include "cloud/MqttClient.h"
#include "cri/CriClientFixture.h"

// The CRI cloud requests over a socket pair, through the controller's shell
// to a real cloud client (never connected): what the client takes, what is
// refused, and that the password shows nowhere.

namespace Corvane::Test {
namespace {

// The recording shell with the controller's cloud half.
class CloudShell : public RecordingShell {
public:
    explicit CloudShell(std::shared_ptr<Cloud::MqttClient> cloud) : m_Cloud(std::move(cloud)) {}

    std::optional<CloudInfo> GetCloudInfo() const override { return m_Cloud.GetInfo(); }
    std::optional<CloudBroker> GetCloudBroker() const override { return m_Cloud.GetBroker(); }
    bool SetCloudEnabled(bool enabled) override { return m_Cloud.SetEnabled(enabled); }
    bool SetCloudConnection(bool enabled, std::string const& clientId, std::string const& user,
                            std::string const& password) override
    {
        return m_Cloud.SetConnection(enabled, clientId, user, password);
    }
    bool SetCloudInfo(std::string const& name, std::string const& owner, std::string const& environment,
                      std::string const& workarea) override
    {
        return m_Cloud.SetInfo(name, owner, environment, workarea);
    }
    // Returns a result code where the other setters return bool, since a refusal has several
    // causes, and the reply names the broker or the CA file as the invalid part.
    CloudBrokerResult SetCloudBroker(std::string const& broker, std::string const& caFile) override
    {
        return m_Cloud.SetBroker(broker, caFile);
    }

private:
    // Forwards to the client; the fixture member of the same name is the client itself.
    Shell::CriControllerShellCloud m_Cloud;
};

class CriControllerShellCloudTest : public CriClientTest {
protected:
    // The CloudShell has to be in m_Shell before Start(), so that requests reach the cloud
    // overrides from the beginning.
    void SetUp() override
    {
        CriClientTest::SetUp();
        m_Cloud = std::make_shared<Cloud::MqttClient>(m_Robot);
        m_Shell = std::make_shared<CloudShell>(m_Cloud);
        Start();
    }

    std::string Reply(std::string const& body)
    {
        auto const frame = Ask(1, body);
        // A missing reply becomes a text that no expectation matches, so the comparison fails
        // readably instead of dereferencing an empty result.
        return frame ? frame->text : "<nothing>";
    }

    std::shared_ptr<Cloud::MqttClient> m_Cloud;
};

namespace {

TEST_F(CriControllerShellCloudTest, CloudBrokerAndCaFileAreCheckedSetAndAnswered)
{
    EXPECT_EQ(Reply("CONFIG GetCloudBroker"), "CONFIG CloudBroker \"ssl://mqtt.corvane.cloud:8883\" \"ISRG_Root_X1.pem\"");
    EXPECT_EQ(Reply("CONFIG SetCloudBroker \"ssl://broker.plant.local:8884\" \"certs/plant-ca.pem\""),
              "CONFIG CloudBroker \"ssl://broker.plant.local:8884\" \"certs/plant-ca.pem\"");
    EXPECT_EQ(m_Cloud->GetBroker(), "ssl://broker.plant.local:8884");
    EXPECT_EQ(m_Cloud->GetCaFile(), "certs/plant-ca.pem");
    EXPECT_EQ(m_Shell->queuedSaves.load(), 1);

    struct Case {
        char const* request;
        char const* reply;
    };
    // Each entry breaks one rule and keeps the rest valid: the scheme, a missing port, ports 0 and
    // 65536 just outside 1 to 65535, a space in the host, an absolute CA path, a path leading
    // upwards, and a missing argument.
    Case const cases[] = {
        {"CONFIG SetCloudBroker \"tcp://broker:1883\" \"ca.pem\"", "CONFIGERROR CloudBroker invalid_broker"},
        {"CONFIG SetCloudBroker \"ssl://broker\" \"ca.pem\"", "CONFIGERROR CloudBroker invalid_broker"},
        {"CONFIG SetCloudBroker \"ssl://broker:0\" \"ca.pem\"", "CONFIGERROR CloudBroker invalid_broker"},
        {"CONFIG SetCloudBroker \"ssl://broker:65536\" \"ca.pem\"", "CONFIGERROR CloudBroker invalid_broker"},
        {"CONFIG SetCloudBroker \"ssl://bro ker:8883\" \"ca.pem\"", "CONFIGERROR CloudBroker invalid_broker"},
        {"CONFIG SetCloudBroker \"ssl://broker:8883\" \"/etc/ssl/ca.pem\"", "CONFIGERROR CloudBroker invalid_ca_file"},
        {"CONFIG SetCloudBroker \"ssl://broker:8883\" \"../ca.pem\"", "CONFIGERROR CloudBroker invalid_ca_file"},
        {"CONFIG SetCloudBroker \"ssl://broker:8883\"", "CONFIGERROR CloudBroker incomplete_parameters"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(Reply(c.request), c.reply);
    }
    // Refused requests must leave the earlier broker, CA file and save count untouched, with no
    // half-applied change.
    EXPECT_EQ(m_Cloud->GetBroker(), "ssl://broker.plant.local:8884");
    EXPECT_EQ(m_Cloud->GetCaFile(), "certs/plant-ca.pem");
    EXPECT_EQ(m_Shell->queuedSaves.load(), 1);
    // Empty texts give the defaults back.
    EXPECT_EQ(Reply("CONFIG SetCloudBroker \"\" \"\""),
              "CONFIG CloudBroker \"ssl://mqtt.corvane.cloud:8883\" \"ISRG_Root_X1.pem\"");
}

TEST_F(CriControllerShellCloudTest, TheCloudPasswordReachesNoLogLineAndNoReply)
{
    TakeLogLines();
    int const saves = m_Shell->queuedSaves.load();
    // After C++ unescaping the request carries pa\"ss word inside quotes, which the parser must
    // turn into pa"ss word. The searches below use "ss word", the part after the quote, so they
    // find both the escaped and the unescaped form.
    EXPECT_TRUE(Unanswered(1, "CONFIG SetCloudConnection false \"cell 7\" \"robot\" \"pa\\\"ss word\""));
    std::string const cloud = Reply("CONFIG GetCloud");
    // rfind with position 0 matches only at the start, so this is a prefix test and the fields
    // after the client ID stay unchecked.
    EXPECT_EQ(cloud.rfind("CONFIG Cloud False True False \"cell 7\" ", 0), 0U) << cloud;
    std::vector<std::string> const log = TakeLogTexts();
    EXPECT_TRUE(AnyLineContains(log,
                         "CRI-Server: Received SetCloudConnection: enabled=false, client ID='cell 7', user "
                         "name='robot', has password=yes"));
    for (std::string const& text : log) {
        EXPECT_EQ(text.find("ss word"), std::string::npos) << text;
    }
    EXPECT_EQ(cloud.find("ss word"), std::string::npos);
    std::string user;
    std::string password;
    ASSERT_TRUE(m_Cloud->GetCredentials(user, password));
    EXPECT_EQ(password, "pa\"ss word");
    EXPECT_EQ(m_Shell->queuedSaves.load(), saves + 1);

    // An empty password clears the credentials and leaves the client off;
    // the short form only switches and is not saved; two quoted texts are
    // too few.
    EXPECT_TRUE(Unanswered(1, "CONFIG SetCloudConnection true \"cell 8\" \"robot\" \"\""));
    EXPECT_EQ(Reply("CONFIG GetCloud").rfind("CONFIG Cloud False False False \"cell 8\" ", 0), 0U);
    EXPECT_TRUE(Unanswered(1, "CONFIG SetCloudConnection false"));
    EXPECT_TRUE(Unanswered(1, "CONFIG SetCloudConnection true \"cell 9\" \"robot\""));
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR),
                         "CRI-Server: Could not parse CONFIG SetCloudConnection: Incomplete parameters"));
    // Still "cell 8": the incomplete request must not have stored "cell 9".
    EXPECT_EQ(Reply("CONFIG GetCloud").rfind("CONFIG Cloud False False False \"cell 8\" ", 0), 0U);
    // The two full forms account for both saves, the one with the empty password included.
    EXPECT_EQ(m_Shell->queuedSaves.load(), saves + 2);
}

// Without a cloud client every cloud request is refused and nothing is saved.
TEST(CriControllerShellCloud, WithoutAClientNothingChanges)
{
    Shell::CriControllerShellCloud none(nullptr);
    EXPECT_FALSE(none.GetInfo());
    EXPECT_FALSE(none.GetBroker());
    EXPECT_FALSE(none.SetEnabled(true));
    EXPECT_FALSE(none.SetConnection(true, "id", "user", "password"));
    EXPECT_FALSE(none.SetInfo("a", "b", "c", "d"));
    // Both arguments are well formed, so the refusal comes from the absent client and not from the
    // checks on the texts.
    EXPECT_EQ(none.SetBroker("ssl://broker:8883", "ca.pem"), Cri::ControllerShell::CloudBrokerResult::NoCloud);
}

} // namespace
} // namespace Corvane::Test

} // namespace
