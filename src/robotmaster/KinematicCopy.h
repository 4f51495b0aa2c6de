#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#include "kinematics/RobotKinematic.h"
#include "robotmaster/CycleAccess.h"

namespace Corvane {

namespace Test {
class RobotMasterProbe;
}

// The clients' copy of the kinematic model: its configuration (limits, tool,
// external axes, workspace box) as the clients left it, from which a new
// client's own model is cloned off the control cycle. A change of the model
// is made on the cycle's model and on this copy together (Edit); a change
// the cycle makes itself leaves the copy stale, and the next clone is then
// made on the cycle once and becomes the copy again.
//
// Threads: the cycle never takes the lock; on the cycle Edit changes the
// model only. A client holds the lock while the cycle takes its change and
// while it replaces the copy, so that the copy sees the clients' changes in
// the cycle's order, and while it clones the copy. Take runs while no cycle
// runs.
class KinematicCopy {
    friend class Test::RobotMasterProbe;

public:
    // model: the cycle's model, replaced by the set-up (read through its
    // owner each time); cycle: where the model's changes run. Both outlive
    // the copy.
    KinematicCopy(std::unique_ptr<Kinematic::RobotKinematic> const& model, CycleAccess& cycle);

    // Takes the copy from the model; while no cycle runs.
    void Take();

    // Runs cycleEdit on the model on the cycle and copyEdit on a new copy,
    // which replaces the copy; false when the cycle did not take the change
    // (the copy kept). On the cycle only the model changes, and the copy is
    // stale.
    template <typename CycleEdit, typename CopyEdit>
    bool Edit(char const* name, CycleEdit&& cycleEdit, CopyEdit&& copyEdit);

    // Where a clone came from: nothing (no model), the copy (the model's
    // configuration; its joints are the copy's, not the cycle's), or the
    // cycle's model itself (a stale copy; joints and all).
    enum class Source { None, Copy, Cycle };
    struct Cloned {
        std::unique_ptr<Kinematic::RobotKinematic> model;
        Source source = Source::None;
    };
    // A model of the client's own; off the cycle.
    Cloned Clone() const;

private:
    std::unique_ptr<Kinematic::RobotKinematic> const& m_Model;
    CycleAccess& m_Cycle;
    mutable std::mutex m_Lock;
    mutable std::shared_ptr<Kinematic::RobotKinematic const> m_Copy;
    // A change made on the cycle itself left the copy behind.
    mutable std::atomic<bool> m_Stale{false};
};

template <typename CycleEdit, typename CopyEdit>
bool KinematicCopy::Edit(char const* name, CycleEdit&& cycleEdit, CopyEdit&& copyEdit)
{
    if (m_Cycle.OnCycle()) {
        // The cycle neither locks nor allocates: the next client's clone is
        // made on the cycle, and the copy taken again from it.
        cycleEdit(*m_Model);
        m_Stale = true;
        return true;
    }
    struct Context {
        std::unique_ptr<Kinematic::RobotKinematic> const& model;
        std::remove_reference_t<CycleEdit>& edit;
    } context{m_Model, cycleEdit};
    std::lock_guard<std::mutex> const lock(m_Lock);
    bool const applied = m_Cycle.RunOnCycle(
        name,
        [](void* argument) {
            auto* const c = static_cast<Context*>(argument);
            c->edit(*c->model);
        },
        &context);
    if (applied && m_Copy) {
        std::unique_ptr<Kinematic::RobotKinematic> next = m_Copy->clone();
        copyEdit(*next);
        m_Copy = std::move(next);
    }
    return applied;
}

} // namespace Corvane
