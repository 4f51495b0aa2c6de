// The command sequences (enable, error reset, referencing) on one thread
// while the control cycle runs on another, against slow drives that answer
// 2 ms after a request. The two threads take turns by hand-over, never by
// timing: every 10 ms of a sequence's pauses the sequence hands one cycle
// to the cycle thread and waits, boundedly, until it has run. A cycle that
// waited on a lock the sequence holds would never finish its turn. With and
// without PDOs: without them the held set-points go by SDO.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/RobotState.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"
#include "hardware/canopen/support/CanOpenTestBus.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace std::chrono_literals;

namespace {

constexpr int AXES = 6;
constexpr int CYCLE_MS = 10;

// A thread that runs one control cycle each time it is asked to.
class CycleThread {
public:
    explicit CycleThread(std::function<void()> cycle) : m_Cycle(std::move(cycle)), m_Thread([this] { Run(); }) {}
    ~CycleThread()
    {
        {
            std::lock_guard<std::mutex> const lock(m_Lock);
            m_Stop = true;
        }
        m_Wake.notify_all();
        m_Thread.join();
    }

    // One cycle on the cycle thread; false when it did not end within 5 s.
    bool RunOne()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        ++m_Requested;
        m_Wake.notify_all();
        return m_Wake.wait_for(lock, 5s, [this] { return m_Done == m_Requested; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        for (;;) {
            m_Wake.wait(lock, [this] { return m_Stop || m_Done < m_Requested; });
            if (m_Stop) {
                return;
            }
            lock.unlock();
            m_Cycle();
            lock.lock();
            ++m_Done;
            m_Wake.notify_all();
        }
    }

    std::function<void()> m_Cycle;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    unsigned m_Requested = 0;
    unsigned m_Done = 0;
    bool m_Stop = false;
    std::thread m_Thread;
};

class CanOpenSequenceConcurrencyTest : public ::testing::TestWithParam<bool> {
protected:
    CanOpenSequenceConcurrencyTest()
    {
        HardwareServices services;
        services.sleep = [this](std::chrono::milliseconds pause) { Pause(pause); };
        m_Protocol = std::make_unique<HardwareProtocolCANopen>(m_Test.m_Bus, AxisModuleCanOpen::IPO, services);
        m_Protocol->m_CycleTimeMS = CYCLE_MS;
        m_Protocol->m_UsePDOs = GetParam();
        for (int node = 1; node <= AXES; ++node) {
            auto& drive = m_Test.AddDrive(static_cast<std::uint8_t>(node));
            drive.SetAnswerDelay(2ms);
            // Positions that are exact in joint units (1000 counts a degree).
            drive.SetPosition(1250 * node);
            m_Drives.push_back(&drive);
            auto axis = std::make_shared<AxisModuleCanOpen>(CanId(node));
            axis->m_GearScale = 1000.0;
            m_Protocol->m_RobotAxes.push_back(axis);
        }
        m_Protocol->UpdateIdMap();
        m_Cycles = std::make_unique<CycleThread>([this] { Cycle(); });
    }
    ~CanOpenSequenceConcurrencyTest() override { m_Cycles.reset(); }

    // The cycle's calls, in the robot master's order.
    void Cycle()
    {
        m_Protocol->SetJoints(m_State);
        m_Protocol->GetJoints(&m_State);
        m_Protocol->SendSync();
        std::string text;
        std::string code;
        HardwareProtocol::ErrorCodes codes{};
        m_Protocol->GetError(text, code);
        m_Protocol->GetErrorCodes(codes);
    }

    // The pauses of the protocol, on the sequence's thread: the clock moves
    // in 1 ms steps and a cycle is due every CYCLE_MS.
    void Pause(std::chrono::milliseconds pause)
    {
        for (auto left = pause; left > 0ms; left -= 1ms) {
            m_Test.Sleep(1ms);
            if (++m_Ms % CYCLE_MS == 0 && m_Checking) {
                CheckedCycle();
            }
        }
    }

    // One cycle handed to the cycle thread while a sequence runs: it sends
    // SYNC and, to every mapped axis, a set-point holding where it stands.
    void CheckedCycle()
    {
        // The sequence's own frames, and without PDOs the holds that waited
        // behind its transfers on the nodes' channels.
        CountHolds(m_Test.TakeSent());
        ASSERT_TRUE(m_Cycles->RunOne()) << "a cycle waited on the sequence";
        ++m_CheckedCycles;
        auto const frames = m_Test.TakeSent();
        int syncs = 0;
        std::vector<int> const holds = CountHolds(frames);
        for (auto const& frame : frames) {
            syncs += frame.m_Id.Id() == 0x80 ? 1 : 0;
        }
        EXPECT_EQ(syncs, 1);
        for (int node = 1; node <= AXES; ++node) {
            auto const& axis = m_Protocol->m_RobotAxes[static_cast<std::size_t>(node - 1)];
            if (axis->m_Profile.load() != AxisModuleCanOpen::IPO) {
                continue;
            }
            if (GetParam()) {
                EXPECT_EQ(holds[static_cast<std::size_t>(node)], 1) << "node " << node;
            } else {
                // One a cycle at most: one still waiting on the channel is
                // not sent again.
                EXPECT_LE(holds[static_cast<std::size_t>(node)], 1) << "node " << node;
            }
        }
    }

