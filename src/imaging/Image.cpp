#include "imaging/Image.h"

#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "foundation/Base64.h"
#include "foundation/Log.h"
#include "imaging/JpegErrorManager.h"

namespace Corvane::Imaging {

namespace {

// Everything a JPEG compression keeps while libjpeg may jump out of it: its
// address is handed to the library, so it lives in memory, not registers.
struct JpegCompression {
    jpeg_compress_struct info{};
    JpegErrorManager error{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

std::uint64_t Base64Size(std::uint64_t length) { return 4 * ((length + 2) / 3) + 1; }

} // namespace

Image::Image(std::uint32_t width, std::uint32_t height)
    : m_Width(width), m_Height(height), m_Time(static_cast<std::int32_t>(std::time(nullptr)))
{
}

Image::~Image() = default;

unsigned Image::EncodeDataB64(unsigned char const* data, unsigned length, char* out) const
{
    Base64::base64_encoder_state state;
    Base64::base64_init_encodestate(&state);
    std::size_t written = Base64::base64_encode_block(reinterpret_cast<char const*>(data), length, out, &state);
    written += Base64::base64_encode_blockend(out + written, &state);
    out[written] = '\0';
    return static_cast<unsigned>(written + 1);
}

unsigned Image::CompressDataGZip(unsigned char const* data, unsigned length, unsigned char* out, unsigned room) const
{
    z_stream stream{};
    // 31 window bits: a 32 KB window with the gzip wrapper. The fastest
    // level keeps a noisy 640 x 480 grey picture well within the camera's
    // encoding period; the stream is the same format at any level.
    int const init = deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    if (init != Z_OK) {
        switch (init) {
        case Z_STREAM_ERROR:
            Log::addError("Could not compress image: invalid parameter");
            break;
        case Z_MEM_ERROR:
            Log::addError("Could not compress image: not enough memory");
            break;
        case Z_VERSION_ERROR:
            Log::addError("Could not compress image: incompatible library version");
            break;
        default:
            break;
        }
        deflateEnd(&stream);
        return 0;
    }
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = length;
    stream.next_out = out;
    stream.avail_out = room;
    int const result = deflate(&stream, Z_FINISH);
    if (result == Z_STREAM_END) {
        unsigned const total = static_cast<unsigned>(stream.total_out);
        deflateEnd(&stream);
        return total + 1;
    }
    switch (result) {
    case Z_OK:
        Log::addError("Could not compress image: not done yet");
        break;
    case Z_BUF_ERROR:
        Log::addError("Could not compress image: buffer error");
        break;
    case Z_STREAM_ERROR:
        Log::addError("Could not compress image: inconsistent stream state");
        break;
    default:
        break;
    }
    deflateEnd(&stream);
    return 0;
}

void Image::ImageDataToJPEG(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out,
                            int colorSpace, int components) const
{
    out.clear();
    std::uint64_t const rowBytes = std::uint64_t{m_Width} * static_cast<std::uint64_t>(components);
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
    jpeg_set_defaults(&job.info);
    jpeg_set_quality(&job.info, JPEG_QUALITY, TRUE);
    jpeg_start_compress(&job.info, TRUE);
    jpeg_write_scanlines(&job.info, rows.data(), m_Height);
    jpeg_finish_compress(&job.info);
    jpeg_destroy_compress(&job.info);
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

void Image::ImageDataToCRIGrayScale(unsigned char const* block, unsigned length, std::vector<char>& out,
                                    bool compress) const
{
    std::vector<unsigned char> payload;
    if (compress) {
        // Room for the stream about 2 % above the input, one byte short of
        // the buffer's end, so the zero byte after the stream always fits.
        std::uint64_t const room = (std::uint64_t{length} * 102 + 99) / 100;
        std::vector<unsigned char> buffer(room + 1, 0);
        buffer[0] = CRI_GRAY_GZIP;
        unsigned const result =
            room >= 1 ? CompressDataGZip(block, length, buffer.data() + 1, static_cast<unsigned>(room - 1)) : 0;
        if (result != 0) {
            buffer.resize(std::size_t{result} + 1);
            payload = std::move(buffer);
        }
    } else {
        payload.reserve(std::size_t{length} + 1);
        payload.push_back(CRI_GRAY_RAW);
        payload.insert(payload.end(), block, block + length);
    }
    if (payload.empty()) {
        out.clear();
        return;
    }
    out.resize(Base64Size(payload.size()));
    out.resize(EncodeDataB64(payload.data(), static_cast<unsigned>(payload.size()), out.data()));
}

void Image::JPEGToCRI(std::vector<unsigned char> const& jpeg, std::vector<char>& out) const
{
    if (jpeg.empty()) {
        out.clear();
        return;
    }
    out.resize(Base64Size(jpeg.size()));
    out.resize(EncodeDataB64(jpeg.data(), static_cast<unsigned>(jpeg.size()), out.data()));
}

} // namespace Corvane::Imaging
