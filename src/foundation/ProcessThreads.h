#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace Corvane::Foundation {

// The /proc/self/task directories of this process's threads named `name`
// (their comm, as pthread_setname_np sets it; at most 15 characters). A
// thread that ends during the look is left out; nothing when /proc cannot be
// read.
std::vector<std::filesystem::path> ThreadsNamed(std::string_view name);

// Sets the calling thread's nice value (threads it starts later inherit
// it). False when the process may not (raising needs the privilege to).
bool SetThisThreadNice(int nice);

} // namespace Corvane::Foundation
