/*
 * Fills the gaps in a set of display services. WithDefaults works on a copy and replaces only
 * empty members, so functions handed in by the caller are kept and the result can be called
 * without null checks. The default text sources return false and leave the string untouched.
 */
#include "display/DisplayServices.h"

#include <thread>

namespace Corvane::Display {

std::vector<std::string> DisplayServices::DefaultCandidatePorts()
{
    return {"/dev/serial0", "/dev/ttyO0", "/dev/ttyO1", "/dev/ttyO2", "/dev/ttyO3"};
}

DisplayServices DisplayServices::WithDefaults() const
{
    DisplayServices services = *this;
    if (!services.sleep) {
        services.sleep = [](std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); };
    }
    if (!services.now) {
        services.now = [] { return std::chrono::steady_clock::now(); };
    }
    if (!services.takeMessage) {
        services.takeMessage = [](std::string*) { return false; };
    }
    if (!services.takeFilename) {
        services.takeFilename = [](std::string*) { return false; };
    }
    if (services.candidatePorts.empty()) {
        services.candidatePorts = DefaultCandidatePorts();
    }
    return services;
}

} // namespace Corvane::Display
