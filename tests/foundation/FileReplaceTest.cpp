/*
 * Checks that a file is replaced as a whole or not at all, working on real files in temporary
 * directories. The table-driven tests share one path: a row prepares a fresh directory, Entries
 * notes its names, FileReplace::Write runs, and then the names and the Result are compared, so a
 * leftover temporary file shows up as an extra name. The last two tests cover the removal of
 * temporaries left behind earlier, and Replacement, which takes its content in pieces and leaves
 * the target alone until Commit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileReplace.h"
#include "foundation/FileReplacement.h"
#include "foundation/Filesystem.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

using namespace Corvane;
using Corvane::Test::TempDir;
namespace fs = std::filesystem;

namespace {

// The names in a directory.
std::set<std::string> Entries(fs::path const& directory)
{
    // A set makes the comparison independent of the order in which the directory lists its names.
    // Subdirectories are listed by name only, not entered.
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The permission bits of a file, including set-user-ID, set-group-ID and sticky; the mask drops
// the file type. stat follows links, so a link's path gives the mode of the file it names. If stat
// fails, the zeroed struct makes the result 0.
unsigned Mode(fs::path const& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

} // namespace

TEST(FileReplaceTest, WriteCreatesAndReplacesTheWholeFile)
{
    TempDir dir;
    auto const path = dir / "file.xml";

    ASSERT_TRUE(FileReplace::Write(path, "first, longer content"));
    EXPECT_EQ(Filesystem::ReadFile(path.string()), "first, longer content");

    // The explicit length keeps the NUL as a fourth byte; built from the bare literal, the string
    // would end after "new". The new content is also shorter than the first, so a tail of old text
    // would show.
    auto const result = FileReplace::Write(path, std::string("new\0", 4));
    EXPECT_TRUE(result);
    EXPECT_EQ(result.failed, FileReplace::Step::None);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(Filesystem::ReadFile(path.string()), std::string("new\0", 4));

    // Empty content is a valid write: it leaves a file of size zero, not a missing file.
    ASSERT_TRUE(FileReplace::Write(path, ""));
    EXPECT_EQ(Filesystem::ReadFile(path.string()), "");
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"file.xml"}) << "no temporary file left";
}

// Where the file stands and what it is: the write replaces the content of the
// file a link names, keeps its mode, and opens nothing that was already there.
TEST(FileReplaceTest, LinksModesAndPlantedNamesAreRespected)
{
    struct Row {
        char const* name;
        // Sets up the directory; returns the file whose content is replaced.
        std::function<fs::path(TempDir const&)> setUp;
        unsigned mode; // the mode the replaced file must have
    };
    std::vector<Row> const rows{
        {"a link to a file of mode 640",
         [](TempDir const& d) {
             fs::create_directory(d / "real");
             std::ofstream(d / "real" / "robot.xml") << "old";
             ::chmod((d / "real" / "robot.xml").c_str(), 0640);
             // A relative link counts from the directory the link stands in, so this one leads to
             // real/robot.xml below the temporary directory.
             fs::create_symlink("real/robot.xml", d / "robot.xml");
             return d / "real" / "robot.xml";
         },
         0640},
        {"a chain of two links",
         [](TempDir const& d) {
             std::ofstream(d / "target.xml") << "old";
             ::chmod((d / "target.xml").c_str(), 0600);
             // The chain mixes both kinds of link: robot.xml names middle.xml relatively, and
             // middle.xml names target.xml by its full path.
             fs::create_symlink(d / "target.xml", d / "middle.xml");
             fs::create_symlink("middle.xml", d / "robot.xml");
             return d / "target.xml";
         },
         0600},
        {"a link to a file that is not there yet",
         [](TempDir const& d) {
             fs::create_symlink("later.xml", d / "robot.xml");
             return d / "later.xml";
         },
         0666 & ~[] {
             // umask can only be read by setting it, so it is set to 0 and put back at once. A new
             // file is expected to get 0666 without the masked bits: a mask of 022 gives 0644. The
             // mask belongs to the whole process, so no other thread should create files between
             // the two calls.
             mode_t const mask = ::umask(0);
             ::umask(mask);
             return static_cast<unsigned>(mask);
         }()},
        {"a planted link at the old temporary name",
         [](TempDir const& d) {
             std::ofstream(d / "victim") << "untouched";
             std::ofstream(d / "robot.xml") << "old";
             ::chmod((d / "robot.xml").c_str(), 0604);
             // A write that opened the fixed name robot.xml.tmp would follow this link and
             // overwrite victim; the content check at the end of the loop would catch that.
             fs::create_symlink(d / "victim", d / "robot.xml.tmp");
             return d / "robot.xml";
         },
         0604},
    };
    for (auto const& row : rows) {
        TempDir dir;
        fs::path const replaced = row.setUp(dir);
        std::set<std::string> const before = Entries(dir.path());
        // is_symlink looks at the name itself without following it, so this is true for the first
        // three rows and false for the last.
        bool const wasLink = fs::is_symlink(dir / "robot.xml");

        auto const result = FileReplace::Write(dir / "robot.xml", "new");
        ASSERT_TRUE(result) << row.name << ": " << result.error.message();
        EXPECT_EQ(Filesystem::ReadFile(replaced.string()), "new") << row.name;
        EXPECT_EQ(Mode(replaced), row.mode) << row.name;
        EXPECT_EQ(fs::is_symlink(dir / "robot.xml"), wasLink) << row.name << ": a link stays a link";
        // The result names the file at the end of the links, not the path passed in. Paths compare
        // by their text, so the spelling must match the one setUp returned.
        EXPECT_EQ(result.file, replaced) << row.name;
        std::set<std::string> after = Entries(dir.path());
        // The replaced file's name is taken out of both sets because it may be new: later.xml
        // exists only after the write. In the first row this also removes the link's own name,
        // robot.xml, which the is_symlink check above covers.
        after.erase(replaced.filename().string());
        std::set<std::string> expected = before;
        expected.erase(replaced.filename().string());
        EXPECT_EQ(after, expected) << row.name << ": nothing else created or removed";
        if (fs::exists(dir / "victim")) {
            EXPECT_EQ(Filesystem::ReadFile((dir / "victim").string()), "untouched") << row.name;
        }
    }
}

// Writers of one file at the same time never share a temporary file: the file
// always holds one whole text.
TEST(FileReplaceTest, ConcurrentWritersEachReplaceTheWholeFile)
{
    TempDir dir;
    auto const path = dir / "userFrames.xml";
    std::vector<std::string> texts;
    for (int t = 0; t < 6; ++t) {
        // Each text has its own letter and length, from 20000 times 'a' to 25000 times 'f', so
        // neither a mixture nor a cut text can equal one of the six.
        texts.push_back(std::string(20000 + t * 1000, static_cast<char>('a' + t)));
    }
    std::vector<std::thread> writers;
    // Sized before the threads start, with one element per writer, so the counts need no lock;
    // they are read only after the joins.
    std::vector<int> failures(texts.size(), 0);
    for (std::size_t t = 0; t < texts.size(); ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                failures[t] += FileReplace::Write(path, texts[t]) ? 0 : 1;
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    for (std::size_t t = 0; t < texts.size(); ++t) {
        EXPECT_EQ(failures[t], 0) << "writer " << t;
    }
    std::string const content = Filesystem::ReadFile(path.string());
    // Which writer comes last is open, so any one of the six texts is accepted.
    EXPECT_TRUE(std::find(texts.begin(), texts.end(), content) != texts.end()) << "a mixed or cut file";
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"userFrames.xml"});
}

// Each failing step names itself and leaves the file as it was and no
// temporary file behind.
TEST(FileReplaceTest, FailuresKeepTheFileAndLeaveNothingBehind)
{
    struct Row {
        char const* name;
        std::function<fs::path(TempDir const&)> setUp; // returns the path to write
        FileReplace::Step step;
    };
    std::vector<Row> const rows{
        {"a directory that does not exist", [](TempDir const& d) { return d / "missing" / "file.xml"; },
         FileReplace::Step::Open},
        {"a link loop",
         [](TempDir const& d) {
             // Each link names the other, so following them never reaches a file.
             fs::create_symlink("b", d / "a");
             fs::create_symlink("a", d / "b");
             return d / "a";
         },
         FileReplace::Step::Open},
        {"a directory in the file's place",
         [](TempDir const& d) {
             // Here the failure comes at the last step, when the new file is to take the
             // directory's place. The comparison of names below then shows that the temporary file
             // written before it is gone again.
             fs::create_directory(d / "file.xml");
             std::ofstream(d / "file.xml" / "inside") << "kept";
             return d / "file.xml";
         },
         FileReplace::Step::Rename},
    };
    for (auto const& row : rows) {
        TempDir dir;
        fs::path const path = row.setUp(dir);
        std::set<std::string> const before = Entries(dir.path());
        auto const result = FileReplace::Write(path, "new");
        EXPECT_FALSE(result) << row.name;
        EXPECT_EQ(result.failed, row.step) << row.name;
        EXPECT_TRUE(result.error) << row.name;
        EXPECT_EQ(Entries(dir.path()), before) << row.name;
    }

    // A full disk: the write fails, the old content stays.
    TempDir dir;
    auto const path = dir / "file.xml";
    std::ofstream(path) << "old";
    FileReplace::Result result;
    {
        // The limit covers only the write: the inner block ends its life before the checks, and
        // result is declared outside to outlast it. The new text has 18 bytes and so cannot fit.
        Corvane::Test::FileSizeLimit const full(2);
        result = FileReplace::Write(path, "longer new content");
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(result.failed, FileReplace::Step::Write);
    EXPECT_EQ(result.error, std::make_error_code(std::errc::file_too_large));
    EXPECT_EQ(Filesystem::ReadFile(path.string()), "old");
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"file.xml"});
}

TEST(FileReplaceTest, StaleTemporariesAreRemovedAndNothingElse)
{
    TempDir dir;
    fs::create_directories(dir.path() / "Data/Projects");
    auto const write = [](fs::path const& path) { std::ofstream(path) << "x"; };
    // Names that must match: a file name, two decimal numbers, 16 hexadecimal digits and .tmp,
    // separated by dots.
    std::vector<fs::path> const stale{
        dir.path() / "StartUp.xml.4242.0.0123456789abcdef.tmp",
        dir.path() / "Data/Projects/A.prj.7.12.fedcba9876543210.tmp",
    };
    // Near misses, most of them wrong in a single part: no file name before the numbers, a letter
    // for a number, 15 digits instead of 16, a 'g' among the digits, and something after .tmp.
    std::vector<std::string> const kept{
        "StartUp.xml", "notes.tmp", ".1.2.0123456789abcdef.tmp", "a.x.2.0123456789abcdef.tmp",
        "a.1.2.0123456789abcde.tmp", "a.1.2.0123456789abcdeg.tmp", "a.1.2.0123456789abcdef.tmp.bak",
    };
    for (fs::path const& path : stale) {
        write(path);
    }
    for (std::string const& name : kept) {
        write(dir.path() / name);
    }
    // A link with a temporary's name is left alone, and so is what it names.
    fs::create_symlink(dir.path() / "StartUp.xml", dir.path() / "B.xml.1.2.0123456789abcdef.tmp");

    // Not recursive: the project directory keeps its file.
    std::vector<fs::path> removed = FileReplace::RemoveStaleTemporaries(dir.path(), false);
    EXPECT_EQ(removed, std::vector<fs::path>{stale[0]});
    EXPECT_TRUE(fs::exists(stale[1]));
    // The first call already removed stale[0], so the recursive one reports only the file in the
    // subdirectory.
    removed = FileReplace::RemoveStaleTemporaries(dir.path(), true);
    EXPECT_EQ(removed, std::vector<fs::path>{stale[1]});
    for (std::string const& name : kept) {
        EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    }
    EXPECT_TRUE(fs::is_symlink(dir.path() / "B.xml.1.2.0123456789abcdef.tmp"));
    // A directory that does not exist removes nothing.
    EXPECT_TRUE(FileReplace::RemoveStaleTemporaries(dir.path() / "missing", true).empty());
}

TEST(FileReplaceTest, AReplacementWrittenInPiecesAppearsOnlyWhenCommitted)
{
    TempDir dir;
    auto const path = dir / "upload.bin";
    {
        // Dropped before its commit: no file, no temporary.
        FileReplace::Replacement unfinished(path);
        ASSERT_TRUE(unfinished.Status());
        EXPECT_TRUE(unfinished.Append("half"));
        // The target does not exist yet, so the single entry can only be the temporary file;
        // leaving the block destroys the object and must remove it.
        EXPECT_EQ(Entries(dir.path()).size(), 1U) << "the temporary file";
    }
    EXPECT_TRUE(Entries(dir.path()).empty());

    std::ofstream(path) << "old";
    FileReplace::Replacement file(path);
    ASSERT_TRUE(file.Append("one "));
    // Pieces are appended with their length, so the NUL counts: 4 + 4 bytes make the 8 compared
    // after the commit.
    ASSERT_TRUE(file.Append(std::string("two\0", 4)));
    EXPECT_EQ(Filesystem::ReadFile(path.string()), "old") << "the target keeps its content until the commit";
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(Filesystem::ReadFile(path.string()), std::string("one two\0", 8));
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"upload.bin"});

    // A place that cannot hold the file fails at once and writes nothing.
    FileReplace::Replacement nowhere(dir / "missing/dir/file");
    // A failed construction does not throw; it is kept in Status, and the later Append and Commit
    // report failure too.
    EXPECT_EQ(nowhere.Status().failed, FileReplace::Step::Open);
    EXPECT_FALSE(nowhere.Append("x"));
    EXPECT_FALSE(nowhere.Commit());
}
