#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Compression.h"
#include "foundation/Filesystem.h"
#include "foundation/RunOptions.h"
#include "foundation/subprocess.h"
#include "support/TempDir.h"

using namespace Corvane;
namespace fs = std::filesystem;

namespace {

void CompressionWriteFile(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string ErrorOf(auto&& call)
{
    try {
        call();
    } catch (std::runtime_error const& e) {
        return e.what();
    }
    return "<no error>";
}

// Restores PATH and the lookup cache, and offers a directory for fake
// "zip" and "unzip" programs.
class CompressionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (char const* path = std::getenv("PATH")) {
            m_SavedPath = path;
        }
        fs::create_directories(m_FakeBin);
        subprocess::find_program_clear_cache();
    }

    void TearDown() override
    {
        if (m_SavedPath) {
            ::setenv("PATH", m_SavedPath->c_str(), 1);
        }
        subprocess::find_program_clear_cache();
    }

    // Puts a fake program first in PATH.
    void FakeProgram(std::string const& name, std::string const& body)
    {
        fs::path const path = m_FakeBin / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        ::setenv("PATH", (m_FakeBin.string() + ":" + m_SavedPath.value_or("/usr/bin:/bin")).c_str(), 1);
        subprocess::find_program_clear_cache();
    }

    Corvane::Test::TempDir m_Dir;
    fs::path m_FakeBin = m_Dir / "fakebin";
    std::optional<std::string> m_SavedPath;
};

} // namespace

namespace {

TEST_F(CompressionTest, ZipThenUnzipRoundTrip)
{
    fs::path const apps = m_Dir / "Data" / "Apps";
    CompressionWriteFile(apps / "MyApp" / "cvapp.xml", "<App name=\"MyApp\"/>\n");
    CompressionWriteFile(apps / "MyApp" / "AppData" / "state.txt", "42\n");
    CompressionWriteFile(apps / "Other" / "skip.txt", "not mine\n");

    Compression::Zip(apps, apps / "MyApp", m_Dir / "backup.zip");

    subprocess::RunOptions list;
    list.cout = subprocess::PipeOption::pipe;
    auto const listing = subprocess::run({"unzip", "-l", (m_Dir / "backup.zip").string()}, list).cout;
    // Names are relative to the base directory.
    EXPECT_NE(listing.find(" MyApp/cvapp.xml\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" MyApp/AppData/state.txt\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("skip.txt"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Apps/"), std::string::npos) << listing;

    fs::create_directories(m_Dir / "work");
    Compression::Unzip(m_Dir.path(), "backup.zip", "work/Temp");
    fs::path const unpacked = m_Dir / "work" / "Temp" / "MyApp";
    EXPECT_EQ(Filesystem::ReadFile((unpacked / "cvapp.xml").string()), "<App name=\"MyApp\"/>\n");
    EXPECT_EQ(Filesystem::ReadFile((unpacked / "AppData" / "state.txt").string()), "42\n");
}

// Names that start with '-' are names, not options of zip and unzip.
TEST_F(CompressionTest, NamesStartingWithADashAreNotOptions)
{
    fs::path const base = m_Dir / "base";
    CompressionWriteFile(base / "-r" / "f.txt", "dash");
    Compression::Zip(base, base / "-r", "-backup.zip");
    ASSERT_TRUE(fs::is_regular_file(base / "-backup.zip"));

    Compression::Unzip(base, "-backup.zip", "-out");
    EXPECT_EQ(Filesystem::ReadFile((base / "-out" / "-r" / "f.txt").string()), "dash");
}

TEST_F(CompressionTest, RelativeArchiveIsWrittenInTheBaseDirectory)
{
    CompressionWriteFile(m_Dir / "base" / "dir" / "f.txt", "x");
    Compression::Zip(m_Dir / "base", m_Dir / "base" / "dir", "out.zip");
    EXPECT_TRUE(fs::is_regular_file(m_Dir / "base" / "out.zip"));
}

TEST_F(CompressionTest, ArchivedNameFollowsPathComponents)
{
    fs::path const log = m_Dir / "zip-args.txt";
    FakeProgram("zip", "{ pwd -P; for a in \"$@\"; do echo \"$a\"; done; } > '" + log.string() + "'");
    fs::current_path(m_Dir.path());
    fs::create_directories("Data/Apps");
    fs::create_directories("Data/AppsX");
    std::string const base = fs::canonical("Data/Apps").string();

    struct Case {
        std::string baseDirectory;
        std::string directory;
        std::string name;
    };
    for (auto const& c : std::vector<Case>{{"Data/Apps", "Data/Apps/MyApp", "MyApp"},
                                           {"Data/Apps", "Data/Apps/My/Deep", "My/Deep"},
                                           {"Data/Apps", "Data/Apps/", "."},
                                           {"Data/Apps", "Data/Apps", "."},
                                           {"Data/Apps/", "Data/Apps/MyApp", "MyApp"},
                                           {"Data/Apps", "Data/AppsX", "Data/AppsX"},
                                           {"Data/Apps", "Data/AppsX/MyApp", "Data/AppsX/MyApp"},
                                           {"Data/Apps", "Other/MyApp", "Other/MyApp"}}) {
        Compression::Zip(c.baseDirectory, c.directory, "backup.zip");
        EXPECT_EQ(Filesystem::ReadFile(log.string()), base + "\n-r\nbackup.zip\n" + c.name + "\n")
            << c.baseDirectory << " + " << c.directory;
    }
}

TEST_F(CompressionTest, ZipFailuresNameTheDirectoryAndTheCause)
{
    fs::create_directories(m_Dir / "Apps" / "MyApp");
    std::string const directory = (m_Dir / "Apps" / "MyApp").string();
    auto const zip = [&] { Compression::Zip(m_Dir / "Apps", directory, "out.zip"); };

    FakeProgram("zip", "exit 12");
    EXPECT_EQ(ErrorOf(zip), "Failed to zip directory '" + directory + "': failed to execute zip");

    ::setenv("PATH", m_Dir.path().c_str(), 1);
    subprocess::find_program_clear_cache();
    EXPECT_EQ(ErrorOf(zip), "Failed to zip directory '" + directory + "': command not found zip");
}

TEST_F(CompressionTest, UnzipFailuresGiveOneFixedMessage)
{
    CompressionWriteFile(m_Dir / "broken.zip", "this is not a zip archive\n");
    EXPECT_EQ(ErrorOf([&] { Compression::Unzip(m_Dir.path(), "broken.zip", "out"); }), "Failed to unzip file");
    EXPECT_EQ(ErrorOf([&] { Compression::Unzip(m_Dir / "missing", "broken.zip", "out"); }),
              "Failed to unzip file");
}

TEST_F(CompressionTest, HangingUnzipIsKilledAtTheLimit)
{
    // Ignores SIGTERM, so only the escalation to SIGKILL ends it.
    FakeProgram("unzip", "trap '' TERM; exec sleep 30");
    EXPECT_EQ(ErrorOf([&] { Compression::Unzip(m_Dir.path(), "any.zip", "out", 0.3); }), "Failed to unzip file");
    EXPECT_TRUE(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD) << "the child was reaped";
}

} // namespace
