/*
 * Writes a project file with a Cloud element into a temporary directory, lets a ProjectManager
 * read it into a real MqttClient, then has the same manager save it and checks the text that comes
 * back. Load does this round trip against an address where no broker is expected and returns plain
 * values for the tests to compare. The test that needs a live broker repeats the steps itself,
 * because it must look at the client while it is connected. In both, the client is handed to the
 * target before the project is read, and is switched off before the objects around it are
 * destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProcessState.h"
#include "shell/ProjectManager.h"
#include "shell/RobotMasterProjectTarget.h"
#include "shell/SimulatedRobotMaster.h"
#include "camera/CameraManager.h"
#include "cloud/MosquittoBroker.h"
#include "cloud/MqttClient.h"
#include "cloud/StoredCredentials.h"
#include "foundation/Filesystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

// The project's Cloud element read into the real cloud client and saved
// back from it.

namespace {

using namespace Corvane;

// Credentials encrypted with this id can be read by the client, as its deviceId service returns
// the same text.
std::string const DEVICE = "0123456789abcdef0123456789abcdef";

// Both arguments are pasted in unescaped, so a quote or an ampersand in them would break the XML.
// Two tests search for the exact end of the Cloud element to add attributes there; change it here
// and there together.
std::string Project(std::string const& active, std::string const& credentials)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<ProjectFile>
  <Robot Name="SimArm" Type="SimArm6" Tool="SimGripper.xml" Homepos="0 20 70 0 60 0 0 0 0"/>
  <Environment>
    <Cloud Active=")" +
        active + R"(" Credentials=")" + credentials +
        R"(" ClientID="cell-7" RobotName="SimArm" RobotOwner="lab" CameraWorkareaName="Cam1"/>
  </Environment>
</ProjectFile>
)";
}

// Copies of what a test checks, since the client, the robot and the directory are gone once Load
// returns.
struct Loaded {
    // What ReadProjectFile returned; the tests take 0 as success.
    int result;
    std::string saved;
    bool enabled;
    // Holds the lines logged from just before the manager is set up until the project has been
    // read, not those of the save.
    std::vector<std::string> log;
};

Loaded Load(std::string const& project)
{
    Corvane::Test::TempDir dir;
    std::unique_ptr<RobotMaster> robot = Corvane::Test::SimulatedRobotMaster(dir.path());
    std::filesystem::path const file = dir / "Data/Projects/Cell.prj";
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before the manager reads it. A stream creates no directories: Data/Projects must
    // exist by now.
    std::ofstream(file) << project;

    Cloud::MqttClientServices services;
    // Also the value expected as Broker in the saved file when the project names none or an
    // unusable one.
    services.serverUri = "ssl://127.0.0.1:1";
    services.deviceId = [] { return DEVICE; };
    services.rootPath = [path = dir.path()] { return path; }; // no CA there: nothing connects
    auto client = std::make_shared<Cloud::MqttClient>(nullptr, services);
    // Drops the lines logged so far, so that loaded.log starts empty.
    Corvane::Test::TakeLogTexts();

    OperatorMessageRoute messages;

    ProcessState process(messages);

    ProjectManager manager(process, dir.path(), "Data/Projects/Cell.prj");
    Camera::CameraManager cameras;
    Shell::RobotMasterProjectTarget target(
        *robot, [] { return std::vector<Shell::EnabledApp>{}; }, cameras);
    target.SetCloud(client);
    Loaded loaded{};
    loaded.result = manager.ReadProjectFile(target);
    loaded.enabled = client->IsEnabled();
    loaded.log = Corvane::Test::TakeLogTexts();
    // Queued by hand, as reading alone need not leave a change to save; the next call must then
    // report Saved without any wait.
    manager.QueueUpdateProjectFile();
    EXPECT_EQ(manager.UpdateConfiguration(target, true), ProjectManager::SaveResult::Saved);
    loaded.saved = Filesystem::ReadFile(file.string());
    client->SetEnabled(false);
    cameras.Stop();
    return loaded;
}

// The spelling of Active is normalised: "TRUE" is read as on and saved as "True". Attributes the
// project left out are written with the values in use, here an empty CameraEnvironmentName and the
// default broker and CA file.
TEST(CloudProjectTest, SettingsReachTheClientAndAreSavedBack)
{
    std::string const credentials = Cloud::StoredCredentials::Encrypt("alice", "secret", DEVICE);
    Loaded const loaded = Load(Project("TRUE", credentials));
    ASSERT_EQ(loaded.result, 0);
    EXPECT_TRUE(loaded.enabled);
    EXPECT_NE(loaded.saved.find(R"(<Cloud Active="True" Credentials=")" + credentials +
                                R"(" ClientID="cell-7" RobotName="SimArm" RobotOwner="lab" )"
                                R"(CameraWorkareaName="Cam1" CameraEnvironmentName="" Broker="ssl://127.0.0.1:1" )"
                                R"(CAFile="ISRG_Root_X1.pem"/>)"),
              std::string::npos)
        << loaded.saved;
    for (std::string const& line : loaded.log) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

TEST(CloudProjectTest, ForeignOrDamagedCredentialsLeaveTheClientOffAndAreKept)
{
    std::string const foreign =
        Cloud::StoredCredentials::Encrypt("alice", "secret", "fedcba9876543210fedcba9876543210");
    // One text encrypted for another device and two that Encrypt did not make. Reading the project
    // must still return 0 for each.
    for (std::string const& credentials : {foreign, std::string("c2VjcmV0"), std::string("%%%")}) {
        Loaded const loaded = Load(Project("true", credentials));
        EXPECT_EQ(loaded.result, 0) << credentials;
        EXPECT_FALSE(loaded.enabled) << credentials;
        // Under a foreign key the padding comes out valid by chance about
        // once in 256 texts; the garbage then fails to parse instead.
        EXPECT_TRUE(std::any_of(loaded.log.begin(), loaded.log.end(), [](std::string const& line) {
            return line.starts_with("MQTT Client: Could not decrypt credentials: ") ||
                line == "MQTT Client: Could not parse credentials";
        })) << credentials;
        // The text is written back unchanged although the client could not use it, so a save does
        // not lose it.
        EXPECT_NE(loaded.saved.find(R"(Credentials=")" + credentials + R"(" ClientID="cell-7")"), std::string::npos)
            << loaded.saved;
        // The rest of the project is loaded all the same.
        EXPECT_NE(loaded.saved.find(R"(<Robot Name="SimArm" Type="SimArm6")"), std::string::npos);
    }
}

TEST(CloudProjectTest, BrokerAndCaFileOfTheProjectAreUsedAndSavedBack)
{
    // Declared first and therefore destroyed last: the broker outlives the client that connects to
    // it.
    Corvane::Test::MosquittoBroker broker;
    Corvane::Test::TempDir dir;
    std::unique_ptr<RobotMaster> robot = Corvane::Test::SimulatedRobotMaster(dir.path());
    // The broker's CA under a name of the cell's own; none under the
    // default name where the client would look without the setting.
    std::filesystem::create_directories(dir / "certs");
    // The source path is relative, so the test has to run in the directory that holds testca.pem.
    std::filesystem::copy_file("testca.pem", dir / "certs/cell-ca.pem");
    std::string const credentials = Cloud::StoredCredentials::Encrypt("alice", "secret", DEVICE);
    std::string project = Project("true", credentials);
    std::string const cloudEnd = R"(CameraWorkareaName="Cam1"/>)";
    // If the ending is not found, find gives npos and replace throws std::out_of_range, so a
    // changed template fails the test here instead of leaving the attributes out.
    project.replace(project.find(cloudEnd), cloudEnd.size(),
                    R"(CameraWorkareaName="Cam1" Broker=")" + broker.Uri() + R"(" CAFile="certs/cell-ca.pem"/>)");
    std::filesystem::path const file = dir / "Data/Projects/Cell.prj";
    std::ofstream(file) << project;

    Cloud::MqttClientServices services; // the default broker unless the project names one
    services.deviceId = [] { return DEVICE; };
    services.rootPath = [path = dir.path()] { return path; };
    auto client = std::make_shared<Cloud::MqttClient>(nullptr, services);
    OperatorMessageRoute messages;
    ProcessState process(messages);
    ProjectManager manager(process, dir.path(), "Data/Projects/Cell.prj");
    Camera::CameraManager cameras;
    Shell::RobotMasterProjectTarget target(
        *robot, [] { return std::vector<Shell::EnabledApp>{}; }, cameras);
    target.SetCloud(client);
    ASSERT_EQ(manager.ReadProjectFile(target), 0);
    EXPECT_EQ(client->GetBroker(), broker.Uri());
    EXPECT_EQ(client->GetCaFile(), "certs/cell-ca.pem");
    // Polled, as the connection need not be up when the read returns. It also shows that the CA
    // path is resolved against rootPath, where the copy was put.
    EXPECT_TRUE(Corvane::Test::WaitFor([&] { return client->IsConnected(); })) << broker.Uri();

    manager.QueueUpdateProjectFile();
    EXPECT_EQ(manager.UpdateConfiguration(target, true), ProjectManager::SaveResult::Saved);
    std::string const saved = Filesystem::ReadFile(file.string());
    EXPECT_NE(saved.find(R"(Broker=")" + broker.Uri() + R"(" CAFile="certs/cell-ca.pem")"), std::string::npos)
        << saved;
    client->SetEnabled(false);
    cameras.Stop();
}

// Active is "false" here, so both settings are checked as the project is read, not first when
// connecting.
TEST(CloudProjectTest, AnUnusableBrokerOrCaFileInTheProjectKeepsTheDefaults)
{
    std::string const credentials = Cloud::StoredCredentials::Encrypt("alice", "secret", DEVICE);
    std::string project = Project("false", credentials);
    std::string const cloudEnd = R"(CameraWorkareaName="Cam1"/>)";
    // Each value breaks a rule of its own: the broker has the scheme tcp instead of ssl, and the
    // CA file is an absolute path outside the working directory.
    project.replace(project.find(cloudEnd), cloudEnd.size(),
                    R"(CameraWorkareaName="Cam1" Broker="tcp://plain:1883" CAFile="/etc/ssl/ca.pem"/>)");
    Loaded const loaded = Load(project);
    ASSERT_EQ(loaded.result, 0);
    // Compares whole lines, so the wording must match exactly; any count above 0 passes.
    EXPECT_TRUE(std::count(loaded.log.begin(), loaded.log.end(),
                           "MQTT Client: Broker not changed, 'tcp://plain:1883' is no ssl://host:port address"));
    EXPECT_TRUE(std::count(loaded.log.begin(), loaded.log.end(),
                           "MQTT Client: CA file not changed, '/etc/ssl/ca.pem' is no path inside the working "
                           "directory"));
    // The save writes the values in use, so the refused ones are replaced in the project file too.
    EXPECT_NE(loaded.saved.find(R"(Broker="ssl://127.0.0.1:1" CAFile="ISRG_Root_X1.pem")"), std::string::npos)
        << loaded.saved;
}

} // namespace
