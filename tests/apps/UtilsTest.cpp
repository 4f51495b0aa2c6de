/*
 * Checks the conversions between the controller's data types and the app's gRPC messages: poses
 * both ways, vectors and whole robot states towards the app, error words to hardware state bits,
 * and parameter kinds to type names. One sample pose serves as the source of the pose and robot
 * state tests and as the stale target that a conversion must overwrite. Matrices are compared as
 * flat lists of sixteen values, so that a wrong element order shows as well as a wrong value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "apps/Utils.h"

using namespace Corvane;
using testing::ElementsAreArray;

namespace {

DataTypes::Matrix44 SamplePose()
{
    DataTypes::Matrix44 pose;
    pose.SetRotationDeg(DataTypes::Matrix44::Z, 30.0);
    pose.SetTranslation(100.5f, -20.25f, 300.0f);
    return pose;
}

// The matrix's sixteen elements in storage order, widened to double as the message holds them.
// Widening a float is exact, so the lists can be compared without a tolerance.
std::vector<double> ValuesOf(DataTypes::Matrix44 const& pose)
{
    return std::vector<double>(pose.Data(), pose.Data() + 16);
}

TEST(UtilsTest, PoseTravelsInStorageOrderAndBack)
{
    DataTypes::Matrix44 const pose = SamplePose();
    corvaneapp::Matrix44 message;
    message.add_data(42.0); // replaced, not appended to
    Utils::convert_to_grpc_type(pose, message);
    ASSERT_EQ(message.data_size(), 16);
    EXPECT_THAT(message.data(), ElementsAreArray(ValuesOf(pose)));
    // Storage is row by row with the translation in the fourth column: x is element 0 * 4 + 3 = 3
    // and y is element 1 * 4 + 3 = 7. Both sample values are exact as floats.
    EXPECT_DOUBLE_EQ(message.data(3), 100.5);
    EXPECT_DOUBLE_EQ(message.data(7), -20.25);

    DataTypes::Matrix44 back;
    back.SetTranslation(1.0f, 2.0f, 3.0f);
    Utils::convert_from_grpc_type(message, back);
    EXPECT_THAT(ValuesOf(back), ElementsAreArray(ValuesOf(pose)));
}

// Fewer than sixteen values leave the rest of the identity; values beyond the
// sixteenth never reach past the matrix.
TEST(UtilsTest, PoseFromAnyNumberOfValues)
{
    DataTypes::Matrix44 const identity;
    struct Case {
        int count;
        std::vector<double> expected;
    };
    // Twelve values fill the first three rows with 1 to 12; the last row then has to be the
    // identity's 0 0 0 1.
    std::vector<double> twelve(16);
    for (int i = 0; i < 12; ++i) {
        twelve[i] = i + 1.0;
    }
    twelve[12] = 0;
    twelve[13] = 0;
    twelve[14] = 0;
    twelve[15] = 1;
    std::vector<double> sixteen(16);
    for (int i = 0; i < 16; ++i) {
        sixteen[i] = i + 1.0;
    }
    for (Case const& c :
         {Case{0, ValuesOf(identity)}, Case{12, twelve}, Case{16, sixteen}, Case{17, sixteen}, Case{1000, sixteen}}) {
        SCOPED_TRACE(c.count);
        corvaneapp::Matrix44 message;
        for (int i = 0; i < c.count; ++i) {
            message.add_data(i + 1.0);
        }
        // The target starts as a rotated and shifted pose, so elements the message does not give
        // must be reset to the identity, not left as they were. With a count of 0 the whole sample
        // pose has to vanish.
        DataTypes::Matrix44 pose = SamplePose();
        Utils::convert_from_grpc_type(message, pose);
        EXPECT_THAT(ValuesOf(pose), ElementsAreArray(c.expected));
    }
}

TEST(UtilsTest, DoublesNarrowToTheNearestFloat)
{
    corvaneapp::Matrix44 message;
    message.add_data(0.1);
    DataTypes::Matrix44 pose;
    Utils::convert_from_grpc_type(message, pose);
    EXPECT_EQ(pose(0, 0), 0.1f);

    corvaneapp::Vector3 vector;
    Utils::convert_to_grpc_type(DataTypes::Vector3{1.5f, -2.0f, 0.1f}, vector);
    EXPECT_EQ(vector.x(), 1.5);
    EXPECT_EQ(vector.y(), -2.0);
    // 0.1 has no exact binary form, so the widened float differs from the double 0.1 and the
    // expected value must go through float too.
    EXPECT_EQ(vector.z(), static_cast<double>(0.1f));
}

// Each of the low eight bits maps to a state bit of its own, and set bits add up: 0x0050 is 0x0040
// and 0x0010, hence 8 + 16 = 24, and 0x00FF gives 510. Bits 0x0100 and 0x0200 yield 0 only when no
// low bit is set: 0x0208 gives 4, just as 0x0008 does. Higher bits are ignored, so 0x1000 still
// reads as 1, like an empty word.
TEST(UtilsTest, HardwareStateFromTheErrorWord)
{
    struct Case {
        std::uint32_t word;
        int state;
    };
    for (Case const& c :
         {Case{0x0000, 1}, Case{0x0050, 24}, Case{0x0200, 0}, Case{0x0100, 0}, Case{0x0208, 4}, Case{0x0101, 256},
          Case{0x0001, 256}, Case{0x0002, 32}, Case{0x0004, 2}, Case{0x0008, 4}, Case{0x0010, 16}, Case{0x0020, 128},
          Case{0x0040, 8}, Case{0x0080, 64}, Case{0x00FF, 510}, Case{0x1000, 1}, Case{0xFFFFFC00, 1}}) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(Utils::HardwareStateOf(c.word), c.state);
    }
}

TEST(UtilsTest, RobotStateCarriesJointsInputsOutputsAndPose)
{
    DataTypes::RobotState state;
    state.tcp = SamplePose();
    // Position and set point differ for each joint, even for joint 0 (0.5 against 0), so swapped
    // fields or joints would show.
    for (int j = 0; j < DataTypes::RobotState::JOINT_COUNT; ++j) {
        state.jointPositions[j] = 10.0f * j + 0.5f;
        state.jointSetPoints[j] = -10.0f * j;
    }
    state.errorCodes[2] = 0x0050;
    state.errorCodes[8] = 0x0200;
    state.errorCodes[9] = 0x0002; // beyond the nine joints: not sent
    // The first and last inputs are set to catch an index shifted by one; the single output, 5, is
    // at a place no input uses, so mixed-up inputs and outputs show too.
    state.digitalInputs[0] = true;
    state.digitalInputs[63] = true;
    state.digitalOutputs[5] = true;

    corvaneapp::RobotState message;
    Utils::convert_to_grpc_type(state, message);

    ASSERT_EQ(message.joints_size(), 9);
    for (int j = 0; j < 9; ++j) {
        SCOPED_TRACE(j);
        auto const& joint = message.joints(j);
        // Ids count from 0 while the names shown count from 1: id 0 is "Joint1". The digital
        // inputs and outputs below follow the same rule.
        EXPECT_EQ(joint.id(), static_cast<std::uint32_t>(j));
        EXPECT_EQ(joint.name(), "Joint" + std::to_string(j + 1));
        EXPECT_EQ(joint.position().position(), state.jointPositions[j]);
        EXPECT_EQ(joint.position().target_position(), state.jointSetPoints[j]);
    }
    EXPECT_EQ(message.joints(0).state(), corvaneapp::OK);
    EXPECT_EQ(message.joints(2).state(), 24);
    EXPECT_EQ(message.joints(8).state(), corvaneapp::ERROR_DEAD);

    ASSERT_EQ(message.dins_size(), 64);
    ASSERT_EQ(message.douts_size(), 64);
    for (int i = 0; i < 64; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(message.dins(i).id(), static_cast<std::uint32_t>(i));
        EXPECT_EQ(message.dins(i).name(), "DIn" + std::to_string(i + 1));
        EXPECT_EQ(message.dins(i).state(), state.digitalInputs[i] ? corvaneapp::HIGH : corvaneapp::LOW);
        EXPECT_EQ(message.dins(i).function(), corvaneapp::NORMAL_DIN);
        EXPECT_EQ(message.douts(i).id(), static_cast<std::uint32_t>(i));
        EXPECT_EQ(message.douts(i).name(), "DOut" + std::to_string(i + 1));
        corvaneapp::DIOState const level = state.digitalOutputs[i] ? corvaneapp::HIGH : corvaneapp::LOW;
        EXPECT_EQ(message.douts(i).state(), level);
        // The state holds one level per output, which is sent both as the actual and as the target
        // state.
        EXPECT_EQ(message.douts(i).target_state(), level);
        EXPECT_EQ(message.douts(i).function(), corvaneapp::NORMAL_DOUT);
    }
    EXPECT_THAT(message.tcp().data(), ElementsAreArray(ValuesOf(state.tcp)));
}

TEST(UtilsTest, TypeNames)
{
    using P = corvaneapp::AppFunction_Parameter;
    struct Case {
        P::ValueCase valueCase;
        char const* text;
    };
    // A case outside the known ones gets the same fallback text as an unset value.
    for (Case const& c :
         {Case{P::kBoolValue, "bool"}, Case{P::kInt64Value, "int64"}, Case{P::kDoubleValue, "double"},
          Case{P::kStringValue, "string"}, Case{P::kVector3Value, "Vector3"}, Case{P::kCartesianValue, "Cartesian"},
          Case{P::VALUE_NOT_SET, "PARAM_TYPE_NOT_KNOWN"}, Case{static_cast<P::ValueCase>(1), "PARAM_TYPE_NOT_KNOWN"}}) {
        EXPECT_EQ(Utils::type_to_string(c.valueCase), c.text);
    }
}

} // namespace
