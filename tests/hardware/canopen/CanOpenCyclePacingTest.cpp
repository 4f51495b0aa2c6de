// The gaps of the CANopen cycle on the bus (GapMS after each node's frames,
// SyncGapMS after the SYNC), kept by the pacing sender while the control cycle goes on
// without waiting: every frame is stamped with the fake bus clock and the
// thread that wrote it; the pacer's pauses move that clock, the cycle's
// thread must never pause nor move it.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hardware/canopen/support/CanOpenRunFixture.h"

using namespace Corvane;
using namespace Corvane::Test;
using namespace Corvane::Hardware;
using namespace std::chrono_literals;

namespace {

// The protocol's bus mutex, which the protocol keeps to itself and its kinds.
struct BusMutex : Hardware::HardwareProtocol {
    static std::recursive_mutex Hardware::HardwareProtocol::*Member() { return &BusMutex::m_BusMutex; }
};

struct Sent {
    CanMessage frame;
    std::thread::id thread;
};

struct PacingCase {
    AxisModuleCanOpen::CANopenProfile profile;
    bool usePdos;
};

class CanOpenCyclePacingTest : public CanOpenRunFixture, public ::testing::WithParamInterface<PacingCase> {
protected:
    static constexpr int AXES = 3;

    CanOpenCyclePacingTest() : CanOpenRunFixture(GetParam().profile)
    {
        m_PeerId = m_Test.m_Bus->AttachPeer([this](CanMessage const& frame) {
            if (frame.m_Id.Id() == 0x700 + static_cast<int>(HardwareProtocolCANopen::CONTROLLER_NODE)) {
                return; // the controller's heartbeat, which goes out with the SYNC like it
            }
            std::lock_guard<std::mutex> const lock(m_Lock);
            m_Sent.push_back({frame, std::this_thread::get_id()});
        });
        // The pacer's pauses wait while the gate is closed, so nothing but
        // the cycle could move the clock meanwhile.
        m_OnPacerSleep = [this] {
            std::unique_lock<std::mutex> lock(m_GateLock);
            m_AtGate = !m_GateOpen;
            m_Gate.notify_all();
            m_Gate.wait_for(lock, 5s, [this] { return m_GateOpen; });
            m_AtGate = false;
        };
    }
    ~CanOpenCyclePacingTest() override
    {
        Gate(true);
        m_Protocol.reset(); // the pacer stops before the peer goes
        m_Test.m_Bus->DetachPeer(m_PeerId);
    }

    // Whether the pacer came to a pause while the gate was shut.
    bool PacerAtGate()
    {
        std::unique_lock<std::mutex> lock(m_GateLock);
        return m_Gate.wait_for(lock, 5s, [this] { return m_AtGate; });
    }

    void Gate(bool open)
    {
        {
            std::lock_guard<std::mutex> const lock(m_GateLock);
            m_GateOpen = open;
        }
        m_Gate.notify_all();
    }

    // Drives on nodes 1..AXES, connected, enabled and exchanging set-points
    // without gaps; then the gaps are switched on.
    void Running()
    {
        Robot(AXES);
        m_Protocol->m_UsePDOs = GetParam().usePdos;
        for (int node = 1; node <= AXES; ++node) {
            m_Drives[static_cast<std::size_t>(node - 1)]->SetPosition(1000 * node);
        }
        Connect();
        m_Protocol->EnableMotors(true);
        for (int i = 0; i < 30; ++i) { // the first position answers, the handshake
            SetPoints(0.0f);
            Cycle(m_State);
        }
        ASSERT_TRUE(m_Protocol->IsMotorsEnabled());
        // The set-up's last batch may still be on its way: a test cycle
        // that found the pacer busy would leave its set-points out.
        ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
        // Three nodes 1.5 ms apart after a SyncGapMS of 2 ms fit the 10 ms
        // cycle (at 4 ms the last node's frames would come after the next
        // SYNC, and the pacer would drop them).
        m_Protocol->m_CycleTimeMS = 10;
        m_Protocol->m_GapMS = 1.5f;
        m_Protocol->m_SyncGapMS = 2.0f;
        Take();
        std::lock_guard<std::mutex> const lock(m_SleeperLock);
        m_Sleepers.clear(); // those of the set-up
    }

    void SetPoints(float offset)
    {
        for (int j = 0; j < AXES; ++j) {
            m_State.jointSetPoints[static_cast<std::size_t>(j)] = static_cast<float>(j + 1) + offset;
        }
    }

