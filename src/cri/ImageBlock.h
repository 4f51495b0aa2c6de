#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Image.h"

namespace Corvane::Cri {

// The text of a camera picture in the clients' image lines: Base64, followed
// by one zero byte (which the vector's size counts). The first decoded byte
// tells the layout: 0x10 raw grey block, 0x11 gzip-compressed grey block
// (followed by a 0x00), 0xFF a JPEG file. The grey block is width, height
// and bytes per row (each uint32, little-endian; bytes per row equals the
// width) followed by one grey level per pixel. Grey images give the grey
// block, every other image its JPEG file. Stateless; any thread.
class ImageBlock {
public:
    static constexpr unsigned char GRAY_RAW = 0x10;
    static constexpr unsigned char GRAY_GZIP = 0x11;
    static constexpr unsigned GRAY_HEADER_SIZE = 12;

    // Replaces out by the text (the grey block compressed when asked);
    // empty when the image has no pixels or cannot be encoded.
    static void Encode(Imaging::Image const& image, std::vector<char>& out, bool compress);

    // Base64 text of the bytes into out (which must hold
    // 4 * ceil(length / 3) + 1 bytes), a zero byte after it; returns the
    // text length plus one.
    static unsigned EncodeDataB64(unsigned char const* data, unsigned length, char* out);
    // gzip stream (fastest level) of the bytes into at most room bytes of
    // out, in one deflate call; returns the stream's length plus one, or 0
    // (logged) when it failed or did not fit.
    static unsigned CompressDataGZip(unsigned char const* data, unsigned length, unsigned char* out, unsigned room);
    // The grey layouts 0x10 (raw) or 0x11 (gzip) of a grey block of length
    // bytes; out is emptied when the compression fails.
    static void GreyBlockText(unsigned char const* block, unsigned length, std::vector<char>& out, bool compress);
    // Base64 text of a JPEG file, with its zero byte; empty for no bytes.
    static void JpegText(std::vector<unsigned char> const& jpeg, std::vector<char>& out);
};

} // namespace Corvane::Cri
