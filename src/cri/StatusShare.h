#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cri/StatusBuilder.h"

namespace Corvane::Cri {

// The STATUS line of one main-loop pass, formatted once for every
// connection that would format the same line: the connections that were
// handed the same state (its generation) and see the same context. A
// connection with other values gets a line of its own, built here in place
// of the last one. Main thread only.
class StatusShare {
public:
    // The line for the state of that generation and the context; built
    // anew unless the last line was built from both. `needed` is the length
    // the line needed (it is cut to the buffer).
    std::string_view Line(std::uint64_t generation, DataTypes::RobotState const& state,
                          StatusBuilder::Context const& context, int& needed);

    static bool SameContext(StatusBuilder::Context const& a, StatusBuilder::Context const& b);

private:
    StatusBuilder m_Builder;
    bool m_Valid = false;
    std::uint64_t m_Generation = 0;
    StatusBuilder::Context m_Context;
    // The context's frame name, kept: the context only points to it.
    std::string m_FrameName;
    int m_Needed = 0;
};

} // namespace Corvane::Cri
