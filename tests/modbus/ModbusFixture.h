#pragma once

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modbus/ModbusServer.h"
#include "modbus/RegisterEncoding.h"
#include "robotmaster/FakeHardwareProtocol.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

namespace Corvane::Test {

// The fake hardware of the robot master's tests with external and tool axes
// and a supply voltage the test sets.
class ModbusTestProtocol : public FakeHardwareProtocol {
public:
    std::shared_ptr<Hardware::AxisModule> GetExternalAxis(unsigned i) override { return m_External.at(i); }
    std::shared_ptr<Hardware::AxisModule> GetToolAxis(unsigned i) override { return m_Tool.at(i); }
    int GetExternalAxisCount() const override { return static_cast<int>(m_External.size()); }
    int GetToolAxisCount() const override { return static_cast<int>(m_Tool.size()); }
    float GetSupplyVoltage() override { return m_Supply; }

    void AddAxes(int external, int tool)
    {
        for (int i = 0; i < external; ++i) {
            m_External.push_back(std::make_shared<Hardware::AxisModule>());
        }
        for (int i = 0; i < tool; ++i) {
            m_Tool.push_back(std::make_shared<Hardware::AxisModule>());
        }
    }

    std::vector<std::shared_ptr<Hardware::AxisModule>> m_External;
    std::vector<std::shared_ptr<Hardware::AxisModule>> m_Tool;
    float m_Supply = 0.0F;
};

// A libmodbus client on 127.0.0.1.
class Client {
public:
    // Called again and again on a thread while its write waits for the
    // reply (a write's reply may wait for the control cycle's next
    // publication): a test whose thread publishes the robot's states itself
    // publishes meanwhile. None by default.
    inline static thread_local std::function<void()> whileWriting;

    explicit Client(int port) : m_Context(modbus_new_tcp("127.0.0.1", port))
    {
        if (m_Context != nullptr) {
            modbus_set_response_timeout(m_Context, 5, 0);
            m_Connected = modbus_connect(m_Context) == 0;
        }
    }
    ~Client()
    {
        if (m_Context != nullptr) {
            modbus_close(m_Context);
            modbus_free(m_Context);
        }
    }
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    bool Connected() const { return m_Connected; }
    modbus_t* operator*() const { return m_Context; }

    std::vector<std::uint16_t> Input(int address, int count)
    {
        std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
        m_Result = modbus_read_input_registers(m_Context, address, count, values.data());
        return values;
    }
    std::vector<std::uint16_t> Holding(int address, int count)
    {
        std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
        m_Result = modbus_read_registers(m_Context, address, count, values.data());
        return values;
    }
    std::vector<std::uint8_t> Coils(int address, int count)
    {
        std::vector<std::uint8_t> values(static_cast<std::size_t>(count));
        m_Result = modbus_read_bits(m_Context, address, count, values.data());
        return values;
    }
    std::vector<std::uint8_t> DiscreteInputs(int address, int count)
    {
        std::vector<std::uint8_t> values(static_cast<std::size_t>(count));
        m_Result = modbus_read_input_bits(m_Context, address, count, values.data());
        return values;
    }
    int WriteHolding(int address, std::vector<std::uint16_t> const& values)
    {
        m_Result = Write(
            [&] { return modbus_write_registers(m_Context, address, static_cast<int>(values.size()), values.data()); });
        return m_Result;
    }
    int WriteCoils(int address, std::vector<std::uint8_t> const& values)
    {
        m_Result = Write(
            [&] { return modbus_write_bits(m_Context, address, static_cast<int>(values.size()), values.data()); });
        return m_Result;
    }
    int WriteCoil(int address, bool value)
    {
        m_Result = Write([&] { return modbus_write_bit(m_Context, address, value ? 1 : 0); });
        return m_Result;
    }
    // A raw request PDU (function code first); the reply PDU or empty.
    std::vector<std::uint8_t> Raw(std::vector<std::uint8_t> const& pdu)
    {
        std::vector<std::uint8_t> request{0, 0, 0, 0, 0, 0, 1};
        request.insert(request.end(), pdu.begin(), pdu.end());
        if (modbus_send_raw_request(m_Context, request.data() + 6, static_cast<int>(pdu.size() + 1)) < 0) {
            return {};
        }
        std::vector<std::uint8_t> reply(MODBUS_TCP_MAX_ADU_LENGTH);
        int const length = modbus_receive_confirmation(m_Context, reply.data());
        if (length < 0) {
            return {};
        }
        return std::vector<std::uint8_t>(reply.begin() + 7, reply.begin() + length);
    }

    // Any other request, sent as the writes are (whileWriting meanwhile).
    template <typename Request> int Call(Request request) { return Write(std::move(request)); }

