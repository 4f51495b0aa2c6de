#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/CommandLineLogWriter.h"
#include "foundation/CriLogWriter.h"
#include "foundation/FileLogWriter.h"
#include "foundation/Log.h"
#include "foundation/LogLevel.h"
#include "foundation/Version.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Logging;
using Corvane::Test::ReadLines;
using Corvane::Test::TakeLogLines;
using Corvane::Test::TempDir;
using testing::HasSubstr;
using testing::Not;

namespace {

void WriteText(std::filesystem::path const& path, std::string const& text)
{
    std::ofstream(path) << text;
}

// What one write prints on stderr.
std::string StderrOfWrite(FileLogWriter& writer, std::string const& message, LogLevel level)
{
    testing::internal::CaptureStderr();
    writer.Write(message, level);
    return testing::internal::GetCapturedStderr();
}

// time string, tab, level, colon, tab, message
void ExpectLogLine(std::string const& line, std::string const& level, std::string const& message)
{
    std::regex const format(R"(^\d\d:\d\d:\d\d\.\d\d\d\t)" + level + ":\t" + "(.*)$");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, format)) << line;
    EXPECT_EQ(match[1].str(), message);
}

void ExpectHeader(std::vector<std::string> const& lines)
{
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Corvane log file");
    std::regex const ctimeText(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})");
    ASSERT_EQ(lines[1].rfind("Startup time: ", 0), 0u) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[1].substr(14), ctimeText)) << lines[1];
    ASSERT_EQ(lines[2].rfind("Current time: ", 0), 0u) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[2].substr(14), ctimeText)) << lines[2];
    EXPECT_EQ(lines[3], "Software version: V980-14-002");
    EXPECT_EQ(lines[4], std::string(79, '*'));
    EXPECT_EQ(lines[5], "");
}

// The log file holds its header and one line after it.
void ExpectSingleLine(std::filesystem::path const& path, std::string const& level, std::string const& message)
{
    auto const lines = ReadLines(path);
    ExpectHeader(lines);
    ASSERT_EQ(lines.size(), 7u);
    ExpectLogLine(lines[6], level, message);
}

} // namespace

TEST(LogLevelTest, TextsIncludingUnknownValues)
{
    struct Case {
        int value;
        char const* text;
    };
    for (Case const c : {Case{0, "DEBUG"}, Case{1, "APP_INFO"}, Case{2, "APP_ERROR"}, Case{3, "INFO"}, Case{4, "WARN"},
                         Case{5, "ERROR"}, Case{6, "FATAL"}, Case{7, "UNKNOWN"}, Case{-1, "UNKNOWN"}}) {
        EXPECT_STREQ(LogLevelToString(static_cast<LogLevel>(c.value)), c.text) << c.value;
    }
}

