/*
 * Gathers the live view's content from its owners into two outputs: records, which hold strings
 * and lists and are updated in place, and figures, which are plain values. The protocol is looked
 * up through its owner on each call, so a replaced or absent one is noticed at the next refresh.
 */
#include "robotmaster/LiveSource.h"

#include <string>

#include "robotmaster/HardwareStatus.h"
#include "robotmaster/MotionSource.h"
#include "robotmaster/ProcessState.h"
#include "robotmaster/SystemCounters.h"

namespace Corvane {

void LiveSource::Refresh(LiveView::Records& records, LiveView::Figures& figures,
                         ViewPublisher::ErrorTexts& errorTexts) const
{
    if (Hardware::HardwareProtocol* const protocol = m_Parts.protocol.get()) {
        RefreshModules(*protocol, records, errorTexts);
    } else {
        records.hardware.reset();
        records.errors.reset();
    }
    // The mode is read once, so the published mode and the decision to carry a failure reason
    // agree.
    figures.operationMode = m_Parts.process.Mode();
    if (figures.operationMode == OperationMode::SeriousFailure) {
        records.seriousFailure = m_Parts.process.SeriousFailReason();
    } else {
        records.seriousFailure.reset();
    }
    figures.modules = Modules();
    // The index is the counter number itself: variable 12 lands in counters[12], where
    // LiveSnapshot::Counter(12) finds it.
    for (std::size_t n = 0; n < figures.counters.size(); ++n) {
        figures.counters[n] = m_Parts.counters.GetSystemVar(static_cast<SystemCounters::SystemVar>(n));
    }
    figures.cycleLoad = m_Parts.cycleLoad.load();
    // Without a timer the field stays as the caller handed it in. The two values are loaded
    // separately, so they may stem from different cycles.
    if (Timer const* const timer = m_Parts.timer.get()) {
        figures.cycleFigures = CycleFigures{timer->m_LongestCycleTime.load(), timer->m_Frequency.load()};
    }
    figures.skippedInterpreterSteps = m_Parts.motion.SkippedSteps();
}

void LiveSource::RefreshModules(Hardware::HardwareProtocol& protocol, LiveView::Records& records,
                                ViewPublisher::ErrorTexts& errorTexts) const
{
    // Both records are created here and dropped together in Refresh, so testing one is enough and
    // the callback below can dereference errors.
    if (!records.hardware) {
        records.hardware.emplace();
        records.errors.emplace();
        errorTexts.Restart();
    }
    ReadHardwareStatus(protocol, m_Parts.operationModesActive, static_cast<int>(m_Parts.operationModes.Current()),
                       *records.hardware);
    // The error texts follow the modules' error words.
    Hardware::HardwareProtocol::ErrorCodes codes{};
    protocol.GetErrorCodes(codes);
    ViewPublisher::ErrorWords words{};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        words[i] = codes[i].Bits();
    }
    // The callback refills the existing strings, and only when errorTexts decides to run it;
    // otherwise the earlier texts stand. It captures by reference, so it must run within this
    // call.
    errorTexts.Refresh(words, [&records, &protocol] {
        HardwareErrors& errors = *records.errors;
        errors.text.clear();
        errors.shortCode.clear();
        for (std::string& module : errors.modules) {
            module.clear();
        }
        protocol.GetError(errors.text, errors.shortCode);
        protocol.GetErrors(errors.modules);
    });
}

ModuleCounts LiveSource::Modules() const
{
    ModuleCounts counts;
    if (Hardware::HardwareProtocol* const protocol = m_Parts.protocol.get()) {
        counts.robot = protocol->GetRobotAxisCount();
        counts.external = protocol->GetExternalAxisCount();
        counts.tool = protocol->GetToolAxisCount();
        counts.platform = protocol->GetPlatformAxisCount();
        counts.digitalIO = protocol->GetDigitalIOModuleCount();
    }
    return counts;
}

} // namespace Corvane
