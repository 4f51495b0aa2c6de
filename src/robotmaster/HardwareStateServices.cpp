#include "robotmaster/HardwareStateServices.h"

#include "robotmaster/StateSingleton.h"

namespace Corvane {

Hardware::HardwareServices HardwareStateServices()
{
    Hardware::HardwareServices services;
    services.operationMode = [] { return StateSingleton::m_Instance.m_OperationMode.load(); };
    services.seriousFailure = [](std::string const& reason) { StateSingleton::SetOpModeSeriousFail(reason); };
    services.referenceSequence = [] { return StateSingleton::m_Instance.m_JointToRef; };
    return services;
}

} // namespace Corvane
