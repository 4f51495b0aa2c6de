#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "robotmaster/CycleAccess.h"

namespace Corvane::Test {

// The control cycle as a part sees it. A run on the cycle is made at once
// on the calling thread, which is the cycle meanwhile (one at a time, as
// the cycle runs one call after another), or not at all while `takes` is
// false; every run is counted and its name kept. A call returns after a
// yield, as a client wakes after the cycle that ran it. On the cycle a run
// is a plain call, as the mailbox makes it.
class CycleAccessDouble final : public CycleAccess {
public:
    bool OnCycle() const override { return t_Owner == this; }
    bool RunOnCycle(char const* name, void (*call)(void*), void* argument) override
    {
        if (OnCycle()) {
            call(argument);
            return true;
        }
        ++runs;
        {
            std::lock_guard<std::mutex> const lock(m_NamesLock);
            m_Names.emplace_back(name);
        }
        if (!takes) {
            return false;
        }
        AsCycle([&] { call(argument); });
        std::this_thread::yield();
        return true;
    }
    // Runs action as the cycle runs its own steps.
    template <typename Action> void AsCycle(Action&& action)
    {
        std::lock_guard<std::mutex> const lock(m_Running);
        CycleAccessDouble const* const previous = t_Owner;
        t_Owner = this;
        action();
        t_Owner = previous;
    }
    // The names of the runs since the last call.
    std::vector<std::string> TakeNames()
    {
        std::lock_guard<std::mutex> const lock(m_NamesLock);
        std::vector<std::string> names;
        names.swap(m_Names);
        return names;
    }

    std::atomic<bool> takes{true};
    std::atomic<int> runs{0};

private:
    static inline thread_local CycleAccessDouble const* t_Owner = nullptr;
    std::mutex m_Running;
    std::mutex m_NamesLock;
    std::vector<std::string> m_Names;
};

} // namespace Corvane::Test
