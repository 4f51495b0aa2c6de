/*
 * Runs one ProjectManager from several threads at once and checks how overlapping saves and
 * changes are sorted out. The first test holds a save inside the delay callback handed to the
 * manager, using promises, so the overlap is arranged and not left to chance. The second lets
 * three writer threads race a main thread that keeps saving, then compares the last saved file
 * with the values the manager holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml2.h>

#include "shell/ProjectFixture.h"

using namespace Corvane;
using namespace std::chrono_literals;
using SaveResult = ProjectManager::SaveResult;

namespace {

constexpr char const* PROJECT_TEXT = "<ProjectFile><Info Name=\"A\"/><Robot Name=\"R1\" Type=\"T\"/></ProjectFile>";

class ProjectSaveConcurrency : public Corvane::Test::ProjectFixture {};

namespace {

TEST_F(ProjectSaveConcurrency, ForcedSaveWaitsForARunningSaveThenSavesWhatIsPending)
{
    WriteProject(PROJECT_TEXT);
    // The first save stops in its delay until the test lets it go on.
    std::promise<void> inFirstSave;
    std::promise<void> releaseFirstSave;
    std::shared_future<void> const release = releaseFirstSave.get_future().share();
    // Counts the delay calls. fetch_add returns the old value, so only the call that sees 0
    // blocks; the second save sees 1 and passes straight through.
    std::atomic<int> saves{0};
    ProjectManager manager(
        m_Process, m_Dir.path(), PROJECT, [] { return std::chrono::steady_clock::now(); },
        [&](std::chrono::milliseconds) {
            if (saves.fetch_add(1) == 0) {
                inFirstSave.set_value();
                release.wait();
            }
        });
    ASSERT_EQ(manager.ReadProjectFile(m_Target), 0);

    manager.QueueUpdateProjectFile();
    auto first = std::async(std::launch::async, [&] { return manager.UpdateConfiguration(m_Target, true); });
    // Without this wait the checks below could run before the first save has started, and the
    // unforced call would not find it busy.
    inFirstSave.get_future().wait();

    // While it runs: the main loop's check does not wait, and a change made
    // now is saved by the forced call that has to wait for the first save.
    EXPECT_EQ(manager.UpdateConfiguration(m_Target, false), SaveResult::Busy);
    // No queue call follows, so the second save returning Saved also shows that the setter itself
    // asked for a save.
    manager.SetRobotName("B");
    std::promise<void> secondStarted;
    auto second = std::async(std::launch::async, [&] {
        secondStarted.set_value();
        return manager.UpdateConfiguration(m_Target, true);
    });
    secondStarted.get_future().wait();
    std::this_thread::sleep_for(20ms); // let it reach the save lock
    // Has to come before the get calls below, because neither save can finish until the first one
    // is let go.
    releaseFirstSave.set_value();

    EXPECT_EQ(first.get(), SaveResult::Saved);
    EXPECT_EQ(second.get(), SaveResult::Saved);
    EXPECT_EQ(saves.load(), 2);
    EXPECT_FALSE(manager.IsSavePending());
    EXPECT_NE(ProjectText().find("Name=\"B\""), std::string::npos);
}

TEST_F(ProjectSaveConcurrency, RequestsAndSettersWhileSaving)
{
    WriteProject(PROJECT_TEXT);
    auto manager = MakeManager();
    ASSERT_EQ(manager->ReadProjectFile(m_Target), 0);

    std::atomic<int> running{3};
    std::vector<std::thread> clients;
    for (int t = 0; t < 3; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                manager->SetInputNames({"in" + std::to_string(t) + "-" + std::to_string(i)});
                manager->SetGroundPlate(i, -i, t, -t);
                manager->QueueUpdateProjectFile();
                (void)manager->IsProjectFileUpdateNotificationScheduled();
            }
            --running;
        });
    }
    while (running > 0) {
        (void)manager->UpdateConfiguration(m_Target, true);
        (void)manager->UpdateConfiguration(m_Target, false);
    }
    for (auto& client : clients) {
        client.join();
    }
    // The loop may already have saved the last change. This request makes sure the final forced
    // call has something pending and returns Saved.
    manager->QueueUpdateProjectFile();
    EXPECT_EQ(manager->UpdateConfiguration(m_Target, true), SaveResult::Saved);

    tinyxml2::XMLDocument saved_document;
    ASSERT_EQ(saved_document.LoadFile(ProjectPath().c_str()), tinyxml2::XML_SUCCESS);
    // Which thread set its names last is open, so the file is compared with the manager's own
    // value and not with a fixed text.
    EXPECT_STREQ(saved_document.FirstChildElement("ProjectFile")->FirstChildElement("DIn")->Attribute("Name"),
                 manager->GetValues().inputNames[0].c_str());
}

} // namespace

} // namespace
