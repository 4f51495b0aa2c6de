#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinematics/KinematicFactory.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"

using namespace Corvane;
using namespace Corvane::Kinematic;

namespace {

class KinematicFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { failures.Clear(); }

    Corvane::Test::FailureRecorder failures;
};

TEST_F(KinematicFactoryTest, GantryTypesGetTheirClasses)
{
    struct Case {
        char const* type;
        char const* kinematicType;
        int joints;
    };
    Case const cases[] = {
        {"Cartesian1Axis", "RobotKinematicCartesian1Axis", 3},
        {"Cartesian2AxisLine", "RobotKinematicCartesian2AxisLine", 2},
        {"Cartesian2AxisPlane", "RobotKinematicCartesian2AxisPlane", 2},
        {"Cartesian3Axis", "RobotKinematicCartesian3Axis", 3},
        {"Cartesian", "RobotKinematicCartesian3Axis", 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.type);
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
        failures.Clear();
    }
}

TEST_F(KinematicFactoryTest, SixAxisTypesGetTheArticulatedArm)
{
    for (char const* type : {"ArticulatedArm6Axis", "StandardSixAxisPlus"}) {
        auto kin = KinematicFactory::Create(type, failures.Services());
        EXPECT_NE(dynamic_cast<RobotKinematicArticulatedArm6Axis*>(kin.get()), nullptr) << type;
    }
}

TEST_F(KinematicFactoryTest, PlaneArmTypesGetTheirClasses)
{
    struct Case {
        char const* type;
        char const* kinematicType;
        int joints;
    };
    Case const cases[] = {
        {"Cartesian3AxisPlane", "RobotKinematic3AxisPlane", 3}, {"QRB3AxisPlane", "RobotKinematic3AxisPlane", 3},
        {"ArticulatedArm4Axis", "ArticulatedArm4Axis", 4},      {"QRBPendrel4", "ArticulatedArm4Axis", 4},
        {"ArticulatedArm5Axis", "ArticulatedArm5Axis", 5},      {"QRBPendrel5", "ArticulatedArm5Axis", 5},
        {"TandorKid", "RobotKinematicTandorKid", 5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.type);
        auto kin = KinematicFactory::Create(c.type, failures.Services());
        ASSERT_NE(kin, nullptr);
        EXPECT_EQ(kin->kinematicType, c.kinematicType);
        EXPECT_EQ(kin->jointCount, c.joints);
        EXPECT_EQ(kin->clone()->kinematicType, c.kinematicType);
    }
    EXPECT_FALSE(failures.Failed());
}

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
    for (char const* type : {"cartesian", "Cartesian4Axis", "", "SCARA-RRR"}) {
        SCOPED_TRACE(type);
        SetUp();
        EXPECT_EQ(KinematicFactory::Create(type, failures.Services()), nullptr);
        EXPECT_EQ(failures.Reasons(), std::vector<std::string>{"10 robot type unknown"});
    }
}

} // namespace