    // One cycle in the robot master's order (SYNC first) on this thread,
    // the pacer held at its first pause; false when the cycle moved the bus
    // clock.
    bool PacedCycle()
    {
        Gate(false);
        auto const before = m_Test.m_Clock.Now();
        m_Protocol->SendSync();
        m_Protocol->SetJoints(m_State);
        m_Protocol->GetJoints(&m_State);
        bool const still = m_Test.m_Clock.Now() == before;
        Gate(true);
        return still;
    }

    std::vector<Sent> Take()
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        return std::exchange(m_Sent, {});
    }
    static std::vector<CanMessage> Frames(std::vector<Sent> const& sent)
    {
        std::vector<CanMessage> frames;
        for (Sent const& s : sent) {
            frames.push_back(s.frame);
        }
        return frames;
    }

    // The set-point the cycle sent to a node: RPDO1 or the SDO download of
    // the profile's target object; -1 when none.
    static std::int64_t SetPointOf(CanMessage const& frame, int node)
    {
        auto const& d = frame.m_Data;
        std::int64_t const value =
            static_cast<std::int32_t>(d[0] | d[1] << 8 | d[2] << 16 | static_cast<std::uint32_t>(d[3]) << 24);
        if (frame.m_Id.Id() == 0x200 + node && frame.m_Length == 4) {
            return value;
        }
        if (frame.m_Id.Id() == 0x600 + node && d[0] == 0x23 && d[1] == 0x7A && d[2] == 0x60) {
            return static_cast<std::int32_t>(d[4] | d[5] << 8 | d[6] << 16 | static_cast<std::uint32_t>(d[7]) << 24);
        }
        return -1;
    }

    // The late frames dropped, as the statistics line gives them.
    std::uint64_t DroppedInStatistics() const
    {
        std::string const text = m_Protocol->ExchangeStatisticsText();
        std::string const field = "late frames dropped ";
        std::size_t const at = text.find(field);
        return at == std::string::npos ? 0 : std::stoull(text.substr(at + field.size()));
    }

    DataTypes::RobotState m_State;
    std::mutex m_GateLock;
    std::condition_variable m_Gate;
    bool m_GateOpen = true;
    bool m_AtGate = false;
    std::mutex m_Lock;
    std::vector<Sent> m_Sent;
    CANInterfaceSimulation::PeerId m_PeerId = 0;
};

