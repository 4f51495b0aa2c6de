/*
 * Composes the operator text once, in the constructor, so that what() merely hands out a pointer
 * and cannot throw. A plain state supplies its translated text, while the joint and variable
 * classes build a longer one and pass it on wrapped in Text. The state itself is not stored: the
 * concrete subclasses return it as a constant from GetErrorCode, so that constant and the one used
 * for the text must be changed together. Handlers have to catch by reference, because a copy
 * sliced to the base would report -1.
 */
#include "kinematics/KinematicException.h"

#include <cstdio>
#include <utility>

namespace Corvane::Kinematic {

namespace {

// "<state text> in a2": the joint is shown 1-based behind its axis kind.
std::string JointText(KinematicState state, char axisKind, int joint)
{
    // Large enough for any int: 5 characters before the number, at most 11 for the number and the
    // terminator make 17.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, " in %c%d", axisKind, joint + 1);
    return TranslateKinError(state) + buffer;
}

// "<state text> in e1 (-10.500000 < -10.000000)".
std::string LimitText(KinematicState state, char axisKind, int joint, float requested, char relation, float limit)
{
    // Holds even the largest floats: %f prints up to 47 characters each (sign, 39 digits, point, 6
    // decimals), which with 6 characters around them and the terminator makes 101.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, " (%f %c %f)", static_cast<double>(requested), relation,
                  static_cast<double>(limit));
    return JointText(state, axisKind, joint) + buffer;
}

} // namespace

KinematicException::KinematicException(KinematicState state) : message(TranslateKinError(state)) {}

// Text and this constructor are both protected, so only derived classes can supply wording of
// their own.
KinematicException::KinematicException(Text text) : message(std::move(text.value)) {}

// The pointer is valid only while the exception lives and its public message is left unchanged.
char const* KinematicException::what() const noexcept { return message.c_str(); }

int KinematicException::GetErrorCode() const { return -1; }

// The base is constructed before the members, so the text has to come from the parameters; joint
// and axisKind are not set yet at that point. The joint classes below follow the same pattern.
LinkageLimitedException::LinkageLimitedException(char axisKind_, int joint_)
    : KinematicException(Text{JointText(KIN_LINKAGE_LIMITED, axisKind_, joint_)}), joint(joint_), axisKind(axisKind_)
{
}
int LinkageLimitedException::GetErrorCode() const { return KIN_LINKAGE_LIMITED; }

JointMinException::JointMinException(char axisKind_, int joint_, float requested_, float limit_)
    : KinematicException(Text{LimitText(KIN_JOINT_MIN, axisKind_, joint_, requested_, '<', limit_)}),
      joint(joint_), axisKind(axisKind_), requested(requested_), limit(limit_)
{
}
int JointMinException::GetErrorCode() const { return KIN_JOINT_MIN; }

// The stored joint stays 0-based while the text counts from 1: ('a', 2, 181.5, 180) gives "Joint
// limit max reached in a3 (181.500000 > 180.000000)" with joint == 2.
JointMaxException::JointMaxException(char axisKind_, int joint_, float requested_, float limit_)
    : KinematicException(Text{LimitText(KIN_JOINT_MAX, axisKind_, joint_, requested_, '>', limit_)}),
      joint(joint_), axisKind(axisKind_), requested(requested_), limit(limit_)
{
}
int JointMaxException::GetErrorCode() const { return KIN_JOINT_MAX; }

// Uses the state's text alone, since JointText would turn joint -1 into "a0". Handlers must test
// joint for -1 before indexing with it; axisKind says nothing in that case.
OutOfReachException::OutOfReachException() : KinematicException(KIN_OUT_OF_REACH), joint(-1), axisKind(AXIS_ROBOT) {}
OutOfReachException::OutOfReachException(char axisKind_, int joint_)
    : KinematicException(Text{JointText(KIN_OUT_OF_REACH, axisKind_, joint_)}), joint(joint_), axisKind(axisKind_)
{
}
int OutOfReachException::GetErrorCode() const { return KIN_OUT_OF_REACH; }

// Does not use the translated state text, so changing the wording in the state table leaves this
// message as it is. The bare name is kept in variableName for handlers.
VariableNotFoundException::VariableNotFoundException(std::string const& name)
    : KinematicException(Text{"Variable '" + name + "' not found"}), variableName(name)
{
}
int VariableNotFoundException::GetErrorCode() const { return KIN_VARIABLE_NOT_FOUND; }

JointNANException::JointNANException() : KinematicException(KIN_JOINT_NAN), joint(-1), axisKind(AXIS_ROBOT) {}
JointNANException::JointNANException(char axisKind_, int joint_)
    : KinematicException(Text{JointText(KIN_JOINT_NAN, axisKind_, joint_)}), joint(joint_), axisKind(axisKind_)
{
}
int JointNANException::GetErrorCode() const { return KIN_JOINT_NAN; }

CenterSingularityException::CenterSingularityException() : KinematicException(KIN_CENTER_SINGULARITY) {}
int CenterSingularityException::GetErrorCode() const { return KIN_CENTER_SINGULARITY; }

WristSingularityException::WristSingularityException() : KinematicException(KIN_WRIST_SINGULARITY) {}
int WristSingularityException::GetErrorCode() const { return KIN_WRIST_SINGULARITY; }

TrilaterationException::TrilaterationException() : KinematicException(KIN_TRILATERATION) {}
int TrilaterationException::GetErrorCode() const { return KIN_TRILATERATION; }

// The six box classes differ only in their state, given once for the text and once as the code.
// Catching VirtualBoxException handles them all, and GetErrorCode still tells which side was
// violated.
VirtualBoxExceptionXPos::VirtualBoxExceptionXPos() : VirtualBoxException(KIN_VIRTUAL_BOX_X_POS) {}
int VirtualBoxExceptionXPos::GetErrorCode() const { return KIN_VIRTUAL_BOX_X_POS; }

VirtualBoxExceptionXNeg::VirtualBoxExceptionXNeg() : VirtualBoxException(KIN_VIRTUAL_BOX_X_NEG) {}
int VirtualBoxExceptionXNeg::GetErrorCode() const { return KIN_VIRTUAL_BOX_X_NEG; }

VirtualBoxExceptionYPos::VirtualBoxExceptionYPos() : VirtualBoxException(KIN_VIRTUAL_BOX_Y_POS) {}
int VirtualBoxExceptionYPos::GetErrorCode() const { return KIN_VIRTUAL_BOX_Y_POS; }

VirtualBoxExceptionYNeg::VirtualBoxExceptionYNeg() : VirtualBoxException(KIN_VIRTUAL_BOX_Y_NEG) {}
int VirtualBoxExceptionYNeg::GetErrorCode() const { return KIN_VIRTUAL_BOX_Y_NEG; }

VirtualBoxExceptionZPos::VirtualBoxExceptionZPos() : VirtualBoxException(KIN_VIRTUAL_BOX_Z_POS) {}
int VirtualBoxExceptionZPos::GetErrorCode() const { return KIN_VIRTUAL_BOX_Z_POS; }

VirtualBoxExceptionZNeg::VirtualBoxExceptionZNeg() : VirtualBoxException(KIN_VIRTUAL_BOX_Z_NEG) {}
int VirtualBoxExceptionZNeg::GetErrorCode() const { return KIN_VIRTUAL_BOX_Z_NEG; }

} // namespace Corvane::Kinematic