TEST(LogTimeStringTest, ElapsedTimes)
{
    using namespace std::chrono;
    struct Case {
        nanoseconds elapsed;
        char const* text;
    };
    for (Case const c : {Case{nanoseconds(0), "00:00:00.000"}, Case{milliseconds(3'723'004), "01:02:03.004"},
                         Case{nanoseconds(999'999), "00:00:00.000"}, Case{hours(23) + milliseconds(999), "23:00:00.999"},
                         Case{hours(24), "1d 00:00:00.000"},
                         Case{hours(24 * 12 + 5) + minutes(6) + seconds(7) + milliseconds(8), "12d 05:06:07.008"}}) {
        EXPECT_EQ(ILogWriter::FormatElapsed(c.elapsed), c.text) << c.elapsed.count();
    }
}

TEST(FileLogWriterTest, StartWithoutEarlierFilesReportsNothing)
{
    TempDir dir;
    testing::internal::CaptureStderr();
    {
        FileLogWriter writer(dir.path());
        writer.Write("first", INFO);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    ExpectSingleLine(dir / "log01.txt", "INFO", "first");
}

TEST(FileLogWriterTest, StartMovesEarlierFilesDownAndDropsTheOldest)
{
    TempDir dir;
    for (int n = 1; n <= 5; ++n) {
        WriteText(dir / ("log0" + std::to_string(n) + ".txt"), "run " + std::to_string(n) + "\n");
    }
    FileLogWriter writer(dir.path());
    for (int n = 2; n <= 5; ++n) {
        EXPECT_EQ(ReadLines(dir / ("log0" + std::to_string(n) + ".txt")),
                  std::vector<std::string>{"run " + std::to_string(n - 1)});
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "log06.txt"));
    ExpectHeader(ReadLines(dir / "log01.txt"));
    EXPECT_EQ(writer.GetFileName(0), (dir / "log01.txt").string());
    EXPECT_EQ(writer.GetFileName(4), (dir / "log05.txt").string());
}

TEST(FileLogWriterTest, The5000thLineRotatesRightAfterItIsWritten)
{
    TempDir dir;
    FileLogWriter writer(dir.path());
    for (int n = 1; n <= 4999; ++n) {
        writer.Write("line " + std::to_string(n), WARN);
    }
    EXPECT_EQ(writer.LinesInCurrentFile(), 4999u);
    EXPECT_FALSE(std::filesystem::exists(dir / "log02.txt"));

    writer.Write("line 5000", WARN);
    EXPECT_EQ(writer.LinesInCurrentFile(), 0u);
    auto const full = ReadLines(dir / "log02.txt");
    ExpectHeader(full);
    ASSERT_EQ(full.size(), 6u + 5000u);
    ExpectLogLine(full[6], "WARN", "line 1");
    ExpectLogLine(full.back(), "WARN", "line 5000");
    EXPECT_EQ(ReadLines(dir / "log01.txt").size(), 6u);

    writer.Write("line 5001", ERROR);
    ExpectSingleLine(dir / "log01.txt", "ERROR", "line 5001");
}

TEST(FileLogWriterTest, FailedOpenIsRetriedOnALaterWriteAtMostOncePerInterval)
{
    TempDir dir;
    auto const logDir = dir / "not-yet";
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    testing::internal::CaptureStderr();
    FileLogWriter writer(logDir, [&now] { return now; });
    writer.Write("lost", INFO);
    std::string const errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "Failed to open log file\n"
                      "LOGGING ERROR: Failed to write to log file: file is not open\n");

    std::filesystem::create_directory(logDir);
    now += FileLogWriter::REOPEN_INTERVAL - std::chrono::milliseconds(1);
    EXPECT_THAT(StderrOfWrite(writer, "still lost", INFO), HasSubstr("file is not open"));
    EXPECT_FALSE(std::filesystem::exists(logDir / "log01.txt"));

    now += std::chrono::milliseconds(1);
    EXPECT_EQ(StderrOfWrite(writer, "kept", INFO), "");
    ExpectSingleLine(logDir / "log01.txt", "INFO", "kept");
}

TEST(FileLogWriterTest, FailedWriteClosesTheFileAndALaterWriteAppendsAgain)
{
    TempDir dir;
    auto const logDir = dir / "logs";
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    testing::internal::CaptureStderr();
    FileLogWriter writer(logDir, [&now] { return now; });
    testing::internal::GetCapturedStderr();

    // Every write to /dev/full fails, which leaves the stream bad.
    std::filesystem::create_directory(logDir);
    std::filesystem::create_symlink("/dev/full", logDir / "log01.txt");
    now += FileLogWriter::REOPEN_INTERVAL;
    EXPECT_THAT(StderrOfWrite(writer, "lost on a full disk", INFO), HasSubstr("stream is bad"));

    // Once the disk takes data again, logging resumes without a restart.
    std::filesystem::remove(logDir / "log01.txt");
    WriteText(logDir / "log01.txt", "");
    now += FileLogWriter::REOPEN_INTERVAL;
    EXPECT_EQ(StderrOfWrite(writer, "back again", WARN), "");
    ExpectSingleLine(logDir / "log01.txt", "WARN", "back again");

    // Reopening appends: what the file already holds stays.
    writer.CloseFile();
    now += FileLogWriter::REOPEN_INTERVAL;
    writer.Write("appended", INFO);
    auto const lines = ReadLines(logDir / "log01.txt");
    ASSERT_EQ(lines.size(), 8u);
    ExpectLogLine(lines[6], "WARN", "back again");
    ExpectLogLine(lines[7], "INFO", "appended");
}

TEST(FileLogWriterTest, FailedMoveIsReportedInTheFileAndOnStderr)
{
    TempDir dir;
    // A directory named log05.txt cannot be deleted with remove() once it has
    // content, and log04.txt cannot be renamed over it.
    std::filesystem::create_directories(dir / "log05.txt" / "keep");
    WriteText(dir / "log04.txt", "old\n");
    testing::internal::CaptureStderr();
    FileLogWriter writer(dir.path());
    std::string const errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, HasSubstr("LOGGING ERROR: Failed to delete log file '" + (dir / "log05.txt").string() + "': "));
    EXPECT_THAT(errors, HasSubstr("LOGGING ERROR: Failed to move log file '" + (dir / "log04.txt").string() +
                                  "' to '" + (dir / "log05.txt").string() + "': "));
    ExpectHeader(ReadLines(dir / "log01.txt"));
    EXPECT_EQ(writer.LinesInCurrentFile(), 0u);
}

TEST(CommandLineLogWriterTest, ErrorAndFatalGoToStderrTheRestToStdout)
{
    CommandLineLogWriter writer;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (LogLevel const level : {DEBUG, APP_INFO, APP_ERROR, INFO, WARN, ERROR, FATAL}) {
        writer.Write(std::string("at ") + LogLevelToString(level), level);
    }
    std::string const out = testing::internal::GetCapturedStdout();
    std::string const err = testing::internal::GetCapturedStderr();

    auto split = [](std::string const& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    };
    auto const outLines = split(out);
    auto const errLines = split(err);
    ASSERT_EQ(outLines.size(), 5u) << out;
    ASSERT_EQ(errLines.size(), 2u) << err;
    ExpectLogLine(outLines[0], "DEBUG", "at DEBUG");
    ExpectLogLine(outLines[1], "APP_INFO", "at APP_INFO");
    ExpectLogLine(outLines[2], "APP_ERROR", "at APP_ERROR");
    ExpectLogLine(outLines[3], "INFO", "at INFO");
    ExpectLogLine(outLines[4], "WARN", "at WARN");
    ExpectLogLine(errLines[0], "ERROR", "at ERROR");
    ExpectLogLine(errLines[1], "FATAL", "at FATAL");
}

