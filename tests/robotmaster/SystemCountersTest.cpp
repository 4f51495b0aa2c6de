/*
 * Checks counters that gather milliseconds into minutes, their display as days, hours and minutes,
 * and their storage in an XML file. The storage tests work in a fresh directory with a clock moved
 * by At, so write intervals are tested without waiting. The order of calls matters: a write is
 * refused until a read has been tried, and periodic writes must also lie 300 seconds apart.
 * Counters turns the whole state into one list of 17 numbers, which lets the tests compare a
 * written, reread or partly read state in a single step.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "robotmaster/SystemCounters.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;

namespace {

namespace {

TEST(SystemCountersTest, CountersCarryMillisecondsIntoMinutes)
{
    SystemCounters state{std::filesystem::path()};
    state.IncreaseSystemVariables(SystemCounters::UpTimeComplete, 59'999);
    EXPECT_EQ(state.GetSystemVar(SystemCounters::UpTimeComplete), 0);
    state.IncreaseSystemVariables(SystemCounters::UpTimeComplete, 1);
    EXPECT_EQ(state.GetSystemVar(SystemCounters::UpTimeComplete), 1);
    // UpTimeLast is not increased directly; it moves along with UpTimeComplete.
    EXPECT_EQ(state.GetSystemVar(SystemCounters::UpTimeLast), 1);
    // One call carries one minute at most; the rest follows call by call.
    state.IncreaseSystemVariables(SystemCounters::UpTimeMotion, 180'000);
    EXPECT_EQ(state.GetSystemVar(SystemCounters::UpTimeMotion), 1);
    // The first call carried one of the three minutes and kept 120,000 ms, so a call that adds
    // nothing still carries the second.
    state.IncreaseSystemVariables(SystemCounters::UpTimeMotion, 0);
    EXPECT_EQ(state.GetSystemVar(SystemCounters::UpTimeMotion), 2);

    state.IncreaseSystemVariables(SystemCounters::ProgramStarts, 1);
    state.IncreaseSystemVariables(SystemCounters::ProgramStarts, 1);
    EXPECT_EQ(state.GetSystemVar(SystemCounters::ProgramStarts), 2);
    // One increase feeds both the stored total and the count for this session.
    EXPECT_EQ(state.GetSystemVar(SystemCounters::ProgramStartsSession), 2);

    // Numbers 10 to 18 are the direction counters, which go up by one per call whatever the
    // amount.
    state.IncreaseSystemVariables(static_cast<SystemCounters::SystemVar>(12), 40);
    EXPECT_EQ(state.GetSystemVar(static_cast<SystemCounters::SystemVar>(12)), 1);
    EXPECT_EQ(state.GetSystemVar(static_cast<SystemCounters::SystemVar>(7)), -1);
    EXPECT_EQ(state.GetSystemVar(static_cast<SystemCounters::SystemVar>(19)), -1);
}

TEST(GetHourStringTest, DaysHoursAndMinutes)
{
    EXPECT_EQ(GetHourString(0), "  0 days   00 h   00 min");
    EXPECT_EQ(GetHourString(1440), "  1 days   00 h   00 min");
    // 1500 minutes are 1440 for the day plus 60 for the hour.
    EXPECT_EQ(GetHourString(1500), "  1 days   01 h   00 min");
    // The last minute before day 1001. The day count is padded to three places but not cut off at
    // them.
    EXPECT_EQ(GetHourString(1000 * 1440 + 23 * 60 + 59), "1000 days   23 h   59 min");
}

// A state of its own, rooted in a fresh directory, with a clock the test
// moves.
class StorageTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so anything logged while building m_State is
    // dropped as well.
    StorageTest() { Corvane::Test::TakeLogLines(); }

    // Sets an absolute time counted from the clock's epoch; it does not add to the previous one.
    void At(int seconds) { m_Now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds); }
    std::filesystem::path File() const { return m_Dir / "variableStorage.xml"; }
    void WriteFile(std::string const& text)
    {
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // the caller reads it.
        std::ofstream(File()) << text;
    }
    // Counters 0..5, the nine direction counters and the parts counts.
    std::vector<int> Counters(SystemCounters const& state) const
    {
        std::vector<int> values;
        // Positions 0 to 5 equal the counter numbers; J1 to J9 land at positions 6 to 14 and the
        // good and bad parts at 15 and 16. The expected lists below rely on this order.
        for (int v : {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18}) {
            values.push_back(state.GetSystemVar(static_cast<SystemCounters::SystemVar>(v)));
        }
        values.push_back(state.PartsCount(true));
        values.push_back(state.PartsCount(false));
        return values;
    }

    Corvane::Test::TempDir m_Dir;
    // The clock looks up m_Now through this whenever it is called, so At takes effect on the
    // existing object. m_Dir has to stay declared above, since its path is used here.
    SystemCounters m_State{m_Dir.path(), [this] { return m_Now; }};
    std::chrono::steady_clock::time_point m_Now{};
};

TEST_F(StorageTest, WritesTheFileFormatAndReadsItBack)
{
    // Even a read that finds no file counts as read. Without it the write below would return
    // NotRead.
    m_State.ReadVariablesFromStorage(); // no file yet: counters stay 0
    EXPECT_EQ(Corvane::Test::TakeLogTexts(Logging::ERROR),
              std::vector<std::string>{"ERROR - variable Storage file not found - reseting persistent variables!"});
    // Ninety separate calls, because one call carries a single minute at most.
    for (int i = 0; i < 90; ++i) {
        m_State.IncreaseSystemVariables(SystemCounters::UpTimeComplete, 60'000);
    }
    m_State.IncreaseSystemVariables(SystemCounters::UpTimeMotion, 60'000);
    // Unlike the direction counters, ProgramStarts adds the amount it is given.
    m_State.IncreaseSystemVariables(SystemCounters::ProgramStarts, 7);
    m_State.IncreaseSystemVariables(SystemCounters::JointDirChangesJ1, 1);
    m_State.IncreaseSystemVariables(SystemCounters::JointDirChangesJ9, 1);
    m_State.SetPartsCount(true, 12);
    m_State.SetPartsCount(false, -3);
    // 400 seconds is past the 300 second interval, so the write, periodic or not, is not held
    // back.
    At(400);
    ASSERT_EQ(m_State.WriteVariablesToStorage(), SystemCounters::StorageResult::Written);

    // The whole text is compared line by line, which fixes the order of elements and attributes
    // too.
    EXPECT_EQ(Corvane::Test::ReadLines(File()),
              (std::vector<std::string>{
                  R"(<?xml version="1.0" encoding="utf-8"?>)",
                  "<!-- Storage for Corvane persistent system and user variable -->",
                  "<Data>",
                  R"(<SystemVariables UpTimeComplete="90" UpTimeLast="90" UpTimeEnabled="0" UpTimeMotion="1" ProgramStarts="7"/>)",
                  R"(<JointDirChanges J1="1" J2="0" J3="0" J4="0" J5="0" J6="0" J7="0" J8="0" J9="1"/>)",
                  R"(<UserVariables PartsGood="12" PartsBad="-3"/>)",
                  "</Data>",
              }));
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "variableStorage.xml.tmp"));

    SystemCounters again{m_Dir.path()};
    // Drops the lines logged so far, so the seven counted below come from the read alone.
    Corvane::Test::TakeLogLines();
    again.ReadVariablesFromStorage();
    std::vector<int> expected = Counters(m_State);
    expected[5] = 0; // program starts of this session are not stored
    EXPECT_EQ(Counters(again), expected);
    auto const info = Corvane::Test::TakeLogTexts(Logging::INFO);
    ASSERT_EQ(info.size(), 7U);
    EXPECT_EQ(info[0], "Reading persistent variables from " + File().string());
    // The 90 stored minutes, shown as one hour and 30 minutes.
    EXPECT_EQ(info[1], "System Variable: UpTimeComplete =   0 days   01 h   30 min");
    EXPECT_EQ(info[5], "System Variable: ProgramStarts = 7");
    EXPECT_EQ(info[6], "System Variable: DirectionChanges = 1 0 0 0 0 0 0 0 1");
}

// The interval runs from the last write of either kind. The shutdown write at 311 goes through one
// second after a refusal and restarts it: 610 is 299 seconds later and too soon, 611 is 300
// seconds later and written.
TEST_F(StorageTest, PeriodicWritesKeepTheirIntervalTheShutdownWriteDoesNot)
{
    m_State.ReadVariablesFromStorage();
    using R = SystemCounters::StorageResult;
    struct Step {
        int second;
        SystemCounters::StorageWrite reason;
        R result;
    };
    auto const periodic = SystemCounters::StorageWrite::Periodic;
    auto const shutdown = SystemCounters::StorageWrite::Shutdown;
    for (Step const& step : {Step{100, periodic, R::TooSoon}, Step{300, periodic, R::Written},
                             Step{310, periodic, R::TooSoon}, Step{311, shutdown, R::Written},
                             Step{610, periodic, R::TooSoon}, Step{611, periodic, R::Written}}) {
        At(step.second);
        EXPECT_EQ(m_State.WriteVariablesToStorage(step.reason), step.result) << step.second;
    }
}

// Writing zeros from memory over a file that was never read would lose the 5000 stored minutes.
// The clock stands well past the interval, so the refusal can only come from the missing read, and
// the shutdown write gets no exception.
TEST_F(StorageTest, NothingIsWrittenBeforeTheFileWasRead)
{
    WriteFile(R"(<Data><SystemVariables UpTimeComplete="5000" UpTimeLast="1" UpTimeEnabled="2" UpTimeMotion="3" ProgramStarts="4"/></Data>)");
    At(1000);
    EXPECT_EQ(m_State.WriteVariablesToStorage(), SystemCounters::StorageResult::NotRead);
    EXPECT_EQ(m_State.WriteVariablesToStorage(SystemCounters::StorageWrite::Shutdown),
              SystemCounters::StorageResult::NotRead);
    EXPECT_NE(Corvane::Test::ReadLines(File()).at(0).find("5000"), std::string::npos);
}

// A missing or unreadable attribute of SystemVariables resets its counter to 0 and logs an error.
// A missing attribute of the other two elements leaves its counter as it was, without an error. If
// Data or SystemVariables is missing, or the XML is broken, nothing is taken over, not even a
// valid UserVariables, and the file is kept aside.
TEST_F(StorageTest, IncompleteFilesReadWhatTheyHold)
{
    struct Case {
        char const* name;
        char const* text;
        std::vector<int> counters; // after reading into counters that were all 7
        std::vector<std::string> errors;
        bool keptAside;
    };
    std::vector<int> const sevens(17, 7);
    // In the first case UpTimeMotion "x" counts as missing and becomes 0, J2 becomes 9 at position
    // 7, and PartsBad keeps its 7. That case also shows that the order of the elements does not
    // matter.
    std::vector<Case> const cases = {
        {"no UpTimeLast",
         R"(<Data><SystemVariables UpTimeComplete="10" UpTimeEnabled="2" UpTimeMotion="x" ProgramStarts="4"/>
            <UserVariables PartsGood="5"/><JointDirChanges J2="9"/></Data>)",
         {10, 0, 2, 0, 4, 7, 7, 9, 7, 7, 7, 7, 7, 7, 7, 5, 7},
         {"SystemVariable UpTimeLast not found: reset to 0!", "SystemVariable UpTimeMotion not found: reset to 0!"},
         false},
        {"no SystemVariables",
         R"(<Data><UserVariables PartsGood="5" PartsBad="6"/></Data>)",
         sevens,
         {"StateSingleton: line SystemVariables not found in variableStorage file!"},
         true},
        {"no JointDirChanges",
         R"(<Data><UserVariables PartsBad="6" PartsGood="5"/><SystemVariables UpTimeComplete="1" UpTimeLast="1" UpTimeEnabled="1" UpTimeMotion="1" ProgramStarts="1"/></Data>)",
         {1, 1, 1, 1, 1, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 5, 6},
         {"StateSingleton: line JointDirChanges not found in variableStorage file!"},
         false},
        {"no UserVariables",
         R"(<Data><SystemVariables UpTimeComplete="1" UpTimeLast="1" UpTimeEnabled="1" UpTimeMotion="1" ProgramStarts="1"/><JointDirChanges J1="2"/></Data>)",
         {1, 1, 1, 1, 1, 7, 2, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
         {"LogSingleton: line UserVariables not found in variableStorage file!"},
         false},
        {"no Data", R"(<Storage/>)", sevens, {"StateSingleton: line Data not found in variableStorage file!"}, true},
        {"broken XML", R"(<Data><SystemVariables)", sevens,
         {"Could not read file storage file correctly! Reseting persistent variables!"}, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SystemCounters state{m_Dir.path()};
        // Counters 1 and 5 are left out because they reach 7 along with 0 and 4.
        for (int v : {0, 2, 3, 4, 10, 11, 12, 13, 14, 15, 16, 17, 18}) {
            auto const var = static_cast<SystemCounters::SystemVar>(v);
            for (int i = 0; i < 7; ++i) {
                // 60,000 ms give a time counter one minute and a direction counter one step, while
                // ProgramStarts would add the full amount and so gets 1.
                state.IncreaseSystemVariables(var, var == SystemCounters::ProgramStarts ? 1 : 60'000);
            }
        }
        state.SetPartsCount(true, 7);
        state.SetPartsCount(false, 7);
        // A copy kept by an earlier case would otherwise satisfy the check at the end of the loop.
        std::filesystem::remove(m_Dir / "variableStorage.xml.broken");
        WriteFile(c.text);
        Corvane::Test::TakeLogLines();

        state.ReadVariablesFromStorage();

        EXPECT_EQ(Counters(state), c.counters);
        EXPECT_EQ(Corvane::Test::TakeLogTexts(Logging::ERROR), c.errors);
        EXPECT_EQ(std::filesystem::exists(m_Dir / "variableStorage.xml.broken"), c.keptAside);
    }
}

} // namespace

} // namespace
