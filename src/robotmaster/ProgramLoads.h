#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "motion/IPO.h"

namespace Corvane {

// Loads a program into the main or the logic interpreter and starts it, also
// on a worker thread of its own (the PLC's and a referencing's starts, a
// client's logic program), and ends the loads as the process ends.
//
// A worker is detached; the destructor (and WaitForWorkers) waits for every
// worker to end, so a worker may use this object, the interpreters and the
// host until then. End makes a load under way in any of the three
// interpreters stop at its next command and fail, and later loads be
// refused.
//
// Threads: any but the control cycle (a load takes the interpreter's load
// lock and reads files). The worker count's lock is never the cycle's.
class ProgramLoads {
public:
    using StopReason = Programs::IPO::StopReason;

    // What a load asks of the owner of the interpreters: the starts and
    // stops that go with its own rules (refusals, held first step).
    class Host {
    public:
        // Starts the loaded main program as a client's start does; whether
        // the start was accepted.
        virtual bool StartMainProgram() = 0;
        virtual void StartLogicProgram() = 0;
        virtual void StopMainProgram(StopReason reason) = 0;
        virtual void StopLogicProgram(StopReason reason) = 0;

    protected:
        ~Host() = default;
    };

    struct Interpreters {
        Programs::IPO& main;
        Programs::IPO& logic;
        Programs::IPO& moveTo;
    };

    ProgramLoads(Interpreters interpreters, Host& host);
    // Waits for the workers.
    ~ProgramLoads();
    ProgramLoads(ProgramLoads const&) = delete;
    ProgramLoads& operator=(ProgramLoads const&) = delete;

    // Loads file into the main interpreter and, when it is then the main
    // program, starts it (started: whether the start was accepted). The
    // load's code (0: loaded).
    int LoadMainAndStart(std::string const& file, bool& started);
    // The same for the logic interpreter.
    int LoadLogicAndStart(std::string const& file);
    // Stops the main program (reason), then loads and starts file on a
    // worker; done (when set) gets whether the start was accepted.
    void LoadMainAndStartAsync(std::string const& file, StopReason reason, std::function<void(bool started)> done);
    // Stops the logic program (reason) and resets its offsets, then loads
    // and starts file on a worker.
    void LoadLogicAndStartAsync(std::string const& file, StopReason reason);

    // As the process ends: a load under way in any interpreter stops at its
    // next command and fails, later loads are refused, and the interpreters'
    // loader threads are waited for.
    void End();
    // Returns once no worker runs.
    void WaitForWorkers();

    // The worker count's lock (for the tests that list the locks).
    std::mutex const& Lock() const { return m_Lock; }

private:
    // Runs fn on a detached thread that WaitForWorkers waits for.
    void StartWorker(std::function<void()> fn);

    Interpreters m_Interpreters;
    Host& m_Host;
    std::mutex m_Lock;
    std::condition_variable m_WorkersDone;
    int m_Workers = 0;
};

} // namespace Corvane
