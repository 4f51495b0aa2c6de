/*
 * Runs each batch of write steps on a detached thread and reports through a shared WriteVerdict.
 * Start counts the batch in, the thread stores the verdict, calls the callback and counts itself
 * out, and WaitIdle blocks until the count is 0.
 */
#include "modbus/WriteRunner.h"

#include <modbus/modbus.h>

#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "foundation/Log.h"

namespace Corvane::Modbus {

WriteRunner::WriteRunner(std::function<void()> done) : m_Done(std::move(done)) {}

// The threads are detached and use `this`, so the members must outlive them.
WriteRunner::~WriteRunner() { WaitIdle(); }

std::shared_ptr<WriteVerdict const> WriteRunner::Start(std::vector<WriteStep> steps)
{
    auto verdict = std::make_shared<WriteVerdict>();
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        // Counted before the thread exists; counted inside it, WaitIdle could see 0 and return too
        // early.
        ++m_Running;
    }
    std::thread([this, verdict, steps = std::move(steps)] {
        int code = 0;
        for (WriteStep const& step : steps) {
            try {
                code = step();
            } catch (std::exception const& e) {
                Log::instance().addInternal(Logging::ERROR, "Modbus: Exception during write: %s",
                                            std::string(e.what()));
                code = MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
            }
            if (code != 0) {
                break;
            }
        }
        verdict->m_Exception = code;
        // The release store publishes m_Exception, a plain int: a reader that sees Done() true
        // also sees the code. Keep it after the assignment.
        verdict->m_Done.store(true, std::memory_order_release);
        if (m_Done) {
            m_Done();
        }
        // Counting out comes after the callback, so WaitIdle does not return while m_Done still
        // runs. Notifying under the lock keeps a waiting destructor from destroying m_Idle during
        // the call.
        std::lock_guard<std::mutex> const lock(m_Lock);
        if (--m_Running == 0) {
            m_Idle.notify_all();
        }
    }).detach();
    return verdict;
}

void WriteRunner::WaitIdle()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Idle.wait(lock, [this] { return m_Running == 0; });
}

std::size_t WriteRunner::Running() const
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    return m_Running;
}

} // namespace Corvane::Modbus
