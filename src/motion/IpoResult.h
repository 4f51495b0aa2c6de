#pragma once

namespace Corvane::Motion {

// The outcome of a load, start, start-at or program-file deletion request.
enum class IpoResult {
    Ok,              // done; for a load: accepted (the outcome of the parse is reported apart)
    LoadInProgress,  // another load holds the interpreter's loader
    BlankInFileName, // a load of a file name with a blank
    NoProgram,       // nothing loaded to start
    ProgramRunning,  // start-at while the program runs
    LoadRefused,     // start-at could not start the load of its file
    NotDeleted,      // the program file was not removed
    DirectoryChanged,        // the browser entered a directory instead of loading
    OutsideProgramDirectory, // a name that leaves the program directory ("..")
    StartsAfterStop,         // a start while a stop comes to rest: the program starts once it stands
    RobotMoving,             // a load or unload while the program moves the robot: stop it first
    LoadFailed,              // the file did not load (not found, outside, a parse error): nothing is loaded
    LoadContinues,           // an awaited load still parses: it goes on and reports its end apart
};

// The value a load request reports: 0 accepted, 1 another load is running,
// 2 blank in the file name; -1 for results no load gives.
int LoadCode(IpoResult result);

// The text a refusal is reported with ("" for Ok).
char const* ResultText(IpoResult result);

} // namespace Corvane::Motion
