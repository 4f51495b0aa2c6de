/*
 * Checks what the module bus protocol reports, working against an emulated bus and a clock the
 * tests advance by hand: error text, short code, LED colour, log lines and the shutdown request. A
 * status test changes the emulator, runs Cycle() so that the change is read, empties the
 * emulator's frame list and only then asks for the status, so the frames left over come from the
 * request itself. Requests made during an error are counted and a changed status sends an LED
 * frame, so the number and order of calls matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hardware/support/ModuleProtocolFixture.h"
#include "support/WaitUntil.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace Corvane::Test;
using namespace std::chrono_literals;

namespace {

class ModuleProtocolStatusTest : public ModuleProtocolFixture {
protected:
    struct Status {
        std::string text;
        std::string code;
    };
    Status GetError()
    {
        Status s;
        m_Protocol->GetError(s.text, s.code);
        return s;
    }
    // The LED frames sent since the last call, as (red, green, blue).
    std::vector<std::vector<int>> LedFrames()
    {
        std::vector<std::vector<int>> colours;
        for (auto const& frame : m_Emulator.TakeFrames()) {
            if (frame.m_Id.Id() == 1) {
                // Expected and actual share the three colour bytes, so this checks only the rest
                // of the payload: 1, 0x30, 0 in front and two zeros behind. The colour is left to
                // the caller's comparison.
                EXPECT_EQ(
                    Payload(frame),
                    (std::vector<std::uint8_t>{1, 0x30, 0, frame.m_Data[3], frame.m_Data[4], frame.m_Data[5], 0, 0}));
                colours.push_back({frame.m_Data[3], frame.m_Data[4], frame.m_Data[5]});
            }
        }
        return colours;
    }
    static long Count(std::vector<std::string> const& lines, std::string const& prefix)
    {
        return std::count_if(lines.begin(), lines.end(), [&](auto const& l) { return l.rfind(prefix, 0) == 0; });
    }
};

using Colours = std::vector<std::vector<int>>;
std::vector<int> const GREEN = {0, 150, 0};
std::vector<int> const RED = {150, 0, 0};
std::vector<int> const ORANGE = {220, 95, 0};

namespace {

TEST(ModuleProtocolDecodeTest, ErrorWordsBecomeTextsInTableOrder)
{
    struct Row {
        int word;
        char const* text;
        char const* code;
    };
    // Each set bit adds one fragment to both strings: 0x00E8 is 0x80 + 0x40 + 0x20 + 0x08 and
    // gives four, 0x1300 is 0x1000 + 0x200 + 0x100 and gives three. TEMP has no leading
    // underscore, unlike the other fragments.
    std::vector<Row> const rows = {
        {0x0000, "no error", "NoError"},
        {0x0006, " - estop / low supply - motor not enabled", "_ESTOP_MNE"},
        {0x0011, " - temp - position lag", "TEMP_LAG"},
        {0x00E8, " - comm watch dog - encoder error - over current - driver/svm", "_COM_ENC_OC_DRV"},
        {0x1300, " - bus dead - module dead - not ready", "_BUS_DEAD_NOTREADY"},
    };
    for (auto const& row : rows) {
        // Both strings start with old content to show that decoding replaces it, for the zero word
        // too, rather than appending.
        std::string text = "old", code = "old";
        HardwareProtocolDEDEVAD2::DecodeErrorCode(row.word, text, code);
        EXPECT_EQ(text, row.text) << row.word;
        EXPECT_EQ(code, row.code) << row.word;
    }
}

TEST_F(ModuleProtocolStatusTest, AnErrorIsReportedFromTheFifthCallWithOneDumpAndOneLedChange)
{
    SetUpRobot(2);
    m_Bus->SetCanDumpSize(20);
    EXPECT_EQ(GetError().code, "NoError");
    EXPECT_EQ(LedFrames(), (Colours{GREEN})); // first text ever

    m_Emulator.With(0x20, [](auto& m) { m.errorByte = 0x10; });
    LogCapture info(Logging::INFO);
    long dumpLines = 0;
    // Calls 1 to 4 still answer NoError, call 5 reports the error and turns the LED red, and call
    // 6 shows that an unchanged status sends no second LED frame.
    for (int call = 1; call <= 6; ++call) {
        Cycle();
        m_Emulator.TakeFrames();
        Status const s = GetError();
        auto const lines = info.Lines();
        // The capture keeps its lines from call to call, so the running total is subtracted to get
        // the dump lines this call added.
        long const dumpedNow = Count(lines, "I --> ") + Count(lines, "O <-- ") - dumpLines;
        dumpLines += dumpedNow;
        if (call <= 4) {
            EXPECT_EQ(s.text, "Status: no error") << call;
            EXPECT_EQ(s.code, "NoError") << call;
        } else {
            EXPECT_EQ(s.text, "Status:  - position lag") << call;
            EXPECT_EQ(s.code, "_LAG") << call;
        }
        EXPECT_EQ(LedFrames(), call == 5 ? Colours{RED} : Colours{}) << call;
        // The frame dump goes to the log with the first call only.
        EXPECT_EQ(dumpedNow > 0, call == 1) << call;
    }
    auto const lines = info.Lines();
    std::vector<std::string> allowing;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(allowing),
                 [](auto const& l) { return l.rfind("DEDEVAd2: allowing NoError", 0) == 0; });
    // Five lines for four tolerated calls: the fifth call logs 5/5 as well and then reports the
    // error, while the sixth logs none.
    ASSERT_EQ(allowing.size(), 5u);
    EXPECT_EQ(allowing[0], "DEDEVAd2: allowing NoError, cntHWError: 1/5 - Error:  - position lag");
    EXPECT_EQ(allowing[4], "DEDEVAd2: allowing NoError, cntHWError: 5/5 - Error:  - position lag");
    EXPECT_EQ(Count(lines, "CAN status changed:  - position lag, cntHWError: 5, codes: 0 16"), 1);

    // The first call without the error clears the count.
    m_Emulator.With(0x20, [](auto& m) { m.errorByte = 0; });
    Cycle();
    m_Emulator.TakeFrames();
    EXPECT_EQ(GetError().code, "NoError");
    EXPECT_EQ(LedFrames(), (Colours{GREEN}));
}

TEST_F(ModuleProtocolStatusTest, EmergencyStopWordsOtherThanThreeAndDisconnection)
{
    SetUpRobot(1);
    m_Emulator.SendMainBoard(2400, 3300, true, false);
    Cycle();
    Status s;
    for (int call = 0; call < 5; ++call) {
        s = GetError();
    }
    EXPECT_EQ(s.text, "Status:  - estop / low supply");
    EXPECT_EQ(s.code, "_ESTOP");

    // Motors disabled alone (the modules report it) is orange.
    m_Emulator.SendMainBoard(2400, 3300, true, true);
    m_Protocol->EnableMotors(false);
    Cycle();
    m_Emulator.TakeFrames();
    // One call is enough now: no error-free status was read since the loop above, so nothing
    // cleared the count, and the new code is reported at once.
    s = GetError();
    EXPECT_EQ(s.code, "_MNE");
    EXPECT_EQ(LedFrames(), (Colours{ORANGE}));

    m_Protocol->Disconnect();
    s = GetError();
    EXPECT_EQ(s.text, "Status: not connected");
    EXPECT_EQ(s.code, "NotConnected");
    EXPECT_EQ(LedFrames(), Colours{}); // the bus is closed: the frame goes nowhere
}

// The control cycle reads the short code without waiting: while a status
// request holds the status (here stuck in sending the LED frame of a new
// error), it gets that request's code.
TEST_F(ModuleProtocolStatusTest, TheCyclesShortCodeNeverWaitsForAStatusRequest)
{
    SetUpRobot(2);
    // Takes the first status now, with its green LED frame, so that the frame held by the peer
    // below is the one for the new error.
    GetError();
    m_Emulator.With(0x20, [](auto& m) { m.errorByte = 0x10; });
    Cycle();
    std::mutex gate;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> inLed{false};
    // The peer runs on the thread that sends the frame, so blocking here holds the status request
    // in the middle of its work. inLed is set before the wait and cleared after it, so it stays
    // true while the request is held.
    auto const peer = m_Bus->AttachPeer([&](CanMessage const& frame) {
        if (frame.m_Id.Id() != 1) {
            return;
        }
        inLed = true;
        std::unique_lock<std::mutex> lock(gate);
        // Bounded, so a read that waited shows as a failure, not a hang.
        released.wait_for(lock, 10s, [&] { return release; });
        inLed = false;
    });
    std::thread request([&] {
        for (int call = 1; call <= 5; ++call) {
            GetError(); // the fifth reports the error and sets the LED
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return inLed.load(); }));
    // The request is still held, yet the new code is already readable: it is set before the LED
    // frame goes out. Had this read waited, the peer would have timed out and cleared inLed, which
    // the next check would catch.
    EXPECT_EQ(m_Protocol->GetErrorShort(), "_LAG");
    EXPECT_TRUE(inLed.load()) << "the short code waited for the status request";
    {
        std::lock_guard<std::mutex> const lock(gate);
        release = true;
    }
    released.notify_all();
    // The thread and the peer hold references to locals of this test, so the thread is joined and
    // the peer detached before those go out of scope.
    request.join();
    m_Bus->DetachPeer(peer);

    // Unhindered, the cycle's read evaluates the status itself.
    m_Emulator.With(0x20, [](auto& m) { m.errorByte = 0; });
    Cycle();
    m_Emulator.TakeFrames();
    EXPECT_EQ(m_Protocol->GetErrorShort(), "NoError");
    EXPECT_EQ(LedFrames(), (Colours{GREEN}));
    m_Protocol->Disconnect();
    EXPECT_EQ(m_Protocol->GetErrorShort(), "NotConnected");
}

TEST_F(ModuleProtocolStatusTest, AlienCommandsOnAConfiguredIdentifierAreASeriousFailureInStateZeroOnly)
{
    SetUpRobot(2);
    struct Row {
        int mode;
        int id;
        std::uint8_t kind;
        bool failure;
    };
    // Three things decide: the state must be 0, the identifier a base identifier (0x10 or 0x20
    // here) and the command byte an alien one, which 0x15 is not.
    std::vector<Row> const rows = {
        {0, 0x20, 0x14, true},  {0, 0x20, 0xBB, true},  {0, 0x10, 0xFE, true},
        {0, 0x21, 0x14, false}, // an answer identifier, not a base identifier
        {0, 0x20, 0x15, false}, {2, 0x20, 0x14, false}, {1, 0x20, 0x14, false},
    };
    for (auto const& row : rows) {
        m_Services.failures.clear();
        m_Services.mode.store(row.mode);
        // No Cycle() follows: the frame is judged on arrival. A failure also moves the state from
        // 0 to 1, which is why each row sets the state again.
        m_Emulator.Send(row.id, {row.kind, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(m_Services.Failures(),
                  row.failure ? std::vector<std::string>{"79 alien CAN msg"} : std::vector<std::string>{})
            << row.id << " " << int(row.kind) << " in state " << row.mode;
        EXPECT_EQ(m_Services.mode.load(), row.failure ? 1 : row.mode);
    }
}

TEST_F(ModuleProtocolStatusTest, UnknownEventsAreLoggedWithRepeatSuppressionWithinTenSeconds)
{
    SetUpRobot(2);
    LogCapture errors(Logging::ERROR);
    m_Emulator.SendEvent(0x20, 0x6F, 7, 8, 1); // byte 2 set: ignored
    m_Emulator.SendEvent(0x20, 0x72, 60, 55);
    // word1 changes with each event, yet events 2 to 25 count as repeats, so word1 is not part of
    // what is compared. Repeats 2 to 9 are logged one by one, then only 10 and 20.
    for (int i = 1; i <= 25; ++i) {
        m_Emulator.SendEvent(0x20, 0x6F, static_cast<std::uint16_t>(i), 2);
        m_Clock.Advance(100ms);
    }
    m_Clock.Advance(8s); // 10.4 s after the fresh line
    // Only 8.1 s have passed since the last repeat, but the ten seconds run from the first line,
    // so this event starts afresh and is logged without a repeat count.
    m_Emulator.SendEvent(0x20, 0x6F, 99, 2);

    auto const lines = errors.Lines();
    ASSERT_EQ(lines.size(), 1u + 1u + 8u + 2u + 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "DEDEVAd2: TempMotor on ID 0x21 (axis 2)! acttemp : 60 - Max: 55");
    EXPECT_EQ(lines[1], "DEDEVAd2: unknown error message 0x6F from ID 0x21 (axis 2)! word1: 1 - word2: 2");
    EXPECT_EQ(lines[2],
              "DEDEVAd2: unknown error message 111 from ID 0x21 (axis 2)! word1: 2 - word2: 2 "
              "(repeated 2 times, omitting further messages)");
    EXPECT_NE(lines[9].find("word1: 9 - word2: 2 (repeated 9 times"), std::string::npos);
    EXPECT_NE(lines[10].find("(repeated 10 times"), std::string::npos);
    EXPECT_NE(lines[11].find("(repeated 20 times"), std::string::npos);
    EXPECT_EQ(lines[12], "DEDEVAd2: unknown error message 0x6F from ID 0x21 (axis 2)! word1: 99 - word2: 2");
}

TEST_F(ModuleProtocolStatusTest, AdvancedErrorsLogOnlyNewlySetBitsAndStartUpMessagesAreLogged)
{
    SetUpRobot(2);
    LogCapture errors(Logging::ERROR);
    // Each message is compared with the one before. 0x41 after 0x01 adds only 0x40, so one line
    // comes out, though it prints the whole byte. In the third, 0x05 sets two motor bits for two
    // lines, and 0x40 holds nothing new.
    m_Emulator.SendAdvancedError(0x20, 0, 0, 0x01, 0);
    m_Emulator.SendAdvancedError(0x20, 0, 0, 0x41, 0);
    m_Emulator.SendAdvancedError(0x20, 0x05, 0, 0x40, 0);
    m_Emulator.SendAdvancedError(0x500, 0x01, 0, 0, 0); // no such axis
    EXPECT_EQ(errors.Lines(),
              (std::vector<std::string>{
                  "Extended Tandor error on axis 2 (0x 1): Check sum error (COM error)",
                  "Extended Tandor error on axis 2 (0x41): Absolute encoder contact A failed",
                  "Extended motor error on axis 2 (0x 5): Motor not connected",
                  "Extended motor error on axis 2 (0x 5): Over current in RMS",
              }));

    LogCapture info(Logging::INFO);
    m_Emulator.SendStartUp(0x20, 0x2A, 3, 7);
    EXPECT_EQ(info.Lines(),
              (std::vector<std::string>{"DEDEVAd2: Received startup message on ID 0x21 (axis 2?): "
                                        "HW-ID '0x2A' 'unknown module type', version 3.7 (0x307)"}));
}

TEST_F(ModuleProtocolStatusTest, ShutdownRequestNeedsBothStagesWithin99Exchanges)
{
    SetUpRobot(1);
    LogCapture info(Logging::INFO);
    auto stages = [&] {
        std::vector<std::string> out;
        for (auto const& line : info.Lines()) {
            if (line.rfind("DEDEVAd2: Shutdown request", 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    };

    // Stage 2 alone: an error, logged once however many exchanges see the
    // frame while it is young.
    m_Emulator.SendShutdown(0x29);
    Cycle();
    Cycle();
    m_Clock.Advance(51ms);
    Cycle();
    EXPECT_EQ(stages(), (std::vector<std::string>{"DEDEVAd2: Shutdown request - error in sequence"}));
    EXPECT_EQ(m_Services.shutdowns.load(), 0);

    // A stale first stage is ignored.
    m_Emulator.SendShutdown(0x0C, 51ms);
    Cycle();
    EXPECT_EQ(stages().size(), 1u);

    // Stage 1, then stage 2 in the 99th exchange after it: shutdown.
    m_Emulator.SendShutdown(0x0C);
    Cycle();
    // Ages the stage 1 frame, so the 98 exchanges below do not take it for a new first stage; the
    // first Cycle() after the stage 2 frame is then the 99th.
    m_Clock.Advance(51ms);
    for (int i = 0; i < 98; ++i) {
        Cycle();
    }
    m_Emulator.SendShutdown(0x29);
    // Taken before the exchange that starts the shutdown, so a thread created for it would be
    // missing from the set.
    auto const threadsBefore = ThreadIds();
    Cycle();
    Cycle(); // the same frame again: nothing more
    // The shutdown runs off the cycle (it waits for the cycle's reset), on
    // a thread that was there before: the cycle makes none.
    EXPECT_TRUE(WaitUntil([&] { return m_Services.shutdowns.load() == 1; }));
    EXPECT_EQ(threadsBefore.count(m_Services.shutdownThread.load()), 1u);
    EXPECT_EQ(stages().back(), "DEDEVAd2: Shutdown request stage 2 final");
    auto const logged = stages();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "DEDEVAd2: Shutdown request stage 2 final"), 1);

    // Stage 2 in the 100th exchange: too late.
    m_Clock.Advance(51ms);
    m_Emulator.SendShutdown(0x0C);
    Cycle();
    m_Clock.Advance(51ms);
    // These 99 exchanges make the Cycle() below the 100th. The late frame is then treated like a
    // second stage without a first, and the shutdown count stays at the one from before.
    for (int i = 0; i < 99; ++i) {
        Cycle();
    }
    m_Emulator.SendShutdown(0x29);
    Cycle();
    EXPECT_EQ(m_Services.shutdowns.load(), 1);
    EXPECT_EQ(stages().back(), "DEDEVAd2: Shutdown request - error in sequence");
}

} // namespace

} // namespace
