#include "robotmaster/JogAccelControlCart.h"

#include <cmath>

#include "robotmaster/JogAccelControlJoint.h"

namespace Corvane {

void JogAccelControlCart::Init(bool isActive, int cycleTimeMs, double aLin, double dLin, double aRot, double dRot)
{
    active = isActive;
    accelLin = aLin;
    decelLin = dLin;
    accelRot = aRot;
    decelRot = dRot;
    dt = cycleTimeMs / 1000.0;
}

void JogAccelControlCart::Reset()
{
    velocityLin = 0.0;
    velocityRot = 0.0;
}

void JogAccelControlCart::SetTargetVel(double targetLin, double targetRot, double* outLin, double* outRot)
{
    if (!active) {
        *outLin = targetLin;
        *outRot = targetRot;
        return;
    }
    bool const stopping = std::fabs(targetLin) + std::fabs(targetRot) == 0.0;
    velocityLin = JogRampStep(velocityLin, targetLin, stopping ? decelLin : accelLin, dt);
    velocityRot = JogRampStep(velocityRot, targetRot, stopping ? decelRot : accelRot, dt);
    *outLin = velocityLin;
    *outRot = velocityRot;
}

} // namespace Corvane