    // The hold set-points among the frames, each checked, counted per node
    // (also into m_Holds).
    std::vector<int> CountHolds(std::vector<CanMessage> const& frames)
    {
        std::vector<int> holds(AXES + 1, 0);
        for (auto const& frame : frames) {
            if (int const node = HoldNode(frame); node > 0) {
                // The RPDO1 carries the set-point in bytes 0 to 3, the
                // download of the interpolation set-point in bytes 4 to 7.
                std::size_t const at = GetParam() ? 0 : 4;
                auto const& d = frame.m_Data;
                auto const value = static_cast<std::int32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 |
                                                             static_cast<std::uint32_t>(d[at + 3]) << 24);
                EXPECT_EQ(value, 1250 * node) << "node " << node << " is held where it stands";
                ++holds[static_cast<std::size_t>(node)];
                ++m_Holds[static_cast<std::size_t>(node)];
            }
        }
        return holds;
    }

    // The node a hold set-point goes to (RPDO1 with PDOs, else the SDO
    // download of 0x60C1:1); 0 for another frame.
    static int HoldNode(CanMessage const& frame)
    {
        int const id = frame.m_Id.Id();
        auto const& d = frame.m_Data;
        if (GetParam()) {
            return id > 0x200 && id <= 0x200 + AXES ? id - 0x200 : 0;
        }
        bool const download = d[0] == 0x23 && d[1] == 0xC1 && d[2] == 0x60 && d[3] == 1;
        return download && id > 0x600 && id <= 0x600 + AXES ? id - 0x600 : 0;
    }

    // A sequence with the checked cycles beside it; the number of cycles
    // that ran meanwhile.
    int DuringSequence(std::function<void()> const& sequence)
    {
        // The robot master's set-points lie far from where the drives stand:
        // a cycle that sent them during a sequence would move the arm.
        SetPoints(50.0f);
        int const before = m_CheckedCycles;
        std::fill(m_Holds.begin(), m_Holds.end(), 0);
        m_Checking = true;
        sequence();
        m_Checking = false;
        for (int node = 1; node <= AXES; ++node) {
            if (m_Protocol->m_RobotAxes[static_cast<std::size_t>(node - 1)]->m_Profile.load() ==
                AxisModuleCanOpen::IPO) {
                EXPECT_GT(m_Holds[static_cast<std::size_t>(node)], 0) << "node " << node << " held meanwhile";
            }
        }
        return m_CheckedCycles - before;
    }

    void SetPoints(float degrees)
    {
        for (int j = 0; j < AXES; ++j) {
            m_State.jointSetPoints[static_cast<std::size_t>(j)] = degrees;
        }
    }

    // Cycles outside any sequence, as the robot master runs them: its
    // set-points are where the drives stand.
    void Cycles(int count)
    {
        for (int j = 0; j < AXES; ++j) {
            m_State.jointSetPoints[static_cast<std::size_t>(j)] = 1.25f * static_cast<float>(j + 1);
        }
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(m_Cycles->RunOne());
            m_Test.Sleep(std::chrono::milliseconds(CYCLE_MS));
        }
    }

    bool AllEnabled() const
    {
        for (auto const& axis : m_Protocol->m_RobotAxes) {
            if (axis->StatusText() != "operation_enabled") {
                return false;
            }
        }
        return true;
    }

    Corvane::Test::CanOpenTestBus m_Test;
    std::vector<Corvane::Test::Cia402DriveEmulator*> m_Drives;
    std::unique_ptr<HardwareProtocolCANopen> m_Protocol;
    DataTypes::RobotState m_State;
    std::unique_ptr<CycleThread> m_Cycles;
    long m_Ms = 0;
    bool m_Checking = false;
    int m_CheckedCycles = 0;
    std::vector<int> m_Holds = std::vector<int>(AXES + 1, 0);
};

namespace {

TEST_P(CanOpenSequenceConcurrencyTest, EnableResetAndHomingRunBesideEveryCycle)
{
    m_Protocol->Connect();
    // The drives' first TPDO1s, or without PDOs the round of requests that
    // asks for the positions: positions and states known.
    Cycles(25);
    for (auto const& axis : m_Protocol->m_RobotAxes) {
        ASSERT_EQ(axis->m_PDOsInitialized.load(), GetParam());
        ASSERT_DOUBLE_EQ(axis->m_ActualPosition.load(), 1.25 * axis->m_CanId.Id());
    }

    EXPECT_GT(DuringSequence([&] { m_Protocol->EnableMotors(true); }), 10);
    Cycles(1);
    EXPECT_TRUE(AllEnabled());

    m_Drives[1]->InjectFault(0x2310, 0x01);
    // Seen in the next TPDO1, or without PDOs in the status word asked for
    // one axis a cycle.
    for (int i = 0; i < 2 * AXES && m_Protocol->IsMotorsEnabled(); ++i) {
        Cycles(1);
    }
    EXPECT_FALSE(m_Protocol->IsMotorsEnabled());
    EXPECT_GT(DuringSequence([&] { m_Protocol->ResetError(); }), 10);
    Cycles(1);
    EXPECT_TRUE(AllEnabled());

    m_Drives[0]->SetHomingSyncs(5);
    EXPECT_GT(DuringSequence([&] { m_Protocol->ReferenceSingleJoint(m_Protocol->m_RobotAxes[0]); }), 10);
    auto const& homed = m_Protocol->m_RobotAxes[0];
    for (int i = 0; i < 60 && !homed->m_Referenced.load(); ++i) {
        Cycles(1);
    }
    EXPECT_TRUE(homed->m_Referenced.load());

    // Nothing moved but the homed drive.
    for (int node = 2; node <= AXES; ++node) {
        EXPECT_EQ(m_Drives[static_cast<std::size_t>(node - 1)]->Position(), 1250 * node) << "node " << node;
    }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, CanOpenSequenceConcurrencyTest, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "WithPdos" : "WithoutPdos"; });

} // namespace

} // namespace
