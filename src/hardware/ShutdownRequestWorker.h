#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "foundation/ConsumerWake.h"

namespace Corvane::Hardware {

// A thread, started with the object, that runs a shutdown when the control
// cycle asks for one. The cycle's Request only raises a flag and wakes the
// thread when it sleeps (a futex wake, no lock, no allocation, no thread
// made); the shutdown, which stops the robot and waits for the cycle's
// reset, runs on this thread. Requests that come while a shutdown runs join
// it.
class ShutdownRequestWorker {
public:
    using Shutdown = std::function<void(bool writeConfiguration)>;

    explicit ShutdownRequestWorker(Shutdown shutdown);
    ~ShutdownRequestWorker();
    ShutdownRequestWorker(ShutdownRequestWorker const&) = delete;
    ShutdownRequestWorker& operator=(ShutdownRequestWorker const&) = delete;

    // Any thread, the control cycle included; never waits.
    void Request(bool writeConfiguration);
    // Shutdowns run so far.
    int Runs() const { return m_Runs.load(); }

private:
    void Run();

    Shutdown const m_Shutdown;
    std::atomic<bool> m_Requested{false};
    std::atomic<bool> m_WriteConfiguration{false};
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Runs{0};
    Foundation::ConsumerWake m_Wake;
    std::thread m_Thread;
};

} // namespace Corvane::Hardware
