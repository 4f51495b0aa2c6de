/*
 * Looks up what a reset or an error does to one digital output, with one range check for both
 * tables.
 */
#include "robotmaster/ConfigurationSnapshot.h"

namespace Corvane {

namespace {

DOutTargetState TargetOf(std::array<DOutTargetState, ConfigurationSnapshot::OUTPUTS> const& targets, int channel)
{
    // With 64 outputs, channel 63 is the last one looked up; -1 and 64 both give NoChange.
    if (channel < 0 || static_cast<std::size_t>(channel) >= targets.size()) {
        return DOutTargetState::NoChange;
    }
    return targets[static_cast<std::size_t>(channel)];
}

} // namespace

DOutTargetState ConfigurationSnapshot::DOutReset(int channel) const { return TargetOf(dOutReset, channel); }

DOutTargetState ConfigurationSnapshot::DOutError(int channel) const { return TargetOf(dOutError, channel); }

} // namespace Corvane
