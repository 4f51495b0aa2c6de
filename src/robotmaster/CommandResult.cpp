/*
 * Maps a result's kind to a string literal, so callers may keep the pointer and never free it.
 */
#include "robotmaster/CommandResult.h"

namespace Corvane {

char const* KindName(CommandResult::Kind kind) {
    switch (kind) {
    case CommandResult::Kind::Done: return "Done";
    case CommandResult::Kind::Accepted: return "Accepted";
    case CommandResult::Kind::Refused: return "Refused";
    case CommandResult::Kind::Busy: return "Busy";
    case CommandResult::Kind::InvalidParams: return "InvalidParams";
    }
    // Reached only by a value outside the enumerators.
    return "Unknown";
}

} // namespace Corvane
