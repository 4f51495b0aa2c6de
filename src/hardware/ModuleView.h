#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "hardware/AxisModule.h"
#include "hardware/HardwareModule.h"

namespace Corvane::Hardware {

// The modules of a protocol in the combined order (robot, external, tool
// and platform axes, then the DIO modules) as plain pointers, taken from
// one look at the module lists. Walking them takes no lock, counts no
// reference and allocates nothing, however often a status read goes over
// them. The view keeps what it points to alive: the immutable snapshot of
// the lists it was taken from (ModuleLists), or, from a protocol that has
// none, each module.
//
// It holds the first AXIS_CAPACITY axes and the first DIO_CAPACITY DIO
// modules (with room to spare for every protocol's limits); the counts are
// those of the lists all the same, and Complete() tells whether every
// module is in the view.
class ModuleView {
public:
    static constexpr std::size_t AXIS_CAPACITY = 32;
    static constexpr std::size_t DIO_CAPACITY = 16;

    enum class Kind { Robot, External, Tool, Platform };
    static constexpr std::size_t KINDS = 4;

    // The lists of one snapshot.
    template <typename Lists> void Take(std::shared_ptr<Lists const> lists)
    {
        Clear();
        for (auto const& axis : lists->m_RobotAxes) {
            Add(Kind::Robot, axis.get());
        }
        for (auto const& axis : lists->m_ExternalAxes) {
            Add(Kind::External, axis.get());
        }
        for (auto const& axis : lists->m_ToolAxes) {
            Add(Kind::Tool, axis.get());
        }
        for (auto const& axis : lists->m_PlatformAxes) {
            Add(Kind::Platform, axis.get());
        }
        for (auto const& module : lists->m_DIOModules) {
            AddDio(module.get());
        }
        m_Owner = std::move(lists);
    }

    // Empties the view; then a protocol without a snapshot adds its
    // modules in the combined order, and the view owns each of them.
    void Clear();
    void Hold(Kind kind, std::shared_ptr<AxisModule> axis);
    void HoldDio(std::shared_ptr<HardwareModule> module);

    std::size_t AxisCount() const { return m_AxisCount; }
    std::size_t RobotAxisCount() const { return m_Counts[static_cast<std::size_t>(Kind::Robot)]; }
    std::size_t ExternalAxisCount() const { return m_Counts[static_cast<std::size_t>(Kind::External)]; }
    std::size_t ModuleCount() const { return AxisCount() + m_DioCount; }
    bool Complete() const { return AxisCount() <= AXIS_CAPACITY && m_DioCount <= DIO_CAPACITY; }

    // Axis i of the combined order, i < min(AxisCount(), AXIS_CAPACITY).
    AxisModule& Axis(std::size_t i) const { return *m_Axes[i]; }
    // The same, sharing ownership of it (the snapshot's or its own).
    std::shared_ptr<AxisModule> SharedAxis(std::size_t i) const;
    // Module i of the combined order: an axis, then the DIO modules; i
    // below the axes held plus the DIO modules held.
    HardwareModule& Module(std::size_t i) const;

private:
    void Add(Kind kind, AxisModule* axis)
    {
        if (m_AxisCount < AXIS_CAPACITY) {
            m_Axes[m_AxisCount] = axis;
        }
        ++m_AxisCount;
        ++m_Counts[static_cast<std::size_t>(kind)];
    }
    void AddDio(HardwareModule* module)
    {
        if (m_DioCount < DIO_CAPACITY) {
            m_Dio[m_DioCount] = module;
        }
        ++m_DioCount;
    }

    std::shared_ptr<void const> m_Owner;
    std::array<AxisModule*, AXIS_CAPACITY> m_Axes{};
    std::array<HardwareModule*, DIO_CAPACITY> m_Dio{};
    std::array<std::size_t, KINDS> m_Counts{};
    std::size_t m_AxisCount = 0;
    std::size_t m_DioCount = 0;
    // A protocol without a snapshot: the modules, axes first.
    std::array<std::shared_ptr<AxisModule>, AXIS_CAPACITY> m_HeldAxes;
    std::array<std::shared_ptr<HardwareModule>, DIO_CAPACITY> m_HeldDio;
};

} // namespace Corvane::Hardware
