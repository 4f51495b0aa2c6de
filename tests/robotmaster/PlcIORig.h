#pragma once

#include <memory>

#include "robotmaster/CycleOperationsRecord.h"
#include "hardware/HardwareProtocol.h"
#include "motion/IPO.h"
#include "robotmaster/PlcIO.h"
#include "robotmaster/ReferenceAllSequence.h"

namespace Corvane::Test {

// The PLC I/O the robot master's parts are handed in their tests: on the
// test's protocol, with a reference-all sequence that waits and the
// operations it starts recorded.
struct PlcIORig {
    PlcIORig(Programs::IPO& main, std::unique_ptr<Hardware::HardwareProtocol> const& protocol, bool simulation,
             int maxTriggers = 2)
        : plcIO({.main = main,
                 .protocol = protocol,
                 .referenceAll = referenceAll,
                 .operations = operations,
                 .simulation = simulation,
                 .maxTriggers = maxTriggers})
    {
    }

    WaitingSequenceHost sequenceHost;
    ReferenceAllSequence referenceAll{sequenceHost};
    CycleOperationsRecord operations;
    PlcIO plcIO;
};

} // namespace Corvane::Test
