#pragma once

namespace Corvane::Motion {

// The path-generation settings of the robot configuration ("PathGeneration"
// line): optimisation flag and slicing time in milliseconds.
struct PathSettings {
    bool optimize = false;
    int slicingMs = 0;
};

} // namespace Corvane::Motion
