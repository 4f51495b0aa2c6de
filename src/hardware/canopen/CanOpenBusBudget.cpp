#include "hardware/canopen/CanOpenBusBudget.h"

#include <algorithm>
#include <cstdio>

namespace Corvane::Hardware {

namespace {

// SYNC and the controller's heartbeat.
constexpr int CYCLE_FRAMES = 2;
// Without PDOs the status word of one axis is asked for every cycle.
constexpr int STATUS_ROUND_FRAMES = 2;

double NeededUs(CanOpenBusBudget::SetUp const& s, int axes, int ioModules, int& frames)
{
    int const nodes = axes + ioModules;
    frames = CYCLE_FRAMES + axes * CanOpenBusBudget::AxisFrames(s.usePdos) +
        ioModules * CanOpenBusBudget::IoFrames(s.usePdos) + (!s.usePdos && axes > 0 ? STATUS_ROUND_FRAMES : 0);
    double const bitRate = std::max(s.bitRateKbit, 1) * 1000.0;
    double const busUs = frames * CanOpenBusBudget::FRAME_BITS / bitRate * 1.0e6;
    double const syncGapMs = nodes > 0 && s.syncGapMs >= 1.0f ? static_cast<int>(std::min(s.syncGapMs, 1000.0f)) : 0;
    double const gapMs = std::clamp(static_cast<double>(s.gapMs), 0.0, 1000.0);
    return busUs + (syncGapMs + gapMs * nodes) * 1000.0;
}

} // namespace

int CanOpenBusBudget::AxisFrames(bool usePdos)
{
    // PDOs: the RPDO and TPDO1 to TPDO3. SDOs: set-point and control word,
    // each answered.
    constexpr int PDO_FRAMES = 4;
    constexpr int SDO_FRAMES = 4;
    return usePdos ? PDO_FRAMES : SDO_FRAMES;
}

int CanOpenBusBudget::IoFrames(bool usePdos)
{
    // PDOs: RPDO and TPDO. SDOs: one request and its answer (the groups take
    // turns from cycle to cycle).
    constexpr int PDO_FRAMES = 2;
    constexpr int SDO_FRAMES = 2;
    return usePdos ? PDO_FRAMES : SDO_FRAMES;
}

CanOpenBusBudget::Verdict CanOpenBusBudget::Evaluate(SetUp const& setUp)
{
    Verdict verdict;
    verdict.budgetUs = std::max(setUp.cycleTimeMs, 0) * 1000.0;
    verdict.neededUs = NeededUs(setUp, setUp.axes, setUp.ioModules, verdict.frames);
    verdict.fits = verdict.neededUs <= verdict.budgetUs;
    int frames = 0;
    verdict.ioModulesThatFit = -1;
    // At most 127 nodes on a bus.
    for (int modules = 0; setUp.axes + modules <= 127; ++modules) {
        if (NeededUs(setUp, setUp.axes, modules, frames) > verdict.budgetUs) {
            break;
        }
        verdict.ioModulesThatFit = modules;
    }
    return verdict;
}

std::string CanOpenBusBudget::Describe(SetUp const& setUp, Verdict const& verdict)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "needs %.0f us of %.0f us per cycle (%d frames at %d kbit/s, GapMS %.2f, SyncGapMS %.2f); ",
                  verdict.neededUs, verdict.budgetUs, verdict.frames, setUp.bitRateKbit,
                  static_cast<double>(setUp.gapMs), static_cast<double>(setUp.syncGapMs));
    std::string out = text;
    if (verdict.ioModulesThatFit < 0) {
        out += "not even the " + std::to_string(setUp.axes) + " axes fit";
    } else {
        out += "at most " + std::to_string(verdict.ioModulesThatFit) + " I/O modules fit beside " +
            std::to_string(setUp.axes) + " axes";
    }
    return out;
}

} // namespace Corvane::Hardware
