/*
 * Checks which apps a project's list switches on, and what is written back on a save. Before Start
 * the list comes from the values read from the file; afterwards it reflects the app manager, so
 * apps that are not enabled drop out. The list then goes through the project target into
 * UpdateConfiguration, and a new manager reads the file again to see the result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shell/ProjectApps.h"
#include "shell/ProjectFixture.h"
#include "apps/AppManager.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

namespace {

std::string Describe(Shell::EnabledApp const& app)
{
    return app.name + (app.enabled ? " enabled" : " disabled") + (app.splitScreen ? " split" : "");
}

std::vector<std::string> Describe(std::vector<Shell::EnabledApp> const& apps)
{
    std::vector<std::string> texts;
    for (Shell::EnabledApp const& app : apps) {
        texts.push_back(Describe(app));
    }
    return texts;
}

// A project listing installed and missing apps, the apps folder beside it.
class ProjectAppsTest : public ProjectFixture {
protected:
    void SetUp() override
    {
        ProjectFixture::SetUp();
        for (char const* name : {"Welder", "Gripper", "Camera"}) {
            std::filesystem::create_directories(m_Dir / "Data/Apps" / name);
            std::ofstream(m_Dir / "Data/Apps" / name / "cvapp.xml") << "<App name=\"" << name << "\"/>";
        }
        // Welder is installed and enabled, Gripper installed but disabled, Ghost listed without a
        // folder; Camera has a folder but no entry.
        WriteProject("<ProjectFile><Robot Name=\"R1\" Type=\"Arms/SixAxis\"/><Environment/><Apps>"
                     "<App Name=\"Welder\" Enabled=\"true\" Splitscreen=\"true\"/>"
                     "<App Name=\"Gripper\" Enabled=\"false\" Splitscreen=\"true\"/>"
                     "<App Name=\"Ghost\" Enabled=\"true\"/>"
                     "</Apps></ProjectFile>");
        m_Project = MakeManager();
        ASSERT_EQ(m_Project->ReadProjectFile(m_Target), 0);
    }

    std::vector<std::string> Saved()
    {
        // A new manager shows what is on disk, not what m_Project still holds in memory.
        auto manager = MakeManager();
        manager->ReadProjectFile(m_Target);
        std::vector<std::string> texts;
        for (auto const& [name, entry] : manager->GetValues().apps) {
            texts.push_back(Describe({name, entry.enabled, entry.splitScreen}));
        }
        return texts;
    }

    // m_Dir is a base class member and so exists by now, but SetUp has not run: the apps folder is
    // created after this manager.
    Apps::AppManager m_Apps{m_Dir / "Data/Apps"};
    Shell::ProjectApps m_ProjectApps{m_Apps};
    std::shared_ptr<ProjectManager> m_Project;
};

namespace {

TEST_F(ProjectAppsTest, BeforeTheAppsStartTheFileListIsKept)
{
    EXPECT_THAT(Describe(m_ProjectApps.List(m_Project->GetValues())),
                ElementsAre("Ghost enabled", "Gripper disabled split", "Welder enabled split"));
}

// The listed apps are enabled; the project saved afterwards, also after the
// shutdown stopped every app, lists exactly the enabled ones.
TEST_F(ProjectAppsTest, StartEnablesTheListedAppsAndTheSaveRecordsThem)
{
    m_ProjectApps.Start(m_Project);
    EXPECT_TRUE(m_Apps.IsAppEnabled("Welder"));
    EXPECT_FALSE(m_Apps.IsAppEnabled("Gripper"));
    EXPECT_FALSE(m_Apps.IsAppEnabled("Camera"));
    // The split flag is applied to a disabled app too.
    EXPECT_TRUE(m_Apps.GetApp("Gripper")->IsSplitScreen());
    EXPECT_THAT(Describe(m_ProjectApps.List(m_Project->GetValues())), ElementsAre("Welder enabled split"));

    m_Apps.EnableApp("Camera");
    m_Apps.StopAllApps();
    // Stopping the apps does not empty the list, and the list must be in the target before the
    // save. Gripper and its split flag are not recorded, because the app is disabled.
    m_Target.enabledApps = m_ProjectApps.List(m_Project->GetValues());
    EXPECT_EQ(m_Project->UpdateConfiguration(m_Target, true), ProjectManager::SaveResult::Saved);
    EXPECT_THAT(Saved(), ElementsAre("Camera enabled", "Welder enabled split"));
}

} // namespace

} // namespace
