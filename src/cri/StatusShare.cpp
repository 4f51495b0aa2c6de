/*
 * Keeps the last STATUS line built and hands it out again while generation and context stay equal.
 * Connections with differing contexts in one pass replace each other's line, so a returned view
 * must be used before the next call.
 */
#include "cri/StatusShare.h"

#include <cstring>

namespace Corvane::Cri {

namespace {

bool Same(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

} // namespace

bool StatusShare::SameContext(StatusBuilder::Context const& a, StatusBuilder::Context const& b)
{
    return a.motionType == b.motionType && a.opModesActive == b.opModesActive && a.opMode == b.opMode &&
        a.robotAxisCount == b.robotAxisCount && a.externalAxisCount == b.externalAxisCount &&
        a.signalsLow == b.signalsLow && a.signalsHigh == b.signalsHigh && std::strcmp(a.frameName, b.frameName) == 0 &&
        Same(a.framePosition, b.framePosition) && Same(a.frameAbc, b.frameAbc);
}

std::string_view StatusShare::Line(std::uint64_t generation, DataTypes::RobotState const& state,
                                   StatusBuilder::Context const& context, int& needed)
{
    if (!m_Valid || generation != m_Generation || !SameContext(context, m_Context)) {
        m_Needed = m_Builder.Build(state, context);
        m_Generation = generation;
        m_FrameName.assign(context.frameName);
        // The copied context still points to the caller's name, which may change or vanish before
        // the next comparison; the following line redirects it to the copy kept here.
        m_Context = context;
        m_Context.frameName = m_FrameName.c_str();
        m_Valid = true;
    }
    needed = m_Needed;
    return m_Builder.Line();
}

} // namespace Corvane::Cri
