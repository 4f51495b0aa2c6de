/*
 * Checks the start, header and end of a JPEG file and keeps a copy of it. Parse looks for the
 * start marker, has HeaderReadable run libjpeg over the header, then looks for the end marker; the
 * picture data in between is not decoded. EncodeCloud returns the copy as it came in.
 */
#include "imaging/ImageJPEG.h"

#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "imaging/JpegErrorManager.h"

namespace Corvane::Imaging {

namespace {

struct JpegHeaderCheck {
    jpeg_decompress_struct info{};
    JpegErrorManager error{};
};

// True when libjpeg reads a complete header (frame and scan) from the data.
bool HeaderReadable(unsigned char const* data, unsigned length, char* message, std::size_t messageSize)
{
    JpegHeaderCheck check;
    check.info.err = check.error.Install();
    if (setjmp(check.error.jump) != 0) {
        std::snprintf(message, messageSize, "%s", check.error.message);
        jpeg_destroy_decompress(&check.info);
        return false;
    }
    jpeg_create_decompress(&check.info);
    jpeg_mem_src(&check.info, data, length);
    // TRUE makes data with tables but no image an error, which arrives through the setjmp branch
    // above.
    int const result = jpeg_read_header(&check.info, TRUE);
    jpeg_destroy_decompress(&check.info);
    if (result != JPEG_HEADER_OK) {
        std::snprintf(message, messageSize, "no image in the data");
        return false;
    }
    return true;
}

} // namespace

ImageJPEG::ImageJPEG(unsigned char const* data, unsigned length) : Image(0, 0) { Parse(data, length); }

void ImageJPEG::Parse(unsigned char const* data, unsigned length)
{
    if (data == nullptr || length < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        throw std::invalid_argument("invalid JPEG data: no start of image");
    }
    char message[JMSG_LENGTH_MAX] = {};
    if (!HeaderReadable(data, length, message, sizeof message)) {
        throw std::invalid_argument(std::string("invalid JPEG data: ") + message);
    }
    // Some devices pad a file with zero bytes after its end marker.
    unsigned end = length;
    // Stopping at 4 keeps end - 2 in range. Data of 10 bytes ending in FF D9 00 00 gives end = 8,
    // and bytes 6 and 7 are compared.
    while (end > 4 && data[end - 1] == 0x00) {
        --end;
    }
    if (data[end - 2] != 0xFF || data[end - 1] != 0xD9) {
        throw std::invalid_argument("invalid JPEG data: no end of image");
    }
    // Any zero padding stays in the copy.
    m_Data.assign(data, data + length);
}

void ImageJPEG::EncodeCloud(std::vector<unsigned char>& out) const { out = m_Data; }

} // namespace Corvane::Imaging
