#pragma once

#include "robotmaster/PLCInterface.h"
#include "robotmaster/ProjectSettings.h"

namespace Corvane {

// The settings the control cycle reads every cycle: the brake output and its
// delay, the monitored emergency-stop input and the PLC interface channels.
// Channels are 0-based; -1 means none. The robot master replaces the value
// whole (RobotConfigMailbox), never a field while the cycle runs.
struct RobotConfig {
    int brakeDOut = -1;
    int brakeDelayMS = 500;
    int eStopDIn = -1;
    PLCInterface::Channels plc;

    // The channels of the project's PLC interface settings.
    static PLCInterface::Channels PLCChannelsOf(ProjectSettings::PLCInterface const& settings);

    // Every field equal.
    bool SameAs(RobotConfig const& other) const;
};

} // namespace Corvane
