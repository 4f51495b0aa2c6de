// A PLC's write waits for the robot off the listener: its own reply is held
// until the robot has done what it asked, while the other PLCs are served.

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "modbus/ModbusFixture.h"
#include "modbus/ModbusServer.h"
#include "support/RobotOperationsDouble.h"

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

// Setting a global signal, or with `publication` the wait for the cycle's
// next publication, waits until the test opens the gate (as a write waits
// for the control cycle, only as long as the test wants).
class GatedRobot : public RobotOperationsDouble {
public:
    explicit GatedRobot(bool publication = false) : m_Publication(publication) {}
    CommandResult Submit(RobotCommand const& command) override
    {
        if (m_Publication || !std::holds_alternative<Commands::SetGlobalSignal>(command)) {
            return RobotOperationsDouble::Submit(command);
        }
        Pass();
        return CommandResult::Done();
    }
    bool WaitForPublication(std::uint64_t, std::chrono::milliseconds) const override
    {
        if (m_Publication) {
            const_cast<GatedRobot*>(this)->Pass();
        }
        return true;
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, 10s, [this] { return m_Entered > 0; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        m_Open = true;
        m_Changed.notify_all();
    }

private:
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        ++m_Entered;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_Open; });
    }

    bool const m_Publication;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    int m_Entered = 0;
    bool m_Open = false;
};

class ModbusWriteTest : public testing::Test {
protected:
    int Start(std::shared_ptr<RobotOperations> robot)
    {
        m_Server.SetInterface("127.0.0.1");
        m_Server.SetPort(0);
        m_Server.Init(std::move(robot), Modbus::ProcessHooks{});
        m_Server.Start();
        auto const end = std::chrono::steady_clock::now() + 10s;
        while (!m_Server.IsServing() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(2ms);
        }
        return m_Server.BoundPort();
    }
    void TearDown() override
    {
        m_Server.Stop();
        m_Server.Join();
    }

    // One PLC writes `coil` while the robot holds the write at its gate.
    void ExpectTheWriterAloneHeld(std::shared_ptr<GatedRobot> const& robot, int coil)
    {
        int const port = Start(robot);
        ASSERT_GT(port, 0);
        Client writer(port);
        Client reader(port);
        ASSERT_TRUE(writer.Connected() && reader.Connected());

        std::atomic<bool> replied{false};
        std::atomic<int> result{0};
        std::thread plc([&] {
            result = writer.WriteCoil(coil, true);
            replied = true;
        });
        struct Join {
            GatedRobot& robot;
            std::thread& plc;
            ~Join()
            {
                robot.Open();
                if (plc.joinable()) {
                    plc.join();
                }
            }
        } const join{*robot, plc};
        ASSERT_TRUE(robot->WaitEntered());
        // While the write waits, the other PLC is answered, request after
        // request, and the writer hears nothing yet.
        for (int i = 0; i < 20; ++i) {
            std::vector<std::uint16_t> const id = reader.Input(0, 1);
            ASSERT_EQ(reader.m_Result, 1) << "request " << i << ": " << modbus_strerror(errno);
            EXPECT_EQ(id[0], 980);
        }
        EXPECT_FALSE(replied.load()) << "the writer's reply left before the robot had done the write";
        robot->Open();
        plc.join();
        EXPECT_EQ(result.load(), 1);
        // The writer goes on as before.
        writer.Input(0, 1);
        EXPECT_EQ(writer.m_Result, 1);
    }

    Modbus::ModbusServer m_Server;
};

TEST_F(ModbusWriteTest, AWriteWaitingForTheRobotHoldsItsOwnReplyAndNoOtherClient)
{
    ExpectTheWriterAloneHeld(std::make_shared<GatedRobot>(), 200);
}

TEST_F(ModbusWriteTest, ARunControlWriteWaitingForThePublicationHoldsItsOwnReplyAndNoOtherClient)
{
    ExpectTheWriterAloneHeld(std::make_shared<GatedRobot>(true), 122);
}

TEST_F(ModbusWriteTest, AVariableWriteTheRobotRefusesIsAnsweredWithAnException)
{
    auto robot = std::make_shared<RobotOperationsDouble>();
    robot->writeResult = RobotOperations::VariableWriteResult::TooMany;
    int const port = Start(robot);
    ASSERT_GT(port, 0);
    Client plc(port);
    ASSERT_TRUE(plc.Connected());
    EXPECT_EQ(plc.WriteHolding(440, {7}), -1);
    EXPECT_EQ(errno, EMBXSFAIL) << modbus_strerror(errno);
    // Not applied in time: "busy".
    robot->writeResult = RobotOperations::VariableWriteResult::Queued;
    robot->applied = false;
    EXPECT_EQ(plc.WriteHolding(441, {7}), -1);
    EXPECT_EQ(errno, EMBXSBUSY) << modbus_strerror(errno);
    robot->applied = true;
    EXPECT_EQ(plc.WriteHolding(441, {7}), 1);
    EXPECT_EQ(plc.Input(0, 1)[0], 980) << "the client goes on";
}

} // namespace
} // namespace Corvane::Test
