#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "camera/CameraManager.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProcessState.h"
#include "shell/ProjectFileWriter.h"
#include "shell/ProjectManager.h"
#include "shell/RobotMasterProjectTarget.h"
#include "shell/SimulatedRobotMaster.h"
#include "support/TempDir.h"

// The project file written from the real robot master while a client
// changes its configuration.

namespace {

using namespace Corvane;
using namespace std::chrono_literals;

constexpr char const* SNAPSHOT_PROJECT = R"(<?xml version="1.0" encoding="UTF-8"?>
<ProjectFile>
  <Robot Name="SimArm" Type="SimArm6" Tool="SimGripper.xml" Homepos="0 20 70 0 60 0 0 0 0"/>
</ProjectFile>
)";

// Outputs 0..15 hold a step's number: reset True for a set bit.
constexpr int STEP_BITS = 16;

// Step k of the client: external axis E1 with the upper limit k, then the
// reset targets of outputs 0..15 set to k's bits, all in one command.
void ApplyStep(RobotMaster& robot, int k)
{
    Hardware::ExternalAxis axis;
    axis.Number = 0;
    axis.Max = k;
    EXPECT_TRUE(robot.Submit(Commands::SetExternalAxis{axis}).Succeeded());
    Commands::SetDOutTargets targets;
    for (int n = 0; n < STEP_BITS; ++n) {
        targets.reset[static_cast<std::size_t>(n)] = ((k >> n) & 1) != 0 ? DOutTargetState::True : DOutTargetState::False;
    }
    EXPECT_TRUE(robot.Submit(targets).Succeeded());
}

// The step the saved outputs hold.
int SavedOutputStep(tinyxml2::XMLElement const& root)
{
    int step = 0;
    for (auto const* e = root.FirstChildElement("DOut"); e != nullptr; e = e->NextSiblingElement("DOut")) {
        int const n = e->IntAttribute("Number", -1);
        if (n >= 0 && n < STEP_BITS && std::string(e->Attribute("ResetState")) == "True") {
            step |= 1 << n;
        }
    }
    return step;
}

// Every published configuration has the axis of step k and the outputs of
// step k or k - 1; a file whose axis and outputs come from two snapshots
// (or whose outputs come from several) shows another pair.
TEST(RobotMasterProjectTargetConcurrencyTest, ASaveWhileTheConfigurationChangesWritesOneConfiguration)
{
    Corvane::Test::TempDir dir;
    std::unique_ptr<RobotMaster> robot = Corvane::Test::SimulatedRobotMaster(dir.path());
    std::ofstream(dir / "Data/Projects/Cell.prj") << SNAPSHOT_PROJECT;
    OperatorMessageRoute messages;
    ProcessState process(messages);
    ProjectManager project(process, dir.path(), "Data/Projects/Cell.prj");
    Camera::CameraManager cameras;
    Shell::RobotMasterProjectTarget target(
        *robot, [] { return std::vector<Shell::EnabledApp>{}; }, cameras);
    ASSERT_EQ(project.ReadProjectFile(target), 0);
    ApplyStep(*robot, 0);

    // The client changes the configuration until the saves are done; the
    // saves begin once it runs and go on until it made enough steps.
    constexpr int SAVES = 300;
    constexpr int STEPS = 300;
    std::atomic<bool> done{false};
    std::atomic<int> steps{0};
    std::thread client([&] {
        for (int k = 1; !done.load(); ++k) {
            ApplyStep(*robot, k);
            steps.store(k);
        }
    });

    Shell::ProjectValues const values;
    Shell::ProjectFileWriter const writer(target, values);
    int saves = 0;
    int mixed = 0;
    auto const ceiling = std::chrono::steady_clock::now() + 120s;
    while (steps.load() == 0 && std::chrono::steady_clock::now() < ceiling) {
        std::this_thread::yield();
    }
    while ((saves < SAVES || steps.load() < STEPS) && std::chrono::steady_clock::now() < ceiling) {
        tinyxml2::XMLDocument document;
        document.Parse("<ProjectFile/>");
        writer.Apply(*document.RootElement());
        ++saves;
        tinyxml2::XMLElement const& root = *document.RootElement();
        tinyxml2::XMLElement const* axis = root.FirstChildElement("ExternalAxis");
        if (axis == nullptr) {
            ADD_FAILURE() << "save " << saves << " has no external axis";
            break;
        }
        int const axisStep = static_cast<int>(axis->DoubleAttribute("Max"));
        int const outputStep = SavedOutputStep(root);
        if (axisStep != outputStep && axisStep != outputStep + 1) {
            ADD_FAILURE() << "save " << saves << ": axis of step " << axisStep << ", outputs of step " << outputStep;
            if (++mixed == 5) {
                break;
            }
        }
    }
    done.store(true);
    client.join();
    EXPECT_GE(steps.load(), STEPS);
    EXPECT_EQ(mixed, 0) << "of " << saves << " saves";
    cameras.Stop();
}

} // namespace
