/*
 * Installs, updates, backs up and removes apps through a real AppManager on a temporary data
 * folder, then compares the files, the loaded apps and the log lines with what is expected. App
 * folders are first written into a stage, the stage is zipped into the upload folder, and the
 * package's path relative to the data folder goes to the manager. Packaging empties the stage, so
 * a package holds just what was staged since the last one. Failures come back from the install
 * helper as text, which lets a test compare a refusal like any other result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "apps/AppManager.h"
#include "foundation/Compression.h"
#include "foundation/subprocess.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

// The parent folders come first because an ofstream does not create them and would fail here
// without a sign. The temporary stream is closed at the end of its statement, so the text is on
// disk when the function returns.
void AppPackagesWriteFile(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A missing file gives an empty string just as an empty file does, so comparing with a non-empty
// text also shows that the file exists.
std::string ReadFile(fs::path const& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file below folder with its content, "name=content", links as
// "name->target".
std::vector<std::string> Tree(fs::path const& folder)
{
    std::vector<std::string> entries;
    // The iterator below would throw on a missing folder. Returning no entries means that a check
    // for an empty work folder passes whether the folder was removed or merely emptied.
    if (!fs::exists(folder)) {
        return entries;
    }
    for (auto const& entry : fs::recursive_directory_iterator(folder)) {
        std::string const name = fs::relative(entry.path(), folder).string();
        // Links are tested first because is_regular_file follows them: a link to a file would
        // otherwise be listed as a file with the target's content.
        if (entry.is_symlink()) {
            entries.push_back(name + "->" + fs::read_symlink(entry.path()).string());
        } else if (entry.is_regular_file()) {
            // Folders themselves add no entry, so an empty folder does not show in the result.
            // Permissions are not recorded either.
            entries.push_back(name + "=" + ReadFile(entry.path()));
        }
    }
    // Directory iteration has no specified order; sorting lets two results be compared with == or
    // ElementsAre.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A working data folder with Data/Apps and a staging folder where packages
// are put together and zipped into Data/Upload.
class AppPackagesTest : public testing::Test {
protected:
    // The members, the manager among them, are built before SetUp runs, so lines logged while it
    // was constructed are dropped here too.
    void SetUp() override { TakeLogLines(); }

    // Writes the files of one app folder of the next package.
    void Stage(std::string const& folder, std::vector<std::pair<std::string, std::string>> const& files)
    {
        // A name may contain subfolders, such as "bin/helper". Several calls before one Package
        // call add up to one archive with several app folders.
        for (auto const& [name, text] : files) {
            AppPackagesWriteFile(m_Stage / folder / name, text);
        }
    }
    // Zips what was staged into Data/Upload/<name> and empties the stage.
    std::string Package(std::string const& name)
    {
        fs::create_directories(m_Data / "Upload");
        Compression::Zip(m_Stage, m_Stage, m_Data / "Upload" / name);
        // Without this the next package would also carry the app folders of this one.
        fs::remove_all(m_Stage);
        // InstallApp takes the package relative to the data folder, not as an absolute path.
        return "Upload/" + name;
    }
    std::string Install(std::string const& package, bool update = false)
    {
        // Only exceptions derived from std::exception become text; another type would pass through
        // and fail the test.
        try {
            m_Apps->InstallApp(package, update);
            return "ok";
        } catch (std::exception const& e) {
            return e.what();
        }
    }

    // The order of these members matters: both paths are built from m_Dir and the manager from
    // m_Data. Destruction runs backwards, so the manager is gone before the temporary folder
    // object is.
    TempDir m_Dir;
    fs::path m_Data = m_Dir / "Data";
    fs::path m_Stage = m_Dir / "stage";
    std::unique_ptr<Apps::AppManager> m_Apps = std::make_unique<Apps::AppManager>(m_Data / "Apps");
};

// A fresh install with this description needs both files in the package, since a listed executable
// that is missing refuses the package.
constexpr char const* WELDER = R"(<App name="Welder"><executable path="run"/><executable path="bin/helper"/></App>)";

namespace {

// One archive carries two apps, and one call installs both. The folder name and the app name are
// separate keys: files are found under "welder", while GetApp takes "Welder" from the description.
TEST_F(AppPackagesTest, InstallUnpacksLoadsDisabledAndMakesExecutablesRunnable)
{
    Stage("welder", {{"cvapp.xml", WELDER}, {"run", "#!/bin/sh\n"}, {"bin/helper", "x"}, {"lib.txt", "lib"}});
    Stage("gripper", {{"cvapp.xml", R"(<App name="Gripper"/>)"}});
    AppPackagesWriteFile(m_Stage / "notes.txt", "top-level files are ignored");
    std::string const package = Package("two.zip");

    EXPECT_EQ(Install(package), "ok");
    auto const welder = m_Apps->GetApp("Welder");
    ASSERT_TRUE(welder);
    EXPECT_FALSE(welder->IsEnabled());
    EXPECT_TRUE(m_Apps->GetApp("Gripper"));
    EXPECT_EQ(ReadFile(m_Data / "Apps" / "welder" / "lib.txt"), "lib");
    // Mode 0775 is expected: 7 for owner, 7 for group, 5 for others. The stage wrote the file
    // without execute bits, so they come from the install. The mask drops bits outside 0777, such
    // as set-user-ID.
    EXPECT_EQ(fs::status(m_Data / "Apps" / "welder" / "run").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_FALSE(fs::exists(m_Data / "Apps" / "notes.txt"));
    EXPECT_THAT(Tree(m_Data / "Apps" / "Temp"), IsEmpty()); // the work folder is gone

    // Installing again leaves the installed app alone.
    AppPackagesWriteFile(m_Data / "Apps" / "welder" / "AppData" / "state", "kept");
    // The new description has another app name but the same folder, which shows that the folder
    // decides the collision.
    Stage("welder", {{"cvapp.xml", R"(<App name="Welder2"/>)"}});
    EXPECT_EQ(Install(Package("again.zip")), "Could not install app directory \"welder\", it already exists");
    EXPECT_EQ(ReadFile(m_Data / "Apps" / "welder" / "cvapp.xml"), WELDER);
    EXPECT_EQ(ReadFile(m_Data / "Apps" / "welder" / "AppData" / "state"), "kept");
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                testing::Contains("AppManager: Could not install app directory \"welder\", it already exists"));
}

// A package is installed whole or not at all: the app folders a refused
// package had already moved into place go again.
TEST_F(AppPackagesTest, RefusedPackageLeavesNoAppFolderBehind)
{
    // The description lists "run" but the package has no such file. The path in the expected
    // message lies under Apps/alpha, so the folder was already in place when the check failed and
    // has to be taken away again.
    Stage("alpha", {{"cvapp.xml", R"(<App name="Alpha"><executable path="run"/></App>)"}});
    EXPECT_THAT(Install(Package("missing.zip")), HasSubstr("/Apps/alpha/run\" executable: file not found!"));
    // symlink_status does not follow links, so even a dangling link left under this name would be
    // noticed, where a plain exists would report nothing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_Data / "Apps" / "alpha")));
    EXPECT_FALSE(m_Apps->GetApp("Alpha"));

    Stage("welder", {{"cvapp.xml", WELDER}, {"run", "#!/bin/sh\n"}, {"bin/helper", "x"}});
    ASSERT_EQ(Install(Package("welder.zip")), "ok");
    // "beta" would install on its own; it is the collision of "welder" in the same package that
    // must keep it out.
    Stage("beta", {{"cvapp.xml", R"(<App name="Beta"/>)"}});
    Stage("welder", {{"cvapp.xml", R"(<App name="Welder2"/>)"}});
    EXPECT_EQ(Install(Package("both.zip")), "Could not install app directory \"welder\", it already exists");
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_Data / "Apps" / "beta")));
    EXPECT_FALSE(m_Apps->GetApp("Beta"));
    EXPECT_EQ(ReadFile(m_Data / "Apps" / "welder" / "cvapp.xml"), WELDER);
    EXPECT_THAT(Tree(m_Data / "Apps" / "Temp"), IsEmpty());
}

// A package that expands beyond the limits is refused while it unpacks and
// leaves nothing behind; the same package installs within larger limits.
TEST_F(AppPackagesTest, APackageThatExpandsBeyondTheLimitsIsRefusedAndLeavesNothing)
{
    // The 3,000,000 zero bytes shrink to a tiny archive entry, so the ratio limit below is set
    // high enough, at 100,000, not to be what refuses it. The total of 100,000,000 is not reached
    // either, which leaves the limit of 1,000,000 bytes per file to decide.
    Stage("filler", {{"cvapp.xml", R"(<App name="Filler"/>)"}, {"zeros", std::string(3'000'000, '\0')}});
    std::string const package = Package("filler.zip");
    m_Apps->Packages().SetUnzipLimits({.totalBytes = 100'000'000, .entryBytes = 1'000'000, .ratio = 100'000});
    EXPECT_EQ(Install(package),
              "Failed to unzip file: \"filler/zeros\" expands to 3000000 bytes, more than 1000000 for one file");
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_Data / "Apps" / "filler")));
    EXPECT_FALSE(m_Apps->GetApp("Filler"));
    EXPECT_THAT(Tree(m_Data / "Apps" / "Temp"), IsEmpty());

    // The file limit now equals the file's size, which shows that the limit itself is still
    // allowed. The same archive is used again, so the refusal must have left it in the upload
    // folder.
    m_Apps->Packages().SetUnzipLimits({.totalBytes = 100'000'000, .entryBytes = 3'000'000, .ratio = 100'000});
    EXPECT_EQ(Install(package), "ok");
    EXPECT_EQ(fs::file_size(m_Data / "Apps" / "filler" / "zeros"), 3'000'000u);
}

// A refused update puts back the apps it had already updated, as they were
// and loaded as they were ("welder" is updated before "zeta" is refused).
TEST_F(AppPackagesTest, RefusedUpdateRestoresTheAppsItUpdated)
{
    Stage("welder", {{"cvapp.xml", WELDER}, {"run", "old run"}, {"bin/helper", "h"}, {"AppData/state", "old"}});
    ASSERT_EQ(Install(Package("v1.zip")), "ok");
    // Taken after the install and not from the staged files, so the comparison covers what the
    // manager really put there.
    auto const before = Tree(m_Data / "Apps" / "welder");

    // The update would rename the app, so looking up "Welder" and "Welder2" afterwards tells
    // whether the old or the new description is loaded.
    Stage("welder", {{"cvapp.xml", R"(<App name="Welder2"/>)"}, {"run", "new run"}, {"AppData/state", "new"}});
    // "zeta" is not installed yet, so the update treats it as a new app and refuses it for its
    // missing executable.
    Stage("zeta", {{"cvapp.xml", R"(<App name="Zeta"><executable path="run"/></App>)"}});
    EXPECT_THAT(Install(Package("v2.zip"), true), HasSubstr("/Apps/zeta/run\" executable: file not found!"));
    EXPECT_EQ(Tree(m_Data / "Apps" / "welder"), before);
    EXPECT_TRUE(m_Apps->GetApp("Welder"));
    EXPECT_FALSE(m_Apps->GetApp("Welder2"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_Data / "Apps" / "zeta")));
    EXPECT_THAT(Tree(m_Data / "Apps" / "Temp"), IsEmpty());
}

// An update takes the description, the UI file, the executables the
// installed description lists and the data folder from the package; the
// rest of the installed folder stays, the rest of the package is not taken.
TEST_F(AppPackagesTest, UpdateReplacesOnlyDescriptionUiExecutablesAndData)
{
    Stage("welder",
          {{"cvapp.xml", WELDER},
           {"ui.xml", "<ui/>"},
           {"run", "old run"},
           {"bin/helper", "old helper"},
           {"lib.txt", "old lib"},
           {"AppData/state", "old state"},
           {"AppData/cache", "old cache"}});
    EXPECT_EQ(Install(Package("v1.zip")), "ok");

    // The new description drops "bin/helper" and adds "new". The installed description decides
    // which executables are taken, so "new" is not copied although the package has it and lists
    // it.
    std::string const v2 = R"(<App name="Welder"><executable path="run"/><executable path="new"/></App>)";
    Stage("welder",
          {{"cvapp.xml", v2},
           {"ui.xml", "<ui v='2'/>"},
           {"run", "new run"},
           {"new", "new exe"},
           {"lib.txt", "new lib"},
           {"AppData/state", "new state"}});
    std::string const package = Package("v2.zip");
    m_Apps->EnableApp("Welder");
    // The enabled app refuses the update; after DisableApp the same archive goes through.
    EXPECT_EQ(Install(package, true), "app \"Welder\" is enabled");
    m_Apps->DisableApp("Welder");
    EXPECT_EQ(Install(package, true), "ok");

    // Traced by file: "run" is replaced, "bin/helper" is listed but not in the package and stays,
    // "lib.txt" is listed nowhere and stays old. The data folder is exchanged as a whole, so
    // "AppData/cache" is gone.
    EXPECT_THAT(Tree(m_Data / "Apps" / "welder"),
                ElementsAre("AppData/state=new state", "bin/helper=old helper", "cvapp.xml=" + v2, "lib.txt=old lib",
                            "run=new run", "ui.xml=<ui v='2'/>"));
    EXPECT_TRUE(m_Apps->GetApp("Welder"));
    EXPECT_FALSE(m_Apps->GetApp("Welder")->IsEnabled());
    EXPECT_THAT(TakeLogTexts(Logging::WARN),
                testing::Contains("AppManager: app executable \"bin/helper\" is defined in \"cvapp.xml\" but does not "
                                  "exist in the app archive. Keeping the original file (if present)."));

    // An update of an app that is not there installs it.
    Stage("gripper", {{"cvapp.xml", R"(<App name="Gripper"/>)"}});
    EXPECT_EQ(Install(Package("gripper.zip"), true), "ok");
    EXPECT_TRUE(m_Apps->GetApp("Gripper"));
}

// Sends an app through backup, removal and a new install, and expects the same files at the end,
// its data folder included.
TEST_F(AppPackagesTest, BackupThenInstallRestoresTheApp)
{
    Stage("welder", {{"cvapp.xml", WELDER}, {"run", "#!/bin/sh\n"}, {"bin/helper", "h"}, {"AppData/state", "s"}});
    EXPECT_EQ(Install(Package("v1.zip")), "ok");
    auto const before = Tree(m_Data / "Apps" / "welder");

    fs::path const archive = m_Apps->BackupApp("Welder");
    EXPECT_EQ(archive.filename(), "Welder.zip");
    EXPECT_EQ(archive.parent_path().parent_path(), fs::canonical(m_Data / "Apps" / "Temp"));
    // The app has to go first, since installing over an existing folder is refused. The archive
    // must outlive the removal.
    m_Apps->RemoveApp("Welder");
    EXPECT_FALSE(fs::exists(m_Data / "Apps" / "welder"));

    // The returned archive path is a resolved one, so the data folder is resolved as well before
    // the relative path is formed. The archive lies below the data folder, which makes it a valid
    // package path.
    std::string const relative = fs::relative(archive, fs::canonical(m_Data)).string();
    EXPECT_THAT(relative, testing::MatchesRegex("Apps/Temp/[0-9a-f-]{36}/Welder.zip"));
    EXPECT_EQ(Install(relative), "ok");
    EXPECT_EQ(Tree(m_Data / "Apps" / "welder"), before);
    EXPECT_TRUE(m_Apps->GetApp("Welder"));

    // BackupApp is called directly, not through the helper, so the exception's type is checked
    // along with its message.
    EXPECT_THAT([&] { m_Apps->BackupApp("Painter"); },
                testing::ThrowsMessage<std::runtime_error>(
                    "Could not create backup of app \"Painter\": does not exist or is not loaded"));
}

// Hostile and broken packages: nothing outside the app's own folder under
// Data/Apps changes, and the request fails with its reason.
TEST_F(AppPackagesTest, HostilePackagesStayInsideTheirFolder)
{
    // The content and the 0600 mode are both checked later, because making an executable runnable
    // changes the mode and not the content.
    AppPackagesWriteFile(m_Dir / "victim", "untouched");
    ::chmod((m_Dir / "victim").c_str(), 0600);
    AppPackagesWriteFile(m_Data / "Apps" / "other" / "cvapp.xml", R"(<App name="Other"/>)");
    // Package is not used in this test, so the folder the script writes to has to be made here.
    fs::create_directories(m_Data / "Upload");
    std::string const victim = (m_Dir / "victim").string();
    // Python's zipfile writes entry names as given, "../" included. A link is an entry whose upper
    // 16 attribute bits hold the Unix mode of a symbolic link and whose content is the target.
    std::string const script = R"PY(
import sys, zipfile
def link(z, name, target):
    info = zipfile.ZipInfo(name)
    info.external_attr = (0o120777 << 16)
    z.writestr(info, target)
with zipfile.ZipFile(sys.argv[1] + "/evil.zip", "w") as z:
    z.writestr("evil/cvapp.xml", '<App name="Evil"><executable path="../../../victim"/>'
               '<executable path="VICTIM"/><executable path="inlink"/><executable path="ok"/></App>')
    z.writestr("evil/ok", "#!/bin/sh\n")
    link(z, "evil/inlink", "ok")
with zipfile.ZipFile(sys.argv[1] + "/outlink.zip", "w") as z:
    z.writestr("out/cvapp.xml", '<App name="Out"/>')
    link(z, "out/outlink", "../../..")
with zipfile.ZipFile(sys.argv[1] + "/escape.zip", "w") as z:
    z.writestr("esc/cvapp.xml", '<App name="Escape"/>')
    z.writestr("../escaped.txt", "out")
    z.writestr("esc/../../escaped.txt", "out")
with zipfile.ZipFile(sys.argv[1] + "/temp.zip", "w") as z:
    z.writestr("Temp/cvapp.xml", '<App name="Sneaky"/>')
with open(sys.argv[1] + "/corrupt.zip", "wb") as f:
    f.write(b"PK\x03\x04 this is no archive")
)PY";
    // The search is case-sensitive, so it finds the placeholder and not the lower-case "victim"
    // before it. The absolute path it puts in covers a second way out of the folder, besides the
    // relative one.
    std::string const python = std::string(script).replace(script.find("VICTIM"), 6, victim);
    std::ofstream(m_Dir / "make.py") << python;
    auto const made = subprocess::run({"/usr/bin/python3", (m_Dir / "make.py").string(), (m_Data / "Upload").string()});
    // Without the archives the installs below would fail for another reason, so the test ends
    // here.
    ASSERT_EQ(made.returncode, 0);
    auto const other = Tree(m_Data / "Apps" / "other");

    EXPECT_EQ(Install("Upload/evil.zip"), "ok");
    EXPECT_EQ(ReadFile(m_Dir / "victim"), "untouched");
    EXPECT_EQ(fs::status(m_Dir / "victim").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(m_Data / "Apps" / "escaped.txt"));
    EXPECT_FALSE(fs::exists(m_Data / "escaped.txt"));
    EXPECT_EQ(Tree(m_Data / "Apps" / "other"), other);
    auto const skipped = TakeLogTexts(Logging::ERROR);
    // The three are the relative path, which leads from Data/Apps/evil up to the victim, the
    // absolute path, and the link "inlink". They are skipped without failing the package, and "ok"
    // is the fourth, accepted one.
    EXPECT_EQ(
        std::count_if(skipped.begin(), skipped.end(),
                      [](std::string const& line) { return line.starts_with("AppManager: Skipping executable"); }),
        3);

    // Seen from Data/Apps/out, "../../.." ends at the temporary folder, above the data folder.
    EXPECT_EQ(Install("Upload/outlink.zip"),
              "Could not install app directory \"out\": link \"outlink\" leaves the app folder");
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_Data / "Apps" / "out")));
    // unzip refuses entries that leave its target: the package fails.
    EXPECT_EQ(Install("Upload/escape.zip"), "Failed to unzip file");
    EXPECT_FALSE(fs::exists(m_Data / "Apps" / "escaped.txt"));
    EXPECT_FALSE(fs::exists(m_Data / "escaped.txt"));
    EXPECT_FALSE(fs::exists(m_Data / "Apps" / "esc"));
    // "Temp" is the manager's own work folder under Data/Apps, so an app folder may not take that
    // name.
    EXPECT_EQ(Install("Upload/temp.zip"), "Could not install app directory \"Temp\", it is no app folder name");
    // The file starts with the zip signature but has no archive behind it, so the failure comes
    // from unpacking.
    EXPECT_EQ(Install("Upload/corrupt.zip"), "Failed to unzip file");
    EXPECT_EQ(Install("../outside.zip"),
              "Could not install app: package \"../outside.zip\" is not a file in the data folder");
    EXPECT_THAT(Tree(m_Data / "Apps" / "Temp"), IsEmpty());
    EXPECT_EQ(m_Apps->GetApp("Sneaky"), nullptr);
}

} // namespace

} // namespace
