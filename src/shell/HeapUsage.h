#pragma once

#include <cstddef>
#include <string>

namespace Corvane::Shell {

// What the process holds on the heap: the bytes its allocator has handed out
// and not been given back, without what the allocator keeps in reserve for
// later requests (resident memory counts that too, and a C library allocator
// keeps the peaks of earlier traffic for good). With a sanitizer's allocator
// in the build, that allocator's own count.
std::size_t HeapInUseBytes();

// The periodic log line: "Memory: heap in use <kB> kB".
std::string HeapUsageText();

} // namespace Corvane::Shell
