#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/AppDeclarations.h"
#include "apps/AppManager.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Three installed apps and the callbacks the start-up code would hand in,
// recorded.
class AppManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (char const* name : {"Welder", "Gripper", "Camera"}) {
            m_Apps.InstallApp(MakeApp(name, {Declare("Run")}));
        }
        m_Apps.SetCallbacks({[this] { m_Events.push_back("changed"); },
                             [this](std::string const& name) { m_Events.push_back("enabled " + name); },
                             [this](std::string const& name) { m_Events.push_back("disabled " + name); }});
        TakeLogLines();
    }

    std::vector<std::string> Names(bool enabledOnly) const
    {
        std::vector<std::string> names;
        auto const collect = [&](std::shared_ptr<Apps::App> app) { names.push_back(app->Name()); };
        if (enabledOnly) {
            m_Apps.ForEachEnabledApp(collect);
        } else {
            m_Apps.ForEachApp(collect);
        }
        return names;
    }

    std::vector<std::string> SplitScreens() const
    {
        std::vector<std::string> names;
        m_Apps.ForEachApp([&](std::shared_ptr<Apps::App> app) {
            if (app->IsSplitScreen()) {
                names.push_back(app->Name());
            }
        });
        return names;
    }

    Apps::AppManager m_Apps;
    std::vector<std::string> m_Events;
};

TEST_F(AppManagerTest, EnableAndDisableAnnounceOnceAndListInNameOrder)
{
    EXPECT_THAT(Names(false), ElementsAre("Camera", "Gripper", "Welder"));
    EXPECT_THAT(Names(true), IsEmpty());

    m_Apps.EnableApp("Welder");
    m_Apps.EnableApp("Welder");
    m_Apps.EnableApp("Camera");
    m_Apps.EnableApp("welder"); // names are exact
    m_Apps.EnableApp("Painter");
    EXPECT_THAT(Names(true), ElementsAre("Camera", "Welder"));
    EXPECT_TRUE(m_Apps.GetApp("Welder")->IsRunning());

    m_Apps.DisableApp("Welder");
    m_Apps.DisableApp("Welder");
    m_Apps.DisableApp("Gripper");
    EXPECT_THAT(Names(true), ElementsAre("Camera"));
    EXPECT_THAT(m_Events, ElementsAre("enabled Welder", "changed", "enabled Camera", "changed", "disabled Welder",
                                      "changed"));
    EXPECT_THAT(TakeLogTexts(Logging::INFO),
                ElementsAre("AppManager: Enabling app \"Welder\"...", "AppManager: Enabling app \"Camera\"...",
                            "AppManager: Disabling app \"Welder\"..."));
}

TEST_F(AppManagerTest, DisablingAbortsTheCallsInFlight)
{
    m_Apps.EnableApp("Gripper");
    auto const app = m_Apps.GetApp("Gripper");
    std::vector<bool> results;
    auto const call = std::make_shared<corvaneapp::AppFunction const>(Declare("Run"));
    app->StartAppFunction(call, [&](bool finished) { results.push_back(finished); });
    EXPECT_THAT(results, IsEmpty());
    m_Apps.DisableApp("Gripper");
    EXPECT_THAT(results, ElementsAre(false));
}

TEST_F(AppManagerTest, SplitScreenBelongsToOneAppAtMost)
{
    m_Apps.SetSplitScreen("Gripper", true);
    EXPECT_THAT(SplitScreens(), ElementsAre("Gripper"));
    m_Apps.SetSplitScreen("Camera", true);
    EXPECT_THAT(SplitScreens(), ElementsAre("Camera"));
    m_Apps.SetSplitScreen("Gripper", false); // never sets a flag
    EXPECT_THAT(SplitScreens(), ElementsAre("Camera"));
    m_Apps.SetSplitScreen("Painter", true);
    EXPECT_THAT(SplitScreens(), IsEmpty());
    m_Apps.SetSplitScreen("Welder", true);
    m_Apps.SetSplitScreen("Welder", false);
    EXPECT_THAT(SplitScreens(), IsEmpty());
    EXPECT_THAT(m_Events, IsEmpty());
}

TEST_F(AppManagerTest, RemoveRefusesUnknownAndEnabledApps)
{
    m_Apps.EnableApp("Camera");
    m_Events.clear();
    TakeLogLines();
    m_Apps.RemoveApp("Painter");
    m_Apps.RemoveApp("Camera");
    m_Apps.RemoveApp("Welder");
    EXPECT_THAT(Names(false), ElementsAre("Camera", "Gripper"));
    EXPECT_THAT(TakeLogTexts(Logging::ERROR), ElementsAre("AppManager: Could not remove app \"Painter\": app not found",
                                                          "AppManager: Could not remove app \"Camera\": app is enabled"));
    EXPECT_THAT(m_Events, IsEmpty());
}

TEST_F(AppManagerTest, UserInterfaceOfAnAppWithoutUiDocumentIsEmpty)
{
    auto const app = m_Apps.GetApp("Camera");
    corvaneapp::AppUIElement change;
    change.set_element_name("gauge");
    change.mutable_state()->mutable_numberfield_state()->set_current_number(2.0);
    app->SaveUIChange(change);
    int elements = 0;
    app->ForEachSavedUIElement([&](std::string const&, Apps::UIElement const&) { ++elements; });
    EXPECT_EQ(elements, 0);
    EXPECT_EQ(app->GetXmlUIDefinition(), "");
}

} // namespace
