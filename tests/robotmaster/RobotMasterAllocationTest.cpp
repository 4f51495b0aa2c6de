// The control cycle allocates nothing while a program runs, and takes none
// of the robot master's locks nor a lock of the hardware's module lists,
// idle, running a program or jogging: every allocation and lock acquisition
// on the calling thread is counted.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hardware/ModuleLists.h"

#include "robotmaster/RobotMasterFixture.h"
#include "support/AllocationCounter.h"
#include "support/RobotMasterProbe.h"
#include "support/SyncCallCounter.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

// Fake hardware whose module lookups one by one take a lock, as a protocol
// that hands out each module under its list lock would; the whole lists are
// also published as a snapshot (the protocols' ModuleListSnapshot), which
// the view of the modules is taken from without a lock.
class LockedListsProtocol : public FakeHardwareProtocol {
public:
    using Lists = Hardware::ModuleLists<Hardware::AxisModule, Hardware::DigitalIOModule>;

    LockedListsProtocol()
    {
        m_Snapshot.Change([this](Lists& lists) { lists.m_RobotAxes.assign(m_Axes.begin(), m_Axes.end()); });
    }

    std::shared_ptr<Hardware::AxisModule> GetRobotAxis(unsigned i) override
    {
        std::lock_guard<std::mutex> const lock(m_ListLock);
        return FakeHardwareProtocol::GetRobotAxis(i);
    }
    std::shared_ptr<Hardware::AxisModule> GetToolAxis(unsigned i) override
    {
        std::lock_guard<std::mutex> const lock(m_ListLock);
        return FakeHardwareProtocol::GetToolAxis(i);
    }
    std::shared_ptr<Hardware::DigitalIOModule> GetDigitalIOModule(unsigned i) override
    {
        std::lock_guard<std::mutex> const lock(m_ListLock);
        return FakeHardwareProtocol::GetDigitalIOModule(i);
    }
    int GetRobotAxisCount() const override
    {
        std::lock_guard<std::mutex> const lock(m_ListLock);
        return FakeHardwareProtocol::GetRobotAxisCount();
    }
    void TakeModuleView(Hardware::ModuleView& view) override { view.Take(m_Snapshot.Load()); }

    mutable std::mutex m_ListLock;
    Hardware::ModuleListSnapshot<Lists> m_Snapshot;
};

class RobotMasterAllocationTest : public RobotMasterTest {
protected:
    RobotMasterAllocationTest()
    {
        m_AdjustServices = [this](RobotMasterServices& services) {
            services.createProtocol = [this](ProtocolKind, std::shared_ptr<Hardware::CANInterface>) {
                auto protocol = std::make_unique<LockedListsProtocol>();
                m_Protocol = protocol.get();
                m_Locked = protocol.get();
                return std::unique_ptr<Hardware::HardwareProtocol>(std::move(protocol));
            };
        };
    }

    LockedListsProtocol* m_Locked = nullptr;
};

TEST_F(RobotMasterAllocationTest, CyclesOfARunningProgramAllocateNothing)
{
    RobotMaster& master = StartArm();
    RobotMasterProbe(master).MainIPO().SetReplayMode(Programs::IPO::SINGLE);
    Tick();
    // One long linear move: the path is planned once, then sampled.
    std::array<float, 9> const first{10, 20, 90, 0, 40, 0, 0, 0, 0};
    auto model = RobotMasterProbe(master).KinematicModel()->clone();
    model->SetJoints(first, false);
    DataTypes::RobotState start;
    model->GetPosition(start);
    start.UpdateABC();
    DataTypes::Vector3 const p = start.tcp.GetTranslation();
    LoadMain(JointMove(1, first, 100.0F) + "\n" +
             LinearMove(2, p.x - 100, p.y + 100, p.z - 50, start.A, start.B, start.C, 20.0F));
    master.StartPositionLogging();
    ASSERT_EQ(master.StartProgram(), 1);
    // Into the linear move, some cycles in.
    ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().getCurrentCommand() == 1; }));
    Tick(50);
    ASSERT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());

    long const before = Corvane::Test::Allocations();
    Tick(200);
    long const allocations = Corvane::Test::Allocations() - before;
    ASSERT_TRUE(RobotMasterProbe(master).MainIPO().IsRunning());
    EXPECT_EQ(allocations, 0) << "allocations in 200 cycles";
}

TEST_F(RobotMasterAllocationTest, CyclesTakeNoLockOfTheRobotMasterOrTheModuleListsIdleRunningOrJogging)
{
    struct Case {
        char const* name;
        // Sets the scene up; then runs before every counted cycle.
        std::function<void(RobotMaster&)> setUp;
        std::function<void(RobotMaster&)> beforeCycle;
    };
    Case const cases[] = {
        {"idle", [](RobotMaster&) {}, [](RobotMaster&) {}},
        {"running program",
         [this](RobotMaster& master) {
             RobotMasterProbe(master).MainIPO().SetReplayMode(Programs::IPO::SINGLE);
             Tick();
             LoadMain(JointMove(1, {10, 20, 90, 0, 40, 0, 0, 0, 0}, 30.0F) + "\n" +
                      JointMove(2, {-30, 10, 80, 20, 30, 10, 0, 0, 0}, 30.0F));
             ASSERT_EQ(master.StartProgram(), 1);
             ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().getCurrentCommand() == 1; }));
         },
         [](RobotMaster&) {}},
        {"jog",
         [](RobotMaster& master) {
             double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
             master.SetHomePos(home);
         },
         [](RobotMaster& master) { master.SetJogValues({20, 0, 0, 0, 0, 0, 0, 0, 0}); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotMaster& master = StartArm();
        c.setUp(master);
        if (HasFatalFailure()) {
            return;
        }
        Tick(20);
        // The hardware's values (errors, temperatures, currents, referenced
        // flags) are read every cycle: from a view, not module by module.
        std::vector<void const*> watched = RobotMasterProbe(master).Locks();
        watched.push_back(&m_Locked->m_ListLock);
        WatchLocks(watched);
        long locks = 0;
        DataTypes::RobotState const before = Published();
        for (int i = 0; i < 200; ++i) {
            c.beforeCycle(master);
            m_Now += std::chrono::milliseconds(RobotMasterProbe(master).CycleTimeMS());
            long const start = WatchedLockCalls();
            master.tick();
            locks += WatchedLockCalls() - start;
        }
        EXPECT_EQ(locks, 0) << "robot master and module list locks taken in 200 cycles";
        // The cycles did their work: the arm moved where it should.
        bool const moves = std::string(c.name) != "idle";
        EXPECT_EQ(Published().jointSetPoints[0] != before.jointSetPoints[0], moves);
    }
}

} // namespace
