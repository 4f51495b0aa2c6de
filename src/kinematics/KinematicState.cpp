/*
 * Translates kinematic states into operator texts and log tags by searching one constant table.
 * The enum overloads forward to the int ones, so both answer alike, and a number without a row
 * still yields a text containing it.
 */
#include "kinematics/KinematicState.h"

#include <array>

namespace Corvane::Kinematic {

namespace {

struct StateTexts {
    int state;
    char const* text;
    char const* tag;
};

// The size must match the rows: an extra row does not compile, while a missing one leaves an entry
// with state 0 and null texts. Tags are not unique; both joint limits share "ERROR-JointLimit", so
// only the text tells them apart.
constexpr std::array<StateTexts, 17> STATE_TEXTS{{
    {KIN_OK, "No error", "KinOK"},
    {KIN_LINKAGE_LIMITED, "Ball joints limited in linkage", "ERROR-LinkageLimited"},
    {KIN_JOINT_MIN, "Joint limit min reached", "ERROR-JointLimit"},
    {KIN_JOINT_MAX, "Joint limit max reached", "ERROR-JointLimit"},
    {KIN_CENTER_SINGULARITY, "Center singularity", "ERROR-KinCenter"},
    {KIN_OUT_OF_REACH, "Out of reach", "ERROR-KinReach"},
    {KIN_WRIST_SINGULARITY, "Wrist singularity", "ERROR-KinWrist"},
    {KIN_VIRTUAL_BOX_X_POS, "Virtual box violated in X+", "ERROR-VBoxX+"},
    {KIN_VIRTUAL_BOX_X_NEG, "Virtual box violated in X-", "ERROR-VBoxX-"},
    {KIN_VIRTUAL_BOX_Y_POS, "Virtual box violated in Y+", "ERROR-VBoxY+"},
    {KIN_VIRTUAL_BOX_Y_NEG, "Virtual box violated in Y-", "ERROR-VBoxY-"},
    {KIN_VIRTUAL_BOX_Z_POS, "Virtual box violated in Z+", "ERROR-VBoxZ+"},
    {KIN_VIRTUAL_BOX_Z_NEG, "Virtual box violated in Z-", "ERROR-VBoxZ-"},
    {KIN_JOINT_NAN, "NAN value in joint position", "ERROR-JointNAN"},
    {KIN_VARIABLE_NOT_FOUND, "Variable not found", "ERROR-VariableNotFound"},
    {KIN_BRAKE_ACTIVE, "Brake active", "ERROR-BrakeActive"},
    {KIN_MOTION_NOT_ALLOWED, "Motion not allowed", "MotionNotAllowed"},
}};

// The result points into the static table, so it stays valid and is not to be freed; nullptr means
// no row.
StateTexts const* Find(int state)
{
    for (auto const& entry : STATE_TEXTS) {
        if (entry.state == state) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

// The cast selects the int overload; without it the function would call itself endlessly.
std::string TranslateKinError(KinematicState state) { return TranslateKinError(static_cast<int>(state)); }

std::string TranslateKinError(int state)
{
    if (auto const* entry = Find(state)) {
        return entry->text;
    }
    return "Error " + std::to_string(state);
}

std::string TranslateKinErrorLog(KinematicState state) { return TranslateKinErrorLog(static_cast<int>(state)); }

std::string TranslateKinErrorLog(int state)
{
    if (auto const* entry = Find(state)) {
        return entry->tag;
    }
    // Follows the prefix of the error tags in the table. KIN_OK and KIN_MOTION_NOT_ALLOWED have
    // tags without it, so a log search for "ERROR-" does not find them.
    return "ERROR-" + std::to_string(state);
}

} // namespace Corvane::Kinematic
