#pragma once

#include <atomic>
#include <memory>

#include "foundation/Timer.h"
#include "hardware/HardwareProtocol.h"
#include "robotmaster/LiveView.h"
#include "robotmaster/OperationModeSelector.h"
#include "robotmaster/ViewPublisher.h"

namespace Corvane {

class MotionSource;
class ProcessState;
class SystemCounters;

// What the live view is made of, read where it is kept: the modules and
// their error texts through the hardware protocol, the process state, the
// persistent counters, the cycle's load, its timer's figures and the
// interpreter steps it skipped (counted by the motion source). Runs off
// the cycle (the main loop's pass and the operations that publish the live
// view); reads only what other threads may read while the cycle runs.
class LiveSource {
public:
    // What it reads, owned elsewhere.
    struct Parts {
        // The robot master replaces its protocol as it reads the robot file;
        // none: no module records.
        std::unique_ptr<Hardware::HardwareProtocol> const& protocol;
        ProcessState const& process;
        SystemCounters const& counters;
        // None before the cycle's timer exists.
        std::shared_ptr<Timer> const& timer;
        std::atomic<float> const& cycleLoad;
        // Whether the operation modes are configured, and the mode in force.
        bool const& operationModesActive;
        OperationModeSelector const& operationModes;
        MotionSource const& motion;
    };

    explicit LiveSource(Parts const& parts) : m_Parts(parts) {}

    // Refreshes the records in place (their lists keep their room) and
    // fills the figures; the error texts are read when errorTexts says so.
    void Refresh(LiveView::Records& records, LiveView::Figures& figures, ViewPublisher::ErrorTexts& errorTexts) const;

    // The modules the protocol drives now; all 0 without one.
    ModuleCounts Modules() const;

private:
    void RefreshModules(Hardware::HardwareProtocol& protocol, LiveView::Records& records,
                        ViewPublisher::ErrorTexts& errorTexts) const;

    Parts m_Parts;
};

} // namespace Corvane
