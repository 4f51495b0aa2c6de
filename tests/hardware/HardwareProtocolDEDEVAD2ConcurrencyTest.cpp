#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hardware/support/ModuleProtocolFixture.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace Corvane::Test;
using namespace std::chrono_literals;

namespace {

// The pauses of a command, each held until the test lets it go, so that
// the test runs control cycles while the command is inside a pause. Off, a
// pause returns at once and is not counted.
class PauseGate {
public:
    void Pause(std::chrono::milliseconds duration)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (!m_On) {
            return;
        }
        m_Pauses.push_back(duration);
        int const mine = ++m_Entered;
        m_Changed.notify_all();
        m_Changed.wait(lock, [&] { return !m_On || m_Released >= mine; });
    }
    void TurnOn()
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        m_On = true;
    }
    // Lets every pause go, now and later.
    void TurnOff()
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        m_On = false;
        m_Changed.notify_all();
    }
    // Waits until the command is inside its pause number `n` (from 1), or
    // has ended without reaching it.
    bool WaitEntered(int n, std::function<bool()> const& ended)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, 10s, [&] { return m_Entered >= n || ended(); }) && m_Entered >= n;
    }
    void Release(int n)
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        m_Released = n;
        m_Changed.notify_all();
    }
    void Notify() { m_Changed.notify_all(); }
    std::vector<std::chrono::milliseconds> Pauses()
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        return m_Pauses;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_On = false;
    int m_Entered = 0;
    int m_Released = 0;
    std::vector<std::chrono::milliseconds> m_Pauses;
};

class ModuleProtocolConcurrencyTest : public ModuleProtocolFixture {};

using Bytes = std::vector<std::uint8_t>;
using Frames = std::vector<std::pair<int, Bytes>>;

// A command of two joints at 0x10 and 0x20: what it sends before each of
// its pauses, and the pauses.
struct CommandCase {
    char const* name;
    std::function<void(HardwareProtocolDEDEVAD2&)> run;
    std::vector<Frames> framesBeforePause;
    std::vector<std::chrono::milliseconds> pauses;
};

