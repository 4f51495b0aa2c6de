#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Corvane::Modbus {

// One step of what a PLC's write asks of the robot: 0 when carried out,
// else the Modbus exception code the request is to be answered with.
using WriteStep = std::function<int()>;

// What became of a write request's steps, once they ran.
class WriteVerdict {
public:
    bool Done() const { return m_Done.load(std::memory_order_acquire); }
    // 0 (carried out) or the exception code; read once Done().
    int ExceptionCode() const { return m_Exception; }

private:
    friend class WriteRunner;
    std::atomic<bool> m_Done{false};
    int m_Exception = 0;
};

// Runs the robot's side of PLC writes off the listener's thread, each
// request's steps on a thread of their own: a write that waits for the
// control cycle holds up its own client's reply, never the listener nor
// another client. The listener holds that client's reply (and reads
// nothing more of it) until the verdict is done; so a client has at most
// one request running, and the threads are as many as the clients.
class WriteRunner {
public:
    // done: called on the step's thread after each verdict (the listener's
    // wake-up).
    explicit WriteRunner(std::function<void()> done = {});
    // Waits for the steps that still run.
    ~WriteRunner();
    WriteRunner(WriteRunner const&) = delete;
    WriteRunner& operator=(WriteRunner const&) = delete;

    // Runs the steps in order; the first exception code (or an exception,
    // which is logged and answered with exception 4) ends them.
    std::shared_ptr<WriteVerdict const> Start(std::vector<WriteStep> steps);
    // Waits until no steps run.
    void WaitIdle();
    std::size_t Running() const;

private:
    std::function<void()> m_Done;
    mutable std::mutex m_Lock;
    std::condition_variable m_Idle;
    std::size_t m_Running = 0;
};

} // namespace Corvane::Modbus