namespace {

TEST_P(CanOpenCyclePacingTest, FramesKeepTheirGapsWhileTheCycleGoesOn)
{
    Running();
    std::thread::id const cycleThread = std::this_thread::get_id();
    for (int cycle = 0; cycle < 5; ++cycle) {
        SetPoints(0.25f * static_cast<float>(cycle));
        ASSERT_TRUE(PacedCycle()) << "the cycle paused, cycle " << cycle;
        ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
        std::vector<Sent> const sent = Take();
        ASSERT_GE(sent.size(), 1u + AXES) << "cycle " << cycle;

        EXPECT_EQ(sent[0].frame.m_Id.Id(), 0x80) << "the SYNC first";
        EXPECT_EQ(sent[0].thread, cycleThread) << "the SYNC at once, from the cycle";
        EXPECT_GE(sent[1].frame.m_Timestamp - sent[0].frame.m_Timestamp, 2ms) << "SyncGapMS after the SYNC";
        std::vector<std::int64_t> setPoints;
        CanMessage::TimePoint lastNode{};
        for (std::size_t i = 1; i < sent.size(); ++i) {
            EXPECT_NE(sent[i].frame.m_Id.Id(), 0x80) << "one SYNC a cycle";
            EXPECT_NE(sent[i].thread, cycleThread) << "frame " << i << " sent by the cycle";
            for (int node = 1; node <= AXES; ++node) {
                std::int64_t const value = SetPointOf(sent[i].frame, node);
                if (value < 0) {
                    continue;
                }
                EXPECT_EQ(static_cast<int>(setPoints.size()) + 1, node) << "axes in their order";
                setPoints.push_back(value);
                if (node > 1) {
                    EXPECT_GE(sent[i].frame.m_Timestamp - lastNode, 1500us) << "GapMS after node " << node - 1;
                }
                lastNode = sent[i].frame.m_Timestamp;
            }
        }
        // No gap inside a node's frames nor after the status request: the
        // batch spans the gaps between the nodes only.
        EXPECT_LE(sent.back().frame.m_Timestamp - sent[1].frame.m_Timestamp, (AXES - 1) * 1500us) << "cycle " << cycle;
        std::vector<std::int64_t> expected;
        for (int node = 1; node <= AXES; ++node) {
            expected.push_back(1000 * node + 250 * cycle);
        }
        EXPECT_EQ(setPoints, expected) << "cycle " << cycle;
        m_Test.Sleep(10ms); // the rest of the cycle time; the drives answer
        Take();             // and the requests their answers let go on the nodes' channels
    }
    for (std::thread::id const sleeper : Sleepers()) {
        EXPECT_NE(sleeper, cycleThread) << "a pause on the cycle's thread";
    }
}

// A pacer still sending the last cycle's frames holds nothing up: the next
// cycles send their SYNC at once and leave their set-points out until the
// bus is free again.
TEST_P(CanOpenCyclePacingTest, ABusStillBusyNeverHoldsTheCycle)
{
    Running();
    SetPoints(0.0f);
    Gate(false);
    constexpr int CYCLES = 1 + HardwareProtocolCANopen::MISSED_IN_ROW_LIMIT;
    {
        // The pacer cannot start on the first batch while this thread holds
        // the bus (the cycle's try-lock is this thread's own), so every later
        // cycle finds the batch still waiting to go out, however the threads
        // are scheduled.
        std::lock_guard<std::recursive_mutex> const bus(m_Protocol.get()->*BusMutex::Member());
        for (int cycle = 0; cycle < CYCLES; ++cycle) {
            m_Protocol->SendSync();
            m_Protocol->SetJoints(m_State);
            m_Protocol->GetJoints(&m_State);
        }
    }
    std::vector<Sent> sent = Take();
    int syncs = 0;
    for (Sent const& s : sent) {
        syncs += s.frame.m_Id.Id() == 0x80 ? 1 : 0;
    }
    EXPECT_EQ(syncs, CYCLES) << "every cycle its SYNC";
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(CYCLES))
        << "the first cycle's set-points wait for the pacer's first pause";
    // Each SYNC interval without set-points is a missed exchange of every
    // node; enough of them in a row are an I/O error of the node.
    EXPECT_EQ(m_Protocol->SkippedExchanges(), static_cast<std::uint64_t>(CYCLES - 1));
    HardwareProtocol::ErrorCodes codes{};
    m_Protocol->GetErrorCodes(codes);
    for (int k = 0; k < AXES; ++k) {
        auto const& axis = *m_Protocol->m_RobotAxes[static_cast<std::size_t>(k)];
        EXPECT_EQ(axis.m_MissedExchanges.load(), static_cast<std::uint64_t>(CYCLES - 1)) << "axis " << k;
        EXPECT_NE(codes[static_cast<std::size_t>(k)] & JointErrorCode::ComWatchdog, 0u) << "axis " << k;
    }
    auto const errors = TakeLogTexts(Logging::ERROR);
    EXPECT_EQ(
        std::count_if(errors.begin(), errors.end(),
                      [](std::string const& text) { return text.find("I/O error of node") != std::string::npos; }),
        AXES)
        << "one line per node";
    Gate(true);
    ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
    sent = Take();
    int setPoints = 0;
    for (Sent const& s : sent) {
        for (int node = 1; node <= AXES; ++node) {
            setPoints += SetPointOf(s.frame, node) >= 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(setPoints, AXES) << "the first cycle's set-points only";

    m_Test.Sleep(10ms);
    ASSERT_TRUE(PacedCycle());
    ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
    setPoints = 0;
    for (Sent const& s : Take()) {
        for (int node = 1; node <= AXES; ++node) {
            setPoints += SetPointOf(s.frame, node) >= 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(setPoints, AXES) << "set-points again once the bus is free";
    m_Protocol->GetErrorCodes(codes);
    for (int k = 0; k < AXES; ++k) {
        EXPECT_EQ(m_Protocol->m_RobotAxes[static_cast<std::size_t>(k)]->m_MissedInRow.load(), 0) << "axis " << k;
        EXPECT_EQ(codes[static_cast<std::size_t>(k)] & JointErrorCode::ComWatchdog, 0u) << "axis " << k;
    }
}

// The pacer holds the bus only while it writes, so a cycle that comes
// while it waits in a pause gets the bus and counts the exchange the pacer
// had no time for. A cycle that finds the bus held by another thread counts
// a missed exchange of every node too, and enough in a row are an I/O error
// of each node until an exchange goes out again.
TEST_P(CanOpenCyclePacingTest, ACycleThatCannotExchangeCountsItsExchangeAsMissed)
{
    Running();
    SetPoints(0.0f);
    auto const cycle = [this] {
        m_Protocol->SendSync();
        m_Protocol->SetJoints(m_State);
        m_Protocol->GetJoints(&m_State);
    };
    auto const missed = [this](int k) {
        return m_Protocol->m_RobotAxes[static_cast<std::size_t>(k)]->m_MissedExchanges.load();
    };
    auto const watchdogs = [this] {
        HardwareProtocol::ErrorCodes codes{};
        m_Protocol->GetErrorCodes(codes);
        int count = 0;
        for (int k = 0; k < AXES; ++k) {
            count += (codes[static_cast<std::size_t>(k)] & JointErrorCode::ComWatchdog) != 0 ? 1 : 0;
        }
        return count;
    };

    Gate(false);
    cycle();
    ASSERT_TRUE(PacerAtGate()) << "the pause after the SYNC";
    cycle();
    EXPECT_EQ(m_Protocol->SkippedExchanges(), 1u);
    for (int k = 0; k < AXES; ++k) {
        EXPECT_EQ(missed(k), 1u) << "axis " << k;
    }
    Gate(true);
    ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
    m_Test.Sleep(10ms);
    ASSERT_TRUE(PacedCycle());
    ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
    m_Test.Sleep(10ms);
    TakeLogTexts(Logging::ERROR);

    std::mutex holderLock;
    std::condition_variable holderChanged;
    bool holding = false;
    bool done = false;
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> const bus(m_Protocol.get()->*BusMutex::Member());
        std::unique_lock<std::mutex> lock(holderLock);
        holding = true;
        holderChanged.notify_all();
        holderChanged.wait_for(lock, 10s, [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> lock(holderLock);
        ASSERT_TRUE(holderChanged.wait_for(lock, 10s, [&] { return holding; }));
    }
    for (int n = 0; n < HardwareProtocolCANopen::MISSED_IN_ROW_LIMIT; ++n) {
        cycle();
    }
    {
        std::lock_guard<std::mutex> const lock(holderLock);
        done = true;
    }
    holderChanged.notify_all();
    holder.join();
    EXPECT_EQ(m_Protocol->SkippedExchanges(), 1u + HardwareProtocolCANopen::MISSED_IN_ROW_LIMIT);
    for (int k = 0; k < AXES; ++k) {
        EXPECT_EQ(missed(k), 1u + HardwareProtocolCANopen::MISSED_IN_ROW_LIMIT) << "axis " << k;
    }
    EXPECT_EQ(watchdogs(), AXES);
    auto const errors = TakeLogTexts(Logging::ERROR);
    EXPECT_EQ(
        std::count_if(errors.begin(), errors.end(),
                      [](std::string const& text) { return text.find("I/O error of node") != std::string::npos; }),
        AXES)
        << "one line per node";

    ASSERT_TRUE(PacedCycle());
    ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
    EXPECT_EQ(watchdogs(), 0) << "the exchange goes out again";
}

// A sender held up past the next SYNC: the set-points it has not sent by
// then never go out after that SYNC (the next cycle's are newer); their
// nodes missed the exchange, counted by the next cycle, whose own
// set-points go out. At both cycle times of the product.
TEST_P(CanOpenCyclePacingTest, SetPointsThatWouldLeaveAfterTheNextSyncAreDroppedAndCounted)
{
    Running();
    auto const setPointsIn = [](std::vector<Sent> const& sent) {
        int count = 0;
        for (Sent const& s : sent) {
            for (int node = 1; node <= AXES; ++node) {
                count += SetPointOf(s.frame, node) >= 0 ? 1 : 0;
            }
        }
        return count;
    };
    for (int const cycleMs : {4, 10}) {
        m_Protocol->m_CycleTimeMS = cycleMs;
        m_Protocol->m_GapMS = 1.0f;
        m_Protocol->m_SyncGapMS = 1.0f;
        std::uint64_t const skipped = m_Protocol->SkippedExchanges();
        std::vector<std::uint64_t> missed;
        for (int k = 0; k < AXES; ++k) {
            missed.push_back(m_Protocol->m_RobotAxes[static_cast<std::size_t>(k)]->m_MissedExchanges.load());
        }
        std::uint64_t const droppedBefore = DroppedInStatistics();
        SetPoints(0.5f);
        Gate(false);
        m_Protocol->SendSync();
        m_Protocol->SetJoints(m_State);
        m_Protocol->GetJoints(&m_State);
        ASSERT_TRUE(PacerAtGate()) << "held in the pause after the SYNC, " << cycleMs << " ms";
        m_Test.Sleep(std::chrono::milliseconds(cycleMs));
        Take();
        // The next cycle's SYNC comes on time; the sender goes on only now.
        m_Protocol->SendSync();
        Gate(true);
        ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
        EXPECT_EQ(setPointsIn(Take()), 0) << "stale set-points after the SYNC, " << cycleMs << " ms";

        SetPoints(0.75f);
        m_Protocol->SetJoints(m_State);
        m_Protocol->GetJoints(&m_State);
        ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
        EXPECT_EQ(m_Protocol->SkippedExchanges(), skipped + 1) << cycleMs << " ms";
        for (int k = 0; k < AXES; ++k) {
            EXPECT_EQ(m_Protocol->m_RobotAxes[static_cast<std::size_t>(k)]->m_MissedExchanges.load(),
                      missed[static_cast<std::size_t>(k)] + 1)
                << "axis " << k << ", " << cycleMs << " ms";
        }
        // The channels of dropped SDO requests are free again: with the
        // next cycle (by SDO a node's status read may come first) every
        // node has its new set-point.
        std::vector<Sent> sent = Take();
        m_Test.Sleep(std::chrono::milliseconds(cycleMs));
        ASSERT_TRUE(PacedCycle());
        ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
        for (Sent const& s : Take()) {
            sent.push_back(s);
        }
        for (int node = 1; node <= AXES; ++node) {
            EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                                    [node](Sent const& s) { return SetPointOf(s.frame, node) >= 0; }))
                << "node " << node << ", " << cycleMs << " ms";
        }
        EXPECT_GE(DroppedInStatistics(), droppedBefore + AXES) << m_Protocol->ExchangeStatisticsText();
        m_Test.Sleep(std::chrono::milliseconds(cycleMs));
        Take();
    }
}

// A control word the cycle sends by SDO (the halt of a velocity axis while
// the robot is not enabled) in a batch the sender could not send before the
// next SYNC never reaches the drive: the next cycle logs a WARN naming the
// node and the word (at most one line per interval), and the node's channel
// is free for its next request. At both cycle times of the product.
TEST_P(CanOpenCyclePacingTest, AControlWordDroppedAtTheNextSyncIsLogged)
{
    m_Drives.push_back(&m_Test.AddDrive(1));
    AddRobotAxis(1);
    m_Test.AddDrive(7);
    auto const external = AddExternalAxis(7, ExternalAxis::JointMode::Velocity, 30.0f);
    m_Protocol->m_UsePDOs = GetParam().usePdos;
    Connect(); // not enabled: every cycle halts the velocity axis
    bool first = true;
    for (int const cycleMs : {4, 10}) {
        m_Protocol->m_CycleTimeMS = cycleMs;
        m_Protocol->m_GapMS = 1.0f;
        m_Protocol->m_SyncGapMS = 1.0f;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(PacedCycle());
            ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
            m_Test.Sleep(std::chrono::milliseconds(cycleMs));
        }
        Take();
        TakeLogLines();
        unsigned const word = external->m_ControlWord.load() | 0x100u;
        Gate(false);
        m_Protocol->SendSync();
        m_Protocol->SetJoints(m_State);
        m_Protocol->GetJoints(&m_State);
        ASSERT_TRUE(PacerAtGate()) << "held in the pause after the SYNC, " << cycleMs << " ms";
        m_Test.Sleep(std::chrono::milliseconds(cycleMs));
        m_Protocol->SendSync();
        Gate(true);
        ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
        EXPECT_TRUE(ControlWords(Frames(Take()), 7).empty()) << "dropped, " << cycleMs << " ms";

        m_Protocol->SetJoints(m_State);
        m_Protocol->GetJoints(&m_State);
        ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
        char expected[160];
        std::snprintf(expected, sizeof(expected),
                      "CANopen: control word 0x%04X of node 0x07 (0x6040:0) not sent: its frame would have left after "
                      "the next SYNC",
                      word);
        // The first at once; one more within the interval is only counted.
        EXPECT_EQ(TakeLogTexts(Logging::WARN),
                  first ? std::vector<std::string>{expected} : std::vector<std::string>{})
            << cycleMs << " ms";
        EXPECT_FALSE(To(Frames(Take()), 0x607).empty())
            << "the channel is free: the node's next request goes out, " << cycleMs << " ms";
        first = false;
    }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, CanOpenCyclePacingTest,
                         ::testing::Values(PacingCase{AxisModuleCanOpen::IPO, true},
                                           PacingCase{AxisModuleCanOpen::CSP, false}),
                         [](auto const& info) { return info.param.usePdos ? "IpoByPdo" : "CspBySdo"; });

} // namespace

} // namespace
