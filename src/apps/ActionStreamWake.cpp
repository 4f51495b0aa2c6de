#include "apps/ActionStreamWake.h"

#include <pthread.h>

#include <algorithm>

namespace Corvane::Apps {

ActionStreamWake::ActionStreamWake() : m_Thread([this] { Run(); }) {}

ActionStreamWake::~ActionStreamWake() { Stop(); }

void ActionStreamWake::Notify() { m_Pending.store(true, std::memory_order_release); }

void ActionStreamWake::Add(Listener* listener)
{
    {
        std::lock_guard lock(m_Mutex);
        m_Listeners.push_back(listener);
    }
    // Ends the sleep without listeners.
    m_Wake.Kick();
}

void ActionStreamWake::Remove(Listener* listener)
{
    {
        std::lock_guard lock(m_Mutex);
        m_Listeners.erase(std::remove(m_Listeners.begin(), m_Listeners.end(), listener), m_Listeners.end());
    }
    // A round of calls that began before holds this; the next one no longer
    // finds the listener.
    if (std::this_thread::get_id() != m_Thread.get_id()) {
        std::lock_guard calling(m_Calling);
    }
}

void ActionStreamWake::Stop()
{
    m_Stopped.store(true);
    m_Wake.Kick();
    if (m_Thread.joinable() && std::this_thread::get_id() != m_Thread.get_id()) {
        m_Thread.join();
    }
}

void ActionStreamWake::Run()
{
    pthread_setname_np(pthread_self(), "app-actions");
    std::vector<Listener*> listeners;
    while (!m_Stopped.load()) {
        bool listening = false;
        {
            std::lock_guard lock(m_Mutex);
            listening = !m_Listeners.empty();
        }
        // Producers never end these sleeps: only Add and Stop do.
        m_Wake.Linger(listening ? std::chrono::nanoseconds(CHECK_PERIOD) : std::chrono::nanoseconds::max());
        if (m_Stopped.load()) {
            return;
        }
        // Cleared before the listeners look, so news that comes while they
        // do brings another round.
        if (!m_Pending.exchange(false, std::memory_order_acq_rel)) {
            continue;
        }
        std::lock_guard calling(m_Calling);
        {
            std::lock_guard lock(m_Mutex);
            listeners = m_Listeners;
        }
        for (Listener* listener : listeners) {
            // One removed since the copy is skipped.
            bool listening = false;
            {
                std::lock_guard lock(m_Mutex);
                listening = std::find(m_Listeners.begin(), m_Listeners.end(), listener) != m_Listeners.end();
            }
            if (listening) {
                listener->OnAppEvents();
            }
        }
    }
}

} // namespace Corvane::Apps
