/*
 * Loads a program file into the main or logic interpreter and has the host start it, either on the
 * caller's thread or on a detached worker. The asynchronous calls stop the running program first
 * and then run the same load-and-start function on the worker. Each worker is counted under
 * m_Lock, and the destructor blocks until the count is back at zero, so the host and the
 * interpreters must outlive this object.
 */
#include "robotmaster/ProgramLoads.h"

#include <exception>
#include <thread>
#include <utility>

#include "foundation/Log.h"
#include "motion/IpoResult.h"

namespace Corvane {

ProgramLoads::ProgramLoads(Interpreters interpreters, Host& host) : m_Interpreters(interpreters), m_Host(host) {}

ProgramLoads::~ProgramLoads() { WaitForWorkers(); }

int ProgramLoads::LoadMainAndStart(std::string const& file, bool& started)
{
    started = false;
    Programs::IPO& main = m_Interpreters.main;
    int const result = Motion::LoadCode(main.LoadProgramSynchronous(file, false));
    if (result != 0) {
        Log::addError("RobotMaster: Failed to load and start program");
        return result;
    }
    // A load can report success and yet leave another file, or none, as the main program. Nothing
    // is started then: the result is still 0, and only started, left false, and the log line tell
    // the caller.
    if (main.IsProgramLoaded() && main.getMainProgramFile() == file) {
        started = m_Host.StartMainProgram();
        return 0;
    }
    Log::instance().addInternal(Logging::ERROR, "RobotMaster: Could not load program '%s'", file);
    return 0;
}

int ProgramLoads::LoadLogicAndStart(std::string const& file)
{
    Programs::IPO& logic = m_Interpreters.logic;
    int const result = Motion::LoadCode(logic.LoadProgramSynchronous(file, false));
    if (result != 0) {
        Log::addError("RobotMaster: Failed to load and start program");
        return result;
    }
    if (logic.IsProgramLoaded() && logic.getMainProgramFile() == file) {
        m_Host.StartLogicProgram();
        return 0;
    }
    Log::instance().addInternal(Logging::ERROR, "RobotMaster: Could not load program '%s'", file);
    return 0;
}

void ProgramLoads::LoadMainAndStartAsync(std::string const& file, StopReason reason,
                                         std::function<void(bool started)> done)
{
    // Done on the caller's thread, so the stop has been requested before the worker begins to
    // load.
    m_Host.StopMainProgram(reason);
    // file is captured by copy because the caller's string may be gone when the worker runs.
    StartWorker([this, file, done = std::move(done)] {
        bool started = false;
        LoadMainAndStart(file, started);
        if (done) {
            done(started);
        }
    });
}

void ProgramLoads::LoadLogicAndStartAsync(std::string const& file, StopReason reason)
{
    m_Host.StopLogicProgram(reason);
    m_Interpreters.logic.OffsetReset();
    StartWorker([this, file] { LoadLogicAndStart(file); });
}

void ProgramLoads::End()
{
    for (Programs::IPO* ipo : {&m_Interpreters.main, &m_Interpreters.logic, &m_Interpreters.moveTo}) {
        ipo->EndBackgroundWork();
    }
}

void ProgramLoads::WaitForWorkers()
{
    std::unique_lock<std::mutex> workers(m_Lock);
    m_WorkersDone.wait(workers, [this] { return m_Workers == 0; });
}

void ProgramLoads::StartWorker(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> const workers(m_Lock);
        // Counted before the thread exists; otherwise WaitForWorkers could see zero and return
        // while a worker is about to start.
        ++m_Workers;
    }
    std::thread([this, fn = std::move(fn)] {
        // An exception leaving a thread's function would end the process, and the count below
        // would not be lowered.
        try {
            fn();
        } catch (std::exception const& e) {
            Log::addError(std::string("RobotMaster: program load failed: ") + e.what());
        } catch (...) {
            Log::addError("RobotMaster: program load failed: unknown exception");
        }
        // Held across the notify: a waiting destructor cannot go on and destroy the condition
        // variable until this lock is released.
        std::lock_guard<std::mutex> const workers(m_Lock);
        --m_Workers;
        m_WorkersDone.notify_all();
    }).detach();
}

} // namespace Corvane
