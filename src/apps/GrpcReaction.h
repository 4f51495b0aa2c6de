#pragma once

#include "apps/GrpcHandOff.h"

namespace Corvane::Apps {

// Held over one reaction of a reactor (see GrpcHandOff): the reactor's
// making and the operation's start come before it, and it comes before
// OnDone. `made`, `operation` and `done` are the reactor's keys.
class GrpcReaction {
public:
    GrpcReaction(char const& made, char const& operation, char const& done) : m_Done(done)
    {
        GrpcHandOff::Acquire(&made);
        GrpcHandOff::Acquire(&operation);
    }
    ~GrpcReaction() { GrpcHandOff::Release(&m_Done); }
    GrpcReaction(GrpcReaction const&) = delete;
    GrpcReaction& operator=(GrpcReaction const&) = delete;

private:
    char const& m_Done;
};

} // namespace Corvane::Apps
