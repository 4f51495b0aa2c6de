#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "hardware/CanId.h"
#include "hardware/ExternalAxis.h"
#include "hardware/ModuleLists.h"

namespace Corvane::Hardware {

// The module lists of a protocol whose modules are plain objects (one axis
// type, one DIO module type): the published snapshot, the accessors and the
// adding, replacing, removing and renumbering of external, tool and
// platform axes and DIO modules. The protocol builds the modules; the
// manager decides where they go and logs it.
//
// `logPrefix` starts the protocol's own log lines ("Simulation: ", ...);
// `beforeChange` runs, under the caller's lock, right before a change that
// reconfigures the bus (a protocol that must stop its motors first does it
// there).
//
// Threads: every change runs under a lock of the protocol that serialises
// its set-up operations, held by the caller; the accessors take no lock.
template <typename Axis, typename Dio> class ModuleListManager {
public:
    using Lists = ModuleLists<Axis, Dio>;

    explicit ModuleListManager(char const* logPrefix, std::function<void()> beforeChange = {})
        : m_LogPrefix(logPrefix), m_BeforeChange(std::move(beforeChange))
    {
    }

    std::shared_ptr<Lists const> Load() const { return m_Snapshot.Load(); }
    template <typename F> void Change(F&& change) { m_Snapshot.Change(std::forward<F>(change)); }

    std::shared_ptr<Axis> GetRobotAxis(unsigned i) const
    {
        return At(Load()->m_RobotAxes, i, "tried to access invalid robot axis number: ");
    }
    std::shared_ptr<Axis> GetExternalAxis(unsigned i) const
    {
        return At(Load()->m_ExternalAxes, i, "tried to access invalid external axis number: ");
    }
    std::shared_ptr<Axis> GetToolAxis(unsigned i) const
    {
        return At(Load()->m_ToolAxes, i, "tried to access invalid tool axis number: ");
    }
    std::shared_ptr<Axis> GetPlatformAxis(unsigned i) const
    {
        return At(Load()->m_PlatformAxes, i, "tried to access invalid platform axis number: ");
    }
    std::shared_ptr<Dio> GetDigitalIOModule(unsigned i) const
    {
        return At(Load()->m_DIOModules, i, "tried to access invalid digital IO module number: ");
    }
    int GetRobotAxisCount() const { return static_cast<int>(Load()->m_RobotAxes.size()); }
    int GetExternalAxisCount() const { return static_cast<int>(Load()->m_ExternalAxes.size()); }
    int GetToolAxisCount() const { return static_cast<int>(Load()->m_ToolAxes.size()); }
    int GetPlatformAxisCount() const { return static_cast<int>(Load()->m_PlatformAxes.size()); }
    int GetDigitalIOModuleCount() const { return static_cast<int>(Load()->m_DIOModules.size()); }

    // Appends `axis` (index outside the list), updates the motion mode and
    // gear scale of the axis at `index` when it has the same identifier, or
    // replaces it. `mode` is the record's motion mode, for the log. The
    // reason of a refusal, empty when taken.
    std::string AddExternalJoint(std::shared_ptr<Axis> const& axis, ExternalAxis::JointMode mode, int index, int maxCount)
    {
        std::string const type = ModeText(mode);
        auto const lists = Load();
        int const count = static_cast<int>(lists->m_ExternalAxes.size());
        bool const append = index < 0 || index >= count;
        if (append && count >= maxCount) {
            Log::instance().addInternal(Logging::ERROR,
                                        "%sExternal Joint with CAN ID %s not added: at most %d external axes",
                                        m_LogPrefix, axis->m_CanId.to_string(), maxCount);
            return "at most " + std::to_string(maxCount) + " external axes";
        }
        BeforeChange();
        if (append) {
            Log::instance().addInternal(Logging::INFO, "   External Joint %d: CAN ID %s - GearScale %.3lf - Type %s",
                                        count, axis->m_CanId.to_string(), axis->m_GearScale.load(), type);
            Change([&](Lists& l) { l.m_ExternalAxes.push_back(axis); });
            return {};
        }
        auto const& existing = lists->m_ExternalAxes[static_cast<std::size_t>(index)];
        if (existing->m_CanId == axis->m_CanId) {
            Log::instance().addInternal(Logging::INFO,
                                        "   Updating External Joint %d: CAN ID %s - GearScale %.3lf - Type %s", index,
                                        axis->m_CanId.to_string(), axis->m_GearScale.load(), type);
            existing->m_Mode.store(axis->m_Mode.load());
            existing->m_GearScale.store(axis->m_GearScale.load());
            return {};
        }
        Log::instance().addInternal(Logging::INFO,
                                    "   Replacing External Joint %d: CAN ID %s - GearScale %.3lf - Type %s", index,
                                    axis->m_CanId.to_string(), axis->m_GearScale.load(), type);
        Change([&](Lists& l) { l.m_ExternalAxes[static_cast<std::size_t>(index)] = axis; });
        return {};
    }

    // Appends `axis` (index outside the list), updates the gear of the axis
    // at `index` when it has the same identifier, or replaces it.
    void AddTool(std::shared_ptr<Axis> const& axis, int index, int maxCount)
    {
        CanId const id = axis->m_CanId;
        auto const lists = Load();
        int const count = static_cast<int>(lists->m_ToolAxes.size());
        if (index < 0 || index >= count) {
            if (count >= maxCount) {
                Log::instance().addInternal(Logging::ERROR,
                                            "%sGripper Joint with CAN ID %s not added: at most %d tool axes",
                                            m_LogPrefix, id.to_string(), maxCount);
                return;
            }
            BeforeChange();
            Log::instance().addInternal(Logging::INFO, "   Gripper Joint: CAN ID %s - GearScale %.3lf - GearZero %.3lf",
                                        id.to_string(), axis->m_GearScale.load(), axis->m_GearZero.load());
            Change([&](Lists& l) { l.m_ToolAxes.push_back(axis); });
            return;
        }
        auto const& existing = lists->m_ToolAxes[static_cast<std::size_t>(index)];
        if (existing->m_CanId == id) {
            if (existing->m_GearScale.load() != axis->m_GearScale.load() ||
                existing->m_GearZero.load() != axis->m_GearZero.load()) {
                BeforeChange();
                Log::instance().addInternal(
                    Logging::INFO, "   Updating Gripper Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf", index,
                    id.to_string(), axis->m_GearScale.load(), axis->m_GearZero.load());
                existing->m_GearScale.store(axis->m_GearScale.load());
                existing->m_GearZero.store(axis->m_GearZero.load());
            }
            return;
        }
        BeforeChange();
        Log::instance().addInternal(Logging::INFO,
                                    "   Replacing Gripper Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf",
                                    index, id.to_string(), axis->m_GearScale.load(), axis->m_GearZero.load());
        Change([&](Lists& l) { l.m_ToolAxes[static_cast<std::size_t>(index)] = axis; });
    }

    // Replaces the platform axes by `count` axes made by makeAxis(n); more
    // than maxCount clears them and throws std::out_of_range.
    template <typename MakeAxis> void AddPlatform(int count, int maxCount, MakeAxis&& makeAxis)
    {
        BeforeChange();
        Change([&](Lists& l) {
            l.m_PlatformAxes.clear();
            if (count > maxCount) {
                throw std::out_of_range("Can not add more than 4 platform axes");
            }
            for (int n = 0; n < count; ++n) {
                std::shared_ptr<Axis> axis = makeAxis(n);
                l.m_PlatformAxes.push_back(axis);
                Log::instance().addInternal(
                    Logging::INFO, "   Platform Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf", n,
                    axis->m_CanId.to_string(), axis->m_GearScale.load(), axis->m_GearZero.load());
            }
        });
    }

    // Appends a module made by makeModule() (index outside the list) or
    // replaces the one at `index` when its identifier differs, then
    // renumbers the modules' inputs and outputs.
    template <typename MakeModule> void AddDIOModule(CanId id, int index, MakeModule&& makeModule)
    {
        auto const lists = Load();
        int const count = static_cast<int>(lists->m_DIOModules.size());
        if (index < 0 || index >= count) {
            BeforeChange();
            Log::instance().addInternal(Logging::INFO, "%sAdding DIO module with CAN ID %s.", m_LogPrefix,
                                        id.to_string());
            Change([&](Lists& l) { l.m_DIOModules.push_back(makeModule()); });
        } else if (!(lists->m_DIOModules[static_cast<std::size_t>(index)]->m_CanId == id)) {
            BeforeChange();
            Log::instance().addInternal(
                Logging::INFO, "%sReplacing DIO module %d, CAN ID old: %s new: %s", m_LogPrefix, index + 1,
                lists->m_DIOModules[static_cast<std::size_t>(index)]->m_CanId.to_string(), id.to_string());
            Change([&](Lists& l) { l.m_DIOModules[static_cast<std::size_t>(index)] = makeModule(); });
        }
        RenumberDIOModules();
    }

    // Removes the external axis at `index`, the last one for a negative
    // index; an index past the end removes nothing.
    void RemoveExternalJoint(int index)
    {
        auto const lists = Load();
        int const count = static_cast<int>(lists->m_ExternalAxes.size());
        if (count == 0 || index >= count) {
            return;
        }
        std::size_t const which = index < 0 ? static_cast<std::size_t>(count - 1) : static_cast<std::size_t>(index);
        BeforeChange();
        Log::instance().addInternal(Logging::INFO, "%sRemoving external axis with ID %s", m_LogPrefix,
                                    lists->m_ExternalAxes[which]->m_CanId.to_string());
        Change([&](Lists& l) { l.m_ExternalAxes.erase(l.m_ExternalAxes.begin() + static_cast<long>(which)); });
    }

    // Removes the tool axis at `index`, the last one for an index outside
    // the list.
    void RemoveTool(int index)
    {
        int const count = GetToolAxisCount();
        if (count == 0) {
            return;
        }
        BeforeChange();
        std::size_t const which =
            index < 0 || index >= count ? static_cast<std::size_t>(count - 1) : static_cast<std::size_t>(index);
        Change([&](Lists& l) { l.m_ToolAxes.erase(l.m_ToolAxes.begin() + static_cast<long>(which)); });
    }

    // Removes the DIO module at `index`, the last one for an index outside
    // the list, then renumbers the rest.
    void RemoveDIOModule(int index)
    {
        auto const lists = Load();
        int const count = static_cast<int>(lists->m_DIOModules.size());
        if (count == 0) {
            return;
        }
        BeforeChange();
        std::size_t const which =
            index < 0 || index >= count ? static_cast<std::size_t>(count - 1) : static_cast<std::size_t>(index);
        Log::instance().addInternal(Logging::INFO, "%sRemoving DIO module with ID %s", m_LogPrefix,
                                    lists->m_DIOModules[which]->m_CanId.to_string());
        Change([&](Lists& l) { l.m_DIOModules.erase(l.m_DIOModules.begin() + static_cast<long>(which)); });
        RenumberDIOModules();
    }

    // DIO module n carries the inputs and outputs from 20 + 10 n on.
    void RenumberDIOModules() const
    {
        auto const lists = Load();
        for (std::size_t n = 0; n < lists->m_DIOModules.size(); ++n) {
            int const first = 20 + 10 * static_cast<int>(n);
            lists->m_DIOModules[n]->m_FirstInput.store(first);
            lists->m_DIOModules[n]->m_FirstOutput.store(first);
        }
    }

private:
    template <typename T> static T At(std::vector<T> const& list, unsigned i, char const* what)
    {
        try {
            return list.at(i);
        } catch (std::out_of_range const& e) {
            throw std::out_of_range(std::string(what) + e.what());
        }
    }

    static char const* ModeText(ExternalAxis::JointMode mode)
    {
        switch (mode) {
        case ExternalAxis::JointMode::Position:
            return "position";
        case ExternalAxis::JointMode::Torque:
            return "torque";
        case ExternalAxis::JointMode::Velocity:
            return "velocity";
        default:
            return "";
        }
    }

    void BeforeChange() const
    {
        if (m_BeforeChange) {
            m_BeforeChange();
        }
    }

    char const* m_LogPrefix;
    std::function<void()> m_BeforeChange;
    ModuleListSnapshot<Lists> m_Snapshot;
};

} // namespace Corvane::Hardware
