/*
 * Compresses packed pixels into a JPEG file with libjpeg. The grey, RGB and YCbCr entry points
 * pass their colour space and bytes per pixel to ImageDataToJPEG, which checks that the pixels
 * cover the image, builds a row table and lets libjpeg write into memory. An error inside the
 * library returns through setjmp, is logged and leaves the caller's vector empty.
 */
#include "imaging/Image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "foundation/Log.h"
#include "imaging/JpegErrorManager.h"

namespace Corvane::Imaging {

namespace {

// Everything a JPEG compression keeps while libjpeg may jump out of it: its
// address is handed to the library, so it lives in memory, not registers.
struct JpegCompression {
    jpeg_compress_struct info{};
    JpegErrorManager error{};
    // Null and a size of zero make jpeg_mem_dest allocate the output itself with malloc, hence
    // std::free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

} // namespace

Image::Image(std::uint32_t width, std::uint32_t height)
    : m_Width(width), m_Height(height), m_Time(static_cast<std::int32_t>(std::time(nullptr)))
{
}

Image::~Image() = default;

void Image::AppendGreyLevels(std::vector<unsigned char>&) const {}

void Image::ImageDataToJPEG(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out,
                            int colorSpace, int components) const
{
    out.clear();
    std::uint64_t const rowBytes = std::uint64_t{m_Width} * static_cast<std::uint64_t>(components);
    // Rows are taken as unpadded: 640 x 480 with 3 components needs 921600 bytes, and surplus
    // bytes are ignored. A refusal leaves out empty, without a log line.
    if (pixels == nullptr || m_Width == 0 || m_Height == 0 || components <= 0 ||
        rowBytes * m_Height > std::uint64_t{length}) {
        return;
    }
    // The row table is built before the library can jump out, so nothing
    // with a destructor is skipped.
    std::vector<JSAMPROW> rows(m_Height);
    for (std::uint32_t i = 0; i < m_Height; ++i) {
        rows[i] = const_cast<JSAMPROW>(pixels + i * rowBytes);
    }

    JpegCompression job;
    // The manager must be in place before jpeg_create_compress, which can already report an error.
    job.info.err = job.error.Install();
    if (setjmp(job.error.jump) != 0) {
        Log::instance().addInternal(Logging::ERROR, "Could not compress image to JPEG: %s",
                                    static_cast<char const*>(job.error.message));
        jpeg_destroy_compress(&job.info);
        std::free(job.buffer);
        return;
    }
    jpeg_create_compress(&job.info);
    jpeg_mem_dest(&job.info, &job.buffer, &job.size);
    job.info.image_width = m_Width;
    job.info.image_height = m_Height;
    job.info.input_components = components;
    job.info.in_color_space = static_cast<J_COLOR_SPACE>(colorSpace);
    // Reads in_color_space to choose the file's colour space, so it follows the assignment above;
    // it also resets the quantization tables, so the quality comes after it.
    jpeg_set_defaults(&job.info);
    jpeg_set_quality(&job.info, JPEG_QUALITY, TRUE);
    jpeg_start_compress(&job.info, TRUE);
    jpeg_write_scanlines(&job.info, rows.data(), m_Height);
    jpeg_finish_compress(&job.info);
    jpeg_destroy_compress(&job.info);
    // job.buffer and job.size are final only once jpeg_finish_compress has run.
    out.assign(job.buffer, job.buffer + job.size);
    std::free(job.buffer);
}

void Image::ImageDataToCloudGrayScale(unsigned char const* pixels, unsigned length,
                                      std::vector<unsigned char>& out) const
{
    ImageDataToJPEG(pixels, length, out, COLOR_SPACE_GRAYSCALE, 1);
}

void Image::ImageDataToCloudRGB24(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out) const
{
    ImageDataToJPEG(pixels, length, out, COLOR_SPACE_RGB, 3);
}

void Image::ImageDataToCloudYCbCr(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out) const
{
    ImageDataToJPEG(pixels, length, out, COLOR_SPACE_YCBCR, 3);
}

} // namespace Corvane::Imaging