namespace {

// While a command pauses between its frames the bus is free: every control
// cycle in those pauses sends its set-points, unpaced as well as paced by
// a sender thread. The command's frames keep their order and contents, its
// pauses their lengths, with a frame gap every frame on the bus keeps the
// gap to the one before, and the command completes. The cycles run only
// while the command is held inside a pause, so nothing depends on thread
// scheduling.
TEST_F(ModuleProtocolConcurrencyTest, CyclesKeepSendingSetPointsWhileACommandPausesBetweenItsFrames)
{
    auto const axis = [](int n) {
        return [n](HardwareProtocolDEDEVAD2& protocol) { return protocol.GetRobotAxis(static_cast<unsigned>(n)); };
    };
    Bytes const zero = {1, 0x08, 0x7D, 0};
    std::vector<CommandCase> const commands = {
        {"enable", [](HardwareProtocolDEDEVAD2& p) { p.EnableMotors(true); },
         {{{0x10, {1, 0x09}}}, {{0x20, {1, 0x09}}}}, {2ms, 2ms}},
        {"disable", [](HardwareProtocolDEDEVAD2& p) { p.EnableMotors(false); },
         {{{0x10, {1, 0x0A}}}, {{0x20, {1, 0x0A}}}}, {2ms, 2ms}},
        {"reset", [](HardwareProtocolDEDEVAD2& p) { p.ResetError(); },
         {{{0x10, {1, 0x06}}}, {{0x20, {1, 0x06}}}}, {2ms, 2ms}},
        {"referencing", [&](HardwareProtocolDEDEVAD2& p) { p.ReferenceSingleJoint(axis(0)(p)); },
         {{{0x10, {1, 0x0B}}}, {{0x10, {1, 0x0B}}}}, {2ms, 2ms}},
        {"set to zero", [&](HardwareProtocolDEDEVAD2& p) { p.SetToZeroPos(axis(1)(p)); },
         {{{0x20, zero}, {0x20, zero}}}, {1ms}},
    };
    for (std::string const gap : {"0", "0.5"}) {
        for (CommandCase const& command : commands) {
            SCOPED_TRACE(command.name + std::string(" with GapMS ") + gap);
            PauseGate pauses;
            HardwareServices services = m_Services.Make();
            services.sleep = [&](std::chrono::milliseconds duration) { pauses.Pause(duration); };
            services.sleepUntil = [this](std::chrono::steady_clock::time_point until) {
                if (until > m_Clock.Now()) {
                    m_Clock.Advance(until - m_Clock.Now());
                }
            };
            m_Protocol = std::make_unique<HardwareProtocolDEDEVAD2>(m_Bus, 2, services);
            InitWith(RobotIni(2, gap));
            m_Emulator.AddAxis(0x10);
            m_Emulator.AddAxis(0x20);
            m_Protocol->Connect();
            m_Protocol->EnableMotors(true);
            // The answers clear the error words (paced, the second cycle
            // reads those to the first): referencing is allowed.
            for (int n = 0; n < 2; ++n) {
                Cycle();
                ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));
            }
            m_Emulator.TakeFrames();

            pauses.TurnOn();
            std::atomic<bool> ended{false};
            std::thread worker([&] {
                command.run(*m_Protocol);
                ended.store(true);
                pauses.Notify();
            });
            int const count = static_cast<int>(command.pauses.size());
            for (int n = 1; n <= count; ++n) {
                if (!pauses.WaitEntered(n, [&] { return ended.load(); })) {
                    ADD_FAILURE() << "the command did not reach pause " << n;
                    break;
                }
                Cycle();
                EXPECT_TRUE(m_Protocol->WaitFramesSent(10s));
                pauses.Release(n);
            }
            pauses.TurnOff();
            worker.join();
            ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));

            EXPECT_EQ(pauses.Pauses(), command.pauses);
            auto const frames = m_Emulator.TakeFrames();
            Frames expected;
            std::vector<std::uint8_t> counters;
            for (Frames const& before : command.framesBeforePause) {
                expected.insert(expected.end(), before.begin(), before.end());
                expected.emplace_back(0x10, Bytes{});
                expected.emplace_back(0x20, Bytes{});
            }
            Frames seen;
            for (auto const& frame : frames) {
                bool const setPoint = frame.m_Data[0] == 0x14;
                seen.emplace_back(frame.m_Id.Id(), setPoint ? Bytes{} : Payload(frame));
                if (setPoint && frame.m_Id.Id() == 0x10) {
                    counters.push_back(frame.m_Data[6]);
                }
            }
            EXPECT_EQ(seen, expected) << "set-points (shown empty) after every frame group of the command";
            for (std::size_t i = 1; i < counters.size(); ++i) {
                EXPECT_EQ(counters[i], counters[i - 1] + 1) << "one cycle after the other, none skipped";
            }
            if (gap != "0") {
                for (std::size_t i = 1; i < frames.size(); ++i) {
                    EXPECT_GE(frames[i].m_Timestamp - frames[i - 1].m_Timestamp, 500us) << "frame " << i;
                }
            }
        }
    }
}

TEST_F(ModuleProtocolConcurrencyTest, FramesCyclesAndStatusReadsMeetListChangesSafely)
{
    SetUpRobot(3);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        // What the CAN reader thread delivers: events, advanced errors, a
        // frame that looks alien (the failure is recorded, nothing else).
        while (!stop.load()) {
            m_Emulator.SendAdvancedError(0x20, 0x01, 0, 0, 0);
            m_Emulator.SendAdvancedError(0x20, 0x00, 0, 0, 0);
            m_Emulator.SendEvent(0x400, 0x55, 1, 2);
            m_Emulator.Send(0x410, {0xBB, 0, 0, 0, 0, 0, 0, 0});
        }
    });
    std::thread cycle([&] {
        std::array<bool, 64> io{};
        DataTypes::RobotState state;
        while (!stop.load()) {
            m_Protocol->SetJoints(state);
            m_Protocol->GetJoints(&state);
            m_Protocol->SetDigitalOutputs(io);
            m_Protocol->GetDigitalInputs(io);
            std::string text, code;
            m_Protocol->GetError(text, code);
        }
    });
    ExternalAxis record;
    record.Id = CanId(0x90);
    for (int i = 0; i < 300; ++i) {
        m_Protocol->AddDIOModule(CanId(0x400 + 0x10 * (i % 3)), -1);
        m_Protocol->AddExternalJoint(record, -1);
        m_Protocol->IsMotorsEnabled();
        m_Protocol->RemoveDIOModule(0);
        m_Protocol->RemoveExternalJoint(-1);
    }
    stop.store(true);
    reader.join();
    cycle.join();
    EXPECT_EQ(m_Protocol->GetDigitalIOModuleCount(), 0);
    EXPECT_EQ(m_Protocol->GetExternalAxisCount(), 0);
    EXPECT_EQ(m_Protocol->GetRobotAxisCount(), 3);
}

