#pragma once

#include <string_view>

#include "motion/IpoResult.h"
#include "robotmaster/CommandResult.h"

namespace Corvane {

// What a client is told of an interpreter's answer to a load or a start:
// Ok and DirectoryChanged are Done, a start after a stop and a load still
// parsing are Accepted, another load under way is Busy, a malformed or
// outside name is InvalidParams, the rest Refused. The reason is `failure`
// (the first failure line of a load) or else the result's text.
CommandResult ProgramRequestResult(Motion::IpoResult result, std::string_view failure = {});

} // namespace Corvane
