#include "imaging/JpegErrorManager.h"

#include <cstring>

namespace Corvane::Imaging {

namespace {

void ErrorExit(j_common_ptr info)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings (corrupt but decodable data) are not worth a line on the console.
void OutputMessage(j_common_ptr) {}

} // namespace

jpeg_error_mgr* JpegErrorManager::Install()
{
    jpeg_std_error(&base);
    base.error_exit = ErrorExit;
    base.output_message = OutputMessage;
    message[0] = '\0';
    return &base;
}

} // namespace Corvane::Imaging
