#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/FileReplace.h"
#include "foundation/Filesystem.h"
#include "support/TempDir.h"

using namespace Corvane;
using Corvane::Test::TempDir;

TEST(FileReplaceTest, WriteCreatesAndReplacesTheWholeFile)
{
    TempDir dir;
    auto const path = dir / "file.xml";
    EXPECT_EQ(FileReplace::TemporaryPath(path), dir / "file.xml.tmp");

    ASSERT_TRUE(FileReplace::Write(path, "first, longer content"));
    EXPECT_EQ(Filesystem::ReadFile(path.string()), "first, longer content");

    auto const result = FileReplace::Write(path, std::string("new\0", 4));
    EXPECT_TRUE(result);
    EXPECT_EQ(result.failed, FileReplace::Step::None);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(Filesystem::ReadFile(path.string()), std::string("new\0", 4));
    EXPECT_FALSE(std::filesystem::exists(FileReplace::TemporaryPath(path)));

    ASSERT_TRUE(FileReplace::Write(path, ""));
    EXPECT_EQ(Filesystem::ReadFile(path.string()), "");
}

TEST(FileReplaceTest, TemporaryFileThatCannotBeCreatedKeepsTheFile)
{
    TempDir dir;
    auto const path = dir / "file.xml";
    std::ofstream(path) << "old";
    std::filesystem::create_directory(FileReplace::TemporaryPath(path));

    auto const result = FileReplace::Write(path, "new");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.failed, FileReplace::Step::Open);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(Filesystem::ReadFile(path.string()), "old");
    EXPECT_TRUE(std::filesystem::is_directory(FileReplace::TemporaryPath(path)));
}

TEST(FileReplaceTest, FailedRenameRemovesTheTemporaryFile)
{
    TempDir dir;
    auto const path = dir / "target";
    std::filesystem::create_directory(path);
    std::ofstream(path / "inside") << "kept";

    auto const result = FileReplace::Write(path, "new");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.failed, FileReplace::Step::Rename);
    EXPECT_TRUE(result.error);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(Filesystem::ReadFile((path / "inside").string()), "kept");
    EXPECT_FALSE(std::filesystem::exists(FileReplace::TemporaryPath(path)));
}

TEST(FileReplaceTest, FailedWriteRemovesTheTemporaryFileAndKeepsTheFile)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    TempDir dir;
    auto const path = dir / "file";
    std::ofstream(path) << "old";
    // The temporary file is a link to a device that refuses every write.
    std::filesystem::create_symlink("/dev/full", FileReplace::TemporaryPath(path));

    auto const result = FileReplace::Write(path, "new");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.failed, FileReplace::Step::Write);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(Filesystem::ReadFile(path.string()), "old");
    EXPECT_FALSE(std::filesystem::exists(FileReplace::TemporaryPath(path)));
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}
