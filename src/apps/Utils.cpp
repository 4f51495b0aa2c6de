/*
 * Copies controller values into the app API's protobuf messages, and a pose back out of one. The
 * robot-state overload does most of the work: it fills the input, output and joint lists from
 * fixed-size arrays, maps every joint's error word through HardwareStateOf and leaves the tool
 * pose to the matrix overload. The only data kept between calls are the name tables, built on
 * first use and constant after that.
 */
#include "apps/Utils.h"

#include <array>

#include "hardware/JointErrorCode.h"

namespace Corvane::Utils {

namespace {

constexpr int POSE_SIZE = 16;

template <std::size_t N> std::array<std::string, N> NumberedNames(char const* prefix)
{
    // Names count from 1 while the ids in the messages count from 0: index 0 gives "DIn1", index
    // 63 "DIn64".
    std::array<std::string, N> names;
    for (std::size_t i = 0; i < N; ++i) {
        names[i] = prefix + std::to_string(i + 1);
    }
    return names;
}

auto const& InputNames()
{
    // A function-local static is built once, on the first call, and C++ makes concurrent first
    // calls wait for it; later calls just hand out the reference.
    static auto const names = NumberedNames<DataTypes::RobotState::DIGITAL_IO_COUNT>("DIn");
    return names;
}

auto const& OutputNames()
{
    static auto const names = NumberedNames<DataTypes::RobotState::DIGITAL_IO_COUNT>("DOut");
    return names;
}

auto const& JointNames()
{
    static auto const names = NumberedNames<DataTypes::RobotState::JOINT_COUNT>("Joint");
    return names;
}

struct ErrorBit {
    std::uint32_t bit;
    corvaneapp::HardwareState state;
};

using Hardware::JointErrorCode;
// Each row pairs a bit of the error word with the state it adds. HardwareStateOf ORs the matches,
// so the order of rows has no effect. BusDead and ModuleDead are not rows, since they count only
// when no row matches.
constexpr std::array<ErrorBit, 8> ERROR_BITS{{
    {JointErrorCode::Overtemp, corvaneapp::ERROR_OVERTEMP},
    {JointErrorCode::EStop, corvaneapp::ERROR_ESTOP},
    {JointErrorCode::MotorNotEnabled, corvaneapp::ERROR_MOTOR_NOT_ENABLED},
    {JointErrorCode::ComWatchdog, corvaneapp::ERROR_COMMUNICATION},
    {JointErrorCode::PositionLag, corvaneapp::ERROR_POSITION_LAG},
    {JointErrorCode::Encoder, corvaneapp::ERROR_ENCODER},
    {JointErrorCode::Overcurrent, corvaneapp::ERROR_OVERCURRENT},
    {JointErrorCode::DriverError, corvaneapp::ERROR_DRIVER},
}};

corvaneapp::DIOState Level(bool on) { return on ? corvaneapp::HIGH : corvaneapp::LOW; }

} // namespace

void convert_to_grpc_type(DataTypes::Vector3 const& vector, corvaneapp::Vector3& message)
{
    message.set_x(vector.x);
    message.set_y(vector.y);
    message.set_z(vector.z);
}

void convert_to_grpc_type(DataTypes::Matrix44 const& pose, corvaneapp::Matrix44& message)
{
    auto* data = message.mutable_data();
    data->Clear();
    // AddAlreadyReserved does not grow the field, so the capacity must be there first. The Clear
    // before it drops values of an earlier use, which keeps the count at sixteen.
    data->Reserve(POSE_SIZE);
    float const* elements = pose.Data();
    for (int i = 0; i < POSE_SIZE; ++i) {
        data->AddAlreadyReserved(elements[i]);
    }
}

void convert_from_grpc_type(corvaneapp::Matrix44 const& message, DataTypes::Matrix44& pose)
{
    pose = DataTypes::Matrix44();
    int const count = message.data_size() < POSE_SIZE ? message.data_size() : POSE_SIZE;
    for (int i = 0; i < count; ++i) {
        // Four values to a row: index 6 lands in row 1, column 2. A message of five values
        // overwrites row 0 and element (1, 0).
        pose(i / 4, i % 4) = static_cast<float>(message.data(i));
    }
}

corvaneapp::HardwareState HardwareStateOf(std::uint32_t errorWord)
{
    int state = 0;
    for (ErrorBit const& error : ERROR_BITS) {
        if ((errorWord & error.bit) != 0) {
            state |= error.state;
        }
    }
    if (state != 0) {
        return static_cast<corvaneapp::HardwareState>(state);
    }
    // Reached only with no table bit set: Overtemp together with BusDead has already returned
    // ERROR_OVERTEMP alone.
    bool const dead = (errorWord & (JointErrorCode::BusDead | JointErrorCode::ModuleDead)) != 0;
    return dead ? corvaneapp::ERROR_DEAD : corvaneapp::OK;
}

void convert_to_grpc_type(DataTypes::RobotState const& state, corvaneapp::RobotState& message)
{
    constexpr int IO_COUNT = DataTypes::RobotState::DIGITAL_IO_COUNT;
    auto& inputNames = InputNames();
    auto* inputs = message.mutable_dins();
    inputs->Reserve(inputs->size() + IO_COUNT);
    for (int i = 0; i < IO_COUNT; ++i) {
        corvaneapp::DIn* input = inputs->Add();
        input->set_id(static_cast<std::uint32_t>(i));
        input->set_name(inputNames[i]);
        input->set_state(Level(state.digitalInputs[i]));
    }

    auto& outputNames = OutputNames();
    auto* outputs = message.mutable_douts();
    outputs->Reserve(outputs->size() + IO_COUNT);
    for (int j = 0; j < IO_COUNT; ++j) {
        corvaneapp::DOut* output = outputs->Add();
        output->set_id(static_cast<std::uint32_t>(j));
        output->set_name(outputNames[j]);
        output->set_state(Level(state.digitalOutputs[j]));
        // Actual and target level come from the same array entry, so an app sees them equal.
        output->set_target_state(Level(state.digitalOutputs[j]));
    }

    constexpr int JOINT_COUNT = DataTypes::RobotState::JOINT_COUNT;
    auto& jointNames = JointNames();
    auto* joints = message.mutable_joints();
    joints->Reserve(joints->size() + JOINT_COUNT);
    for (int j = 0; j < JOINT_COUNT; ++j) {
        corvaneapp::Joint* joint = joints->Add();
        joint->set_id(static_cast<std::uint32_t>(j));
        joint->set_name(jointNames[j]);
        corvaneapp::Joint_JointPosition* position = joint->mutable_position();
        position->set_position(state.jointPositions[j]);
        position->set_target_position(state.jointSetPoints[j]);
        joint->set_state(HardwareStateOf(state.errorCodes[j].Bits()));
    }

    convert_to_grpc_type(state.tcp, *message.mutable_tcp());
}

std::string type_to_string(corvaneapp::AppFunction_Parameter::ValueCase const& valueCase)
{
    using Parameter = corvaneapp::AppFunction_Parameter;
    switch (valueCase) {
    case Parameter::kBoolValue:
        return "bool";
    case Parameter::kInt64Value:
        return "int64";
    case Parameter::kDoubleValue:
        return "double";
    case Parameter::kStringValue:
        return "string";
    case Parameter::kVector3Value:
        return "Vector3";
    case Parameter::kCartesianValue:
        return "Cartesian";
    // Also covers a parameter with no value set.
    default:
        return "PARAM_TYPE_NOT_KNOWN";
    }
}

} // namespace Corvane::Utils
