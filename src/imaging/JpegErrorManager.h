#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace Corvane::Imaging {

// libjpeg's error manager with an error exit that jumps back to the caller
// instead of ending the process, and no output on standard error. Whoever
// installs it calls setjmp(jump) before any library call and, when that
// returns non-zero, destroys the library object and gives up; between the
// two, only objects without destructors may live on the stack.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];

    // Installs the manager on cinfo (a compress or decompress object).
    jpeg_error_mgr* Install();
};

} // namespace Corvane::Imaging
