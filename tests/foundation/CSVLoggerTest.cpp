/*
 * Checks a CSV logger by what it leaves in its file and in the program's log. Each test opens a
 * logger on a path in its own temporary directory, adds records and reads the lines back, often
 * while the logger is still open. Taking the log entries also removes them, so the place of each
 * such call decides which messages the next expectation sees. A clock passed to the logger lets
 * the retry test move time forward without waiting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/CSVLogger.h"
#include "foundation/Log.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Logging;
using Corvane::Test::ReadLines;
using Corvane::Test::TempDir;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The log entries written since the last call, as "LEVEL text".
std::vector<std::string> TakeLogEntries()
{
    std::vector<std::string> entries;
    for (auto const& [level, message] : Corvane::Test::TakeLogLines()) {
        // Level and text are joined into one string, so that a single matcher checks both, along
        // with the order of the entries.
        entries.push_back(std::string(LogLevelToString(level)) + " " + message);
    }
    return entries;
}

class CSVLoggerTest : public testing::Test {
protected:
    // Throws away entries left over from before the test, which would otherwise appear in its
    // first expectation.
    void SetUp() override { TakeLogEntries(); }

    // Has to be declared before m_File: members are initialized in declaration order, and the path
    // is built from this directory.
    TempDir m_Dir;
    std::string const m_File = (m_Dir / "values.csv").string();
};

} // namespace

namespace {

TEST_F(CSVLoggerTest, WritesHeaderAndRecordsWithOrWithoutDecimalComma)
{
    for (bool const comma : {true, false}) {
        {
            // The braces around the logger end its life before the file is read. Its destructor
            // closes the file, which gives the "Closing file" entries expected below.
            CSVLogger logger({"%f", "%f", "%d"}, {"a", "b", "c"}, ';', comma);
            logger.Open(m_File);
            // The values have to match the formats in number and type, as with printf: two
            // floating-point values for %f and an int for %d.
            logger.AddValues(1.5, 2.25f, -3);
            logger.AddValues(-0.125, 10.0f, 7);
        }
        if (comma) {
            EXPECT_THAT(ReadLines(m_File), ElementsAre("a;b;c", "1,500000;2,250000;-3", "-0,125000;10,000000;7"));
        } else {
            // The second pass uses the same path and finds only its own lines, so opening has
            // replaced the file of the first pass.
            EXPECT_THAT(ReadLines(m_File), ElementsAre("a;b;c", "1.500000;2.250000;-3", "-0.125000;10.000000;7"));
        }
    }
    EXPECT_THAT(TakeLogEntries(), ElementsAre("INFO CSVLogger: Opening file '" + m_File + "'",
                                              "INFO CSVLogger: Closing file",
                                              "INFO CSVLogger: Opening file '" + m_File + "'",
                                              "INFO CSVLogger: Closing file"));
}

TEST_F(CSVLoggerTest, DecimalCommaOnlyBetweenDigits)
{
    struct Case {
        std::string text;
        char separator;
        std::string result;
    };
    // A point is replaced only with a digit on both sides, so ".5", "5." and "1..2" stay as they
    // are. In "1.2.3" the 2 serves as neighbour for both points, giving "1,2,3". The fields are
    // judged as one joined text, with the separators still in it.
    for (Case c : {Case{"1.5;-0.25", ',', "1,5;-0,25"}, Case{".5", ',', ".5"}, Case{"5.", ',', "5."},
                   Case{"a.5", ',', "a.5"}, Case{"1..2", ',', "1..2"}, Case{"1.2.3", ',', "1,2,3"},
                   Case{"x;1.0;.", ',', "x;1,0;."}, Case{"", ',', ""}, Case{".", ',', "."},
                   Case{"1.5", '.', "1.5"}, Case{"1.5", '|', "1|5"}}) {
        // The replacement works in place, so the input is copied first for the failure message.
        std::string const original = c.text;
        CSVLogger::ReplaceDecimalSeparator(c.text, c.separator);
        EXPECT_EQ(c.text, c.result) << original;
    }
    // The separator and the header never contain digits around a point, so a
    // header with points stays as it is.
    CSVLogger logger({"%s"}, {"v. (mm)"}, ';', true);
    logger.Open(m_File);
    EXPECT_THAT(ReadLines(m_File), ElementsAre("v. (mm)"));
}

TEST_F(CSVLoggerTest, OpenOnAnOpenFileStartsAFreshFileWithTheHeader)
{
    CSVLogger logger({"%f"}, {"x (mm)"}, ';', true);
    logger.Open(m_File);
    logger.AddValues(1.0);
    logger.AddValues(2.0);
    // Drops the entry of the first Open, so that the next expectation holds only what reopening
    // logs.
    TakeLogEntries();

    logger.Open(m_File);
    // The logger is still open here, so the header must have reached the file by the time Open
    // returns. The same holds below for a record after AddValues.
    EXPECT_THAT(ReadLines(m_File), ElementsAre("x (mm)"));
    EXPECT_THAT(TakeLogEntries(),
                ElementsAre("INFO CSVLogger: Closing file", "INFO CSVLogger: Opening file '" + m_File + "'"));
    logger.AddValues(3.0);
    EXPECT_THAT(ReadLines(m_File), ElementsAre("x (mm)", "3,000000"));

    // An existing file of an earlier run is truncated as well.
    CSVLogger other({"%f"}, {"y"}, ';', false);
    // The first logger still has this file open; finding nothing but the new header shows that its
    // contents were discarded.
    other.Open(m_File);
    EXPECT_THAT(ReadLines(m_File), ElementsAre("y"));
}

TEST_F(CSVLoggerTest, ClosedLoggerWritesAndLogsNothing)
{
    CSVLogger logger({"%f"}, {"x"}, ';', true);
    // Adding a record does not open anything: the logger has no path yet, and no file may appear.
    logger.AddValues(1.0);
    logger.Close();
    EXPECT_FALSE(std::filesystem::exists(m_File));
    EXPECT_THAT(TakeLogEntries(), IsEmpty());

    logger.Open(m_File);
    logger.Close();
    logger.AddValues(2.0);
    // Closing twice is allowed, and the second call logs nothing, so only one closing entry is
    // expected below.
    logger.Close();
    EXPECT_THAT(ReadLines(m_File), ElementsAre("x"));
    EXPECT_THAT(TakeLogEntries(),
                ElementsAre("INFO CSVLogger: Opening file '" + m_File + "'", "INFO CSVLogger: Closing file"));
}

TEST_F(CSVLoggerTest, FailedOpenLeavesTheLoggerClosedAndALaterOpenWorks)
{
    auto const dir = m_Dir / "later";
    auto const file = (dir / "values.csv").string();
    CSVLogger logger({"%f"}, {"x"}, ';', true);
    // The parent directory does not exist yet and the logger does not create it, so opening fails.
    // The record after it is dropped without a log entry of its own.
    logger.Open(file);
    logger.AddValues(1.0);
    EXPECT_THAT(TakeLogEntries(), ElementsAre("INFO CSVLogger: Opening file '" + file + "'",
                                              "ERROR CSVLogger: Could not open file '" + file + "'"));

    std::filesystem::create_directory(dir);
    logger.Open(file);
    logger.AddValues(2.0);
    EXPECT_THAT(ReadLines(file), ElementsAre("x", "2,000000"));
    // There is no "Closing file" entry before this one, since the failed attempt left nothing open
    // to close.
    EXPECT_THAT(TakeLogEntries(), ElementsAre("INFO CSVLogger: Opening file '" + file + "'"));
}

// A full disk must not end the recording for good: the failed record is
// lost and logged once, a later one (after the retry interval) reopens the
// file and goes on appending.
TEST_F(CSVLoggerTest, AWriteErrorIsLoggedAndALaterRecordReopensTheFile)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The lambda captures the time by reference, so adding to the variable moves the logger's
    // clock.
    CSVLogger logger({"%f"}, {"x"}, ';', true, [&] { return now; });
    logger.Open(m_File);
    TakeLogEntries();
    {
        // Lives in its own block because the limit has to be lifted before the later records are
        // written.
        Corvane::Test::FileSizeLimit const full(2); // the header "x\n" fits, nothing more
        logger.AddValues(1.0);
        logger.AddValues(2.0);
    }
    // Two records were lost but only one error is expected: the second falls into the waiting time
    // and is dropped silently.
    EXPECT_THAT(TakeLogEntries(),
                ElementsAre("ERROR CSVLogger: Could not write file '" + m_File + "', trying again later"));

    // Half an interval after the failure the record is still dropped. The next advance brings the
    // total to one and a half intervals, and the following record triggers the reopening.
    now += CSVLogger::REOPEN_INTERVAL / 2;
    logger.AddValues(3.0);
    EXPECT_THAT(ReadLines(m_File), ElementsAre("x")) << "no retry before the interval";

    now += CSVLogger::REOPEN_INTERVAL;
    logger.AddValues(4.0);
    logger.AddValues(5.0);
    // Reopening appends: the old header stays, no second one is written, and the records 1 to 3
    // are not made up for.
    EXPECT_THAT(ReadLines(m_File), ElementsAre("x", "4,000000", "5,000000"));
    EXPECT_THAT(TakeLogEntries(), ElementsAre("INFO CSVLogger: Reopened file '" + m_File + "'"));

    // Closed on purpose, it stays closed.
    logger.Close();
    // Well past the interval, which shows that the retry follows from a write error and not merely
    // from a closed file.
    now += CSVLogger::REOPEN_INTERVAL * 2;
    logger.AddValues(6.0);
    EXPECT_THAT(ReadLines(m_File), ElementsAre("x", "4,000000", "5,000000"));
}

TEST_F(CSVLoggerTest, FormattingFailureDropsTheRecord)
{
    // glibc's asprintf fails on a field width beyond INT_MAX.
    CSVLogger logger({"%99999999999f"}, {"x"}, ';', true);
    logger.Open(m_File);
    TakeLogEntries();
    logger.AddValues(1.0);
    // The failed record leaves no partial line, and the header written by Open is still in place.
    EXPECT_THAT(ReadLines(m_File), ElementsAre("x"));
    EXPECT_THAT(TakeLogEntries(), ElementsAre("ERROR CSVLogger: Failed to write log entry"));
}

TEST(CSVLoggerFormatTest, MakeFormatString)
{
    EXPECT_EQ(CSVLogger::MakeFormatString({}, ';'), "");
    EXPECT_EQ(CSVLogger::MakeFormatString({"a"}, ';'), "a");
    // An empty field still gets its separators, so the number of columns is kept. No separator
    // follows the last field, and an empty list gives an empty string.
    EXPECT_EQ(CSVLogger::MakeFormatString({"a", "", "c"}, ';'), "a;;c");
    EXPECT_EQ(CSVLogger::MakeFormatString({"%f", "%f"}, '\t'), "%f\t%f");
}

} // namespace
