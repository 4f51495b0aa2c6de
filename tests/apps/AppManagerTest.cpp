/*
 * Checks how apps are registered, enabled, stopped and removed, how they are loaded from folders,
 * and how variable writes queue up in the inbox. One fixture fills a manager with apps built in
 * memory and records its callbacks; the other writes description files to a temp folder and loads
 * them from there. The log is shared by the whole process, so tests empty it after their
 * preparation and then compare what the calls under test have added. The inbox test needs neither
 * fixture and drives its object through push, take and release.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/AppDeclarations.h"
#include "apps/AppManager.h"
#include "apps/AppVariableInbox.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The INFO texts logged since the last call, without those of the monitor
// threads, which come in their own time.
std::vector<std::string> RegistryInfo()
{
    std::vector<std::string> texts;
    // Filtering by prefix keeps exact list comparisons stable, whenever a monitor thread happens
    // to write its line. The kept texts are moved out of the taken list.
    for (std::string& text : TakeLogTexts(Logging::INFO)) {
        if (!text.starts_with("Started monitor thread")) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

// Three installed apps and the callbacks the start-up code would hand in,
// recorded.
class AppManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Installed out of alphabetical order on purpose of the listing checks: a result in name
        // order can't come from the order of insertion.
        for (char const* name : {"Welder", "Gripper", "Camera"}) {
            m_Apps.InstallApp(MakeApp(name, {Declare("Run")}));
        }
        // The callbacks go by position: changed, enabled, disabled. They are set after the
        // installs, so m_Events starts empty whatever installing announces, and the log is emptied
        // last for the same reason.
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

    // Returns a list and not a single name, so that two apps holding the flag at once would show
    // up in a comparison.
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

namespace {

TEST_F(AppManagerTest, EnableAndDisableAnnounceOnceAndListInNameOrder)
{
    EXPECT_THAT(Names(false), ElementsAre("Camera", "Gripper", "Welder"));
    EXPECT_THAT(Names(true), IsEmpty());

    using Apps::AppResult;
    // CheckServable tells three cases apart: Disabled for an installed app that is not enabled,
    // Done once it is enabled, NotFound for an unknown name.
    EXPECT_EQ(m_Apps.CheckServable("Welder"), AppResult::Disabled);
    EXPECT_EQ(m_Apps.EnableApp("Welder"), AppResult::Done);
    EXPECT_EQ(m_Apps.EnableApp("Welder"), AppResult::Unchanged);
    EXPECT_EQ(m_Apps.EnableApp("Camera"), AppResult::Done);
    EXPECT_EQ(m_Apps.EnableApp("welder"), AppResult::NotFound); // names are exact
    EXPECT_EQ(m_Apps.EnableApp("Painter"), AppResult::NotFound);
    EXPECT_EQ(m_Apps.CheckServable("Welder"), AppResult::Done);
    EXPECT_EQ(m_Apps.CheckServable("Painter"), AppResult::NotFound);
    EXPECT_THAT(Names(true), ElementsAre("Camera", "Welder"));
    EXPECT_TRUE(m_Apps.GetApp("Welder")->IsRunning());

    EXPECT_EQ(m_Apps.DisableApp("Welder"), AppResult::Done);
    EXPECT_EQ(m_Apps.DisableApp("Welder"), AppResult::Unchanged);
    // Gripper was never enabled, which gives the same answer as disabling Welder a second time.
    EXPECT_EQ(m_Apps.DisableApp("Gripper"), AppResult::Unchanged);
    EXPECT_EQ(m_Apps.DisableApp("Painter"), AppResult::NotFound);
    EXPECT_THAT(Names(true), ElementsAre("Camera"));
    // Three calls returned Done, and each adds two events, first the one with the app's name and
    // then "changed", which makes six. Calls answered with Unchanged or NotFound add none.
    EXPECT_THAT(m_Events,
                ElementsAre("enabled Welder", "changed", "enabled Camera", "changed", "disabled Welder", "changed"));
    EXPECT_THAT(RegistryInfo(),
                ElementsAre("AppManager: Enabling app \"Welder\"...", "AppManager: Enabling app \"Camera\"...",
                            "AppManager: Disabling app \"Welder\"..."));
}

TEST_F(AppManagerTest, DisablingAbortsTheCallsInFlight)
{
    m_Apps.EnableApp("Gripper");
    auto const app = m_Apps.GetApp("Gripper");
    std::vector<bool> results;
    auto const call = std::make_shared<corvaneapp::AppFunction const>(Declare("Run"));
    // Nothing here finishes the call, so it stays pending and its callback has not run when the
    // next line checks. The callback writes to results by reference, so that vector has to outlive
    // the call.
    app->StartAppFunction(call, [&](bool finished) { results.push_back(finished); });
    EXPECT_THAT(results, IsEmpty());
    // The pending call is reported as not finished before DisableApp returns; the check below
    // needs no waiting.
    m_Apps.DisableApp("Gripper");
    EXPECT_THAT(results, ElementsAre(false));
}

TEST_F(AppManagerTest, SplitScreenBelongsToOneAppAtMost)
{
    m_Apps.SetSplitScreen("Gripper", true);
    EXPECT_THAT(SplitScreens(), ElementsAre("Gripper"));
    // Giving the flag to Camera takes it from Gripper in the same call.
    m_Apps.SetSplitScreen("Camera", true);
    EXPECT_THAT(SplitScreens(), ElementsAre("Camera"));
    m_Apps.SetSplitScreen("Gripper", false); // never sets a flag
    EXPECT_THAT(SplitScreens(), ElementsAre("Camera"));
    // An unknown name is refused, yet the request still clears the flag Camera held, so no app has
    // it afterwards.
    EXPECT_EQ(m_Apps.SetSplitScreen("Painter", true), Apps::AppResult::NotFound);
    EXPECT_THAT(SplitScreens(), IsEmpty());
    m_Apps.SetSplitScreen("Welder", true);
    m_Apps.SetSplitScreen("Welder", false);
    EXPECT_THAT(SplitScreens(), IsEmpty());
    // Moving or clearing the flag does not count as a change of the registry: no callback ran.
    EXPECT_THAT(m_Events, IsEmpty());
}

TEST_F(AppManagerTest, RemoveRefusesUnknownAndEnabledApps)
{
    // Enabling Camera fires callbacks and writes to the log; both records are emptied so that the
    // checks below see the removals alone.
    m_Apps.EnableApp("Camera");
    m_Events.clear();
    TakeLogLines();
    EXPECT_EQ(m_Apps.RemoveApp("Painter"), Apps::AppResult::NotFound);
    EXPECT_EQ(m_Apps.RemoveApp("Camera"), Apps::AppResult::Enabled);
    EXPECT_EQ(m_Apps.RemoveApp("Welder"), Apps::AppResult::Done);
    EXPECT_THAT(Names(false), ElementsAre("Camera", "Gripper"));
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                ElementsAre("AppManager: Could not remove app \"Painter\": app not found",
                            "AppManager: Could not remove app \"Camera\": app is enabled"));
    // Removing a disabled app is silent too, although Welder has left the list by now.
    EXPECT_THAT(m_Events, IsEmpty());
}

TEST_F(AppManagerTest, UserInterfaceOfAnAppWithoutUiDocumentIsEmpty)
{
    auto const app = m_Apps.GetApp("Camera");
    corvaneapp::AppUIElement change;
    change.set_element_name("gauge");
    change.mutable_state()->mutable_numberfield_state()->set_current_number(2.0);
    // The app was made without a folder, so there is no element called "gauge" to hold this state.
    // The change is dropped without an error, and the count below stays at 0.
    app->SaveUIChange(change);
    int elements = 0;
    app->ForEachSavedUIElement([&](std::string const&, Apps::UIElement const&) { ++elements; });
    EXPECT_EQ(elements, 0);
    EXPECT_EQ(app->GetXmlUIDefinition(), "");
}

} // namespace

namespace {

void AppManagerWriteFile(std::filesystem::path const& path, std::string const& text)
{
    // An output stream does not create missing folders, so the parents come first. The temporary
    // stream closes at the end of its statement, which means the text is on disk when the function
    // returns.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// App folders on disk under a temp apps folder.
class AppRegistryTest : public testing::Test {
protected:
    // Writes the description and nothing more; the manager learns of the app when LoadApps runs.
    void Describe(std::string const& folder, std::string const& description)
    {
        AppManagerWriteFile(m_Dir / "Apps" / folder / "cvapp.xml", description);
    }
    std::vector<std::string> Loaded() const
    {
        std::vector<std::string> names;
        m_Apps->ForEachApp([&](std::shared_ptr<Apps::App> app) { names.push_back(app->Name()); });
        return names;
    }

    // Must stay declared before m_Apps, whose initializer uses this path. Members are destroyed in
    // reverse, so the folder also outlasts the manager.
    TempDir m_Dir;
    std::unique_ptr<Apps::AppManager> m_Apps = std::make_unique<Apps::AppManager>(m_Dir / "Apps");
};

TEST_F(AppRegistryTest, LoadsEveryUsableFolderAndReportsTheOthers)
{
    // Nine folders: two usable names, one of them claimed twice, and the rest each unusable in its
    // own way. "dir" has a folder where the description file should be, and "plain" has no
    // description at all.
    Describe("welder", R"(<App name="Welder"><function name="weld"/></App>)");
    Describe("gripper", R"(<App name="Gripper"/>)");
    Describe("clash", R"(<App name="Gripper"/>)");
    Describe("twice", R"(<App name="A"/><App name="B"/>)");
    Describe("nameless", R"(<App/>)");
    Describe("empty", R"(<App name=""/>)");
    Describe("broken", R"(<App name="x")");
    std::filesystem::create_directories(m_Dir / "Apps" / "dir" / "cvapp.xml");
    std::filesystem::create_directories(m_Dir / "Apps" / "plain");
    AppManagerWriteFile(m_Dir / "Apps" / "plain" / "readme.txt", "no app");
    TakeLogLines();

    m_Apps->LoadApps();
    EXPECT_THAT(Loaded(), ElementsAre("Gripper", "Welder"));
    std::filesystem::path const apps = std::filesystem::absolute(m_Dir / "Apps");
    // Folders are visited in no fixed order, so either "gripper" or "clash" may win the name. The
    // test asks which one did and treats the other as the loser.
    std::string const gripperFolder = m_Apps->GetApp("Gripper")->Directory().filename().string();
    std::string const clashFolder = gripperFolder == "gripper" ? "clash" : "gripper";
    EXPECT_EQ(m_Apps->GetApp("Welder")->Directory(), apps / "welder");
    // Lookup goes by the name in the description, not by the folder: "welder" is the folder,
    // "Welder" the app.
    EXPECT_EQ(m_Apps->GetApp("welder"), nullptr);

    auto const lines = TakeLogLines();
    auto errors = TextsOf(lines, Logging::ERROR);
    std::sort(errors.begin(), errors.end());
    std::string const broken = "Can't load app in folder \"" + (apps / "broken").string() + "\": ";
    // Seven errors from six folders: "clash" or its rival, "twice", "nameless", "broken" and "dir"
    // give one each, and "empty" gives two, one for the name and one for the folder.
    ASSERT_EQ(errors.size(), 7U) << testing::PrintToString(errors);
    // Just the start is compared, because the rest of the message carries the reason for the
    // malformed XML.
    EXPECT_THAT(errors, testing::Contains(testing::StartsWith(broken)));
    EXPECT_THAT(errors,
                testing::IsSupersetOf(std::vector<std::string>{
                    "App name must not be empty",
                    "Can't load app in folder \"" + (apps / "dir").string() + "\": Did not find \"cvapp.xml\".",
                    "Can't load app in folder \"" + (apps / "twice").string() + "\": No \"App\" tag in \"cvapp.xml\".",
                    "Could not load app from directory \"" + (apps / "nameless").string() +
                        "\": Configuration \"App\" does not contain parameter \"name\"!",
                    "Could not load app from directory \"" + (apps / "empty").string() + "\".",
                    "Could not load app \"Gripper\": an app with the same name already exists!",
                }));
    auto const infos = TextsOf(lines, Logging::INFO);
    EXPECT_THAT(infos, testing::Contains("Checking " + (m_Dir / "Apps").string() + " for apps."));
    // Eight of the nine folders are counted, since "plain" has no cvapp.xml entry. Counting comes
    // before reading, so folders that fail to load are included, as is the loser of the name
    // clash.
    EXPECT_THAT(infos, testing::Contains("Found 8 apps:"));
    EXPECT_THAT(infos, testing::Contains("\t\"" + (m_Dir / "Apps" / clashFolder).string() + "\""));
}

TEST_F(AppRegistryTest, MissingAppsFolderLoadsNothing)
{
    // remove_all also accepts a path that does not exist, so this holds whether or not the manager
    // has created the folder.
    std::filesystem::remove_all(m_Dir / "Apps");
    TakeLogLines();
    m_Apps->LoadApps();
    EXPECT_THAT(Loaded(), IsEmpty());
    EXPECT_THAT(TakeLogTexts(Logging::WARN),
                ElementsAre("Apps folder \"" + (m_Dir / "Apps").string() + "\" not found"));
}

// Shutdown stops the apps but keeps them enabled, so the project saved after
// it still lists them and the next start enables them again.
TEST_F(AppRegistryTest, StoppedAppsStayEnabled)
{
    Describe("welder", R"(<App name="Welder"/>)");
    Describe("gripper", R"(<App name="Gripper"/>)");
    m_Apps->LoadApps();
    std::vector<std::string> events;
    // Set after loading, so that loading can't add events. The two empty callbacks show that
    // enabling works without them.
    m_Apps->SetCallbacks({[&] { events.push_back("changed"); }, {}, {}});
    // The unknown "Painter" does not keep Welder from being enabled.
    m_Apps->EnableApps({"Welder", "Painter"});
    TakeLogLines();

    m_Apps->StopAllApps();
    EXPECT_FALSE(m_Apps->GetApp("Welder")->IsRunning());
    EXPECT_TRUE(m_Apps->IsAppEnabled("Welder"));
    std::vector<std::string> enabled;
    m_Apps->ForEachEnabledApp([&](std::shared_ptr<Apps::App> app) { enabled.push_back(app->Name()); });
    EXPECT_THAT(enabled, ElementsAre("Welder"));
    // Gripper is stopped as well although it was never enabled, and the apps are stopped in name
    // order.
    EXPECT_THAT(RegistryInfo(), ElementsAre("Stopping App \"Gripper\".", "Stopping App \"Welder\"."));
    // Being enabled is what blocks unloading, not running: Welder is stopped at this point and is
    // still refused.
    EXPECT_FALSE(m_Apps->UnloadApp("Welder"));
    EXPECT_THAT(TakeLogTexts(Logging::ERROR), ElementsAre("Could not unload app \"Welder\", it is enabled"));

    m_Apps->StartAllApps();
    EXPECT_TRUE(m_Apps->GetApp("Welder")->IsRunning());
    EXPECT_FALSE(m_Apps->GetApp("Gripper")->IsRunning());
    EXPECT_THAT(RegistryInfo(), ElementsAre("Starting App \"Welder\"."));
    // One event for the whole batch in EnableApps; stopping, starting and the refused unload added
    // none.
    EXPECT_THAT(events, ElementsAre("changed"));
    EXPECT_EQ(m_Apps->GetEnabledApps(false).size(), 1U);
    EXPECT_TRUE(m_Apps->UnloadApp("Gripper"));
    // Unloading a name that is already gone succeeds as well, so the call can be repeated.
    EXPECT_TRUE(m_Apps->UnloadApp("Gripper"));
    EXPECT_THAT(Loaded(), ElementsAre("Welder"));
}

TEST_F(AppRegistryTest, RemoveDeletesTheFolderOfADisabledApp)
{
    Describe("welder", R"(<App name="Welder"/>)");
    // A file the description does not mention, in a subfolder, to show that removal takes the
    // whole tree.
    AppManagerWriteFile(m_Dir / "Apps" / "welder" / "AppData" / "state.txt", "x");
    Describe("gripper", R"(<App name="Gripper"/>)");
    m_Apps->LoadApps();
    m_Apps->RemoveApp("Welder");
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "Apps" / "welder"));
    EXPECT_TRUE(std::filesystem::exists(m_Dir / "Apps" / "gripper" / "cvapp.xml"));
    EXPECT_THAT(Loaded(), ElementsAre("Gripper"));
}

// What does not fit the variable inbox is refused with its reason, and
// nothing that waits is lost: a name longer than a slot, a new name beyond
// the app's share, beyond all slots, one app too many; a name already
// waiting is still rewritten while its app is full. The cycle takes the
// apps in turn, and a slot it handed back takes a new write.
TEST(AppVariableInboxTest, RefusesWhatDoesNotFitByNameAndKeepsWhatWaits)
{
    using Inbox = Apps::AppVariableInbox;
    using Result = Inbox::PushResult;
    auto const number = [](double value) {
        Inbox::Value v;
        v.kind = Inbox::Value::Kind::Number;
        v.values[0] = value;
        return v;
    };
    // Two names may wait per app and four in all, small enough for the table below to reach both
    // limits.
    Inbox inbox(2, 4, 32);
    struct Case {
        std::string app;
        std::string name;
        double value;
        Result result;
    };
    // The rows build on each other, so their order matters. a1 and a2 use up Welder's share, and
    // a3 is refused. The overlong name is reported as too long even though Welder is full, so
    // length is checked first. b1 and b2 fill the fourth slot, which leaves none for Gripper's c1.
    for (Case const& c : std::vector<Case>{
             {"Welder", "a1", 1, Result::Queued},
             {"Welder", "a2", 2, Result::Queued},
             {"Welder", "a3", 3, Result::AppQueueFull},
             {"Welder", "a1", 5, Result::Queued}, // rewritten in place
             {"Welder", std::string(Inbox::MAX_NAME + 1, 'n'), 1, Result::NameTooLong},
             {"Painter", "b1", 1, Result::Queued},
             {"Painter", "b2", 2, Result::Queued},
             {"Gripper", "c1", 1, Result::InboxFull},
         }) {
        EXPECT_EQ(inbox.Push(c.app, c.name, number(c.value)), c.result) << c.app << " " << c.name.substr(0, 8);
    }
    EXPECT_STREQ(Inbox::Refusal(Result::AppQueueFull), "too many program variables waiting to be applied");
    EXPECT_FALSE(inbox.Drained());
    ASSERT_EQ(inbox.Take(), 4U);
    std::vector<std::pair<std::string, double>> taken;
    for (std::size_t i = 0; i < 4; ++i) {
        taken.emplace_back(std::string(inbox.Name(i)), inbox.ValueOf(i).values[0]);
    }
    // One name per app in each round: a1, b1, then a2, b2. a1 kept its place when it was rewritten
    // and carries the later value 5, not 1.
    EXPECT_THAT(taken,
                ElementsAre(std::pair<std::string, double>{"a1", 5}, std::pair<std::string, double>{"b1", 1},
                            std::pair<std::string, double>{"a2", 2}, std::pair<std::string, double>{"b2", 2}));
    // Rewritten while the cycle holds it: a write of its own.
    EXPECT_EQ(inbox.Push("Welder", "a1", number(6)), Result::AppQueueFull);
    // Taken slots count against the limits until this call, which is why the push just above was
    // refused and the same push succeeds below. Gripper's c1, refused earlier for lack of slots,
    // now fits too.
    inbox.Release();
    EXPECT_TRUE(inbox.Drained());
    EXPECT_EQ(inbox.Push("Welder", "a1", number(6)), Result::Queued);
    EXPECT_EQ(inbox.Push("Gripper", "c1", number(7)), Result::Queued);
    ASSERT_EQ(inbox.Take(), 2U);
    inbox.Release();

    // A share of one name per app with ample slots, so that the number of apps is the limit
    // reached first.
    Inbox apps(1, 64, 32);
    for (std::size_t a = 0; a < Inbox::MAX_APPS; ++a) {
        ASSERT_EQ(apps.Push("app" + std::to_string(a), "x", number(1)), Result::Queued);
    }
    EXPECT_EQ(apps.Push("one too many", "x", number(1)), Result::TooManyApps);
    // app0 has used its share of one, but "x" is still waiting, so this rewrites that slot and
    // needs no new one.
    EXPECT_EQ(apps.Push("app0", "x", number(2)), Result::Queued) << "known apps go on";
}

} // namespace

} // namespace
