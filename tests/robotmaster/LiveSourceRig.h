#pragma once

// A live view source over small real parts of its own: a fake protocol, the
// process state, the counters in a temporary directory, the three
// interpreters' motion source; no timer, no operation modes.

#include <atomic>
#include <memory>

#include "FakeHardwareProtocol.h"
#include "foundation/Timer.h"
#include "motion/IPO.h"
#include "robotmaster/LiveSource.h"
#include "robotmaster/MotionSource.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProcessState.h"
#include "robotmaster/SystemCounters.h"
#include "robotmaster/ViewPublisher.h"
#include "support/TempDir.h"

namespace Corvane::Test {

struct LiveSourceRig {
    FakeHardwareProtocol& Fake() { return static_cast<FakeHardwareProtocol&>(*protocol); }
    void Refresh() { source.Refresh(records, figures, errorTexts); }

    TempDir dir;
    OperatorMessageRoute messages;
    ProcessState process{messages};
    SystemCounters counters{dir.path()};
    std::unique_ptr<Hardware::HardwareProtocol> protocol = std::make_unique<FakeHardwareProtocol>();
    std::shared_ptr<Timer> timer;
    std::atomic<float> cycleLoad{0.0F};
    bool operationModesActive = false;
    OperationModeSelector operationModes{{}, {}};
    Programs::IPO main{Programs::IPO::IPO_MAIN};
    Programs::IPO moveTo{Programs::IPO::IPO_MOVETO};
    Programs::IPO logic{Programs::IPO::IPO_LOGIC};
    MotionSource motion{main, moveTo, logic};
    LiveSource source{{.protocol = protocol,
                       .process = process,
                       .counters = counters,
                       .timer = timer,
                       .cycleLoad = cycleLoad,
                       .operationModesActive = operationModesActive,
                       .operationModes = operationModes,
                       .motion = motion}};
    LiveView::Records records;
    LiveView::Figures figures;
    ViewPublisher::ErrorTexts errorTexts;
};

} // namespace Corvane::Test
