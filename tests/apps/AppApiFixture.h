#pragma once

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "apps/AppDeclarations.h"
#include "apps/AppManager.h"
#include "corvaneapp.grpc.pb.h"
#include "foundation/RobotState.h"
#include "programs/GantryTestKinematic.h"
#include "programs/ProgramMemory.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace Corvane::Test {

// The control cycle's side of the robot state as the app manager sees it: a
// state published under a lock, the count of publications, read without
// waiting, and the last HISTORY states by number.
class StatePublisher {
public:
    static constexpr std::uint64_t HISTORY = 8;

    void Publish(DataTypes::RobotState const& state)
    {
        std::lock_guard lock(m_Mutex);
        m_State = state;
        ++m_Count;
        m_History[m_Count % HISTORY] = state;
    }
    bool Read(std::uint64_t n, DataTypes::RobotState& state)
    {
        std::lock_guard lock(m_Mutex);
        if (n == 0 || n > m_Count || n + HISTORY <= m_Count) {
            return false;
        }
        state = m_History[n % HISTORY];
        return true;
    }
    void Copy(DataTypes::RobotState& state)
    {
        std::lock_guard lock(m_Mutex);
        state = m_State;
    }
    std::uint64_t Count()
    {
        std::lock_guard lock(m_Mutex);
        return m_Count;
    }

private:
    std::mutex m_Mutex;
    DataTypes::RobotState m_State;
    std::uint64_t m_Count = 0;
    DataTypes::RobotState m_History[HISTORY];
};

// An app manager serving on a loopback port the system picks, with the
// started app "Welder" and the installed but disabled app "Painter", a
// program memory on a gantry kinematic, and a stub connected to it.
class AppApiFixture : public testing::Test {
protected:
    void SetUp() override
    {
        m_Memory.Initialize(&m_Kinematic, nullptr);
        m_Memory.SetVariableSingle("a", 7.5, true);
        DataTypes::RobotState position;
        position.tcp.SetTranslation(100.0f, 200.0f, 300.0f);
        for (int i = 0; i < 9; ++i) {
            position.jointSetPoints[i] = static_cast<float>(i + 1);
        }
        m_Memory.SetVariablePos("b", position, true, Programs::STORE_ALL);

        m_Welder = MakeApp("Welder", {Declare("Weld")});
        m_Apps->InstallApp(m_Welder);
        m_Apps->InstallApp(MakeApp("Painter", {Declare("Paint")}));
        m_Welder->Start();
        m_Apps->SetStateHistory([this](std::uint64_t n, DataTypes::RobotState& state) { return m_Publisher.Read(n, state); });
        m_Apps->StartGrpcServerOnAnyPort(
            "127.0.0.1", [this](DataTypes::RobotState& state) { m_Publisher.Copy(state); },
            [this] { return m_Publisher.Count(); },
            [this](std::string_view const& name) { return m_Memory.GetVariable(name); });
        ASSERT_GT(m_Apps->GrpcPort(), 0);
        m_Channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(m_Apps->GrpcPort()),
                                        grpc::InsecureChannelCredentials());
        m_Stub = corvaneapp::CorvaneApp::NewStub(m_Channel);
        TakeLogLines();
    }

    void TearDown() override
    {
        m_Stub.reset();
        m_Channel.reset();
        m_Apps.reset();
    }

    // A client context that gives up after a bounded time.
    static std::unique_ptr<grpc::ClientContext> Context(std::chrono::seconds limit = std::chrono::seconds(20))
    {
        auto context = std::make_unique<grpc::ClientContext>();
        context->set_deadline(std::chrono::system_clock::now() + limit);
        return context;
    }

    TempDir m_Dir;
    Programs::Fakes::GantryTestKinematic m_Kinematic;
    Programs::ProgramMemory m_Memory;
    StatePublisher m_Publisher;
    std::unique_ptr<Apps::AppManager> m_Apps = std::make_unique<Apps::AppManager>(m_Dir.path() / "Data" / "Apps");
    std::shared_ptr<Apps::App> m_Welder;
    std::shared_ptr<grpc::Channel> m_Channel;
    std::unique_ptr<corvaneapp::CorvaneApp::Stub> m_Stub;
};

} // namespace Corvane::Test
