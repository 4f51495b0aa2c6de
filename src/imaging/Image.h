#pragma once

#include <cstdint>
#include <vector>

namespace Corvane::Imaging {

// A camera picture as the cameras hand it on: built complete by its
// constructor, never changed afterwards and shared as a pointer to const, so
// several threads may encode the same image at once (the encoders keep their
// working state in locals).
//
// An image is made of grey levels (GetContent Grey: AppendGreyLevels gives
// them) or is a colour picture or JPEG file (Jpeg). EncodeCloud gives the
// JPEG bytes of every image.
class Image {
public:
    // Input colour spaces of ImageDataToJPEG (libjpeg's J_COLOR_SPACE values).
    enum ColorSpace : int {
        COLOR_SPACE_GRAYSCALE = 1,
        COLOR_SPACE_RGB = 2,
        COLOR_SPACE_YCBCR = 3,
    };
    // What an image is made of.
    enum class Content {
        Grey, // one grey level per pixel
        Jpeg, // colours, or a JPEG file: EncodeCloud is the picture
    };
    static constexpr int JPEG_QUALITY = 75;

    virtual ~Image();

    virtual Content GetContent() const { return Content::Jpeg; }
    // For a grey image: appends its width x height grey levels, row after
    // row as stored, to out; nothing for other images or without pixels.
    virtual void AppendGreyLevels(std::vector<unsigned char>& out) const;
    // Replaces out by JPEG bytes; empty when the image has no pixels or the
    // compression failed.
    virtual void EncodeCloud(std::vector<unsigned char>& out) const = 0;

    std::uint32_t GetWidth() const { return m_Width; }
    std::uint32_t GetHeight() const { return m_Height; }
    // Seconds since 1970 at construction.
    std::int32_t GetTime() const { return m_Time; }

    // JPEG file (quality 75, baseline) of the image's m_Width x m_Height
    // pixels of `components` bytes each, row after row; out is emptied when
    // libjpeg reports an error or the pixels do not cover the image.
    void ImageDataToJPEG(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out, int colorSpace,
                         int components) const;
    void ImageDataToCloudGrayScale(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out) const;
    void ImageDataToCloudRGB24(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out) const;
    void ImageDataToCloudYCbCr(unsigned char const* pixels, unsigned length, std::vector<unsigned char>& out) const;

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
