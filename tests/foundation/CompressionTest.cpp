/*
 * Runs Compression::Zip and Compression::Unzip on files in a temporary directory, both with the
 * real zip and unzip programs and with shell scripts put first in PATH. The fixture owns that
 * directory and restores PATH and the working directory after each test. Program lookups are
 * cached, so a change of PATH takes effect only together with a cleared cache, and the two steps
 * go in pairs throughout. The later tests build an archive of zeros, forge its claimed size if
 * needed, and check which limit stops it and how much reached the disk.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    // An ofstream creates a file but not its directories; without this the open would fail
    // silently and the test would archive nothing.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Catches only std::runtime_error, so another exception type escapes and fails the test. A call
// that doesn't throw gives a text that no expected message equals.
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
        m_SavedDirectory = fs::current_path();
        fs::create_directories(m_FakeBin);
        // A lookup cached by an earlier test in this process could still name a fake program whose
        // directory is gone.
        subprocess::find_program_clear_cache();
    }

    void TearDown() override
    {
        // A test that works from inside the temporary directory must not
        // leave the process there once the directory is gone.
        fs::current_path(m_SavedDirectory);
        if (m_SavedPath) {
            ::setenv("PATH", m_SavedPath->c_str(), 1);
        }
        subprocess::find_program_clear_cache();
    }

    // Puts a fake program first in PATH.
    void FakeProgram(std::string const& name, std::string const& body)
    {
        fs::path const path = m_FakeBin / name;
        // The temporary stream closes at the end of this statement. A script still open for
        // writing could not be executed.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        // A file made by ofstream has no execute permission, and the script needs it to run as a
        // program.
        fs::permissions(path, fs::perms::owner_all);
        ::setenv("PATH", (m_FakeBin.string() + ":" + m_SavedPath.value_or("/usr/bin:/bin")).c_str(), 1);
        subprocess::find_program_clear_cache();
    }

    // Declared before m_FakeBin, whose initializer uses it: members are initialized in the order
    // of their declaration.
    Corvane::Test::TempDir m_Dir;
    fs::path m_FakeBin = m_Dir / "fakebin";
    std::optional<std::string> m_SavedPath;
    fs::path m_SavedDirectory;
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
    // The leading space and the newline pin the whole name, since unzip -l prints it last on the
    // line. "Apps/MyApp/AppData/state.txt" would have a slash before MyApp and not match.
    EXPECT_NE(listing.find(" MyApp/AppData/state.txt\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("skip.txt"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Apps/"), std::string::npos) << listing;

    fs::create_directories(m_Dir / "work");
    // Archive and target are both relative to the first argument, and "work/Temp" does not exist
    // yet when the call is made.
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
    // The fake zip logs its working directory and then its arguments, one per line. The shell
    // truncates the log at each run, so a case reads only its own call.
    FakeProgram("zip", "{ pwd -P; for a in \"$@\"; do echo \"$a\"; done; } > '" + log.string() + "'");
    fs::current_path(m_Dir.path());
    fs::create_directories("Data/Apps");
    fs::create_directories("Data/AppsX");
    // pwd -P prints the path with symbolic links resolved, so the expected base must be resolved
    // too.
    std::string const base = fs::canonical("Data/Apps").string();

    struct Case {
        std::string baseDirectory;
        std::string directory;
        std::string name;
    };
    // "Data/AppsX" begins with the text "Data/Apps" but is not inside it, so it keeps its name as
    // given. A directory equal to the base becomes ".", with or without a trailing slash.
    for (auto const& c : std::vector<Case>{{"Data/Apps", "Data/Apps/MyApp", "MyApp"},
                                           {"Data/Apps", "Data/Apps/My/Deep", "My/Deep"},
                                           {"Data/Apps", "Data/Apps/", "."},
                                           {"Data/Apps", "Data/Apps", "."},
                                           {"Data/Apps/", "Data/Apps/MyApp", "MyApp"},
                                           {"Data/Apps", "Data/AppsX", "Data/AppsX"},
                                           {"Data/Apps", "Data/AppsX/MyApp", "Data/AppsX/MyApp"},
                                           {"Data/Apps", "Other/MyApp", "Other/MyApp"}}) {
        Compression::Zip(c.baseDirectory, c.directory, "backup.zip");
        // For the first case the log reads: the base directory, "-r", "backup.zip", "MyApp".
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
    // PATH now holds only the temporary directory, while the fake zip lies in its subdirectory.
    // Without the clearing, the cached fake would still be found.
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
    CompressionWriteFile(m_Dir / "any.zip", "an archive");
    // Ignores SIGTERM, so only the escalation to SIGKILL ends it.
    FakeProgram("unzip", "trap '' TERM; exec sleep 30");
    // exec puts sleep in place of the shell, and an ignored signal stays ignored across it, so the
    // kill must end the sleeping process itself. The limit is 0.3 seconds against a sleep of 30.
    EXPECT_EQ(ErrorOf([&] { Compression::Unzip(m_Dir.path(), "any.zip", "out", 0.3); }), "Failed to unzip file");
    // waitpid gives ECHILD only when the process has no child left, neither running nor a zombie.
    EXPECT_TRUE(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD) << "the child was reaped";
}

// An archive of one file of 3,000,000 zero bytes (a few kilobytes packed).
// With `claimed`, its directory and its entry's header claim that size.
fs::path ZerosArchive(fs::path const& dir, std::optional<std::uint32_t> claimed = std::nullopt)
{
    std::ofstream(dir / "zeros") << std::string(3'000'000, '\0');
    subprocess::RunOptions options;
    // Running zip inside the directory stores the entry as plain "zeros", the name the error texts
    // quote.
    options.cwd = dir.string();
    options.check = true;
    subprocess::run({"zip", "-q", "zeros.zip", "zeros"}, options);
    fs::remove(dir / "zeros");
    if (claimed) {
        std::string bytes = Filesystem::ReadFile((dir / "zeros.zip").string());
        // The uncompressed size: at 22 in the local header, at 24 in the
        // central directory's entry.
        std::memcpy(bytes.data() + 22, &*claimed, 4);
        // The archive has one entry, so its local header starts at byte 0 and the first central
        // directory signature belongs to "zeros".
        std::size_t const central = bytes.find("PK\x01\x02");
        std::memcpy(bytes.data() + central + 24, &*claimed, 4);
        std::ofstream(dir / "zeros.zip", std::ios::binary) << bytes;
    }
    return dir / "zeros.zip";
}

// Returns 0 for a missing directory, where the iterator would throw.
std::uint64_t UnpackedSize(fs::path const& dir)
{
    std::uint64_t total = 0;
    if (fs::exists(dir)) {
        for (auto const& entry : fs::recursive_directory_iterator(dir)) {
            total += entry.is_regular_file() ? entry.file_size() : 0;
        }
    }
    return total;
}

// Each limit refuses the archive that passes it, before anything is
// unpacked; within every limit it unpacks.
TEST_F(CompressionTest, AnArchiveThatClaimsMoreThanALimitIsRefusedBeforeUnpacking)
{
    ZerosArchive(m_Dir.path());
    std::uint64_t const packed = fs::file_size(m_Dir / "zeros.zip");
    struct Case {
        Compression::UnzipLimits limits;
        std::string error;
    };
    // Each case sets one limit below 3,000,000 bytes and leaves the others room. If the archive
    // were 3,000 bytes, a ratio of 100 would allow 300,000 and a ratio of 10,000 would allow
    // 30,000,000.
    std::vector<Case> const cases{
        {{.totalBytes = 10'000'000, .entryBytes = 2'000'000, .ratio = 10'000},
         "Failed to unzip file: \"zeros\" expands to 3000000 bytes, more than 2000000 for one file"},
        {{.totalBytes = 2'000'000, .entryBytes = 10'000'000, .ratio = 10'000},
         "Failed to unzip file: expands to 3000000 bytes, more than 2000000 in all"},
        {{.totalBytes = 10'000'000, .entryBytes = 10'000'000, .ratio = 100},
         "Failed to unzip file: expands to 3000000 bytes, more than 100 times its " + std::to_string(packed) +
             " bytes"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(ErrorOf([&] { Compression::Unzip(m_Dir.path(), "zeros.zip", "out", 5.0, c.limits); }), c.error);
        EXPECT_FALSE(fs::exists(m_Dir / "out")) << c.error;
    }
    // A size equal to a limit still passes. The division rounds down, hence the 1 added: for 3,100
    // packed bytes, 967 times would allow only 2,997,700, but 968 times allows 3,000,800.
    Compression::Unzip(m_Dir.path(), "zeros.zip", "out", 5.0,
                       {.totalBytes = 3'000'000, .entryBytes = 3'000'000, .ratio = 3'000'000 / packed + 1});
    EXPECT_EQ(UnpackedSize(m_Dir / "out"), 3'000'000u);
}

// An archive that claims 100 bytes but holds 3,000,000 is stopped while it
// unpacks: the file never grows past the limit of one file, nor the total
// past the limit of all.
TEST_F(CompressionTest, AnArchiveThatExpandsBeyondWhatItClaimsIsStoppedWhileUnpacking)
{
    // A claim of 100 bytes passes the checks made before unpacking, so only the watch on the
    // growing file can stop this one. The total and the ratio leave room, which makes the limit
    // for one file the one that trips.
    ZerosArchive(m_Dir.path(), 100);
    EXPECT_EQ(ErrorOf([&] {
                  Compression::Unzip(m_Dir.path(), "zeros.zip", "out", 5.0,
                                     {.totalBytes = 10'000'000, .entryBytes = 1'000'000, .ratio = 1'000'000});
              }),
              "Failed to unzip file: a file expands to more than 1000000 bytes");
    // A part of the file may stay behind after the failure; the test bounds its size and does not
    // ask for an empty directory.
    EXPECT_LE(UnpackedSize(m_Dir / "out"), 1'000'000u);
}

} // namespace