TEST(CriLogWriterTest, QueueKeepsTheNewest1024OldestFirst)
{
    CriLogWriter writer;
    std::chrono::steady_clock::time_point time{std::chrono::seconds(42)};
    LogLevel level = WARN;
    std::string message = "untouched";
    EXPECT_FALSE(writer.FetchEntry(time, level, message));
    EXPECT_EQ(time, std::chrono::steady_clock::time_point{std::chrono::seconds(42)});
    EXPECT_EQ(level, WARN);
    EXPECT_EQ(message, "untouched");

    auto const before = std::chrono::steady_clock::now();
    for (int n = 0; n <= 1024; ++n) {
        writer.Write("entry " + std::to_string(n), n == 1 ? FATAL : INFO);
    }
    EXPECT_EQ(writer.Size(), 1024u);

    ASSERT_TRUE(writer.FetchEntry(time, level, message));
    EXPECT_EQ(message, "entry 1");
    EXPECT_EQ(level, FATAL);
    EXPECT_GE(time, before);
    auto previous = time;
    for (int n = 2; n <= 1024; ++n) {
        ASSERT_TRUE(writer.FetchEntry(time, level, message));
        EXPECT_EQ(message, "entry " + std::to_string(n));
        EXPECT_GE(time, previous);
        previous = time;
    }
    EXPECT_FALSE(writer.FetchEntry(time, level, message));
    EXPECT_EQ(message, "entry 1024");
}

TEST(LogTest, StartupRotatesInTheWorkingDirectoryAndEveryWriterGetsEachLine)
{
    // The working directory of a test process is fresh, so the logger built
    // before main has created log01.txt there.
    TakeLogLines();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Log::addError("LogTest: broken");
    Log::addInfo("LogTest: fine");
    std::string const out = testing::internal::GetCapturedStdout();
    std::string const err = testing::internal::GetCapturedStderr();

    EXPECT_THAT(err, HasSubstr("\tERROR:\tLogTest: broken\n"));
    EXPECT_THAT(err, Not(HasSubstr("LogTest: fine")));
    EXPECT_THAT(out, HasSubstr("\tINFO:\tLogTest: fine\n"));

    auto const lines = ReadLines("log01.txt");
    ExpectHeader(lines);
    ASSERT_GE(lines.size(), 8u);
    ExpectLogLine(lines[lines.size() - 2], "ERROR", "LogTest: broken");
    ExpectLogLine(lines.back(), "INFO", "LogTest: fine");

    auto const queued = TakeLogLines();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0], std::make_pair(ERROR, std::string("LogTest: broken")));
    EXPECT_EQ(queued[1], std::make_pair(INFO, std::string("LogTest: fine")));
}

TEST(LogTest, PrintfTemplateConvertsStringsAndViews)
{
    TakeLogLines();
    std::string const text = "text";
    // A view that is not NUL-terminated where it ends.
    std::string_view const view = std::string_view("viewTAIL").substr(0, 4);
    char buffer[512] = "buffer";
    char mutableText[] = "mutable";
    Log& log = Log::instance();
    log.addInternal(INFO, "T: %s|%s|%d|%s", text, view, 0x123, "literal");
    log.addInternal(WARN, "T: %d %u %d %c %.2f %.1f", -3, 4u, true, 'x', 1.25f, 2.5);
    log.addInternal(DEBUG, "T: %s %s %d", buffer, mutableText, static_cast<unsigned short>(65535));
    log.addInternal(INFO, "T: %s", std::string_view());
    // Without arguments the text is taken as it is.
    log.addInternal(INFO, "T: 100% %d");

    auto const queued = TakeLogLines();
    ASSERT_EQ(queued.size(), 5u);
    EXPECT_EQ(queued[0], std::make_pair(INFO, std::string("T: text|view|291|literal")));
    EXPECT_EQ(queued[1], std::make_pair(WARN, std::string("T: -3 4 1 x 1.25 2.5")));
    EXPECT_EQ(queued[2], std::make_pair(DEBUG, std::string("T: buffer mutable 65535")));
    EXPECT_EQ(queued[3], std::make_pair(INFO, std::string("T: ")));
    EXPECT_EQ(queued[4], std::make_pair(INFO, std::string("T: 100% %d")));
}

TEST(LogTest, FormatFailureIsLoggedAsErrorWithTheFormat)
{
    // glibc's asprintf fails (EOVERFLOW) on a field width beyond INT_MAX
    // before producing any output.
    TakeLogLines();
    testing::internal::CaptureStderr();
    Log::instance().addInternal(INFO, "T: %99999999999d", 1);
    std::string const err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("\tERROR:\tFailed to write log entry: T: %99999999999d\n"));
    auto const queued = TakeLogLines();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0], std::make_pair(ERROR, std::string("Failed to write log entry: T: %99999999999d")));
}
