#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "cri/CriServer.h"
#include "cri/CriClientFixture.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProcessState.h"
#include "support/WaitUntil.h"

namespace Corvane::Test {

// True once the condition holds, false after the time.
inline bool Eventually(std::function<bool()> const& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return WaitUntil(condition, timeout);
}

// A connection manager on a free port of this machine (port 0), with a
// fake robot master and a recording shell; short pauses.
class CriServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        RobotMasterServices services;
        services.rootPath = m_Dir.path();
        services.messages = m_MessageRoute;
        services.process = m_Process;
        m_Robot = FakeRobotMaster(true, services);
        m_Shell->messages = m_MessageRoute.get();
        m_Shell->process = m_Process.get();
        m_Settings.unusedCheck = std::chrono::milliseconds(20);
        m_Settings.connection.teardownPause = std::chrono::milliseconds(20);
        // Many of these clients only listen, and a busy machine may take over
        // five seconds for a test: a silent client's limit has tests of its
        // own (FrameReaderTest, CriClientTest).
        m_Settings.connection.firstMessageTimeout = std::chrono::minutes(10);
        m_Settings.clock = [this] { return std::chrono::steady_clock::time_point{} + m_Now.load(); };
        TakeLogLines();
    }

    void TearDown() override
    {
        m_Manager.reset();
    }

    // Starts the manager on the port and waits until it listens.
    void Listen(int port = 0, bool autodetect = false, bool stopWhenUnused = false)
    {
        m_Manager = std::make_unique<Cri::CriServer>(m_Settings);
        m_Manager->SetClientListener(m_ClientListener);
        m_Manager->Init(m_Robot, m_Shell, port, autodetect);
        m_Manager->Start();
        m_Manager->SetStopWhenUnused(stopWhenUnused);
        ASSERT_TRUE(Eventually([this] { return m_Manager->IsListening(); }));
    }

    // A client whose connection the manager has listed.
    std::unique_ptr<CriTestClient> Client()
    {
        std::size_t const before = m_Manager->GetInstances().size();
        auto client = CriTestClient::Connect(m_Manager->Port());
        EXPECT_TRUE(client);
        EXPECT_TRUE(Eventually([&] { return m_Manager->GetInstances().size() > before; }));
        return client;
    }

    void Advance(std::chrono::milliseconds by) { m_Now.store(m_Now.load() + by); }

    TempDir m_Dir;
    // The robot master's operator message route and process state.
    std::shared_ptr<OperatorMessageRoute> m_MessageRoute = std::make_shared<OperatorMessageRoute>();
    std::shared_ptr<ProcessState> m_Process = std::make_shared<ProcessState>(*m_MessageRoute);
    std::shared_ptr<RobotMaster> m_Robot;
    // Switches the process's operation state as the robot master does: the
    // live view shows it at once.
    void SetProcessMode(OperationMode mode)
    {
        m_Process->SetMode(mode);
        m_Robot->PublishLive();
    }
    std::shared_ptr<RecordingShell> m_Shell = std::make_shared<RecordingShell>();
    Cri::CriServer::Settings m_Settings;
    // Handed to the manager Listen starts (its client listener).
    std::function<void()> m_ClientListener;
    std::atomic<std::chrono::milliseconds> m_Now{std::chrono::hours(1)};
    std::unique_ptr<Cri::CriServer> m_Manager;
};

} // namespace Corvane::Test
