/*
 * Turns a request's outcome into the number and the text reported for it, in two independent
 * switches without state.
 */
#include "motion/IpoResult.h"

namespace Corvane::Motion {

int LoadCode(IpoResult result)
{
    switch (result) {
    case IpoResult::Ok:
        return 0;
    case IpoResult::LoadInProgress:
        return 1;
    case IpoResult::BlankInFileName:
        return 2;
    // A new enumerator lands here silently; ResultText has no default, so there compilers can warn
    // of the missing case.
    default:
        return -1;
    }
}

// Returns string literals, so the pointer stays valid and must not be freed.
char const* ResultText(IpoResult result)
{
    switch (result) {
    case IpoResult::Ok:
        return "";
    case IpoResult::LoadInProgress:
        return "IPO: Cannot start while loading!";
    case IpoResult::BlankInFileName:
        return "whitespace in filename not allowed";
    case IpoResult::NoProgram:
        return "No Program loaded";
    case IpoResult::ProgramRunning:
        return "program is running";
    case IpoResult::LoadRefused:
        return "could not load program";
    case IpoResult::NotDeleted:
        return "Could not delete program";
    case IpoResult::DirectoryChanged:
        return "directory changed";
    case IpoResult::OutsideProgramDirectory:
        return "outside the program directory";
    case IpoResult::RobotMoving:
        return "Cannot change the program while the robot moves, stop it first";
    case IpoResult::StartsAfterStop:
        return "Program starts once the stop has come to rest";
    case IpoResult::LoadFailed:
        return "Program could not be loaded";
    case IpoResult::LoadContinues:
        return "Program is still being loaded";
    }
    // Reached only by a value outside the enumerators, such as a cast int: empty text, never null.
    return "";
}

} // namespace Corvane::Motion
