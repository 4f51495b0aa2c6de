/*
 * Turns a picture into zero-terminated Base64 text. A grey image becomes a header and its grey
 * levels, gets a leading layout byte and is optionally gzipped; other images are encoded as JPEG
 * and passed on without an added layout byte. Both paths size the output for the longest text,
 * encode into it and then shrink it to the length the encoder reports. An empty output means there
 * was nothing to send or a step failed.
 */
#include "cri/ImageBlock.h"

#include <zlib.h>

#include "foundation/Base64.h"
#include "foundation/Log.h"

namespace Corvane::Cri {

namespace {

// Three bytes become four characters, a started group counts as a full one, and one byte is added
// for the closing zero: 100 bytes need 4 * 34 + 1 = 137.
std::uint64_t Base64Size(std::uint64_t length) { return 4 * ((length + 2) / 3) + 1; }

// Shifting gives the same byte order on every host: 640 (0x280) is written as 80 02 00 00.
void WriteLE32(unsigned char* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

} // namespace

void ImageBlock::Encode(Imaging::Image const& image, std::vector<char>& out, bool compress)
{
    if (image.GetContent() == Imaging::Image::Content::Grey) {
        std::vector<unsigned char> block(GRAY_HEADER_SIZE);
        block.reserve(GRAY_HEADER_SIZE + std::size_t{image.GetWidth()} * image.GetHeight());
        image.AppendGreyLevels(block);
        // The header's room was there from the start, so an unchanged size means that no grey
        // levels were appended.
        if (block.size() == GRAY_HEADER_SIZE) {
            out.clear();
            return;
        }
        WriteLE32(block.data(), image.GetWidth());
        WriteLE32(block.data() + 4, image.GetHeight());
        // The rows are packed without padding, so bytes per row repeats the width.
        WriteLE32(block.data() + 8, image.GetWidth());
        GreyBlockText(block.data(), static_cast<unsigned>(block.size()), out, compress);
        return;
    }
    std::vector<unsigned char> jpeg;
    image.EncodeCloud(jpeg);
    JpegText(jpeg, out);
}

unsigned ImageBlock::EncodeDataB64(unsigned char const* data, unsigned length, char* out)
{
    Base64::base64_encoder_state state;
    Base64::base64_init_encodestate(&state);
    std::size_t written = Base64::base64_encode_block(reinterpret_cast<char const*>(data), length, out, &state);
    written += Base64::base64_encode_blockend(out + written, &state);
    out[written] = '\0';
    return static_cast<unsigned>(written + 1);
}

// The whole input goes through a single deflate call, so only Z_STREAM_END counts as success; Z_OK
// means that the output room ran out first. The returned length includes one zero byte after the
// stream, which is not written here: the caller's buffer must already hold it. That extra one also
// keeps a success apart from the 0 of a failure.
unsigned ImageBlock::CompressDataGZip(unsigned char const* data, unsigned length, unsigned char* out, unsigned room)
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

void ImageBlock::GreyBlockText(unsigned char const* block, unsigned length, std::vector<char>& out, bool compress)
{
    std::vector<unsigned char> payload;
    if (compress) {
        // Room for the stream about 2 % above the input, one byte short of
        // the buffer's end, so the zero byte after the stream always fits.
        std::uint64_t const room = (std::uint64_t{length} * 102 + 99) / 100;
        std::vector<unsigned char> buffer(room + 1, 0);
        buffer[0] = GRAY_GZIP;
        unsigned const result =
            room >= 1 ? CompressDataGZip(block, length, buffer.data() + 1, static_cast<unsigned>(room - 1)) : 0;
        if (result != 0) {
            // The result already counts the zero byte, and one more is added for the layout byte:
            // a stream of 500 bytes gives 501, so 502 bytes are kept.
            buffer.resize(std::size_t{result} + 1);
            payload = std::move(buffer);
        }
    } else {
        payload.reserve(std::size_t{length} + 1);
        payload.push_back(GRAY_RAW);
        payload.insert(payload.end(), block, block + length);
    }
    if (payload.empty()) {
        out.clear();
        return;
    }
    out.resize(Base64Size(payload.size()));
    out.resize(EncodeDataB64(payload.data(), static_cast<unsigned>(payload.size()), out.data()));
}

void ImageBlock::JpegText(std::vector<unsigned char> const& jpeg, std::vector<char>& out)
{
    if (jpeg.empty()) {
        out.clear();
        return;
    }
    out.resize(Base64Size(jpeg.size()));
    out.resize(EncodeDataB64(jpeg.data(), static_cast<unsigned>(jpeg.size()), out.data()));
}

} // namespace Corvane::Cri
