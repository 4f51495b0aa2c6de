#pragma once

// Program lines for the motion tests: a joint move and a linear move in the
// program file's XML, numbers written with five decimals.

#include <cstdio>
#include <string>

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematic.h"

namespace Corvane::Test {

inline std::string Num(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.5f", static_cast<double>(value));
    return text;
}

inline std::string Attr(char const* name, std::string const& value)
{
    return std::string(" ") + name + "=\"" + value + "\"";
}

inline std::string JointXml(int nr, Kinematic::JointArray const& joints, float velPercent, int smooth = 0)
{
    std::string xml = "<Joint" + Attr("Nr", std::to_string(nr)) + Attr("Source", "numerical") +
        Attr("velPercent", Num(velPercent)) + Attr("acc", "100") + Attr("smooth", std::to_string(smooth)) +
        Attr("AbortCondition", "false");
    char const* names[] = {"a1", "a2", "a3", "a4", "a5", "a6", "e1", "e2", "e3"};
    for (std::size_t j = 0; j < 9; ++j) {
        xml += Attr(names[j], Num(joints[j]));
    }
    return xml + "/>";
}

// A line to p in the base frame, keeping the orientation of o.
inline std::string LinearXml(int nr, DataTypes::Vector3 const& p, DataTypes::RobotState const& o, float vel,
                             int smooth = 0)
{
    return "<Linear" + Attr("Nr", std::to_string(nr)) + Attr("UserFrame", "#base") + Attr("Source", "numerical") +
        Attr("x", Num(p.x)) + Attr("y", Num(p.y)) + Attr("z", Num(p.z)) + Attr("a", Num(o.A)) + Attr("b", Num(o.B)) +
        Attr("c", Num(o.C)) + Attr("e1", "0") + Attr("e2", "0") + Attr("e3", "0") + Attr("vel", Num(vel)) +
        Attr("acc", "100") + Attr("smooth", std::to_string(smooth)) + Attr("AbortCondition", "false") + "/>";
}

} // namespace Corvane::Test
