#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Corvane {

// One thread that runs the bus part of a hardware command (enable, reset,
// referencing, ...) away from the control cycle, one job at a time.
//
// The cycle hands a job over with Start and looks at its end with Take in
// later cycles; neither waits: the lock they share is held by the worker
// only to take a job and to store its outcome, never while a job runs.
class CommandWorker {
public:
    using Job = std::function<void()>;

    enum class Outcome {
        Idle,    // no job handed over, or its outcome was taken
        Running, // the job runs
        Done,    // the job returned
        Failed,  // the job threw; Take gives the text
    };

    CommandWorker();
    ~CommandWorker();
    CommandWorker(CommandWorker const&) = delete;
    CommandWorker& operator=(CommandWorker const&) = delete;

    // Starts the job; false (and nothing starts) while an earlier job has
    // not been taken, and after Stop.
    bool Start(Job job);
    // Done or Failed once, then Idle again; error gets the text of a failed
    // job. Running while the job runs.
    Outcome Take(std::string& error);
    // A job handed over and not yet taken.
    bool IsBusy() const;
    // Waits for a running job to end, then ends the thread. Jobs handed
    // over later are refused.
    void Stop();

private:
    void Loop();

    mutable std::mutex m_Lock;
    std::condition_variable m_Wake;
    Job m_Job;
    bool m_HasJob = false;
    bool m_Stopping = false;
    Outcome m_Outcome = Outcome::Idle;
    std::string m_Error;
    std::thread m_Thread;
};

} // namespace Corvane
