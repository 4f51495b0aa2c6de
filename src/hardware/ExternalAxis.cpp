#include "hardware/ExternalAxis.h"

namespace Corvane::Hardware {

bool ExternalAxis::HasValidNumber() const
{
    return Number >= 0 && Number <= 2;
}

} // namespace Corvane::Hardware
