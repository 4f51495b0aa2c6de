#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ConsumerWake.h"

namespace Corvane::Apps {

// Wakes the action streams of the app API when an app has something for its
// connections (a function call, a UI change, its stop): producers only mark
// that there is news; one thread looks for the mark every CHECK_PERIOD while
// a listener is registered (and sleeps until one is added otherwise) and
// then tells every listener, which takes what waits for it. So news reaches
// the listeners within CHECK_PERIOD of the mark. No stream has a thread of
// its own.
//
// Notify is one atomic store: no lock, no system call, no thread woken. The
// control cycle queues app function calls and calls it.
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

    // How often the thread looks for news while a listener is registered:
    // the control cycle's period.
    static constexpr std::chrono::milliseconds CHECK_PERIOD{4};

    ActionStreamWake();
    // Stop.
    ~ActionStreamWake();
    ActionStreamWake(ActionStreamWake const&) = delete;
    ActionStreamWake& operator=(ActionStreamWake const&) = delete;

    // Something waits for the apps' connections. Wait-free, never a system
    // call.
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
