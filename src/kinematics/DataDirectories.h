#pragma once

#include <filesystem>

namespace Corvane::Kinematics {

// Where the controller's files are: every file is addressed relative to the
// root. An empty root is the working directory. Handed in at start-up by the
// robot master; a plain value, so copies can be read from any thread.
struct DataDirectories {
    std::filesystem::path root;

    std::filesystem::path Data() const { return root / "Data"; }
    // Tool files, Data/Tools.
    std::filesystem::path Tools() const { return Data() / "Tools"; }
    // Robot programs, Data/Programs.
    std::filesystem::path Programs() const { return Data() / "Programs"; }
};

} // namespace Corvane::Kinematics
