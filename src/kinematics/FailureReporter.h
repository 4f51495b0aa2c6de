#pragma once

#include <functional>
#include <string>

namespace Corvane::Kinematics {

// Where a serious failure goes: a configuration problem that stops operation,
// given as its reason ("41 Tool Ini file not found"). The robot master stores
// the reason and switches the operation state to serious failure; without a
// function handed in the reason is only logged.
struct FailureReporter {
    std::function<void(std::string const& reason)> seriousFailure;

    void SeriousFailure(std::string const& reason) const;
};

} // namespace Corvane::Kinematics
