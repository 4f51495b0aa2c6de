#pragma once

#include <cstdint>
#include <vector>

namespace Corvane::Imaging {

// A camera picture as the cameras hand it on: built complete by its
// constructor, never changed afterwards and shared as a pointer to const, so
// several threads may encode the same image at once (the encoders keep their
// working state in locals).
//
// Two encodings: EncodeCRI gives the Base64 text of the CRI image lines
// (followed by one zero byte, which the vector's size counts), EncodeCloud
// the JPEG bytes of the cloud pictures. The first decoded byte of the CRI
// text tells its layout: 0x10 raw grey block, 0x11 gzip-compressed grey
// block (followed by a 0x00), 0xFF a JPEG file. The grey block is width,
// height and bytes per row (each uint32, little-endian; bytes per row equals
// the width) followed by one grey level per pixel.
class Image {
public:
    // Input colour spaces of ImageDataToJPEG (libjpeg's J_COLOR_SPACE values).
    enum ColorSpace : int {
        COLOR_SPACE_GRAYSCALE = 1,
        COLOR_SPACE_RGB = 2,
        COLOR_SPACE_YCBCR = 3,
    };
    static constexpr unsigned char CRI_GRAY_RAW = 0x10;
    static constexpr unsigned char CRI_GRAY_GZIP = 0x11;
    static constexpr unsigned GRAY_HEADER_SIZE = 12;
    static constexpr int JPEG_QUALITY = 75;

    virtual ~Image();

    // Replaces out by the CRI text; empty when the image has no pixels or
    // cannot be encoded.
    virtual void EncodeCRI(std::vector<char>& out, bool compress) const = 0;
    // Replaces out by JPEG bytes; empty when the image has no pixels or the
    // compression failed.
    virtual void EncodeCloud(std::vector<unsigned char>& out) const = 0;

    std::uint32_t GetWidth() const { return m_Width; }
    std::uint32_t GetHeight() const { return m_Height; }
    // Seconds since 1970 at construction.
    std::int32_t GetTime() const { return m_Time; }

    // Base64 text of the bytes into out (which must hold
    // 4 * ceil(length / 3) + 1 bytes), a zero byte after it; returns the
    // text length plus one.
    unsigned EncodeDataB64(unsigned char const* data, unsigned length, char* out) const;
    // gzip stream (fastest level) of the bytes into at most room bytes of
    // out, in one deflate call; returns the stream's length plus one, or 0 (logged) when
    // it failed or did not fit.
    unsigned CompressDataGZip(unsigned char const* data, unsigned length, unsigned char* out, unsigned room) const;
    // JPEG file (quality 75, baseline) of the image's m_Width x m_Height
    // pixels of `components` bytes each, row after row; out is emptied when
    // libjpeg reports an error or the pixels do not cover the image.
    void ImageDataToJPEG(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out, int colorSpace,
                         int components) const;
    void ImageDataToCloudGrayScale(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out) const;
    void ImageDataToCloudRGB24(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out) const;
    void ImageDataToCloudYCbCr(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out) const;
    // The grey layouts 0x10 (raw) or 0x11 (gzip) of a grey block of length
    // bytes; out is emptied when the compression fails.
    void ImageDataToCRIGrayScale(unsigned char const* block, unsigned length, std::vector<char>& out,
                                 bool compress) const;
    // Base64 text of a JPEG file, with its zero byte; empty for no bytes.
    void JPEGToCRI(std::vector<unsigned char> const& jpeg, std::vector<char>& out) const;

protected:
    Image(std::uint32_t width, std::uint32_t height);
    Image(Image const&) = default;
    Image& operator=(Image const&) = default;
    Image(Image&&) = default;
    Image& operator=(Image&&) = default;

    std::uint32_t m_Width;
    std::uint32_t m_Height;
    std::int32_t m_Time;
};

} // namespace Corvane::Imaging
