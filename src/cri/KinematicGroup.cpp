/*
 * Translates between joint values and a Cartesian pose and answers each translation with one text
 * line. Handle picks the direction from the sub-command. The chosen function reads the message
 * against a pattern, checks how many items were read and then whether a model exists, and only
 * then computes. Results pass through the state of the connection's model, so its setter has to
 * run before its getter. Neither function catches errors: Handle turns a std::exception into an
 * error reply.
 */
#include "cri/KinematicGroup.h"

#include <array>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "cri/RequestContext.h"
#include "cri/Request.h"
#include "cri/RequestPattern.h"
#include "foundation/Log.h"
#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "kinematics/RobotKinematic.h"

namespace Corvane::Cri {

namespace {

// Words count from zero: in "CRISTART 5 KINEMATIC TranslateToCart" the sub-command is word 3.
constexpr std::size_t KINEMATIC_GROUP_SUB_COMMAND_WORD = 3;

void Reply(RequestContext& connection, Request const& request, std::string text)
{
    connection.SendToClient(request.id, "KINEMATIC Translate " + text);
}

void ToCartesian(RequestContext& connection, Request const& request)
{
    int id = 0;
    Kinematic::JointArray joints{};
    int const items = RequestPattern::Read(
        request, "CRISTART %d KINEMATIC TranslateToCart %f %f %f %f %f %f %f %f %f CRIEND",
        {&id, &joints[0], &joints[1], &joints[2], &joints[3], &joints[4], &joints[5], &joints[6], &joints[7],
         &joints[8]});
    // The count includes the id, so one joint value is enough. Joints that were not read keep the
    // zero they were initialised with.
    if (items < 2) {
        Reply(connection, request, "Error could not parse request");
        return;
    }
    Kinematic::RobotKinematic* const kinematic = connection.Kinematic();
    if (kinematic == nullptr) {
        Log::addError("CRI-Server: Coordinate translation to cartesian requested but kinematic is not available!");
        Reply(connection, request, "Error kinematic not available");
        return;
    }
    kinematic->SetJoints(joints, false);
    DataTypes::RobotState state;
    kinematic->GetPosition(state);
    state.UpdateABC();
    DataTypes::Vector3 const t = state.tcp.GetTranslation();
    std::string text = "Result";
    for (float const value : {t.x, t.y, t.z, state.A, state.B, state.C}) {
        // Large enough for any finite float: a space, a sign, up to 39 digits, the point, six
        // decimals and the terminator make 49 characters.
        char number[64];
        std::snprintf(number, sizeof number, " %f", static_cast<double>(value));
        text += number;
    }
    // The joints used are repeated after the pose, including those left at zero.
    for (float const value : joints) {
        char number[64];
        std::snprintf(number, sizeof number, " %f", static_cast<double>(value));
        text += number;
    }
    Reply(connection, request, std::move(text));
}

void ToJoints(RequestContext& connection, Request const& request)
{
    int id = 0;
    float x = 0.0F;
    float y = 0.0F;
    float z = 0.0F;
    float a = 0.0F;
    float b = 0.0F;
    float c = 0.0F;
    int const items = RequestPattern::Read(request, "CRISTART %d KINEMATIC TranslateToJoint %f %f %f %f %f %f CRIEND",
                                           {&id, &x, &y, &z, &a, &b, &c});
    // The id and all six pose values are required; unlike a joint, a missing pose value is not
    // taken as zero.
    if (items < 7) {
        Reply(connection, request, "Error could not parse request");
        return;
    }
    Kinematic::RobotKinematic* const kinematic = connection.Kinematic();
    if (kinematic == nullptr) {
        Reply(connection, request, "Error kinematic not available");
        return;
    }
    DataTypes::Matrix44 pose;
    pose.SetRotationABCDeg(a, b, c);
    pose.SetTranslation(x, y, z);
    Kinematic::JointArray joints{};
    kinematic->SetPosition(pose, joints);
    kinematic->GetJoints(joints);
    // The angles sent back are read from the matrix, not copied from the request, so they can
    // differ in form: 370 and 10 degrees describe the same rotation.
    float abc[3] = {};
    pose.GetABCDeg(&abc[0], &abc[1], &abc[2]);
    // The stream writes six significant digits, whereas ToCartesian writes six decimals: 1234.5678
    // appears here as 1234.57.
    std::ostringstream text;
    text << "Result " << x << ' ' << y << ' ' << z << ' ' << abc[0] << ' ' << abc[1] << ' ' << abc[2];
    for (float const value : joints) {
        text << ' ' << value;
    }
    Reply(connection, request, text.str());
}

} // namespace

void KinematicGroup::Handle(RequestContext& connection, Request& request)
{
    std::string_view const name = request.Word(KINEMATIC_GROUP_SUB_COMMAND_WORD);
    request.dispatchWord = name;
    try {
        if (name == "TranslateToCart") {
            ToCartesian(connection, request);
        } else if (name == "TranslateToJoint") {
            ToJoints(connection, request);
        } else if (connection.IsActive()) {
            // A passive connection gets translations answered too, but no reply to an unknown
            // sub-command.
            Reply(connection, request, "Error unknown request");
        }
    } catch (std::exception const& e) {
        // A pose or joints the model refuses (a kinematic error, a singular
        // matrix) is an answer, not a fault of the connection.
        Log::instance().addInternal(Logging::WARN, "CRI-Server: Coordinate translation refused: %s",
                                    std::string(e.what()));
        Reply(connection, request, std::string("Error ") + e.what());
    }
}

} // namespace Corvane::Cri
