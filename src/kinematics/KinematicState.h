#pragma once

#include <string>

namespace Corvane::Kinematic {

// Why a kinematic model refused a position. The number is stored in the
// robot state and reported to clients, so the values are fixed.
enum KinematicState {
    KIN_OK = 0,
    KIN_LINKAGE_LIMITED = 12,
    KIN_JOINT_MIN = 13,
    KIN_JOINT_MAX = 14,
    KIN_CENTER_SINGULARITY = 21,
    KIN_OUT_OF_REACH = 22,
    KIN_WRIST_SINGULARITY = 23,
    KIN_TRILATERATION = 28,
    KIN_VIRTUAL_BOX_X_POS = 30,
    KIN_VIRTUAL_BOX_X_NEG = 31,
    KIN_VIRTUAL_BOX_Y_POS = 32,
    KIN_VIRTUAL_BOX_Y_NEG = 33,
    KIN_VIRTUAL_BOX_Z_POS = 34,
    KIN_VIRTUAL_BOX_Z_NEG = 35,
    KIN_JOINT_NAN = 50,
    KIN_VARIABLE_NOT_FOUND = 61,
    KIN_BRAKE_ACTIVE = 98,
    KIN_MOTION_NOT_ALLOWED = 99,
};

// Operator text of a state ("Out of reach"); "Error <n>" for a state
// without a text of its own.
std::string TranslateKinError(KinematicState state);
std::string TranslateKinError(int state);

// Short tag of a state for the periodic status line ("ERROR-KinReach");
// "ERROR-<n>" for a state without a tag of its own.
std::string TranslateKinErrorLog(KinematicState state);
std::string TranslateKinErrorLog(int state);

} // namespace Corvane::Kinematic
