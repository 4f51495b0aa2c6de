#pragma once

#include <string>

#include "corvaneapp.pb.h"
#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

// Conversions between the controller's value types and the app API messages
// and the type name of an app-function parameter. Stateless; callable from
// any thread.
namespace Corvane::Utils {

void convert_to_grpc_type(DataTypes::Vector3 const& vector, corvaneapp::Vector3& message);
// The sixteen elements in storage order (row by row).
void convert_to_grpc_type(DataTypes::Matrix44 const& pose, corvaneapp::Matrix44& message);
// Starts from the identity and takes up to sixteen values in storage order:
// fewer leave the rest of the identity, more are ignored.
void convert_from_grpc_type(corvaneapp::Matrix44 const& message, DataTypes::Matrix44& pose);
// Appends 64 DIns, 64 DOuts and nine joints to the message's lists and sets
// its tool pose; callers hand it a fresh message.
void convert_to_grpc_type(DataTypes::RobotState const& state, corvaneapp::RobotState& message);

// The hardware state an app sees for one module error word: the OR of the
// error bits that apply; without any, 0 for a dead bus or module, else 1.
corvaneapp::HardwareState HardwareStateOf(std::uint32_t errorWord);

// "bool", "int64", "double", "string", "Vector3", "Cartesian", otherwise
// "PARAM_TYPE_NOT_KNOWN".
std::string type_to_string(corvaneapp::AppFunction_Parameter::ValueCase const& valueCase);

} // namespace Corvane::Utils
