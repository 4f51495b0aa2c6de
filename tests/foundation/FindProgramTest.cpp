/*
 * Checks how subprocess::find_program turns a name into a path, using small shell scripts placed
 * in two temporary directories. The fixture saves PATH and clears the lookup cache before a test,
 * and restores and clears them afterwards, because both are shared by the whole process. A test
 * writes its scripts, points PATH at one or both directories and compares the path found, where an
 * empty string means nothing was found. Two tests also start the program through subprocess::run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/RunOptions.h"
#include "foundation/SpawnError.h"
#include "foundation/subprocess.h"
#include "support/TempDir.h"

using namespace Corvane;
namespace fs = std::filesystem;

namespace {

// Two program directories in a temporary directory; PATH and the lookup
// cache are restored around every test.
class FindProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unset PATH leaves m_SavedPath empty, which TearDown tells apart from a PATH set to an
        // empty string.
        if (char const* path = std::getenv("PATH")) {
            m_SavedPath = path;
        }
        fs::create_directories(m_First);
        fs::create_directories(m_Second);
        subprocess::find_program_clear_cache();
    }

    void TearDown() override
    {
        if (m_SavedPath) {
            ::setenv("PATH", m_SavedPath->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        subprocess::find_program_clear_cache();
    }

    static void SetPath(std::string const& path) { ::setenv("PATH", path.c_str(), 1); }

    // Writes an executable shell script and returns its path. An existing script is overwritten,
    // which lets a test change what a program prints. The stream is closed before the permissions
    // change, so perms may also take away the right to write.
    static std::string WriteScript(fs::path const& path, std::string const& body,
                                   fs::perms perms = fs::perms::owner_all)
    {
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, perms);
        return path.string();
    }

    // Must stay ahead of m_First and m_Second: members are initialised in the order of
    // declaration, and both paths are built from this one.
    Corvane::Test::TempDir m_Dir;
    fs::path m_First = m_Dir / "first";
    fs::path m_Second = m_Dir / "second";
    std::optional<std::string> m_SavedPath;
};

} // namespace

namespace {

TEST_F(FindProgram, SearchesPathInOrderSkippingEmptyEntries)
{
    WriteScript(m_First / "tool", "exit 0");
    WriteScript(m_Second / "tool", "exit 0");
    WriteScript(m_Second / "other", "exit 0");
    // Empty entries stand at the start, in the middle and at the end. tool is in both directories,
    // so the first must win; other is only in the second.
    SetPath("::" + m_First.string() + "::" + m_Second.string() + ":");
    EXPECT_EQ(subprocess::find_program("tool"), (m_First / "tool").string());
    EXPECT_EQ(subprocess::find_program("other"), (m_Second / "other").string());
    EXPECT_EQ(subprocess::find_program("missing"), "");
    EXPECT_EQ(subprocess::find_program(""), "");
}

TEST_F(FindProgram, MatchesRegularFilesOnly)
{
    // A directory called tool comes first in PATH, so the search has to pass over it to reach the
    // file.
    fs::create_directories(m_First / "tool");
    WriteScript(m_Second / "tool", "exit 0", fs::perms::owner_read | fs::perms::owner_write);
    SetPath(m_First.string() + ":" + m_Second.string());
    EXPECT_EQ(subprocess::find_program("tool"), (m_Second / "tool").string())
        << "a directory is skipped, a file without execute permission matches";
    // Whether the file can be executed shows only when it is started.
    EXPECT_THROW(subprocess::run({"tool"}), subprocess::SpawnError);
}

TEST_F(FindProgram, CachesWhatItFound)
{
    WriteScript(m_First / "tool", "exit 0");
    SetPath(m_First.string());
    EXPECT_EQ(subprocess::find_program("tool"), (m_First / "tool").string());
    fs::remove(m_First / "tool");
    EXPECT_EQ(subprocess::find_program("tool"), (m_First / "tool").string()) << "served from the cache";
    // The file is already gone; only clearing the cache makes the lookup notice.
    subprocess::find_program_clear_cache();
    EXPECT_EQ(subprocess::find_program("tool"), "");

    // A miss is not cached: a program that appears later is found.
    WriteScript(m_First / "late", "exit 0");
    EXPECT_EQ(subprocess::find_program("late"), (m_First / "late").string());
}

TEST_F(FindProgram, PathLikeNames)
{
    WriteScript(fs::current_path() / "runme.sh", "exit 0");
    WriteScript(m_First / "runme.sh", "exit 0");
    SetPath(m_First.string());
    // The result is the current directory plus the name, without the "./", and the script of the
    // same name in PATH is not chosen.
    EXPECT_EQ(subprocess::find_program("./runme.sh"), fs::current_path().string() + "/runme.sh");
    EXPECT_EQ(subprocess::find_program((m_First / "runme.sh").string()), (m_First / "runme.sh").string());
    EXPECT_EQ(subprocess::find_program("./nothere.sh"), "");
    // Names like sub/tool are searched in the PATH directories.
    fs::create_directories(m_First / "sub");
    WriteScript(m_First / "sub" / "tool", "exit 0");
    EXPECT_EQ(subprocess::find_program("sub/tool"), (m_First / "sub" / "tool").string());
}

TEST_F(FindProgram, UnsetPathFindsNoBareName)
{
    WriteScript(m_First / "tool", "exit 0");
    ::unsetenv("PATH");
    EXPECT_EQ(subprocess::find_program("tool"), "");
}

TEST_F(FindProgram, Python3FallsBackToAPythonReportingVersion3)
{
    struct Case {
        std::string versionCommand;
        bool accepted;
    };
    // The version may come on standard output or standard error. "Python 30" shows that beginning
    // with "Python 3" is not enough.
    for (auto const& c : std::vector<Case>{{"echo 'Python 3.11.2'", true},
                                           {"echo 'Python 3.9.2' >&2", true},
                                           {"echo 'Python 2.7.18' >&2", false},
                                           {"echo 'Python 30'", false},
                                           {"echo 'no version'", false}}) {
        // The same path is rewritten for each case without clearing the cache, so a remembered
        // answer from an accepted case would fail the rejected ones after it.
        WriteScript(m_First / "python", c.versionCommand);
        SetPath(m_First.string());
        EXPECT_EQ(subprocess::find_program("python3"), c.accepted ? (m_First / "python").string() : "")
            << c.versionCommand;
    }
    // The first accepted candidate wins and is looked up again on every call.
    WriteScript(m_First / "python", "echo 'Python 2.7.18'");
    // The first directory's python reports 2.7.18 and is passed over, so the search must go on to
    // the second.
    WriteScript(m_Second / "python", "echo 'Python 3.11.2'");
    SetPath(m_First.string() + ":" + m_Second.string());
    EXPECT_EQ(subprocess::find_program("python3"), (m_Second / "python").string());

    // This script prints no version and is still taken: the version check applies to the fallback.
    WriteScript(m_First / "python3", "exit 0");
    EXPECT_EQ(subprocess::find_program("python3"), (m_First / "python3").string()) << "a real python3 wins";
}

TEST_F(FindProgram, ChildSeesTheFullPathAsArgv0)
{
    // In a script, $0 is the path it was started by, so the output reveals what the bare name
    // became, while result.args keeps the name as given.
    WriteScript(m_First / "showname", "echo \"$0\"");
    SetPath(m_First.string());
    subprocess::RunOptions options;
    options.cout = subprocess::PipeOption::pipe;
    auto const result = subprocess::run({"showname"}, options);
    EXPECT_EQ(result.cout, (m_First / "showname").string() + "\n");
    EXPECT_EQ(result.args, std::vector<std::string>{"showname"});
}

} // namespace
