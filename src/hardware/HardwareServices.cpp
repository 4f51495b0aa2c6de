/*
 * Lets callers use the optional callbacks without testing them: each method forwards to its
 * callback if set and otherwise takes a fallback; sleepUntil has no such wrapper.
 */
#include "hardware/HardwareServices.h"

#include <thread>

#include "foundation/Log.h"

namespace Corvane::Hardware {

int HardwareServices::OperationModeNow() const
{
    return operationMode ? operationMode() : static_cast<int>(OperationMode::Normal);
}

void HardwareServices::ReportSeriousFailure(std::string const& reason) const
{
    if (seriousFailure) {
        seriousFailure(reason);
    } else {
        // Only logs; the operation state stays as it was.
        Log::instance().addInternal(Logging::FATAL, "Serious failure occured: %s", reason);
    }
}

std::array<int, 9> HardwareServices::ReferenceSequence() const
{
    if (referenceSequence) {
        return referenceSequence();
    }
    std::array<int, 9> none;
    // Zeros would name joint 0 in all nine steps, so the unset array is filled with -1.
    none.fill(-1);
    return none;
}

void HardwareServices::Sleep(std::chrono::milliseconds duration) const
{
    if (sleep) {
        sleep(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

void HardwareServices::ShutdownSystem(bool flag) const
{
    if (shutdownSystem) {
        shutdownSystem(flag);
    }
}

} // namespace Corvane::Hardware
