/*
 * Wraps a controller's process state in the callbacks the hardware layer calls. The lambdas hold
 * the shared pointer by value, so the state lives as long as they do, and the operation mode is
 * read anew at each call.
 */
#include "robotmaster/HardwareStateServices.h"

#include <utility>

#include "robotmaster/ProcessState.h"

namespace Corvane {

Hardware::HardwareServices HardwareStateServices(std::shared_ptr<ProcessState> process,
                                                 std::function<std::array<int, 9>()> referenceSequence)
{
    Hardware::HardwareServices services;
    services.operationMode = [process] { return static_cast<int>(process->Mode()); };
    services.seriousFailure = [process](std::string const& reason) { process->SetOpModeSeriousFail(reason); };
    services.referenceSequence = std::move(referenceSequence);
    return services;
}

} // namespace Corvane
