#include "motion/PathElementMainBase.h"

namespace Corvane::Programs {

void PathElementMainBase::SetUpCartesianProfiles(PathBasicCurve* profiles, float vel, float velStart, float velEnd,
                                                 float accFactor) const
{
    PathBasicCurve& translation = profiles[0];
    translation.m_MaxVel = vel;
    translation.m_StartVel = velStart;
    translation.m_EndVel = velEnd;
    translation.m_Acc = m_CartAcc * accFactor;
    translation.m_AccInc = m_CartAccInc * accFactor;

    PathBasicCurve& orientation = profiles[1];
    orientation.m_MaxVel = m_OriVel;
    orientation.m_StartVel = m_OriVel * signumLocal(velStart);
    orientation.m_EndVel = m_OriVel * signumLocal(velEnd);
    orientation.m_Acc = m_OriAcc * accFactor;
    orientation.m_AccInc = m_OriAccInc * accFactor;

    for (int k = 0; k < 3; ++k) {
        PathBasicCurve& external = profiles[2 + k];
        float const v = m_JointVel[6 + k];
        external.m_MaxVel = v;
        external.m_StartVel = v * signumLocal(velStart);
        external.m_EndVel = v * signumLocal(velEnd);
        external.m_Acc = m_JointAcc[6 + k] * accFactor;
        external.m_AccInc = m_JointAccInc[6 + k] * accFactor;
    }
}

int PathElementMainBase::ChooseGoverning(float const* estimates, int count)
{
    int index = 0;
    float longest = estimates[0] > 0.0f ? estimates[0] : 0.0f;
    for (int i = 1; i < count; ++i) {
        if (estimates[i] > longest) {
            index = i;
            longest = estimates[i];
        }
    }
    return index;
}

void PathElementMainBase::WritePose(DataTypes::RobotState const& start, DataTypes::Vector3 const& axis,
                                    float angleDeg, DataTypes::Vector3 const& position, DataTypes::RobotState& state)
{
    DataTypes::Matrix44 pose = start.tcp;
    pose.RotateAxisAngle(axis, angleDeg);
    pose.SetTranslation(position);
    state.tcp = pose;
    state.UpdateABC();
}

} // namespace Corvane::Programs
