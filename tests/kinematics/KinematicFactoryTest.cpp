/*
 * Checks which model the factory creates for a robot type name, and that created models refuse
 * joints and poses that are not finite. Create gets its services from the fixture's recorder, so
 * serious failures reported by the factory, a model or its tool gather in one list that the tests
 * read afterwards. The naming tests walk tables of type names; the refusal tests copy joints and
 * pose, make a call that must throw, and compare with the copies.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kinematics/KinematicFactory.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "kinematics/RobotKinematicRailDelta.h"

using namespace Corvane;
using namespace Corvane::Kinematic;

namespace {

class KinematicFactoryTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the list is already empty there; the
    // clearing counts when a test calls SetUp itself between rows.
    void SetUp() override { failures.Clear(); }

    // A factory type name and the class it must give.
    struct TypeCase {
        char const* type;
        char const* kinematicType;
        int joints;
    };

    // Each type gets its class (kind and joint count, kept by a clone),
    // and none is a failure.
    template <std::size_t N> void ExpectClasses(TypeCase const (&cases)[N])
    {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.type);
            auto kin = KinematicFactory::Create(c.type, failures.Services());
            // Leaves only this helper, before the null pointer would be used; the calling test
            // goes on after it.
            ASSERT_NE(kin, nullptr);
            EXPECT_EQ(kin->kinematicType, c.kinematicType);
            EXPECT_EQ(kin->jointCount, c.joints);
            EXPECT_EQ(kin->clone()->kinematicType, c.kinematicType);
        }
        EXPECT_FALSE(failures.Failed());
    }

    // Services taken from it share the list by pointer, so a model created before a Clear still
    // records into the same list afterwards.
    Corvane::Test::FailureRecorder failures;
};

namespace {

TEST_F(KinematicFactoryTest, GantryTypesGetTheirClasses)
{
    struct Case {
        char const* type;
        char const* kinematicType;
        int joints;
    };
    // Cartesian is a second name for Cartesian3Axis. The joint count does not follow the number in
    // the name: Cartesian1Axis has 3.
    Case const cases[] = {
        {"Cartesian1Axis", "RobotKinematicCartesian1Axis", 3},
        {"Cartesian2AxisLine", "RobotKinematicCartesian2AxisLine", 2},
        {"Cartesian2AxisPlane", "RobotKinematicCartesian2AxisPlane", 2},
        {"Cartesian3Axis", "RobotKinematicCartesian3Axis", 3},
        {"Cartesian", "RobotKinematicCartesian3Axis", 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.type);
        // A root of its own makes the services recognisable: the Tools paths below match only if
        // the model and its tool kept it.
        auto kin = KinematicFactory::Create(c.type, failures.Services("/robot/root"));
        ASSERT_NE(kin, nullptr);
        EXPECT_EQ(kin->kinematicType, c.kinematicType);
        EXPECT_EQ(kin->jointCount, c.joints);
        EXPECT_TRUE(kin->robotName.empty()); // not initialised
        // The model and its tool hold the services handed in.
        EXPECT_EQ(kin->Services().directories.Tools(), "/robot/root/Data/Tools");
        EXPECT_EQ(kin->tool.services.directories.Tools(), "/robot/root/Data/Tools");
        kin->tool.services.failures.SeriousFailure("test");
        EXPECT_EQ(failures.Reasons(), std::vector<std::string>{"test"});
        // Without this the second row would find two entries where it expects one.
        failures.Clear();
    }
}

TEST_F(KinematicFactoryTest, SixAxisTypesGetTheArticulatedArm)
{
    for (char const* type : {"ArticulatedArm6Axis", "StandardSixAxisPlus"}) {
        auto kin = KinematicFactory::Create(type, failures.Services());
        // Tests the class itself instead of its kinematicType. The cast gives null for a null
        // pointer too, so a failed Create shows here without a crash.
        EXPECT_NE(dynamic_cast<RobotKinematicArticulatedArm6Axis*>(kin.get()), nullptr) << type;
    }
}

TEST_F(KinematicFactoryTest, PlaneArmTypesGetTheirClasses)
{
    // Seven names lead to four classes. The expected text is what kinematicType reports, which can
    // be shorter than the C++ class name, as with ArticulatedArm4Axis.
    TypeCase const cases[] = {
        {"Cartesian3AxisPlane", "RobotKinematic3AxisPlane", 3},
        {"QRB3AxisPlane", "RobotKinematic3AxisPlane", 3},
        {"ArticulatedArm4Axis", "ArticulatedArm4Axis", 4},
        {"QRBPendrel4", "ArticulatedArm4Axis", 4},
        {"ArticulatedArm5Axis", "ArticulatedArm5Axis", 5},
        {"QRBPendrel5", "ArticulatedArm5Axis", 5},
        {"TandorKid", "RobotKinematicTandorKid", 5},
    };
    ExpectClasses(cases);
}

TEST_F(KinematicFactoryTest, DeltaScaraAndSeparateJointTypesGetTheirClasses)
{
    TypeCase const cases[] = {
        {"Delta", "RobotKinematicDelta", 3},
        {"DeltaLinear", "RobotKinematicDeltaLinear", 3},
        {"Delta2Linear", "RobotKinematicDelta2Linear", 2},
        {"SCARA-LRRR", "RobotKinematicSCARALRRR", 4},
        {"SCARA-RRLR", "RobotKinematicSCARARRLR", 4},
        {"SCARA-RRR", "RobotKinematicSCARARRR", 3},
        {"SeparateJointsLinear", "RobotKinematicSeparateJointsLinear", 5},
        {"SeparateJoints", "RobotKinematicSeparateJointsLinear", 5},
        {"SeparateJointsRotational", "RobotKinematicSeparateJointsRotational", 5},
    };
    ExpectClasses(cases);
}

// A joint set or pose that is not finite is never taken, not even without
// limit checks.
TEST_F(KinematicFactoryTest, DeltaScaraAndSeparateJointTypesRefuseNonFiniteValues)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    for (char const* type : {"Delta", "DeltaLinear", "Delta2Linear", "SCARA-LRRR", "SCARA-RRLR", "SCARA-RRR",
                             "SeparateJointsLinear"}) {
        SCOPED_TRACE(type);
        auto kin = KinematicFactory::Create(type, failures.Services());
        // Runs before the copies are taken, so that nothing it changes is mistaken for an effect
        // of the refused calls.
        if (auto* rails = dynamic_cast<RobotKinematicRailDelta*>(kin.get())) {
            rails->PrepareKinematic();
        }
        JointArray const joints = kin->joints;
        DataTypes::Matrix44 const pose = kin->position;
        // The limit checks are off, so the refusal has to come from the test for finite values.
        EXPECT_THROW(kin->SetJoints({nan, 0, 0}, false), JointNANException);
        DataTypes::Matrix44 target = pose;
        target(0, 3) = nan;
        JointArray request{};
        // SeparateJointsLinear is tested for its joints only. The std::string makes this a
        // comparison of text; two char pointers would compare addresses.
        if (std::string(type) != "SeparateJointsLinear") {
            EXPECT_THROW(kin->SetPosition(target, request), JointNANException);
        }
        EXPECT_TRUE(kin->joints == joints);
        // Zero tolerance asks for an unchanged pose, and a NaN that got in would fail too, as the
        // <= in SamePose is false for it.
        EXPECT_TRUE(Corvane::Test::SamePose(kin->position, pose, 0.0F, 0.0F));
    }
}

// No type takes a joint set with a value that is not finite, with or without
// the limit checks: the first and the last robot joint and E1, each NaN, +Inf
// and -Inf. The model keeps its last joints and pose.
TEST_F(KinematicFactoryTest, EveryTypeRefusesNonFiniteJoints)
{
    char const* const types[] = {"Cartesian1Axis",
                                 "Cartesian2AxisLine",
                                 "Cartesian2AxisPlane",
                                 "Cartesian3Axis",
                                 "Cartesian3AxisPlane",
                                 "ArticulatedArm6Axis",
                                 "ArticulatedArm4Axis",
                                 "ArticulatedArm5Axis",
                                 "TandorKid",
                                 "Delta",
                                 "DeltaLinear",
                                 "Delta2Linear",
                                 "SCARA-LRRR",
                                 "SCARA-RRLR",
                                 "SCARA-RRR",
                                 "SeparateJointsLinear",
                                 "SeparateJointsRotational"};
    float const values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (char const* type : types) {
        auto kin = KinematicFactory::Create(type, failures.Services());
        ASSERT_NE(kin, nullptr) << type;
        if (auto* rails = dynamic_cast<RobotKinematicRailDelta*>(kin.get())) {
            rails->PrepareKinematic();
        }
        JointArray const joints = kin->joints;
        DataTypes::Matrix44 const pose = kin->position;
        JointArray start{};
        // User values, as SetJoints takes them, so each request differs from the current joints in
        // one slot.
        kin->GetJoints(start);
        std::size_t const last = static_cast<std::size_t>(kin->jointCount - 1);
        // Slot 6 is E1. Delta2Linear with 2 joints is tried at 0, 1 and 6, the six-axis arm at 0,
        // 5 and 6.
        for (std::size_t const slot : {std::size_t{0}, last, std::size_t{6}}) {
            for (float const value : values) {
                // A NaN compares false with both limits, so a plain range check could let it
                // through; without the checks no limit stops an infinity.
                for (bool const checkLimits : {true, false}) {
                    SCOPED_TRACE(std::string(type) + " joint " + std::to_string(slot) + " value " +
                                 std::to_string(value) + (checkLimits ? " checked" : " unchecked"));
                    JointArray request = start;
                    request[slot] = value;
                    EXPECT_THROW(kin->SetJoints(request, checkLimits), JointNANException);
                    EXPECT_TRUE(kin->joints == joints);
                    EXPECT_TRUE(Corvane::Test::SamePose(kin->position, pose, 0.0F, 0.0F));
                }
            }
        }
    }
}

// Null has two meanings: for Parallel2Axis it comes without a failure, for an unknown type with
// one. ReusesCurrentKinematic tells a caller which names mean that the present model stays.
TEST_F(KinematicFactoryTest, Parallel2AxisKeepsTheCurrentKinematic)
{
    EXPECT_TRUE(KinematicFactory::ReusesCurrentKinematic("Parallel2Axis"));
    EXPECT_FALSE(KinematicFactory::ReusesCurrentKinematic("Cartesian"));
    EXPECT_EQ(KinematicFactory::Create("Parallel2Axis", failures.Services()), nullptr);
    EXPECT_FALSE(failures.Failed());
}

TEST_F(KinematicFactoryTest, UnknownTypesAreASeriousFailure)
{
    // Compared case-sensitively; types without a class count as unknown.
    for (char const* type : {"cartesian", "Cartesian4Axis", "", "SCARA-RRRR", "scara-rrr"}) {
        SCOPED_TRACE(type);
        // Each row expects exactly one reason, so the one from the row before has to go.
        SetUp();
        EXPECT_EQ(KinematicFactory::Create(type, failures.Services()), nullptr);
        EXPECT_EQ(failures.Reasons(), std::vector<std::string>{"10 robot type unknown"});
    }
}

} // namespace

} // namespace
