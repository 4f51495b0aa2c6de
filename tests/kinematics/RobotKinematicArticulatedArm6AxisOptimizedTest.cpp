// The six-axis arm's path inverse as the product builds it: this program
// compiles RobotKinematicArticulatedArm6AxisOnPath.cpp at -O3 (see
// tests/CMakeLists.txt) and compares it with the same function of the
// kinematics library, which the test tree builds without optimisation.
//
// It guards against a fault of g++ 12's basic-block (SLP) vectorizer at -O3:
// in SolveOnPath it dropped the rounding to float of the arm's rotation that
// SetPosition solves the wrist in (the rotation as the forward transform
// stores it), so the wrist joints came out a float step or two off in about
// one pose of ten. SolveOnPath keeps that vectorizer off; without that this
// test fails. (In a tree that builds the library optimised as well, both
// builds would share the fault: the comparison needs the unoptimised one.)
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "foundation/Matrix44.h"
#include "kinematics/KinematicException.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"

using namespace Corvane;
using namespace Corvane::Kinematic;
using Arm6 = RobotKinematicArticulatedArm6Axis;

namespace {

using Solve = void (*)(Arm6*, DataTypes::Matrix44 const&, JointArray&, Arm6::ArmRotation);

// SolveOnPath as this program compiled it (it takes the place of the
// library's for every caller), and the library's own build of it, found
// under the same name in the library's symbols; null where the library is
// not a shared object of its own.
struct Builds {
    Solve optimised = nullptr;
    Solve library = nullptr;
    std::string why;
};

Builds FindBuilds()
{
    Builds builds;
    auto const member = &Arm6::SolveOnPath;
    static_assert(sizeof member >= sizeof(void*));
    void* own = nullptr;
    std::memcpy(&own, &member, sizeof own); // a non-virtual member: its address first
    builds.optimised = reinterpret_cast<Solve>(own);
    Dl_info ownInfo{};
    Dl_info libraryInfo{};
    // A function of the library that this program does not compile itself.
    auto const general = &Arm6::ComputeA4toA6;
    void* inLibrary = nullptr;
    std::memcpy(&inLibrary, &general, sizeof inLibrary);
    if (dladdr(own, &ownInfo) == 0 || ownInfo.dli_sname == nullptr || dladdr(inLibrary, &libraryInfo) == 0) {
        builds.why = "no symbol names";
        return builds;
    }
    void* const library = dlopen(libraryInfo.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        builds.why = "the kinematics library is not a shared object";
        return builds;
    }
    void* const theirs = dlsym(library, ownInfo.dli_sname);
    dlclose(library);
    if (theirs == nullptr || theirs == own) {
        builds.why = "the library's SolveOnPath is not its own";
        return builds;
    }
    builds.library = reinterpret_cast<Solve>(theirs);
    return builds;
}

bool SameBits(JointArray const& a, JointArray const& b) { return std::memcmp(a.data(), b.data(), sizeof a) == 0; }

// Over seeded poses of the arm's working range, in both rotations the wrist
// can be solved in, the -O3 build gives the library's joints bit for bit.
TEST(Arm6OptimisedBuild, SolvesThePathInverseBitForBitAsTheUnoptimisedLibrary)
{
    Builds const builds = FindBuilds();
    if (builds.library == nullptr) {
#if CORVANE_SHARED_KINEMATICS
        FAIL() << builds.why;
#else
        GTEST_SKIP() << "a static build: " << builds.why;
#endif
    }
    std::mt19937 rng(20261215u);
    std::uniform_real_distribution<float> arm(-60.0F, 60.0F);
    std::uniform_real_distribution<float> wrist(-170.0F, 170.0F);
    std::uniform_real_distribution<float> bend(20.0F, 120.0F);
    for (Arm6::ArmRotation const rotation : {Arm6::ArmRotation::AsStored, Arm6::ArmRotation::Exact}) {
        SCOPED_TRACE(rotation == Arm6::ArmRotation::AsStored ? "as stored" : "exact");
        int solved = 0;
        int differ = 0;
        std::string first;
        for (int n = 0; n < 4000; ++n) {
            JointArray const user{arm(rng), 0.5F * arm(rng), arm(rng), wrist(rng), bend(rng), wrist(rng)};
            Arm6 optimised;
            optimised.skipLimitChecks = true;
            try {
                optimised.SetJoints(user, false);
            } catch (KinematicException const&) {
                continue; // at a singularity
            }
            // A pose beside the arm's own, so that the solve has work to do.
            DataTypes::Matrix44 pose = optimised.position;
            DataTypes::Vector3 const at = pose.GetTranslation();
            pose.SetTranslation({at.x + 0.37F, at.y - 0.21F, at.z + 0.13F});
            Arm6 library = optimised;
            JointArray fromOptimised = user;
            JointArray fromLibrary = user;
            try {
                builds.optimised(&optimised, pose, fromOptimised, rotation);
            } catch (KinematicException const&) {
                EXPECT_THROW(builds.library(&library, pose, fromLibrary, rotation), KinematicException);
                continue;
            }
            ASSERT_NO_THROW(builds.library(&library, pose, fromLibrary, rotation));
            ++solved;
            JointArray a{};
            JointArray b{};
            optimised.GetJoints(a);
            library.GetJoints(b);
            if (!SameBits(a, b)) {
                if (differ++ == 0) {
                    char text[256];
                    std::snprintf(text, sizeof text, "pose %d: A4..A6 %.9g %.9g %.9g instead of %.9g %.9g %.9g", n,
                                  a[3], a[4], a[5], b[3], b[4], b[5]);
                    first = text;
                }
            }
        }
        EXPECT_GE(solved, 3000);
        EXPECT_EQ(differ, 0) << "of " << solved << " poses; first " << first;
    }
}

} // namespace
