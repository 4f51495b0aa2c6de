#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Corvane::Hardware {

// The five module lists of a protocol in the combined order: robot,
// external, tool and platform axes, then the DIO modules.
template <typename Axis, typename Dio> struct ModuleLists {
    std::vector<std::shared_ptr<Axis>> m_RobotAxes;
    std::vector<std::shared_ptr<Axis>> m_ExternalAxes;
    std::vector<std::shared_ptr<Axis>> m_ToolAxes;
    std::vector<std::shared_ptr<Axis>> m_PlatformAxes;
    std::vector<std::shared_ptr<Dio>> m_DIOModules;

    std::size_t AxisCount() const
    {
        return m_RobotAxes.size() + m_ExternalAxes.size() + m_ToolAxes.size() + m_PlatformAxes.size();
    }
    std::size_t ModuleCount() const { return AxisCount() + m_DIOModules.size(); }

    // f(axis) for every axis in the combined order.
    template <typename F> void ForEachAxis(F&& f) const
    {
        for (auto const* list : {&m_RobotAxes, &m_ExternalAxes, &m_ToolAxes, &m_PlatformAxes}) {
            for (auto const& axis : *list) {
                f(axis);
            }
        }
    }
    // f(module) for every axis, then every DIO module (f takes either).
    template <typename F> void ForEachModule(F&& f) const
    {
        ForEachAxis(f);
        for (auto const& module : m_DIOModules) {
            f(module);
        }
    }
};

// The lists as one immutable snapshot. Readers on any thread (the control
// cycle among them) take the current snapshot without a lock and walk it
// undisturbed; a change copies the lists, edits the copy and puts it in
// place. Changes are serialised by a lock of their own, which readers never
// take.
//
// Readers never wait, not even for a writer that was preempted halfway (the
// left-right scheme): the snapshot pointer is kept twice, readers announce
// themselves on one of two counters and copy the pointer readers are told
// to use, and a writer replaces the other copy, turns readers to it, and
// waits (it alone) until no reader is left on the counter of the copy it
// replaces next. The writer also keeps the snapshots it replaced last, so
// that a reader's copy is never the last owner of a snapshot just replaced
// and the reader does not free it.
template <typename Lists> class ModuleListSnapshot {
public:
    ModuleListSnapshot()
    {
        m_Copies[0] = std::make_shared<Lists const>();
        m_Copies[1] = m_Copies[0];
    }

    std::shared_ptr<Lists const> Load() const
    {
        int const counter = m_ArriveOn.load();
        m_Readers[counter].fetch_add(1);
        std::shared_ptr<Lists const> lists = m_Copies[m_ReadCopy.load()];
        m_Readers[counter].fetch_sub(1);
        return lists;
    }

    // Edits a copy with change(Lists&) and publishes it, also when change
    // throws after editing (the edits made so far stand).
    template <typename F> void Change(F&& change)
    {
        std::lock_guard<std::mutex> const lock(m_WriteLock);
        auto copy = std::make_shared<Lists>(*m_Copies[m_ReadCopy.load()]);
        struct Publish {
            ModuleListSnapshot& self;
            std::shared_ptr<Lists>& lists;
            ~Publish() { self.Publish(std::move(lists)); }
        } publish{*this, copy};
        change(*copy);
    }

private:
    // m_WriteLock held.
    void Publish(std::shared_ptr<Lists const> lists)
    {
        int const read = m_ReadCopy.load();
        m_Retired[m_NextRetired] = m_Copies[read];
        m_NextRetired = (m_NextRetired + 1) % RETIRED;
        m_Copies[1 - read] = std::move(lists);
        m_ReadCopy.store(1 - read);
        // Readers that may still copy m_Copies[read] are counted on either
        // counter: new ones are sent to the other counter once it is empty,
        // then the old one drains.
        int const arrive = m_ArriveOn.load();
        WaitUntilNoReaders(1 - arrive);
        m_ArriveOn.store(1 - arrive);
        WaitUntilNoReaders(arrive);
        m_Copies[read] = m_Copies[1 - read];
    }

    void WaitUntilNoReaders(int counter) const
    {
        while (m_Readers[counter].load() != 0) {
            std::this_thread::yield();
        }
    }

    static constexpr int RETIRED = 4;

    std::mutex m_WriteLock;
    std::shared_ptr<Lists const> m_Copies[2];
    std::atomic<int> m_ReadCopy{0};
    std::atomic<int> m_ArriveOn{0};
    mutable std::atomic<int> m_Readers[2] = {0, 0};
    std::shared_ptr<Lists const> m_Retired[RETIRED];
    int m_NextRetired = 0;
};

} // namespace Corvane::Hardware
