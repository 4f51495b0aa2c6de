#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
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

// The lists as one immutable snapshot. Readers on any thread take the
// current snapshot (a pointer copy under a lock held for nanoseconds) and
// walk it undisturbed; a change copies the lists, edits the copy and puts
// it in place. Changes are serialised by the protocol's bus mutex.
template <typename Lists> class ModuleListSnapshot {
public:
    ModuleListSnapshot() : m_Lists(std::make_shared<Lists const>()) {}

    std::shared_ptr<Lists const> Load() const
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        return m_Lists;
    }

    // Edits a copy with change(Lists&) and publishes it, also when change
    // throws after editing (the edits made so far stand).
    template <typename F> void Change(F&& change)
    {
        auto copy = std::make_shared<Lists>(*Load());
        struct Publish {
            ModuleListSnapshot& self;
            std::shared_ptr<Lists>& lists;
            ~Publish()
            {
                std::lock_guard<std::mutex> const lock(self.m_Lock);
                self.m_Lists = std::move(lists);
            }
        } publish{*this, copy};
        change(*copy);
    }

private:
    mutable std::mutex m_Lock;
    std::shared_ptr<Lists const> m_Lists;
};

} // namespace Corvane::Hardware