// The cycle changes a module's error text each time its error byte changes
// while another thread reads every module's text: the reader gets one whole
// text the cycle set (or the one before the first answer), never a mix, and
// sees both once the cycle ran.
TEST_F(ModuleProtocolConcurrencyTest, ErrorTextsReadWhileTheCycleChangesThemAreWhole)
{
    SetUpRobot(2);
    std::string const clear = "no error";
    std::string const lag = " - temp - position lag";
    std::atomic<bool> stop{false};
    std::thread cycle([&] {
        for (int i = 0; i < 2000; ++i) {
            m_Emulator.With(0x20, [i](auto& m) { m.errorByte = (i % 2 == 0) ? 0x11 : 0x00; });
            Cycle();
        }
        stop.store(true);
    });
    std::array<std::string, HardwareProtocol::STATUS_COUNT> texts;
    do {
        m_Protocol->GetErrors(texts);
        EXPECT_EQ(texts[0], clear);
        if (texts[1] != clear && texts[1] != lag) {
            ADD_FAILURE() << "a torn text: \"" << texts[1] << '"';
            break;
        }
    } while (!stop.load());
    cycle.join();
    m_Protocol->GetErrors(texts);
    EXPECT_EQ(texts[1], clear);
}

// With a frame gap the sender thread writes each batch whole, under the bus
// lock: the frames of a command never come between those of a batch, and
// every batch keeps its order.
TEST_F(ModuleProtocolConcurrencyTest, PacedBatchesAndCommandsNeverInterleave)
{
    HardwareServices services = m_Services.Make();
    services.sleepUntil = [this](std::chrono::steady_clock::time_point until) {
        if (until > m_Clock.Now()) {
            m_Clock.Advance(until - m_Clock.Now());
        }
    };
    m_Protocol = std::make_unique<HardwareProtocolDEDEVAD2>(m_Bus, 2, services);
    InitWith(RobotIni(3, "0.5"));
    for (int n = 0; n < 3; ++n) {
        m_Emulator.AddAxis(16 * (n + 1));
    }
    m_Protocol->Connect();
    m_Emulator.TakeFrames();

    std::atomic<bool> done{false};
    std::thread commands([&] {
        for (int round = 0; round < 100; ++round) {
            m_Protocol->EnableMotors(true);
            m_Protocol->EnableMotors(false);
        }
        done.store(true);
    });
    DataTypes::RobotState state;
    while (!done.load()) {
        m_Protocol->SetJoints(state);
        m_Protocol->GetJoints(&state);
        std::this_thread::yield();
    }
    commands.join();
    // Alone on the bus, every cycle's batch goes out.
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));
        m_Protocol->SetJoints(state);
    }
    ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));

    // Set-point frames (first byte 0x14) come in runs of 0x10, 0x20, 0x30
    // with one cycle counter.
    auto const frames = m_Emulator.TakeFrames();
    int batches = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].m_Data[0] != 0x14) {
            continue;
        }
        ASSERT_LE(i + 3, frames.size());
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(frames[i + k].m_Id.Id(), static_cast<int>(16 * (k + 1))) << "frame " << i + k;
            EXPECT_EQ(frames[i + k].m_Data[0], 0x14);
            EXPECT_EQ(frames[i + k].m_Data[6], frames[i].m_Data[6]);
        }
        i += 2;
        ++batches;
    }
    EXPECT_GE(batches, 3);
}

} // namespace

} // namespace
