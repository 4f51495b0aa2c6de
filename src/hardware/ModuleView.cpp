/*
 * Keeps a view's modules alive in one of two ways, through a single snapshot owner or through one
 * shared pointer per module, and looks modules up by their combined index.
 */
#include "hardware/ModuleView.h"

#include <algorithm>

namespace Corvane::Hardware {

void ModuleView::Clear()
{
    m_Owner.reset();
    // Only what the last fill held: a view taken from a snapshot holds none.
    std::fill_n(m_HeldAxes.begin(), std::min(AxisCount(), AXIS_CAPACITY), nullptr);
    std::fill_n(m_HeldDio.begin(), std::min(m_DioCount, DIO_CAPACITY), nullptr);
    m_Counts.fill(0);
    m_AxisCount = 0;
    m_DioCount = 0;
}

void ModuleView::Hold(Kind kind, std::shared_ptr<AxisModule> axis)
{
    // Read before Add raises the count, so the owner lands in the same slot as the raw pointer; a
    // 33rd axis gets index 32 and is counted but not held.
    std::size_t const at = AxisCount();
    Add(kind, axis.get());
    if (at < AXIS_CAPACITY) {
        m_HeldAxes[at] = std::move(axis);
    }
}

void ModuleView::HoldDio(std::shared_ptr<HardwareModule> module)
{
    std::size_t const at = m_DioCount;
    AddDio(module.get());
    if (at < DIO_CAPACITY) {
        m_HeldDio[at] = std::move(module);
    }
}

std::shared_ptr<AxisModule> ModuleView::SharedAxis(std::size_t i) const
{
    if (m_Owner) {
        // Points at the axis but shares the snapshot's reference count, so holding one axis keeps
        // the whole snapshot alive.
        return std::shared_ptr<AxisModule>(m_Owner, m_Axes[i]);
    }
    return m_HeldAxes[i];
}

HardwareModule& ModuleView::Module(std::size_t i) const
{
    std::size_t const axes = AxisCount();
    return i < axes ? static_cast<HardwareModule&>(*m_Axes[i]) : *m_Dio[i - axes];
}

} // namespace Corvane::Hardware
