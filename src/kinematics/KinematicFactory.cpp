/*
 * Turns a type name into a kinematic object by searching a constant table of names and creator
 * functions. A match is created, given the services and handed to the caller, who owns it. A name
 * without a match gives nullptr on two different paths: silently for the type that reuses the
 * current object, or after a log entry and a serious failure for an unknown one. Callers therefore
 * need ReusesCurrentKinematic to tell the two apart.
 */
#include "kinematics/KinematicFactory.h"

#include <array>
#include <string_view>

#include "foundation/Log.h"
#include "kinematics/RobotKinematic3AxisPlane.h"
#include "kinematics/RobotKinematicArticulatedArm4Axis.h"
#include "kinematics/RobotKinematicArticulatedArm5Axis.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "kinematics/RobotKinematicCartesian1Axis.h"
#include "kinematics/RobotKinematicCartesian2AxisLine.h"
#include "kinematics/RobotKinematicCartesian2AxisPlane.h"
#include "kinematics/RobotKinematicCartesian3Axis.h"
#include "kinematics/RobotKinematicDelta.h"
#include "kinematics/RobotKinematicDelta2Linear.h"
#include "kinematics/RobotKinematicDeltaLinear.h"
#include "kinematics/RobotKinematicSCARALRRR.h"
#include "kinematics/RobotKinematicSCARARRLR.h"
#include "kinematics/RobotKinematicSCARARRR.h"
#include "kinematics/RobotKinematicSeparateJointsLinear.h"
#include "kinematics/RobotKinematicSeparateJointsRotational.h"
#include "kinematics/RobotKinematicTandorKid.h"

namespace Corvane::Kinematic {

namespace {

// Gives every class a creator of the same signature, so its address fits the table. T must derive
// from RobotKinematic and be default constructible, and since the object is deleted through the
// base, the base needs a virtual destructor.
template <typename T> std::unique_ptr<RobotKinematic> Make() { return std::make_unique<T>(); }

// A view of a literal and a plain function pointer, both usable in a constexpr table. The array
// deduces its size, so a new type needs just its include and one more entry; several names may
// share a class, as "Delta"-style single names and aliases such as "SeparateJoints" show.
struct TypeEntry {
    std::string_view type;
    std::unique_ptr<RobotKinematic> (*create)();
};

// First match wins. Types whose classes this program does not have are
// left out and answered as unknown.
constexpr std::array TYPES{
    TypeEntry{"Cartesian1Axis", &Make<RobotKinematicCartesian1Axis>},
    TypeEntry{"Cartesian2AxisLine", &Make<RobotKinematicCartesian2AxisLine>},
    TypeEntry{"Cartesian2AxisPlane", &Make<RobotKinematicCartesian2AxisPlane>},
    TypeEntry{"Cartesian3Axis", &Make<RobotKinematicCartesian3Axis>},
    TypeEntry{"Cartesian", &Make<RobotKinematicCartesian3Axis>},
    TypeEntry{"Cartesian3AxisPlane", &Make<RobotKinematic3AxisPlane>},
    TypeEntry{"QRB3AxisPlane", &Make<RobotKinematic3AxisPlane>},
    TypeEntry{"ArticulatedArm6Axis", &Make<RobotKinematicArticulatedArm6Axis>},
    TypeEntry{"StandardSixAxisPlus", &Make<RobotKinematicArticulatedArm6Axis>},
    TypeEntry{"ArticulatedArm4Axis", &Make<RobotKinematicArticulatedArm4Axis>},
    TypeEntry{"QRBPendrel4", &Make<RobotKinematicArticulatedArm4Axis>},
    TypeEntry{"ArticulatedArm5Axis", &Make<RobotKinematicArticulatedArm5Axis>},
    TypeEntry{"QRBPendrel5", &Make<RobotKinematicArticulatedArm5Axis>},
    TypeEntry{"TandorKid", &Make<RobotKinematicTandorKid>},
    TypeEntry{"Delta", &Make<RobotKinematicDelta>},
    TypeEntry{"DeltaLinear", &Make<RobotKinematicDeltaLinear>},
    TypeEntry{"Delta2Linear", &Make<RobotKinematicDelta2Linear>},
    TypeEntry{"SCARA-LRRR", &Make<RobotKinematicSCARALRRR>},
    TypeEntry{"SCARA-RRLR", &Make<RobotKinematicSCARARRLR>},
    TypeEntry{"SCARA-RRR", &Make<RobotKinematicSCARARRR>},
    TypeEntry{"SeparateJointsLinear", &Make<RobotKinematicSeparateJointsLinear>},
    TypeEntry{"SeparateJoints", &Make<RobotKinematicSeparateJointsLinear>},
    TypeEntry{"SeparateJointsRotational", &Make<RobotKinematicSeparateJointsRotational>},
};

// Kept out of the table because it stands for no class to create.
constexpr std::string_view REINITIALISE_TYPE = "Parallel2Axis";

} // namespace

bool KinematicFactory::ReusesCurrentKinematic(std::string const& type) { return type == REINITIALISE_TYPE; }

std::unique_ptr<RobotKinematic> KinematicFactory::Create(std::string const& type,
                                                         Kinematics::KinematicServices const& services)
{
    for (auto const& entry : TYPES) {
        // Compares whole names, so "Cartesian" does not match "Cartesian3Axis" and the order of
        // entries matters only for duplicates.
        if (entry.type == type) {
            auto kinematic = entry.create();
            // Done before the object leaves this function, so it already holds the services when
            // the caller initialises it.
            kinematic->SetServices(services);
            return kinematic;
        }
    }
    // Has to come before the error report, or a request to reuse the current kinematic would raise
    // a serious failure.
    if (ReusesCurrentKinematic(type)) {
        return nullptr;
    }
    // The failure reason below is a fixed text, so this log line is where the unrecognised name
    // can be found.
    Log::addError("RobotMaster: could not recognize robot type " + type);
    services.failures.SeriousFailure("10 robot type unknown");
    return nullptr;
}

} // namespace Corvane::Kinematic
