#include "robotmaster/KinematicCopy.h"

namespace Corvane {

KinematicCopy::KinematicCopy(std::unique_ptr<Kinematic::RobotKinematic> const& model, CycleAccess& cycle)
    : m_Model(model), m_Cycle(cycle)
{
}

void KinematicCopy::Take()
{
    std::shared_ptr<Kinematic::RobotKinematic const> copy = m_Model->clone();
    std::lock_guard<std::mutex> const lock(m_Lock);
    m_Copy = std::move(copy);
    m_Stale = false;
}

KinematicCopy::Cloned KinematicCopy::Clone() const
{
    Cloned cloned;
    if (!m_Model) {
        return cloned;
    }
    std::lock_guard<std::mutex> const lock(m_Lock);
    if (m_Copy && !m_Stale.load()) {
        cloned.model = m_Copy->clone();
        cloned.source = Source::Copy;
        return cloned;
    }
    // Only after a change the cycle made itself: cloned on the cycle once,
    // and the copy taken from that clone. The lock stays held, so that a
    // client's change waits for the new copy and is made on it. A change
    // the cycle makes after the flag is cleared marks the copy stale again;
    // a clone the cycle did not make leaves it stale.
    struct Restore {
        std::atomic<bool>& stale;
        bool armed;
        ~Restore()
        {
            if (armed) {
                stale = true;
            }
        }
    } restore{m_Stale, m_Stale.exchange(false)};
    struct Context {
        std::unique_ptr<Kinematic::RobotKinematic> const& model;
        std::unique_ptr<Kinematic::RobotKinematic> clone;
    } context{m_Model, nullptr};
    m_Cycle.RunOnCycle(
        "CloneKinematic",
        [](void* argument) {
            auto* const c = static_cast<Context*>(argument);
            c->clone = c->model->clone();
        },
        &context);
    if (!context.clone) {
        return cloned;
    }
    m_Copy = context.clone->clone();
    restore.armed = false;
    cloned.model = std::move(context.clone);
    cloned.source = Source::Cycle;
    return cloned;
}

} // namespace Corvane
