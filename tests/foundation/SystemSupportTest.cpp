/*
 * Checks how the host's board type and CPU temperature are read, with files written to a temporary
 * folder and a fake uname standing in for the real system. DetectBoardType combines the issue file
 * with the kernel release and stores its answer in the global boardType, which GetSystemType then
 * uses as a cache. That global is shared by the tests, so those that depend on its value set it
 * first.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "foundation/LogLevel.h"
#include "foundation/SystemSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Hardware::SystemSupport;

namespace {

// A uname that reports the given release, or fails with EFAULT when `fails`.
UnameFunction FakeUname(std::string const& release, bool fails = false)
{
    // The lambda keeps its own copy of the release, so it may outlive the caller's string.
    return [release, fails](utsname& info) {
        if (fails) {
            // errno must be set before the return, because the logged message takes its reason
            // from it.
            errno = EFAULT;
            return -1;
        }
        std::strncpy(info.sysname, "Linux", sizeof(info.sysname) - 1);
        std::strncpy(info.release, release.c_str(), sizeof(info.release) - 1);
        return 0;
    };
}

class SystemSupportFiles : public ::testing::Test {
protected:
    std::filesystem::path Write(std::string const& name, std::string const& text)
    {
        auto const path = m_Dir / name;
        // The unnamed stream is closed at the end of this statement, so the text is on file before
        // the path is handed out. Writing the same name again replaces the old text.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    Corvane::Test::TempDir m_Dir;
};

} // namespace

namespace {

TEST_F(SystemSupportFiles, BoardTypeFromIssueFileAndUnameRelease)
{
    struct Case {
        char const* issue;
        char const* release;
        SystemType expected;
    };
    // WSL in the release outranks the issue file, and Raspbian outranks Phytec when the issue
    // names both.
    for (Case const c : {
             Case{"Raspbian GNU/Linux 10 \\n \\l\n", "5.10.103-v7l+", RASPBERRY},
             Case{"Yocto (Phytec BSP) 3.1\n", "5.4.70-phy", PHYTEC},
             Case{"Phytec image built on Raspbian\n", "5.4.70", RASPBERRY},
             Case{"Debian GNU/Linux 12 \\n \\l\n", "6.1.0-18-amd64", UNKNOWN},
             Case{"Raspbian GNU/Linux 10\n", "5.15.90.1-microsoft-standard-WSL2", WSL},
             Case{"", "4.4.0-19041-Microsoft-WSL", WSL},
         }) {
        SCOPED_TRACE(c.issue);
        SCOPED_TRACE(c.release);
        // Without this reset, the value stored by the previous case could satisfy the check of
        // boardType below.
        boardType = UNKNOWN;
        EXPECT_EQ(DetectBoardType(Write("issue", c.issue), FakeUname(c.release)), c.expected);
        EXPECT_EQ(boardType.load(), c.expected);
    }
}

TEST_F(SystemSupportFiles, IssueIsReadOnlyUpToItsFirstKilobyte)
{
    // 1000 blanks and 6 letters end at byte 1006, inside the 1024 that are read; after 1024 blanks
    // the name lies wholly outside.
    EXPECT_EQ(DetectBoardType(Write("issue", std::string(1000, ' ') + "Phytec"), FakeUname("5.4")), PHYTEC);
    EXPECT_EQ(DetectBoardType(Write("issue", std::string(1024, ' ') + "Phytec"), FakeUname("5.4")), UNKNOWN);
}

TEST_F(SystemSupportFiles, MissingIssueFileOrFailingUnameOnlyLeaveItUndetected)
{
    EXPECT_EQ(DetectBoardType(m_Dir / "missing", FakeUname("5.4")), UNKNOWN);
    // The release alone is enough to recognise WSL.
    EXPECT_EQ(DetectBoardType(m_Dir / "missing", FakeUname("5.15-WSL2")), WSL);

    // Drops earlier lines, so that lines[0] below belongs to the next call.
    Corvane::Test::TakeLogLines();
    EXPECT_EQ(DetectBoardType(Write("issue", "Raspbian\n"), FakeUname("", true)), RASPBERRY);
    auto const lines = Corvane::Test::TakeLogLines();
    // Must stop the test here, since lines[0] does not exist in an empty list.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].first, Logging::ERROR);
    EXPECT_EQ(lines[0].second, "Failed to get system info (uname), host system type may not be recognized correctly: " +
                                   std::string(std::strerror(EFAULT)));
}

TEST(SystemSupport, SystemTypeTexts)
{
    EXPECT_EQ(SystemTypeToString(PHYTEC), "Phytec");
    EXPECT_EQ(SystemTypeToString(RASPBERRY), "Raspberry");
    EXPECT_EQ(SystemTypeToString(WINDOWS), "Windows");
    EXPECT_EQ(SystemTypeToString(WSL), "WSL");
    EXPECT_EQ(SystemTypeToString(UNKNOWN), "unknown");
    EXPECT_EQ(SystemTypeToString(static_cast<SystemType>(9)), "unknown");
}

TEST(SystemSupport, CachedTypeIsKeptOnceDetected)
{
    // A preset value must come back as it is, without a new detection replacing it.
    boardType = WINDOWS;
    EXPECT_EQ(GetSystemType(), WINDOWS);
    boardType = UNKNOWN;
    // The host's own files: whatever they say, the answer is cached unless it is unknown.
    SystemType const detected = GetSystemType();
    EXPECT_EQ(boardType.load(), detected);
    EXPECT_EQ(DetectBoardType(), detected);
}

TEST_F(SystemSupportFiles, CpuTemperatureInDegreesFromMillidegrees)
{
    struct Case {
        char const* text;
        double expected;
    };
    // The file holds thousandths of a degree: 48312 / 1000 = 48.312. Only a limited number of
    // characters is read, so the zero-padded number is cut after 48 and gives 0.048.
    for (Case const c : {Case{"48312\n", 48.312}, Case{"-5000\n", -5.0}, Case{"", 0.0}, Case{"garbage\n", 0.0},
                         Case{"0000000000000048312\n", 0.048}}) {
        EXPECT_DOUBLE_EQ(GetCPUTemperature(Write("temp", c.text)), c.expected) << c.text;
    }
    // 0.0 also stands for "no reading", so callers cannot tell it from a true zero.
    EXPECT_EQ(GetCPUTemperature(m_Dir / "missing"), 0.0);
    // Linux can open a directory for reading, but the read itself fails, so a successful open is
    // not proof enough.
    EXPECT_EQ(GetCPUTemperature(m_Dir.path()), 0.0) << "a directory is not readable as a file";
}

} // namespace
