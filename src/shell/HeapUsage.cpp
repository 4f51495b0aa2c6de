#include "shell/HeapUsage.h"

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANE_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef CORVANE_SANITIZER_ALLOCATOR
// From the sanitizer's run-time library (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace Corvane::Shell {

std::size_t HeapInUseBytes()
{
#ifdef CORVANE_SANITIZER_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    // Over all arenas: the chunks in use plus the blocks mapped on their own.
    struct mallinfo2 const info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

std::string HeapUsageText()
{
    char text[64];
    std::snprintf(text, sizeof(text), "Memory: heap in use %zu kB", HeapInUseBytes() / 1024);
    return text;
}

} // namespace Corvane::Shell
