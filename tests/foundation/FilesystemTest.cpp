/*
 * Checks that Filesystem::ReadFile returns a file's bytes unchanged, and throws
 * std::ios_base::failure when the path is missing or names a directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ios>
#include <string>

#include "foundation/Filesystem.h"
#include "support/TempDir.h"

using namespace Corvane;
using Corvane::Test::TempDir;

TEST(FilesystemTest, ReadFileReturnsTheContentByteForByte)
{
    TempDir dir;
    std::string block;
    for (int i = 0; i < 4096; ++i) {
        // Runs through all 256 byte values 16 times, so a changed or dropped value shows.
        block += static_cast<char>(i % 256);
    }
    // Empty, below, exactly at and beyond the read block, with NULs and CR LF.
    for (std::string const& content : {std::string(), std::string("a\r\nb\0c", 6), block, block + block + "\r\n"}) {
        auto const path = (dir / "file.bin").string();
        // The unnamed stream closes at the end of this statement, so the content is written out
        // before ReadFile opens the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(Filesystem::ReadFile(path), content) << content.size();
    }
}

TEST(FilesystemTest, ReadFileThrowsForWhatCannotBeRead)
{
    TempDir dir;
    // Caught by hand because both the error code and the message are checked.
    try {
        Filesystem::ReadFile((dir / "missing.txt").string());
        FAIL() << "no exception";
    } catch (std::ios_base::failure const& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::io_errc::stream));
        EXPECT_NE(std::string(e.what()).find("file does not exist"), std::string::npos) << e.what();
    }
    // A directory opens but cannot be read.
    EXPECT_THROW(Filesystem::ReadFile(dir.path().string()), std::ios_base::failure);
}