    int m_Result = 0;

private:
    // The request's result and errno; with whileWriting, the request goes
    // from a thread of its own while this one calls it.
    template <typename Request> int Write(Request request)
    {
        if (!whileWriting) {
            return request();
        }
        std::atomic<bool> done{false};
        int result = -1;
        int error = 0;
        std::thread writer([&] {
            result = request();
            error = errno;
            done.store(true);
        });
        while (!done.load()) {
            whileWriting();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        writer.join();
        errno = error;
        return result;
    }

    modbus_t* m_Context;
    bool m_Connected = false;
};

// A started robot master on fake hardware and a Modbus server on
// 127.0.0.1 with a free port, serving it.
class ModbusServerTest : public RobotMasterTest {
protected:
    void SetUp() override
    {
        RobotMasterTest::SetUp();
        m_AdjustServices = [this](RobotMasterServices& services) {
            services.createProtocol = [this](ProtocolKind, std::shared_ptr<Hardware::CANInterface>) {
                auto fake = std::make_unique<ModbusTestProtocol>();
                m_Fake = fake.get();
                m_Protocol = fake.get();
                return std::unique_ptr<Hardware::HardwareProtocol>(std::move(fake));
            };
            services.externalJointVelocity = [this](int i, float& v) {
                return m_Server->GetExternalJointVelocity(i, v);
            };
            AdjustServices(services);
        };
        StartArm();
        Tick();
        m_Server = std::make_unique<Modbus::ModbusServer>();
        m_Server->SetInterface("127.0.0.1");
        m_Server->SetPort(0);
        m_Server->Init(
            std::shared_ptr<RobotMaster>(m_Master.get(), [](RobotMaster*) {}),
            [this] {
                ++m_Saves;
                return true;
            },
            [this](bool) { ++m_Shutdowns; });
        // No cycle runs but the test's: a write whose reply waits for the
        // cycle's publication gets it from this thread meanwhile, as a PLC
        // gets it from the running cycle.
        Client::whileWriting = [this] { PublishStatus(); };
    }

    void TearDown() override
    {
        Client::whileWriting = nullptr;
        m_Server.reset();
        RobotMasterTest::TearDown();
    }

    // A fixture built on this one hands the robot master more services.
    virtual void AdjustServices(RobotMasterServices&) {}

    // Starts the server and waits until it listens.
    int StartServer()
    {
        m_Server->Start();
        return WaitListening();
    }

    int WaitListening()
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_Server->IsServing() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return m_Server->BoundPort();
    }

    template <typename Condition> static bool WaitUntil(Condition condition)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // The listener serves one request at a time: once the reply to a later
    // request arrives, the handlers of the earlier ones have run.
    static void Sync(Client& client) { client.Input(0, 1); }

    // Changes the published state as a control cycle would, with the
    // modules' error words and supply voltage as the cycle copies them, and
    // publishes the live view as the main loop's pass does.
    template <typename Change> void Publish(Change change)
    {
        DataTypes::RobotState state;
        m_Master->UpdateRobotState(state);
        Hardware::HardwareProtocol::ErrorCodes codes{};
        m_Fake->GetErrorCodes(codes);
        std::copy(codes.begin(), codes.end(), state.errorCodes);
        state.supplyVoltage = static_cast<int>(m_Fake->GetSupplyVoltage());
        change(state);
        RobotMasterProbe(*m_Master).PublishedState().Publish(state);
        m_Master->PublishLive();
    }

    // Publishes the state published last again, with the interpreters' run
    // information as it is now: what a cycle publishes of them, without a
    // cycle that would change the state a test published.
    void PublishStatus()
    {
        RobotMasterProbe probe(*m_Master);
        DataTypes::RobotState state;
        RobotStatus status;
        m_Master->ReadPublished(state, status);
        for (auto [ipo, out] : {std::pair{&probe.MainIPO(), &status.main}, {&probe.LogicIPO(), &status.logic}}) {
            out->programList = ipo->ProgramListChanges();
            out->runState = ipo->GetRunState();
            out->replayMode = ipo->GetReplayMode();
            out->lastStopReason = ipo->GetLastStopReason();
            out->programCount = ipo->LoadedProgramCount();
            out->activeProgram = ipo->GetActiveProgram();
            out->commandCount = ipo->getActiveProgramCommandCount();
            out->currentCommand = ipo->getCurrentCommand();
        }
        status.overridePercent = m_Master->Override();
        status.motionMode = RobotMasterProbe::MotionMode(*m_Master);
        probe.PublishedState().Publish(state, status);
    }

    // The main interpreter as a status published now (PublishStatus) shows it.
    RobotStatus::Interpreter PublishedMain()
    {
        PublishStatus();
        return m_Master->Status().main;
    }

    std::unique_ptr<Modbus::ModbusServer> m_Server;
    ModbusTestProtocol* m_Fake = nullptr;
    std::atomic<int> m_Saves{0};
    std::atomic<int> m_Shutdowns{0};
};

} // namespace Corvane::Test
