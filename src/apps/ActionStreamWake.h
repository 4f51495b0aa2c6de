#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ConsumerWake.h"

namespace Corvane::Apps {

// Wakes the action streams of the app API when an app has something for its
// connections (a function call, a UI change, its stop): one thread sleeps
// until a producer calls Notify and then tells every listener, which takes
// what waits for it. No stream has a thread of its own and none looks for
// news on a timer.
//
// Notify never blocks and takes no lock: the control cycle queues app
// function calls and calls it (a system call only when the thread sleeps).
//
// Threads: Notify from any thread; Add, Remove and Stop from any thread but
// the listeners' calls; the listeners are called on the wake's thread, one at
// a time, never after Remove returned.
class ActionStreamWake {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void OnAppEvents() = 0;
    };

    ActionStreamWake();
    // Stop.
    ~ActionStreamWake();
    ActionStreamWake(ActionStreamWake const&) = delete;
    ActionStreamWake& operator=(ActionStreamWake const&) = delete;

    // Something waits for the apps' connections. Wait-free.
    void Notify();
    void Add(Listener* listener);
    // Returns once the wake no longer calls the listener.
    void Remove(Listener* listener);
    // Ends the thread; later Notify calls do nothing.
    void Stop();

private:
    void Run();

    Foundation::ConsumerWake m_Wake;
    std::atomic<bool> m_Pending{false};
    std::atomic<bool> m_Stopped{false};
    std::mutex m_Mutex; // guards m_Listeners
    std::vector<Listener*> m_Listeners;
    // Held while the listeners are called, so Remove can wait for it.
    std::mutex m_Calling;
    std::thread m_Thread;
};

} // namespace Corvane::Apps
