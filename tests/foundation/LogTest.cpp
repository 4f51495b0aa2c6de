/*
 * Exercises logging from the formatting of one line up to the exit of a process. The lower tests
 * drive a ring slot, the ring, the dispatcher and the writers by hand; the upper ones go through
 * the process-wide Log, whose state is shared, so they empty the captured queue with TakeLogLines
 * before they log. Lines are handed to writers on another thread, which is why checks on writers
 * or captured output come after Flush or Shutdown. File tests use a directory of their own and,
 * where retries matter, a clock that the test moves by hand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/CommandLineLogWriter.h"
#include "foundation/FileLogWriter.h"
#include "foundation/Log.h"
#include "foundation/LogDispatcher.h"
#include "foundation/LogLevel.h"
#include "foundation/LogRing.h"
#include "foundation/Version.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/AllocationCounter.h"

// Counts the allocations of each thread, to show that a log call allocates
// nothing on its caller's thread.

using namespace Corvane;
using namespace Corvane::Logging;
using Corvane::Test::ReadLines;
using Corvane::Test::TakeLogLines;
using Corvane::Test::TempDir;
using testing::HasSubstr;
using testing::Not;

namespace {

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// text can be read back as soon as this returns.
void WriteText(std::filesystem::path const& path, std::string const& text)
{
    std::ofstream(path) << text;
}

// What one write prints on stderr.
std::string StderrOfWrite(FileLogWriter& writer, std::string const& message, LogLevel level)
{
    // GoogleTest allows one stderr capture at a time, so this helper must not be called while a
    // test has its own capture running.
    testing::internal::CaptureStderr();
    writer.Write(message, level);
    return testing::internal::GetCapturedStderr();
}

// time string, tab, level, colon, tab, message
void ExpectLogLine(std::string const& line, std::string const& level, std::string const& message)
{
    // The level is spliced into the pattern, while the message is taken from the group and
    // compared as plain text, so it may hold regex characters. Two-digit hours must open the line:
    // a time with a day prefix, such as "1d 00:00:00.000", would not match.
    std::regex const format(R"(^\d\d:\d\d:\d\d\.\d\d\d\t)" + level + ":\t" + "(.*)$");
    std::smatch match;
    // A failed ASSERT leaves this helper but not the test that called it; it guards the read of
    // match[1] below.
    ASSERT_TRUE(std::regex_match(line, match, format)) << line;
    EXPECT_EQ(match[1].str(), message);
}

void ExpectHeader(std::vector<std::string> const& lines)
{
    // Guards the indexes 0 to 5 used below. It returns from this helper alone, so callers check
    // the size themselves before they read lines[6].
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Corvane log file");
    // ctime pads a one-digit day with a space, hence the class that accepts either a space or a
    // digit there.
    std::regex const ctimeText(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})");
    // rfind with position 0 can match at the start only, which makes it a prefix test. Both
    // prefixes are 14 characters long, so substr(14) leaves just the time.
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
    // Six header lines and one log line make the seven expected here; a second header or a stray
    // note would break the count.
    auto const lines = ReadLines(path);
    ExpectHeader(lines);
    ASSERT_EQ(lines.size(), 7u);
    ExpectLogLine(lines[6], level, message);
}

using Clock = std::chrono::steady_clock;

// A writer that records what reaches it, and can hold the writer thread
// inside Write until it is opened again.
class RecordingWriter : public ILogWriter {
public:
    struct Line {
        std::string text;
        LogLevel level;
        Clock::time_point time;
    };

    // Several writers may share one calls vector to record the order across them. The vector must
    // outlive them, and since each writer locks its own mutex only, they must be called one after
    // another.
    explicit RecordingWriter(std::string name = "", std::vector<std::string>* calls = nullptr)
        : m_Name(std::move(name)), m_Calls(calls)
    {
    }

    using ILogWriter::Write;
    void Write(std::string const& message, LogLevel level, Clock::time_point time) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The line is recorded before the wait below, so a test can see through Lines that the
        // writer thread has arrived and is being held.
        m_Lines.push_back({message, level, time});
        if (m_Calls != nullptr) {
            m_Calls->push_back(m_Name + ":" + message);
        }
        // Returns at once while the gate is open. Otherwise waiting releases the mutex, which lets
        // Hold, Open and Lines run on the test's thread; the predicate also covers spurious
        // wakeups.
        m_Gate.wait(lock, [this] { return m_Open; });
    }

    // Takes effect in Write: the next call records its line and then blocks. Open has to come
    // before a Flush, which would otherwise wait for a line that cannot finish.
    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = false;
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Open = true;
        }
        // Notifying after the inner block has released the mutex spares the woken thread from
        // blocking on it straight away.
        m_Gate.notify_all();
    }

    // Gives back a copy made under the lock, because the writer thread may be appending to the
    // vector at the same moment.
    std::vector<Line> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Lines;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        // Locking is left to Lines. Taking m_Mutex here as well would deadlock, since std::mutex
        // is not recursive. The returned copy lives until the loop ends.
        for (auto const& line : Lines()) {
            texts.push_back(line.text);
        }
        return texts;
    }

private:
    std::string m_Name;
    // Not owned; null when the order across writers is of no interest.
    std::vector<std::string>* m_Calls;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Gate;
    // Starts open, so a writer blocks nobody unless a test calls Hold.
    bool m_Open = true;
    std::vector<Line> m_Lines;
};

class ThrowingWriter : public ILogWriter {
public:
    using ILogWriter::Write;
    // The exception's text turns up again in the stderr output that
    // FailingWriterDoesNotStopTheOthers expects.
    void Write(std::string const&, LogLevel, Clock::time_point) override { throw std::runtime_error("disk gone"); }
};

// The 12 comes from FullRingDropsCountsAndSaysSoOnce: 20 lines sent to a ring of 8 slots.
std::string const DROP_NOTE_12 = "Log: 12 log lines dropped, the log queue was full";

} // namespace

TEST(LogLevelTest, TextsIncludingUnknownValues)
{
    struct Case {
        int value;
        char const* text;
    };
    // The numbers do not rank severity: APP_ERROR is 2 and so lies below INFO at 3. The casts of 7
    // and -1 bring in values on either side of the named range.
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
    // Fractions are cut, not rounded: 999'999 ns still shows as .000. 3'723'004 ms is 3600 s + 120
    // s + 3 s + 4 ms, giving 01:02:03.004. The day prefix appears from 24 hours on, and 24 * 12 +
    // 5 hours become 12d 05.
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
    // The capture starts before the writer is built, because moving earlier files is part of its
    // construction and could already report errors.
    testing::internal::CaptureStderr();
    {
        FileLogWriter writer(dir.path());
        writer.Write("first", INFO);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The empty braces are the end iterator, so the distance is the number of entries: log01.txt
    // and nothing else.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    ExpectSingleLine(dir / "log01.txt", "INFO", "first");
}

TEST(FileLogWriterTest, StartMovesEarlierFilesDownAndDropsTheOldest)
{
    TempDir dir;
    // File n holds "run n", so the content tells afterwards which file ended up where.
    for (int n = 1; n <= 5; ++n) {
        WriteText(dir / ("log0" + std::to_string(n) + ".txt"), "run " + std::to_string(n) + "\n");
    }
    FileLogWriter writer(dir.path());
    for (int n = 2; n <= 5; ++n) {
        // Each text has moved up one number: log02.txt holds "run 1" and log05.txt holds "run 4",
        // while "run 5" is gone.
        EXPECT_EQ(ReadLines(dir / ("log0" + std::to_string(n) + ".txt")),
                  std::vector<std::string>{"run " + std::to_string(n - 1)});
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "log06.txt"));
    ExpectHeader(ReadLines(dir / "log01.txt"));
    // Indexes start at 0 and file numbers at 1, so index 4 stands for log05.txt.
    EXPECT_EQ(writer.GetFileName(0), (dir / "log01.txt").string());
    EXPECT_EQ(writer.GetFileName(4), (dir / "log05.txt").string());
}

TEST(FileLogWriterTest, The5000thLineRotatesRightAfterItIsWritten)
{
    TempDir dir;
    FileLogWriter writer(dir.path());
    // Stops one line short of the limit, so that the checks below see the last state before
    // rotation.
    for (int n = 1; n <= 4999; ++n) {
        writer.Write("line " + std::to_string(n), WARN);
    }
    EXPECT_EQ(writer.LinesInCurrentFile(), 4999u);
    EXPECT_FALSE(std::filesystem::exists(dir / "log02.txt"));

    writer.Write("line 5000", WARN);
    // The count is already 0 when Write returns: rotation belongs to the write that fills the file
    // and does not wait for the next line. Header lines are not counted.
    EXPECT_EQ(writer.LinesInCurrentFile(), 0u);
    auto const full = ReadLines(dir / "log02.txt");
    ExpectHeader(full);
    ASSERT_EQ(full.size(), 6u + 5000u);
    ExpectLogLine(full[6], "WARN", "line 1");
    ExpectLogLine(full.back(), "WARN", "line 5000");
    // The new file gets its header during rotation, before any line is logged to it.
    EXPECT_EQ(ReadLines(dir / "log01.txt").size(), 6u);

    writer.Write("line 5001", ERROR);
    ExpectSingleLine(dir / "log01.txt", "ERROR", "line 5001");
}

// Long lines rotate by size long before 5000 lines: the line that reaches
// the bound is the last of its file, and the file holds no more than the
// bound and that line's rest.
TEST(FileLogWriterTest, FileReachingTheByteBoundRotatesRightAfterTheLine)
{
    TempDir dir;
    FileLogWriter writer(dir.path());
    std::string const text(4000, 'x');
    // Taken before the first line, this is the size of the header alone. It serves again below to
    // recognise a freshly rotated file.
    std::uint64_t const start = writer.BytesInCurrentFile();
    EXPECT_EQ(start, std::filesystem::file_size(dir / "log01.txt"));
    int lines = 0;
    while (!std::filesystem::exists(dir / "log02.txt")) {
        // Keeps the loop from running on without end if rotation by size never comes.
        ASSERT_LT(lines, 1000) << "no rotation by size";
        writer.Write(text + " " + std::to_string(++lines), INFO);
        if (!std::filesystem::exists(dir / "log02.txt")) {
            // The writer's own count must match the size on disk after each line, so a line cannot
            // be left in a stream buffer when Write returns.
            EXPECT_EQ(writer.BytesInCurrentFile(), std::filesystem::file_size(dir / "log01.txt"));
        }
    }
    auto const size = std::filesystem::file_size(dir / "log02.txt");
    EXPECT_GE(size, FileLogWriter::BYTES_PER_FILE);
    // A line starts only while the file is below the bound, so the excess is less than one line.
    // Besides the text that is 19 characters of time and level, at most 4 for the space and
    // number, and a newline: 24, well within 64.
    EXPECT_LT(size, FileLogWriter::BYTES_PER_FILE + text.size() + 64);
    auto const full = ReadLines(dir / "log02.txt");
    ExpectHeader(full);
    ASSERT_EQ(full.size(), 6u + static_cast<std::size_t>(lines));
    ExpectLogLine(full.back(), "INFO", text + " " + std::to_string(lines));
    EXPECT_EQ(writer.LinesInCurrentFile(), 0u);
    // Equality with the first header works because ctime text has a fixed width, so a later time
    // does not change the header's length.
    EXPECT_EQ(writer.BytesInCurrentFile(), start);

    // Through all five files: the oldest is dropped, none grows past the bound.
    for (int n = 0; n < 6 * lines; ++n) {
        // A file takes about as many of these lines as were counted above, so this amounts to
        // roughly six more rotations, enough to push files through all five names.
        writer.Write(text, INFO);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "log06.txt"));
    for (unsigned index = 0; index < 5; ++index) {
        EXPECT_LT(std::filesystem::file_size(writer.GetFileName(index)), FileLogWriter::BYTES_PER_FILE + text.size() + 64);
    }
}

TEST(FileLogWriterTest, FailedOpenIsRetriedOnALaterWriteAtMostOncePerInterval)
{
    TempDir dir;
    auto const logDir = dir / "not-yet";
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    testing::internal::CaptureStderr();
    // The lambda holds now by reference, so changing the variable moves the writer's clock. The
    // directory does not exist yet and the writer does not create it, so the first open fails.
    FileLogWriter writer(logDir, [&now] { return now; });
    writer.Write("lost", INFO);
    std::string const errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "Failed to open log file\n"
                      "LOGGING ERROR: Failed to write to log file: file is not open; lines are lost until it works "
                      "again\n");

    // From here an open would succeed; what still prevents it is the interval, with one
    // millisecond to go.
    std::filesystem::create_directory(logDir);
    now += FileLogWriter::REOPEN_INTERVAL - std::chrono::milliseconds(1);
    EXPECT_EQ(StderrOfWrite(writer, "still lost", INFO), "") << "reported once";
    EXPECT_FALSE(std::filesystem::exists(logDir / "log01.txt"));

    // Completes exactly one interval since the failed open. The write just before did not start
    // the interval anew, or this one would come too early.
    now += std::chrono::milliseconds(1);
    // The two lost lines are "lost" and "still lost"; the current one is written and not counted.
    EXPECT_EQ(StderrOfWrite(writer, "kept", INFO), "LOGGING: Writing to log file again; lines lost: 2\n");
    auto const lines = ReadLines(logDir / "log01.txt");
    // Six header lines, the note and "kept". The note carries no time or level, hence the plain
    // comparison for it.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[6], "LOGGING: Writing to log file again; lines lost: 2");
    ExpectLogLine(lines[7], "INFO", "kept");
}

TEST(FileLogWriterTest, FailedWriteClosesTheFileAndALaterWriteAppendsAgain)
{
    TempDir dir;
    auto const logDir = dir / "logs";
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    testing::internal::CaptureStderr();
    // Construction fails to open the file because the directory is missing. The symlink can then
    // be put in place for the later reopen, without the moves at start shifting it to log02.txt.
    FileLogWriter writer(logDir, [&now] { return now; });
    testing::internal::GetCapturedStderr();

    // Every write to /dev/full fails, which leaves the stream bad.
    std::filesystem::create_directory(logDir);
    std::filesystem::create_symlink("/dev/full", logDir / "log01.txt");
    now += FileLogWriter::REOPEN_INTERVAL;
    EXPECT_THAT(StderrOfWrite(writer, "lost on a full disk", INFO), HasSubstr("stream is bad"));

    // While the disk stays full: nothing more on standard error, however
    // many lines come and however often the file is tried again.
    for (int i = 0; i < 50; ++i) {
        // Half an interval per line means that a new try falls due with every second line, so the
        // loop covers repeated failures as well as plain waiting.
        now += FileLogWriter::REOPEN_INTERVAL / 2;
        EXPECT_EQ(StderrOfWrite(writer, "lost as well", INFO), "") << i;
    }

    // Once the disk takes data again, logging resumes without a restart and
    // says how many lines were lost, once.
    std::filesystem::remove(logDir / "log01.txt");
    // An empty regular file takes the place of the symlink. The note at lines[6] below shows that
    // the header is written when the reopened file is empty.
    WriteText(logDir / "log01.txt", "");
    now += FileLogWriter::REOPEN_INTERVAL;
    // 51 is the first line lost on the full disk plus the 50 from the loop.
    EXPECT_EQ(StderrOfWrite(writer, "back again", WARN), "LOGGING: Writing to log file again; lines lost: 51\n");
    EXPECT_EQ(StderrOfWrite(writer, "and on", WARN), "");

    // Reopening appends: what the file already holds stays.
    writer.CloseFile();
    // Closing by hand also needs a full interval before the next write reopens the file. No line
    // is lost in between, so no note appears.
    now += FileLogWriter::REOPEN_INTERVAL;
    writer.Write("appended", INFO);
    auto const lines = ReadLines(logDir / "log01.txt");
    // Six header lines, one note and three log lines. Ten in all also means that reopening a file
    // with content adds no second header.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[6], "LOGGING: Writing to log file again; lines lost: 51");
    ExpectLogLine(lines[7], "WARN", "back again");
    ExpectLogLine(lines[8], "WARN", "and on");
    ExpectLogLine(lines[9], "INFO", "appended");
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
    // The match ends before the system's own error text, which may differ between platforms.
    EXPECT_THAT(errors, HasSubstr("LOGGING ERROR: Failed to delete log file '" + (dir / "log05.txt").string() + "': "));
    EXPECT_THAT(errors, HasSubstr("LOGGING ERROR: Failed to move log file '" + (dir / "log04.txt").string() +
                                  "' to '" + (dir / "log05.txt").string() + "': "));
    // Neither failure keeps the writer from starting: log01.txt was free and is opened as usual.
    ExpectHeader(ReadLines(dir / "log01.txt"));
    EXPECT_EQ(writer.LinesInCurrentFile(), 0u);
}

TEST(CommandLineLogWriterTest, ErrorAndFatalGoToStderrTheRestToStdout)
{
    CommandLineLogWriter writer;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // APP_ERROR belongs to the stdout group despite its name; just ERROR and FATAL go to stderr.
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

TEST(LogTest, InitRotatesInTheGivenDirectoryAndEveryWriterGetsEachLine)
{
    // The working directory of a test process is fresh: building the logger
    // before main touched no file there.
    EXPECT_FALSE(std::filesystem::exists("log01.txt"));
    WriteText("log01.txt", "previous run\n");

    // Logged before the file writer is in place, so this line must not show up in log01.txt; the
    // count of 8 below relies on that.
    Log::addInfo("LogTest: before the files");
    Log::Init(std::filesystem::current_path());
    EXPECT_EQ(ReadLines("log02.txt"), std::vector<std::string>{"previous run"});
    // Drops what was captured so far, including the line from before Init, so that exactly two
    // entries are left to check at the end.
    TakeLogLines();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Log::addError("LogTest: broken");
    Log::addInfo("LogTest: fine");
    // Both captures are still running here. Without the Flush, the writer thread might print the
    // lines after they have ended.
    Log::Flush();
    std::string const out = testing::internal::GetCapturedStdout();
    std::string const err = testing::internal::GetCapturedStderr();

    EXPECT_THAT(err, HasSubstr("\tERROR:\tLogTest: broken\n"));
    EXPECT_THAT(err, Not(HasSubstr("LogTest: fine")));
    EXPECT_THAT(out, HasSubstr("\tINFO:\tLogTest: fine\n"));

    auto const lines = ReadLines("log01.txt");
    ExpectHeader(lines);
    ASSERT_EQ(lines.size(), 8u);
    ExpectLogLine(lines[6], "ERROR", "LogTest: broken");
    ExpectLogLine(lines[7], "INFO", "LogTest: fine");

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
    // The view must print as "view": its length counts, as the characters after it are "TAIL" and
    // not a NUL. 0x123 prints as 291.
    log.addInternal(INFO, "T: %s|%s|%d|%s", text, view, 0x123, "literal");
    log.addInternal(WARN, "T: %d %u %d %c %.2f %.1f", -3, 4u, true, 'x', 1.25f, 2.5);
    log.addInternal(DEBUG, "T: %s %s %d", buffer, mutableText, static_cast<unsigned short>(65535));
    // A default view has a null data pointer and has to come out as empty text.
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

TEST(LogTest, ALineThatFitsASlotCostsItsCallerNoAllocation)
{
    TakeLogLines();
    Log& log = Log::instance();
    std::string const component = "RobotMaster";
    std::string_view const view = "joint 3";
    std::string const longText(LogRing::TEXT_CAPACITY, 'x');

    // Strings used as arguments are built before this point, so the difference covers the log
    // calls and not their preparation.
    long const before = Corvane::Test::Allocations();
    log.addInternal(INFO, "%s: cycle %d took %.2f ms at %s", component, 42, 0.25, view);
    log.addInternal(WARN, component);
    EXPECT_EQ(Corvane::Test::Allocations() - before, 0);
    // The count does see this thread's allocations.
    auto const probe = std::make_unique<int>(1);
    // One allocation in total, made by the probe. This gives the 0 above its meaning, as a counter
    // that never moved would pass there too.
    EXPECT_EQ(Corvane::Test::Allocations() - before, 1);
    // A longer line is kept in a buffer of its own.
    log.addInternal(INFO, "%s", longText);

    auto const queued = TakeLogLines();
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0], std::make_pair(INFO, std::string("RobotMaster: cycle 42 took 0.25 ms at joint 3")));
    EXPECT_EQ(queued[1], std::make_pair(WARN, component));
    EXPECT_EQ(queued[2], std::make_pair(INFO, longText));
}

TEST(LogTest, FormatFailureIsLoggedAsErrorWithTheFormat)
{
    // glibc's asprintf fails (EOVERFLOW) on a field width beyond INT_MAX
    // before producing any output.
    TakeLogLines();
    testing::internal::CaptureStderr();
    // Logged as INFO, yet it must arrive as ERROR: the failure line replaces the original, so the
    // queue holds one entry and not two.
    Log::instance().addInternal(INFO, "T: %99999999999d", 1);
    Log::Flush();
    std::string const err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("\tERROR:\tFailed to write log entry: T: %99999999999d\n"));
    auto const queued = TakeLogLines();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0], std::make_pair(ERROR, std::string("Failed to write log entry: T: %99999999999d")));
}

TEST(LogRingTest, FullRingRefusesAndLinesComeOffInClaimOrder)
{
    EXPECT_THROW(LogRing(6), std::invalid_argument);

    LogRing ring(4);
    // The producer's order: claim a slot, fill it, publish it. Claim answers null when the ring is
    // full, and then there is nothing to publish.
    auto put = [&ring](std::string const& text) {
        LogRing::Slot* slot = ring.Claim();
        if (slot == nullptr) {
            return false;
        }
        slot->SetText(text);
        ring.Publish(*slot);
        return true;
    };
    auto take = [&ring] {
        LogRing::Slot* slot = ring.Front();
        if (slot == nullptr) {
            return std::string("<none>");
        }
        // The text is copied before PopFront, which hands the slot back for reuse.
        std::string text(slot->Text());
        ring.PopFront();
        return text;
    };

    EXPECT_EQ(take(), "<none>");
    for (std::string const text : {"a", "b", "c", "d"}) {
        EXPECT_TRUE(put(text));
    }
    EXPECT_FALSE(put("refused"));
    EXPECT_EQ(take(), "a");

    // A claimed slot holds back the lines behind it until it is published.
    LogRing::Slot* pending = ring.Claim();
    ASSERT_NE(pending, nullptr);
    // A claimed slot takes up room before it is published: b, c, d and the pending one fill all
    // four.
    EXPECT_FALSE(put("refused too"));
    for (std::string const expected : {"b", "c", "d"}) {
        EXPECT_EQ(take(), expected);
    }
    // "e" is claimed but not published, so the ring looks empty to the reader, and it still does
    // after "f" is published behind it.
    EXPECT_EQ(take(), "<none>");
    EXPECT_TRUE(put("f"));
    pending->SetText("e");
    ring.Publish(*pending);
    EXPECT_EQ(take(), "e");
    EXPECT_EQ(take(), "f");
    // a, b, c, d, e and f. The two refused calls leave the count alone, and both counters keep
    // growing while slots are reused.
    EXPECT_EQ(ring.Claimed(), 6u);
    EXPECT_EQ(ring.Taken(), 6u);
}

TEST(LogRingTest, LinesOfAnyLengthKeepTheirText)
{
    LogRing ring(2);
    // The lengths sit on both sides of the slot's capacity. With five rounds on two slots, a slot
    // is also reused after holding a text of another length.
    for (std::size_t const length : {std::size_t{0}, std::size_t{1}, LogRing::TEXT_CAPACITY - 1,
                                     LogRing::TEXT_CAPACITY, std::size_t{5000}}) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        LogRing::Slot* slot = ring.Claim();
        ASSERT_NE(slot, nullptr);
        slot->SetText(text);
        EXPECT_EQ(slot->Text(), text) << length;
        // "|42" adds three characters, which takes the text of TEXT_CAPACITY - 1 over the limit.
        // The argument comes from the test's own string, since Format overwrites what the slot
        // holds.
        EXPECT_EQ(slot->Format("%s|%d", text.c_str(), 42), static_cast<int>(length + 3));
        EXPECT_EQ(slot->Text(), text + "|42") << length;
        ring.Publish(*slot);
        ASSERT_NE(ring.Front(), nullptr);
        EXPECT_EQ(ring.Front()->Text(), text + "|42") << length;
        ring.PopFront();
    }
}

TEST(LogRingTest, CapturedLineRendersLaterAsFormattedAtOnce)
{
    char text[] = "text";
    char const* nothing = nullptr;
    LogRing::Slot captured;
    ASSERT_TRUE(captured.Capture("%s|%s|%d|%u|%ld|%.2f|%.1f|%c|%d", static_cast<char const*>(text), nothing, -7, 4u,
                                 123456789012L, 1.25f, 2.5, 'x', true));
    // The text was copied: a change after the call does not show.
    text[0] = 'n';
    // Formatting happens here from the stored arguments. If just the pointer had been kept, the
    // result would start with "next".
    captured.Render();
    EXPECT_EQ(captured.Text(), "text|(null)|-7|4|123456789012|1.25|2.5|x|1");

    // A failing format becomes the ERROR line with the format.
    LogRing::Slot failing;
    failing.level = INFO;
    // Capture accepts the broken format, as the failure does not show until Render, which then
    // replaces both text and level.
    ASSERT_TRUE(failing.Capture("T: %99999999999d", 1));
    failing.Render();
    EXPECT_EQ(failing.Text(), "Failed to write log entry: T: %99999999999d");
    EXPECT_EQ(failing.level, ERROR);

    // Arguments that do not fit in place are refused; a short capture that
    // renders longer than the slot still comes out whole.
    std::string const wide(LogRing::TEXT_CAPACITY, 'w');
    LogRing::Slot slot;
    EXPECT_FALSE(slot.Capture("%s", wide.c_str()));
    // The refused capture leaves the slot usable. Here the argument is small but the result is 299
    // spaces, "5" and "|", 301 characters.
    ASSERT_TRUE(slot.Capture("%300d|", 5));
    slot.Render();
    EXPECT_EQ(slot.Text(), std::string(299, ' ') + "5|");
}

// The note of the dropped lines follows every line accepted before them,
// also when the writer thread's pass began with the first line alone.
TEST(LogDispatcherTest, FullRingDropsCountsAndSaysSoOnce)
{
    for (bool const writingTheFirst : {false, true}) {
        SCOPED_TRACE(writingTheFirst ? "the writer holds the first line" : "all lines before the writer looks");
        auto writer = std::make_shared<RecordingWriter>();
        LogDispatcher dispatcher({writer}, 8);
        // Set before the first line, so that no line can be finished, and no slot freed, while the
        // 20 are added.
        writer->Hold();
        for (int n = 0; n < 20; ++n) {
            dispatcher.AddFormatted(INFO, "line %d", n);
            if (n == 0 && writingTheFirst) {
                // The first line stays in the ring until written.
                ASSERT_TRUE(Corvane::Test::WaitUntil([&] { return writer->Lines().size() == 1; }));
            }
        }
        EXPECT_EQ(dispatcher.DroppedLines(), 12u);

        writer->Open();
        dispatcher.Flush();
        std::vector<std::string> expected;
        for (int n = 0; n < 8; ++n) {
            expected.push_back("line " + std::to_string(n));
        }
        expected.push_back(DROP_NOTE_12);
        EXPECT_EQ(writer->Texts(), expected);
        EXPECT_EQ(writer->Lines().back().level, WARN);

        // Room again: nothing more is dropped or reported.
        dispatcher.Add(INFO, "after");
        dispatcher.Flush();
        expected.push_back("after");
        EXPECT_EQ(writer->Texts(), expected);
        // The count is a running total: reporting the drops does not set it back to 0.
        EXPECT_EQ(dispatcher.DroppedLines(), 12u);
    }
}

TEST(LogDispatcherTest, WritersGetTheTextLevelAndTimeOfTheCall)
{
    auto writer = std::make_shared<RecordingWriter>();
    LogDispatcher dispatcher({writer});
    writer->Hold();
    std::string const longText(1000, 'x');
    // Together with the second reading below, this brackets the log calls. A time taken when a
    // held-back line is written would fall after the bracket.
    auto const before = Clock::now();
    dispatcher.AddFormatted(WARN, "%s %d", longText.c_str(), 7);
    dispatcher.Add(DEBUG, "plain");
    dispatcher.AddFormatted(INFO, "T: %99999999999d", 1);
    auto const after = Clock::now();
    // The writer thread gets to the lines well after they were logged.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writer->Open();
    dispatcher.Flush();

    auto const lines = writer->Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, longText + " 7");
    EXPECT_EQ(lines[0].level, WARN);
    EXPECT_EQ(lines[1].text, "plain");
    EXPECT_EQ(lines[1].level, DEBUG);
    EXPECT_EQ(lines[2].text, "Failed to write log entry: T: %99999999999d");
    EXPECT_EQ(lines[2].level, ERROR);
    for (auto const& line : lines) {
        EXPECT_GE(line.time, before);
        EXPECT_LE(line.time, after);
    }
}

TEST(LogDispatcherTest, InstalledWriterTakesItsPlaceForLaterLines)
{
    std::vector<std::string> calls;
    auto first = std::make_shared<RecordingWriter>("first", &calls);
    auto last = std::make_shared<RecordingWriter>("last", &calls);
    LogDispatcher dispatcher({first, last});
    dispatcher.Add(INFO, "early");
    // Position 1 puts the new writer between the two others. "early" was logged before and must
    // not reach it, although nothing was flushed in between.
    dispatcher.Install(1, [&calls] { return std::make_shared<RecordingWriter>("middle", &calls); });
    dispatcher.Add(INFO, "late");
    dispatcher.Flush();
    // A line goes through the whole list of writers before the next line starts.
    EXPECT_EQ(calls, (std::vector<std::string>{"first:early", "last:early", "first:late", "middle:late", "last:late"}));
}

TEST(LogTest, ASinkGetsTheLinesLoggedWhileItIsAdded)
{
    auto const sink = std::make_shared<RecordingWriter>();
    Log::addInfo("LogTest: before the sink");
    Log::AddSink(sink);
    Log::addInfo("LogTest: to the sink");
    Log::instance().addInternal(WARN, "LogTest: %s too", "formatted");
    // No Flush comes first, yet both lines logged while the sink was added must reach it.
    Log::RemoveSink(sink);
    Log::addInfo("LogTest: after the sink");
    Log::Flush();
    EXPECT_EQ(sink->Texts(), (std::vector<std::string>{"LogTest: to the sink", "LogTest: formatted too"}));
    EXPECT_EQ(sink->Lines().at(1).level, WARN);
}

TEST(LogDispatcherTest, FailingWriterDoesNotStopTheOthers)
{
    auto writer = std::make_shared<RecordingWriter>();
    // The throwing writer stands first, so its exception comes before the other writer has had the
    // line.
    LogDispatcher dispatcher({std::make_shared<ThrowingWriter>(), writer});
    testing::internal::CaptureStderr();
    dispatcher.Add(ERROR, "one");
    dispatcher.Add(ERROR, "two");
    dispatcher.Flush();
    // Reported once for each line; unlike the file writer's errors, repeats are not held back.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "LOGGING ERROR: disk gone\nLOGGING ERROR: disk gone\n");
    EXPECT_EQ(writer->Texts(), (std::vector<std::string>{"one", "two"}));
}

TEST(LogDispatcherTest, ShutdownWritesWhatIsQueuedAndLaterLinesAtOnce)
{
    auto writer = std::make_shared<RecordingWriter>();
    LogDispatcher dispatcher({writer});
    std::vector<std::string> expected;
    for (int n = 0; n < 1000; ++n) {
        dispatcher.AddFormatted(INFO, "queued %d", n);
        expected.push_back("queued " + std::to_string(n));
    }
    // No Flush before this: Shutdown itself has to write out what is still queued. The test
    // expects all 1000 lines, so the default ring must take the burst without dropping.
    dispatcher.Shutdown();
    EXPECT_EQ(writer->Texts(), expected);

    // Checked without a Flush, so the line has to be with the writer by the time the call returns.
    dispatcher.AddFormatted(WARN, "after %s", "shutdown");
    expected.push_back("after shutdown");
    EXPECT_EQ(writer->Texts(), expected);
    // Both calls must also return after a shutdown instead of waiting for a writer thread that has
    // ended.
    dispatcher.Flush();
    dispatcher.Shutdown();
}

TEST(LogDeathTest, LinesLoggedRightBeforeExitReachTheFile)
{
    // This style runs the test binary anew for the child instead of only forking, so the child has
    // its own writer thread. The child also repeats the lines above; create_directory accepts a
    // directory that exists.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::filesystem::path const dir = std::filesystem::current_path() / "exit";
    std::filesystem::create_directory(dir);
    EXPECT_EXIT(
        {
            // Keep the console quiet; the file is what is checked.
            int const devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, STDOUT_FILENO);
            Log::Init(dir);
            for (int n = 0; n < 3000; ++n) {
                // No Flush follows in the child: what is still queued must be written during
                // std::exit. 3000 lines stay below the 5000 that would start a new file, so they
                // are all expected in log01.txt.
                Log::instance().addInternal(INFO, "exit line %d", n);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    auto const lines = ReadLines(dir / "log01.txt");
    ExpectHeader(lines);
    // With the first and last line checked below, the exact count shows that nothing was dropped
    // or cut off at exit.
    ASSERT_EQ(lines.size(), 6u + 3000u);
    ExpectLogLine(lines[6], "INFO", "exit line 0");
    ExpectLogLine(lines.back(), "INFO", "exit line 2999");
}
